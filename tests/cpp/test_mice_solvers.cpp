// The least-squares and ridge solvers, the intercept column and the default prediction.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "imputers/mice/solvers/least_squares.hpp"
#include "imputers/mice/solvers/linear_regression.hpp"
#include "imputers/mice/solvers/ridge.hpp"

namespace {

using namespace mervo;
using namespace mervo::mice;

// Builds a table from brace lists, taking the column count from the first row; an empty list gives
// a 0 by 0 table, and each row is expected to hold that many values.
Matrix rows_of(std::initializer_list<std::initializer_list<double>> rows) {
    const std::size_t n = rows.size(), p = n ? rows.begin()->size() : 0;
    Matrix m(n, p);
    std::size_t i = 0;
    for (const auto& row : rows) {
        std::size_t j = 0;
        for (double v : row) m(i, j++) = v;
        ++i;
    }
    return m;
}

// Copies the fitted coefficients out, intercept first when the solver fits one, as the tests below
// index them: one feature with an intercept gives {intercept, slope}.
Vector coef(const Solver& s) {
    const auto c = s.coefficients();
    return Vector(c->begin(), c->end());
}

// Euclidean norm from index `from` on; `norm(r, 1)` skips the intercept and measures the weights
// alone.
double norm(const Vector& v, std::size_t from = 0) {
    double s = 0.0;
    for (std::size_t i = from; i < v.size(); ++i) s += v[i] * v[i];
    return std::sqrt(s);
}

// A tall random table with columns on very different scales and offsets, and a
// noisy linear target.
struct Tall {
    Matrix x;
    Vector y;
};
// Column j has spread 10^(j % 5 - 2) and offset 100 j, so column 0 varies by about 0.01 around 0
// and column 4 by about 100 around 400. The target is 3 plus noise of 0.1 plus the sum of (j + 1)
// x_j / 1000.
Tall tall(std::size_t n, std::size_t p, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    Tall t{Matrix(n, p), Vector(n)};
    for (std::size_t i = 0; i < n; ++i) {
        t.y[i] = 3.0 + 0.1 * normal(rng);
        for (std::size_t j = 0; j < p; ++j) {
            t.x(i, j) = std::pow(10.0, static_cast<double>(j % 5) - 2) * normal(rng) + 100.0 * static_cast<double>(j);
            t.y[i] += static_cast<double>(j + 1) * t.x(i, j) * 1e-3;
        }
    }
    return t;
}

// A bias column of ones goes in front of the given columns, and an empty side of the shape stays
// empty: zero rows still gains a column, and zero columns gives a single column of ones.
TEST(AddBiasColumn, PutsOnesInFrontAndKeepsShapeEdges) {
    const Matrix out = add_bias_column(rows_of({{5, 6}, {7, 8}}));
    ASSERT_EQ(out.cols(), 3u);
    EXPECT_EQ((std::vector<double>{out(0, 0), out(0, 1), out(0, 2), out(1, 0), out(1, 1), out(1, 2)}),
              (std::vector<double>{1, 5, 6, 1, 7, 8}));
    const Matrix empty_rows = add_bias_column(Matrix(0, 3));
    EXPECT_EQ(empty_rows.rows(), 0u);
    EXPECT_EQ(empty_rows.cols(), 4u);
    const Matrix no_columns = add_bias_column(Matrix(3, 0));
    ASSERT_EQ(no_columns.cols(), 1u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(no_columns(i, 0), 1.0);
}

TEST(LinearRegression, FitsInterceptAndSlopeAndPredicts) {
    LinearRegression lr;
    // The targets are exactly 2 + 3x, so the fit is {2, 3} and the prediction at 10 is 2 + 30 =
    // 32.
    lr.fit(rows_of({{0}, {1}, {2}, {3}}), {2, 5, 8, 11});
    const Vector c = coef(lr);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_NEAR(c[0], 2.0, 1e-12);
    EXPECT_NEAR(c[1], 3.0, 1e-12);
    EXPECT_NEAR(lr.predict(rows_of({{10}}))[0], 32.0, 1e-11);
}

TEST(LinearRegression, EqualColumnsAndShortSystemsGiveTheMinimumNormSolution) {
    LinearRegression equal;
    // Two equal columns make the weights undetermined apart from their sum; y = 1 + 2x, and the
    // least-norm split of the slope 2 is 1 on each column.
    const Matrix x = rows_of({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}});
    equal.fit(x, {1, 3, 5, 7, 9});
    const Vector c = coef(equal);
    EXPECT_NEAR(c[1], c[2], 1e-12);
    EXPECT_NEAR(c[1], 1.0, 1e-12);
    const Vector fitted = equal.predict(x);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(fitted[i], 1.0 + 2.0 * static_cast<double>(i), 1e-11);

    // Two equations, three unknowns: the exact solution of least norm.
    LinearRegression short_system;
    // One row of two features plus the intercept gives three unknowns for two equations, so many
    // exact fits exist and the test picks out the one of least norm.
    short_system.fit(rows_of({{1, 2}, {3, 5}}), {1, 2});
    const Vector s = coef(short_system);
    ASSERT_EQ(s.size(), 3u);
    const Vector back = short_system.predict(rows_of({{1, 2}, {3, 5}}));
    EXPECT_NEAR(back[0], 1.0, 1e-12);
    EXPECT_NEAR(back[1], 2.0, 1e-12);
    // The minimum-norm solution lies in the row space of the design [1 1 2; 1 3 5].
    const double a = 1, b = 1, cc = 2, d = 1, e = 3, f = 5;
    // Cross product of the two design rows: nx = 1*5 - 2*3 = -1, ny = 2*1 - 1*5 = -3, nz = 1*3 -
    // 1*1 = 2. A least-norm solution has no part along this normal, so its dot product with it is
    // zero.
    const double nx = b * f - cc * e, ny = cc * d - a * f, nz = a * e - b * d;  // normal to the row space
    EXPECT_NEAR(s[0] * nx + s[1] * ny + s[2] * nz, 0.0, 1e-12);
}

TEST(LinearRegression, WithoutRowsFitsZeros) {
    LinearRegression lr;
    // With no rows the fit still sets an intercept plus one weight per column, all zero.
    lr.fit(Matrix(0, 2), {});
    EXPECT_EQ(coef(lr), (Vector{0, 0, 0}));
}

// Fitted values are compared rather than coefficients, since with columns offset by up to 1100 the
// two solves can differ more in single weights than in what they predict.
TEST(LeastSquares, NormalEquationsAgreeWithDgelsdOnTallData) {
    for (bool bias : {true, false}) {
        const Tall t = tall(3000, 12, 7);
        const Matrix y = column_of(t.y);
        // Each solver returns one row of coefficients per target column; with one target, row 0 is
        // read through `data()` and `cols()`.
        const Matrix fast = least_squares(t.x, y, bias);
        const Matrix exact = lstsq_dgelsd(t.x, y, bias);
        ASSERT_EQ(fast.cols(), exact.cols());
        const Vector a = linear_predict(t.x, std::span<const double>(fast.data(), fast.cols()), bias);
        const Vector b = linear_predict(t.x, std::span<const double>(exact.data(), exact.cols()), bias);
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-9) << "bias " << bias;
    }
}

