// MissForest with the exact split search keeps the fillings it gave before
// the binned search became the default, bit for bit; the binned default
// fills about as well, and keeps its own filling as its kernels get faster.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "imputers/missforest/missforest.hpp"

namespace {

using namespace mervo;

/// 600 rows of five columns with 600 or so distinct values each, some
/// non-linear in others, every sixth cell of a column hidden unless `whole`.
Matrix table(bool whole = false) {
    const std::size_t n = 600;
    Matrix x(n, 5);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = static_cast<double>((i * 379) % 997) / 64.0;
        const double c = static_cast<double>((i * 53 + 11) % 991) / 16.0;
        x(i, 0) = a;
        x(i, 1) = a * a + static_cast<double>((i * 13) % 7) / 4.0;
        x(i, 2) = c;
        x(i, 3) = c - a + static_cast<double>((i * 29) % 11) / 2.0;
        x(i, 4) = static_cast<double>((i * 71) % 89) / 32.0;
        for (std::size_t j = 0; j < 5; ++j)
            if (!whole && (i * 31 + j * 17) % 6 == 0) x(i, j) = std::nan("");
    }
    return x;
}

/// FNV-1a over the bits of the cells, row by row.
std::uint64_t digest(const Matrix& m) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < m.rows(); ++i)
        for (std::size_t j = 0; j < m.cols(); ++j) {
            std::uint64_t bits;
            const double v = m(i, j);
            std::memcpy(&bits, &v, sizeof bits);
            for (int k = 0; k < 8; ++k) {
                h ^= (bits >> (8 * k)) & 0xff;
                h *= 0x100000001b3ull;
            }
        }
    return h;
}

Matrix fill(bool exact, const std::optional<ColumnList>& categorical = std::nullopt) {
    const Matrix data = table();
    missforest::MissForest model = missforest::make(
        {.n_trees = 4, .max_depth = 8, .min_samples_leaf = 3, .seed = 7, .encoding = false, .exact_split = exact});
    missforest::fit_impl(model, data, categorical);
    return missforest::impute(model, data);
}

TEST(MissForestSplitSearch, ExactSearchKeepsItsEarlierFillingBitForBit) {
    const Matrix out = fill(true);
    EXPECT_EQ(digest(out), 0x36e421ca84935a3cull);
    EXPECT_EQ(out(0, 0), 4.80201717056233);
    EXPECT_EQ(out(3, 1), 5.78515625);
    EXPECT_EQ(out(12, 0), 10.955784970238096);
}

TEST(MissForestSplitSearch, BinnedSearchKeepsItsFillingBitForBit) {
    EXPECT_EQ(digest(fill(false)), 0xa4822715a97995b7ull);
    // Column 4 as classes: the search over per-class bins.
    EXPECT_EQ(digest(fill(false, ColumnList{4})), 0xc4da3852595792ccull);
}

TEST(MissForestSplitSearch, BinnedSearchFillsAboutAsWellAsTheExactSearch) {
    const Matrix data = table(), truth = table(true), exact = fill(true), binned = fill(false);
    double exact_error = 0.0, binned_error = 0.0;
    for (std::size_t i = 0; i < data.rows(); ++i)
        for (std::size_t j = 0; j < data.cols(); ++j)
            if (std::isnan(data(i, j))) {
                exact_error += std::pow(exact(i, j) - truth(i, j), 2);
                binned_error += std::pow(binned(i, j) - truth(i, j), 2);
            } else {
                EXPECT_EQ(binned(i, j), data(i, j));
            }
    EXPECT_NE(exact_error, binned_error);  // 600 values a column: the searches differ
    EXPECT_LT(binned_error, 1.1 * exact_error);
}

}  // namespace
