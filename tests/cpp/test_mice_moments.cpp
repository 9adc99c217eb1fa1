// Running cross products of the working table and the small tables fitted in place of the rows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "imputers/mice/moments.hpp"
#include "imputers/mice/solvers/least_squares.hpp"
#include "imputers/mice/solvers/linear_regression.hpp"
#include "imputers/mice/solvers/ridge.hpp"
#include "tables.hpp"

namespace {

using namespace mervo;
using namespace mervo::mice;

using test_tables::correlated_table;

// Copies the listed rows of m, in list order and with every column, into a new table. The tests
// use it to take the gap rows before they are overwritten and to build the kept rows a sketch is
// checked against.
Matrix rows_of(const Matrix& m, const std::vector<std::size_t>& rows) {
    Matrix out(rows.size(), m.cols());
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < m.cols(); ++c) out(r, c) = m(rows[r], c);
    return out;
}

// Updating the running moments through replace_column must land where summing the changed table
// afresh lands. The g tolerance is scaled by the column's diagonal entry, so small off-diagonal
// products are still held to the table's size.
TEST(Moments, ReplacingAColumnMatchesSummingAfresh) {
    Matrix w = correlated_table(3000, 5, 1);
    const Vector shift{0.5, 10, 20, 30, 40};
    Moments total = shifted_moments(w, shift);
    std::vector<std::size_t> rows;
    // Every seventh row, 0, 7, …, 2996, gives 429 changed rows.
    for (std::size_t i = 0; i < w.rows(); i += 7) rows.push_back(i);
    // `old` keeps the rows as they were. The update needs their stale values in column 2, while w
    // is written only afterwards.
    const Matrix old = rows_of(w, rows);
    Vector fresh(rows.size());
    // Fresh values cycle through -3 to 7, so the change differs from row to row.
    for (std::size_t r = 0; r < rows.size(); ++r) fresh[r] = -3.0 + static_cast<double>(r % 11);
    replace_column(total, old, shift, 2, fresh);
    for (std::size_t r = 0; r < rows.size(); ++r) w(rows[r], 2) = fresh[r];
    const Moments again = shifted_moments(w, shift);
    for (std::size_t a = 0; a < 5; ++a) {
        EXPECT_NEAR(total.sum[a], again.sum[a], 1e-9 * (1 + std::abs(again.sum[a])));
        for (std::size_t c = 0; c < 5; ++c)
            EXPECT_NEAR(total.g[a * 5 + c], again.g[a * 5 + c], 1e-9 * std::abs(again.g[a * 5 + a]));
    }
}

TEST(Moments, AColumnsUpdateIsItsRowOrderSumsWhateverTheTasks) {
    // Enough rows that the columns are shared out among tasks: every entry
    // must still be the plain sum down the rows, bit for bit.
    const std::size_t n = 9000, k = 12, c = 5;
    const Matrix old = correlated_table(n, k, 7);
    Vector shift(k), fresh(n);
    for (std::size_t a = 0; a < k; ++a) shift[a] = 10.0 * static_cast<double>(a) + 0.25;
    for (std::size_t i = 0; i < n; ++i) fresh[i] = old(i, c) + std::sin(static_cast<double>(i));
    // The totals start at non-zero values, g all 1 and sums 2. This way the update must add to
    // what is there, not overwrite it.
    Moments total{Vector(k * k, 1.0), Vector(k, 2.0), n};
    Moments expected = total;
    Vector cross(k, 0.0);
    double change = 0.0, square = 0.0;
    // The expected change is summed row by row with the centred old and new values. Diagonal
    // growth is now² − was², and each cross entry takes d times the other column's old centred
    // value.
    for (std::size_t i = 0; i < n; ++i) {
        const double was = old(i, c) - shift[c], now = fresh[i] - shift[c], d = now - was;
        change += d;
        square += now * now - was * was;
        for (std::size_t a = 0; a < k; ++a) cross[a] += d * (old(i, a) - shift[a]);
    }
    expected.sum[c] += change;
    for (std::size_t a = 0; a < k; ++a)
        if (a != c) expected.g[a * k + c] = expected.g[c * k + a] = expected.g[a * k + c] + cross[a];
    expected.g[c * k + c] += square;
    replace_column(total, old, shift, c, fresh);
    // EXPECT_EQ rather than EXPECT_NEAR: the update must reproduce this row-order summation
    // exactly.
    EXPECT_EQ(total.sum, expected.sum);
    EXPECT_EQ(total.g, expected.g);
    const Matrix dropped = drop_column(old, c);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t a = 0; a + 1 < k; ++a) ASSERT_EQ(dropped(i, a), old(i, a < c ? a : a + 1));
}