// The same table in column-major order, which the cross products always copy.
Matrix column_major(const Matrix& x) {
    Matrix out(x.rows(), x.cols(), Layout::ColMajor);
    for (std::size_t i = 0; i < x.rows(); ++i)
        for (std::size_t j = 0; j < x.cols(); ++j) out(i, j) = x(i, j);
    return out;
}

TEST(CrossProducts, InPlaceSumsMatchTheCentredCopyAndFarMeansTakeTheCopy) {
    std::mt19937_64 rng(2);
    std::normal_distribution<double> normal;
    for (double offset : {3.0, 1e7}) {  // 1e7 against a spread of 1 cancels too much in place
        Matrix x(5000, 4);
        Vector y(5000);
        for (std::size_t i = 0; i < 5000; ++i) {
            for (std::size_t j = 0; j < 4; ++j) x(i, j) = offset * static_cast<double>(j) + normal(rng);
            y[i] = x(i, 1) - x(i, 3) + normal(rng);
        }
        // The row-major table is summed in place and the column-major one goes through the centred
        // copy; both must give the same means and cross products.
        const CrossProducts a = cross_products(x, column_of(y), true);
        const CrossProducts b = cross_products(column_major(x), column_of(y), true);
        for (std::size_t r = 0; r < 4; ++r) {
            EXPECT_NEAR(a.x_mean[r], b.x_mean[r], 1e-12 * (1 + std::abs(b.x_mean[r])));
            // Tolerances scale with the diagonal entry of the row, so the check is relative to the
            // size of the centred sums.
            EXPECT_NEAR(a.xy(r, 0), b.xy(r, 0), 1e-10 * std::abs(b.xx(r, r)));
            for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(a.xx(r, c), b.xx(r, c), 1e-10 * std::abs(b.xx(r, r)));
        }
        // With offset 1e7, uncentred squares of column 1 would average about 1e14 per row instead
        // of about 1.
        EXPECT_NEAR(b.xx(1, 1) / 5000.0, 1.0, 0.1);  // centred: the spread, not the offset
    }
}

