// The split of a working table into the training and prediction parts of one column.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imputers/mice/mice.hpp"

namespace {

using namespace mervo;
using namespace mervo::mice;

// NaN marks a missing cell in the input table; infinity counts as an observed value.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(Split, KeepsRowOrderTakesTargetsFromTheInputAndDropsColumnJ) {
    Matrix x(4, 3), w(4, 3);
    const double cells[4][3] = {{1, 2, 3}, {4, nan, 6}, {7, inf, 9}, {10, nan, 12}};
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
            x(i, j) = cells[i][j];
            // The working table replaces each gap with a row-dependent value, while x keeps the
            // NaNs that decide which rows are missing.
            w(i, j) = std::isnan(cells[i][j]) ? 100.0 + static_cast<double>(i) : cells[i][j];
        }
    // Column 1 is the target and columns 0 and 2 are the features; the rows with a gap in column 1
    // go to the prediction part, in their original order.
    const Split s = split(w, x, 1, {0, 2});
    EXPECT_EQ(s.missing, (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(s.targets, (Vector{2, inf}));  // an infinite value counts as observed
    ASSERT_EQ(s.train.rows(), 2u);
    ASSERT_EQ(s.train.cols(), 2u);
    EXPECT_EQ((Vector{s.train(0, 0), s.train(0, 1), s.train(1, 0), s.train(1, 1)}), (Vector{1, 3, 7, 9}));
    EXPECT_EQ((Vector{s.predict(0, 0), s.predict(0, 1), s.predict(1, 0), s.predict(1, 1)}), (Vector{4, 6, 10, 12}));
}

TEST(Split, OneColumnTableHasNoFeatures) {
    Matrix x(3, 1), w(3, 1);
    x(0, 0) = 1;
    x(1, 0) = nan;
    x(2, 0) = 3;
    for (std::size_t i = 0; i < 3; ++i) w(i, 0) = std::isnan(x(i, 0)) ? 2.0 : x(i, 0);
    // With an empty feature list the parts keep their rows but have no columns.
    const Split s = split(w, x, 0, {});
    EXPECT_EQ(s.train.rows(), 2u);
    EXPECT_EQ(s.train.cols(), 0u);
    EXPECT_EQ(s.predict.rows(), 1u);
    EXPECT_EQ(s.missing, (std::vector<std::size_t>{1}));
}

}  // namespace
