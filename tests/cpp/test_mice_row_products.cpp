// The rows' products a short, wide Mice table keeps up to date, and the
// least-squares solve that takes them in place of forming its own.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "imputers/mice/row_products.hpp"
#include "imputers/mice/solvers/least_squares.hpp"
#include "imputers/mice/solvers/linear_regression.hpp"
#include "imputers/mice/solvers/pmm.hpp"
#include "imputers/mice/solvers/ridge.hpp"
#include "tables.hpp"

namespace {

using namespace mervo;
using namespace mervo::mice;

using test_tables::correlated_table;

ColumnList all_columns(std::size_t k) {
    ColumnList out(k);
    for (std::size_t c = 0; c < k; ++c) out[c] = c;
    return out;
}

Vector column(const Matrix& w, std::size_t j) {
    Vector out(w.rows());
    for (std::size_t i = 0; i < w.rows(); ++i) out[i] = w(i, j);
    return out;
}

// The products of `rows` over every column but `skip`, by plain sums.
Matrix direct_products(const Matrix& w, const RowList& rows, std::size_t skip) {
    Matrix out(rows.size(), rows.size(), Layout::ColMajor);
    for (std::size_t a = 0; a < rows.size(); ++a)
        for (std::size_t b = 0; b < rows.size(); ++b) {
            double s = 0.0;
            for (std::size_t c = 0; c < w.cols(); ++c)
                if (c != skip) s += w(rows[a], c) * w(rows[b], c);
            out(a, b) = s;
        }
    return out;
}

void expect_close(const Matrix& got, const Matrix& want, double tolerance) {
    ASSERT_EQ(got.rows(), want.rows());
    ASSERT_EQ(got.cols(), want.cols());
    for (std::size_t a = 0; a < got.rows(); ++a)
        for (std::size_t b = 0; b < got.cols(); ++b)
            EXPECT_NEAR(got(a, b), want(a, b), tolerance * (1 + std::abs(want(a, b)))) << a << ", " << b;
}

// Columns changed one after another, in rows that overlap and in rows that meet,
// leave the kept products where forming them afresh puts them; and every
// column's slice over some rows is the products of those rows without it.
TEST(RowProducts, UpdatesFollowChangedColumnsAndSlicesDropOneColumn) {
    Matrix w = correlated_table(9, 60, 1);
    RowProducts kept = form_row_products(w, all_columns(60));
    std::mt19937_64 rng(2);
    std::normal_distribution<double> normal;
    const std::vector<RowList> changes{{0}, {3, 4, 8}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8}};
    for (std::size_t step = 0; step < 12; ++step) {
        const std::size_t j = (step * 17) % 60;
        const RowList& rows = changes[step % changes.size()];
        const Vector was = column(w, j);
        for (std::size_t i : rows) w(i, j) = 50.0 * normal(rng);
        replace_values(kept, rows, was, column(w, j));
    }
    expect_close(kept.g, form_row_products(w, all_columns(60)).g, 1e-12);
    const RowList some{1, 4, 5, 8};
    const auto slice = products_without(kept, some, column(w, 5));
    ASSERT_TRUE(slice);
    expect_close(*slice, direct_products(w, some, 5), 1e-12);
}

// A column that dwarfs the others would leave only rounding once taken away:
// the slice is refused and the caller forms the products from the rows.
TEST(RowProducts, AColumnThatDwarfsTheRestIsNotTakenAway) {
    Matrix w = correlated_table(6, 30, 3);
    for (std::size_t i = 0; i < 6; ++i) w(i, 4) = 1e9 * (1.0 + static_cast<double>(i));
    const RowProducts kept = form_row_products(w, all_columns(30));
    EXPECT_FALSE(products_without(kept, {0, 2, 3}, column(w, 4)));
    EXPECT_TRUE(products_without(kept, {0, 2, 3}, column(w, 5)));
    EXPECT_THROW(products_without(kept, {0}, Vector(5)), Fault);
}