TEST(LeastSquares, RankDeficientTallSystemsFallBackToTheMinimumNorm) {
    Tall t = tall(1000, 4, 3);
    // Column 3 is made a copy of column 1, so the normal equations are singular.
    for (std::size_t i = 0; i < t.x.rows(); ++i) t.x(i, 3) = t.x(i, 1);  // two equal columns
    const Matrix y = column_of(t.y);
    const Matrix fast = least_squares(t.x, y, true);
    const Matrix exact = lstsq_dgelsd(t.x, y, true);
    // Exact equality with dgelsd, not closeness, shows the singular case is handed to dgelsd
    // instead of solved by the normal equations.
    for (std::size_t c = 0; c < fast.cols(); ++c) EXPECT_DOUBLE_EQ(fast(0, c), exact(0, c));
    // Behind the intercept, columns 1 and 3 become coefficients 2 and 4; the least-norm answer
    // weighs the two equal columns alike.
    EXPECT_NEAR(fast(0, 2), fast(0, 4), 1e-9);
}

// Short, wide systems (far fewer rows than unknowns) take the rows' Gram matrix:
// the same minimum-norm solution as dgelsd, also with repeated rows (rank deficient).
TEST(LeastSquares, ShortWideSystemsGiveDgelsdsMinimumNorm) {
    std::mt19937_64 rng(4);
    std::normal_distribution<double> normal;
    for (bool bias : {true, false}) {
        for (bool repeated : {false, true}) {
            // 12 rows against 300 columns (301 unknowns with the bias); the second target sits
            // near 100 so that the intercept carries a large share.
            Matrix x(12, 300);
            Matrix y(12, 2);
            for (std::size_t i = 0; i < 12; ++i) {
                for (std::size_t j = 0; j < 300; ++j) x(i, j) = 5.0 + normal(rng);
                y(i, 0) = normal(rng);
                y(i, 1) = 100.0 + normal(rng);
            }
            if (repeated)
                for (std::size_t j = 0; j < 300; ++j) x(7, j) = x(2, j);
            const Matrix fast = least_squares(x, y, bias);
            const Matrix exact = lstsq_dgelsd(x, y, bias);
            ASSERT_EQ(fast.cols(), exact.cols());
            for (std::size_t t = 0; t < 2; ++t)
                for (std::size_t c = 0; c < fast.cols(); ++c)
                    EXPECT_NEAR(fast(t, c), exact(t, c), 1e-9 * (1 + std::abs(exact(t, c))))
                        << "bias " << bias << " repeated " << repeated;
        }
    }
}