TEST(Sketch, FitsLikeTheRowsItStandsFor) {
    const Matrix w = correlated_table(2000, 4, 2);
    const Vector shift{0, 10, 20, 30};
    std::vector<std::size_t> gap_rows, kept_rows;
    // Every fifth row is a gap row: 400 gaps and 1600 kept rows.
    for (std::size_t i = 0; i < w.rows(); ++i) (i % 5 == 0 ? gap_rows : kept_rows).push_back(i);
    // The gap rows' moments are taken from the whole table's, leaving the kept rows. The sketch
    // then stands in for them when fitting target column 1.
    const auto sketch = sketch_rest(shifted_moments(w, shift), shifted_moments(rows_of(w, gap_rows), shift), shift, 1);
    ASSERT_TRUE(sketch.has_value());
    ASSERT_EQ(sketch->x.cols(), 3u);
    EXPECT_EQ(sketch->x.rows(), 16u);

    // Training rows of target column 1: columns 0, 2, 3 of the kept rows.
    const Matrix kept = rows_of(w, kept_rows);
    Matrix x(kept.rows(), 3);
    Vector y(kept.rows());
    for (std::size_t i = 0; i < kept.rows(); ++i) {
        x(i, 0) = kept(i, 0);
        x(i, 1) = kept(i, 2);
        x(i, 2) = kept(i, 3);
        y[i] = kept(i, 1);
    }
    LinearRegression on_rows, on_sketch;
    on_rows.fit(x, y);
    on_sketch.fit(sketch->x, sketch->y);
    Ridge ridge_rows(5.0), ridge_sketch(5.0);
    ridge_rows.fit(x, y);
    ridge_sketch.fit(sketch->x, sketch->y);
    const Vector a = on_rows.predict(x), b = on_sketch.predict(x);
    const Vector c = ridge_rows.predict(x), d = ridge_sketch.predict(x);
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i], b[i], 1e-9 * (1 + std::abs(a[i])));
        EXPECT_NEAR(c[i], d[i], 1e-9 * (1 + std::abs(c[i])));
    }
}

TEST(Sketch, AbsentForCollinearOrEmptyRests) {
    Matrix w = correlated_table(500, 3, 3);
    for (std::size_t i = 0; i < w.rows(); ++i) w(i, 2) = 2.0 * w(i, 0);
    const Vector shift{0, 10, 20};
    const Moments total = shifted_moments(w, shift);
    EXPECT_FALSE(sketch_rest(total, Moments{Vector(9, 0.0), Vector(3, 0.0), 0}, shift, 1).has_value());
    EXPECT_FALSE(sketch_rest(total, total, shift, 1).has_value());
    for (std::size_t i = 0; i < w.rows(); ++i) w(i, 2) = 7.0;  // a constant column
    EXPECT_FALSE(sketch_rest(shifted_moments(w, shift), Moments{Vector(9, 0.0), Vector(3, 0.0), 0}, shift, 1).has_value());
}

TEST(Sketch, DropColumnKeepsTheOthersInOrder) {
    const Matrix w = correlated_table(3, 4, 4);
    const Matrix out = drop_column(w, 1);
    ASSERT_EQ(out.cols(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out(i, 0), w(i, 0));
        EXPECT_EQ(out(i, 1), w(i, 2));
        EXPECT_EQ(out(i, 2), w(i, 3));
    }
}

}  // namespace