// Given the products, the short, wide solve is the one that forms them: the
// same minimum-norm coefficients, through LinearRegression and PMM's inner
// model alike; a system that is not short takes its own road and ignores them.
TEST(RowProducts, SolvesFromGivenProductsAsFromFormedOnes) {
    for (bool bias : {true, false}) {
        const Matrix x = correlated_table(10, 200, 4);
        const Matrix y = correlated_table(10, 1, 5);
        const Vector target(y.data(), y.data() + 10);
        const Matrix formed = lstsq_rows(x, y, bias);
        const Matrix given = lstsq_rows(x, direct_products(x, all_columns(10), 200), y, bias);
        expect_close(given, formed, 1e-10);

        LinearRegression lr(bias);
        lr.fit_with_row_products(x, target, direct_products(x, all_columns(10), 200));
        const auto c = *lr.coefficients();
        for (std::size_t k = 0; k < c.size(); ++k) EXPECT_NEAR(c[k], formed(0, k), 1e-10 * (1 + std::abs(formed(0, k))));

        PMM pmm(std::make_unique<LinearRegression>(bias));
        pmm.fit_with_row_products(x, target, direct_products(x, all_columns(10), 200));
        EXPECT_EQ(pmm.targets()->size(), 10u);
        const auto pc = *pmm.coefficients();
        for (std::size_t k = 0; k < pc.size(); ++k) EXPECT_EQ(pc[k], c[k]);
    }
    const Matrix tall = correlated_table(40, 3, 6);
    const Vector y(40, 1.0);
    LinearRegression plain, given;
    plain.fit(tall, y);
    given.fit_with_row_products(tall, y, Matrix(1, 1, Layout::ColMajor));  // never read
    const auto a = *plain.coefficients(), b = *given.coefficients();
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a[k], b[k]);
    EXPECT_THROW(lstsq_rows(correlated_table(4, 30, 7), Matrix(3, 3, Layout::ColMajor), correlated_table(4, 1, 8), true), Fault);
}

// Ridge in the rows' space gives the weights of its SVD of the centred rows,
// with and without an intercept, on columns far from zero; without a penalty
// it keeps its own road, bit for bit.
TEST(RowProducts, RidgeFromGivenProductsMatchesItsSvd) {
    Matrix x = correlated_table(11, 150, 11);
    for (std::size_t i = 0; i < 11; ++i) x(i, 3) += 1000.0;
    const Matrix y = correlated_table(11, 1, 12);
    const Vector target(y.data(), y.data() + 11);
    const Vector means = column_means(x, 1);
    for (double alpha : {0.0, 0.5, 30.0})
        for (bool bias : {true, false}) {
            Ridge svd(alpha, bias), rows(alpha, bias);
            svd.fit(x, target);
            rows.fit_with_row_products(x, target, direct_products(x, all_columns(11), 150));
            const auto a = *svd.coefficients(), b = *rows.coefficients();
            ASSERT_EQ(a.size(), b.size());
            // The intercept takes away the means' share of the prediction, and with it their digits.
            double share = 1.0;
            for (std::size_t c = 0; c < 150; ++c) share += std::abs(means[c] * a[a.size() - 150 + c]);
            for (std::size_t k = 0; k < a.size(); ++k) {
                const double scale = bias && k == 0 ? share : 1 + std::abs(a[k]);
                if (alpha == 0.0) EXPECT_TRUE(b[k] == a[k] || (std::isnan(a[k]) && std::isnan(b[k])));
                else EXPECT_NEAR(b[k], a[k], 1e-9 * scale) << alpha << " " << bias << " " << k;
            }
        }
}

// A short ridge fit takes its means without the p x p products; they are the
// ones the products would have given, over one block of rows and over several.
TEST(ColumnMeans, MatchTheCrossProductsMeansBitForBit) {
    for (std::size_t rows : {7, 150}) {
        const Matrix x = correlated_table(rows, 1100, 9);
        const Vector means = column_means(x, 1);
        const CrossProducts products = cross_products(x, correlated_table(rows, 1, 10), true);
        ASSERT_EQ(means.size(), products.x_mean.size());
        for (std::size_t c = 0; c < means.size(); ++c) ASSERT_EQ(means[c], products.x_mean[c]) << rows << " rows";
    }
}

}  // namespace