// NaN makes the solve fail; the fault's message must begin with the prefix, as `rfind(prefix, 0)
// == 0` checks only position 0.
TEST(LeastSquares, NaNInTheDesignIsAFaultNamingTheSolve) {
    LinearRegression lr;
    try {
        lr.fit(rows_of({{1}, {std::nan("")}, {3}}), {1, 2, 3});
        FAIL() << "no fault";
    } catch (const Fault& e) {
        EXPECT_EQ(std::string(e.what()).rfind("No least squares solution possible: dgelsd", 0), 0u) << e.what();
    }
}

// With no penalty, ridge predictions must match ordinary least squares on the same five rows.
TEST(Ridge, ZeroPenaltyMatchesLeastSquares) {
    const Matrix x = rows_of({{1, 2}, {2, 1}, {3, 5}, {4, 3}, {5, 8}});
    const Vector y{1, 2, 4, 3, 7};
    Ridge ridge(0.0);
    LinearRegression lr;
    ridge.fit(x, y);
    lr.fit(x, y);
    const Vector a = ridge.predict(x), b = lr.predict(x);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-10);
}

TEST(Ridge, ShrinksWeightsAndTakesInterceptFromTheMeans) {
    for (std::size_t n : {8u, 2000u}) {  // the SVD road and the normal-equation road
        const Tall t = tall(n, 3, 11);
        Ridge ridge(1.0);
        LinearRegression lr;
        ridge.fit(t.x, t.y);
        lr.fit(t.x, t.y);
        const Vector r = coef(ridge), l = coef(lr);
        // Ridge weights, intercept excluded, are never longer than the unpenalised ones.
        EXPECT_LE(norm(r, 1), norm(l, 1) + 1e-12);
        double ybar = 0.0, xw = 0.0;
        for (double v : t.y) ybar += v;
        ybar /= static_cast<double>(n);
        for (std::size_t j = 0; j < 3; ++j) {
            double mean = 0.0;
            for (std::size_t i = 0; i < n; ++i) mean += t.x(i, j);
            xw += mean / static_cast<double>(n) * r[j + 1];
        }
        // The intercept is the target mean less the column means weighted by the ridge weights.
        EXPECT_NEAR(r[0], ybar - xw, 1e-9 * (1 + std::abs(r[0])));
    }
}

TEST(Ridge, NormalEquationsAgreeWithTheSvd) {
    const Tall t = tall(4000, 10, 5);
    Ridge ridge(2.5);
    ridge.fit(t.x, t.y);
    // The SVD solve returns weights only; the intercept is rebuilt from the means of the cross
    // products and put in front, so both coefficient lists predict the same way.
    const CrossProducts products = cross_products(t.x, column_of(t.y), true);
    Vector svd = ridge_svd(t.x, products.x_mean, t.y, 2.5);
    double intercept = products.y_mean[0];
    for (std::size_t j = 0; j < svd.size(); ++j) intercept -= products.x_mean[j] * svd[j];
    svd.insert(svd.begin(), intercept);
    const Vector a = ridge.predict(t.x), b = linear_predict(t.x, svd, true);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-10 * std::abs(b[i]));
}

TEST(Ridge, ConstantColumnWeighsNothingAndShortTablesKeepAllCoefficients) {
    Ridge constant(1.0);
    // The constant column 7 centres to all zeros, so with a positive penalty its weight is zero.
    constant.fit(rows_of({{1, 7}, {2, 7}, {3, 7}, {4, 7}}), {1, 2, 3, 5});
    EXPECT_NEAR(coef(constant)[2], 0.0, 1e-12);

    Ridge wide(0.5);
    // Two rows and four features still give five coefficients, intercept included, with none
    // dropped.
    wide.fit(rows_of({{1, 2, 3, 4}, {2, 1, 0, 5}}), {1, 3});
    EXPECT_EQ(coef(wide).size(), 5u);
}

TEST(Ridge, NoRowsIsAFault) {
    Ridge ridge(1.0);
    // Ridge refuses an empty table, and after that failed fit the coefficients are still
    // unavailable.
    EXPECT_THROW(ridge.fit(Matrix(0, 2), {}), Fault);
    EXPECT_THROW(ridge.coefficients(), Fault);
}

TEST(Solver, PredictBeforeFitFaultsAndZeroRowsGiveNothing) {
    LinearRegression lr;
    Ridge ridge(1.0);
    EXPECT_THROW(lr.predict(rows_of({{1}})), Fault);
    EXPECT_THROW(ridge.predict(rows_of({{1}})), Fault);
    lr.fit(rows_of({{0}, {1}, {2}}), {1, 2, 3});
    EXPECT_TRUE(lr.predict(Matrix(0, 1)).empty());
    // Fitted on one column, predicting from two columns is a fault, while zero rows of the right
    // width give an empty result.
    EXPECT_THROW(lr.predict(rows_of({{1, 2}})), Fault);  // one column too many
}

// Columns 1 .. p of a row-major table two columns wider than x: rows that lie
// apart, read in place.
struct Window {
    Matrix wide;
    MatrixView view;
};
Window window_of(const Matrix& x) {
    // Every cell outside the window holds -7, so a read past the window's edges would change fits
    // and predictions.
    Window w{Matrix(x.rows(), x.cols() + 2, -7.0), {}};
    for (std::size_t i = 0; i < x.rows(); ++i)
        for (std::size_t j = 0; j < x.cols(); ++j) w.wide(i, j + 1) = x(i, j);
    // The view starts at the second cell and steps x.cols() + 2 between rows and 1 between
    // columns, covering columns 1 .. p of each row.
    w.view = MatrixView(w.wide.data() + 1, x.rows(), x.cols(), x.cols() + 2, 1);
    return w;
}

// Tall (normal equations), small (dgelsd) and short, wide (the rows' Gram) systems.
TEST(Solver, WindowsOnWiderTablesFitAndPredictAsTheirCopies) {
    for (const auto& [n, p] : {std::pair<std::size_t, std::size_t>{3000, 5}, {9, 3}, {4, 40}}) {
        const Tall t = tall(n, p, 13);
        const Window w = window_of(t.x);
        LinearRegression lr_view, lr_copy;
        Ridge ridge_view(0.5), ridge_copy(0.5);
        for (auto [view, copy] : {std::pair<Solver*, Solver*>{&lr_view, &lr_copy}, {&ridge_view, &ridge_copy}}) {
            view->fit(w.view, t.y);
            copy->fit(t.x, t.y);
            const Vector a = coef(*view), b = coef(*copy);
            ASSERT_EQ(a.size(), p + 1);
            for (std::size_t c = 0; c <= p; ++c) EXPECT_NEAR(a[c], b[c], 1e-7 * (1 + std::abs(b[c]))) << n << " " << c;
            // The solver fitted on the view predicts from both the view and the plain copy, and
            // the two must match.
            const Vector from_view = view->predict(w.view), from_copy = view->predict(t.x);
            for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(from_view[i], from_copy[i], 1e-9 * std::abs(from_copy[i]));
        }
    }
}

TEST(Solver, ClonesAreIndependentOfTheirSource) {
    LinearRegression lr;
    lr.fit(rows_of({{0}, {1}, {2}}), {1, 3, 5});
    // The clone is taken before refitting; refitting either one must leave the other's
    // coefficients as they were: slope 2 in the copy, intercept 0 in the source.
    const auto copy = lr.clone();
    lr.fit(rows_of({{0}, {1}, {2}}), {0, 0, 0});
    EXPECT_NEAR(coef(*copy)[1], 2.0, 1e-12);
    copy->fit(rows_of({{0}, {1}, {2}}), {5, 5, 5});
    EXPECT_NEAR(coef(lr)[0], 0.0, 1e-12);

    // The second argument turns the intercept off; an unfitted clone keeps that setting and has no
    // coefficients yet.
    Ridge ridge(3.0, false);
    const auto unfitted = ridge.clone();
    EXPECT_FALSE(unfitted->bias());
    EXPECT_THROW(unfitted->coefficients(), Fault);
}

}  // namespace
