// The binned split search: the bins themselves, the same trees as the exact
// search where every column has few values, and the walk of binned trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imputers/missforest/trees/bins.hpp"
#include "imputers/missforest/trees/grow.hpp"

namespace {

using namespace mervo;
using namespace mervo::missforest;

/// Columns j = 0..cols-1 of whole values, each with fewer than 256 distinct
/// ones, and a target of whole values: with 512 rows, every sum the searches
/// add is exact, so both must score every cut alike.
Matrix few_values(std::size_t cols, bool classes) {
    const std::size_t n = 512;
    Matrix table(n, cols + 1, Layout::ColMajor);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < cols; ++j) table(i, j) = static_cast<double>((i * (37 + 14 * j) + j) % (60 + 49 * j));
        const double a = table(i, 0), b = table(i, 1);
        table(i, cols) = classes ? static_cast<double>((a > 30) + (b > 50) + 2 * (i % 7 == 0))
                                 : std::floor(a * a / 64.0) - b + static_cast<double>(i % 5);
    }
    return table;
}

TrainingSet training(const Matrix& table, bool classes) {
    TrainingSet set;
    set.table = table;
    const std::size_t target = table.cols() - 1;
    for (std::size_t j = 0; j < target; ++j) set.features.push_back(j);
    for (std::size_t i = 0; i < table.rows(); ++i) {
        set.rows.push_back(i);
        const double y = table(i, target);
        if (!classes) {
            set.targets.push_back(y);
            continue;
        }
        auto at = std::find(set.classes.begin(), set.classes.end(), y);
        if (at == set.classes.end()) at = set.classes.insert(at, y);
        set.labels.push_back(static_cast<std::uint32_t>(at - set.classes.begin()));
    }
    return set;
}

/// Whether two trees have the same splits, thresholds and leaf values, node by node.
void expect_same_tree(const Node& a, const Node& b, int depth = 0) {
    ASSERT_EQ(a.is_leaf(), b.is_leaf()) << "depth " << depth;
    if (a.is_leaf()) {
        EXPECT_EQ(a.value, b.value) << "depth " << depth;
        return;
    }
    ASSERT_EQ(a.feature, b.feature) << "depth " << depth;
    ASSERT_EQ(a.threshold, b.threshold) << "depth " << depth;
    for (int c = 0; c < 2; ++c) expect_same_tree(a.children[c], b.children[c], depth + 1);
}

std::size_t leaves(const Node& n) { return n.is_leaf() ? 1 : leaves(n.children[0]) + leaves(n.children[1]); }

TEST(BinColumns, EachDistinctValueItsOwnBinUpTo256) {
    Matrix table(600, 2, Layout::ColMajor);
    for (std::size_t i = 0; i < 600; ++i) {
        table(i, 0) = static_cast<double>((i * 7) % 256) - 100.5;  // 256 values
        table(i, 1) = 3.0;
    }
    const BinnedTable bins = bin_columns(table);
    ASSERT_EQ(bins.cols, 2u);
    ASSERT_EQ(bins.low[0].size(), 256u);
    for (std::size_t i = 0; i < 600; ++i) {
        const std::size_t b = bins.code(i, 0);
        EXPECT_EQ(bins.low[0][b], table(i, 0));
        EXPECT_EQ(bins.high[0][b], table(i, 0));
        EXPECT_EQ(bins.code(i, 1), 0);
    }
    EXPECT_EQ(bins.low[1], std::vector<double>{3.0});
}

TEST(BinColumns, ManyValuesFallIntoOrderedBinsOfAboutEqualRowsWithTiesTogether) {
    const std::size_t n = 10'000;
    Matrix table(n, 1, Layout::ColMajor);
    // 5,000 distinct values, and one value held by a fifth of the rows.
    for (std::size_t i = 0; i < n; ++i) table(i, 0) = i % 5 == 0 ? 1234.0 : static_cast<double>((i * 7919) % 5003);
    const BinnedTable bins = bin_columns(table);
    const std::vector<double>&low = bins.low[0], &high = bins.high[0];
    ASSERT_LE(low.size(), max_bins);
    ASSERT_GE(low.size(), 200u);
    std::vector<std::size_t> rows(low.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t b = bins.code(i, 0);
        ASSERT_LT(b, low.size());
        EXPECT_LE(low[b], table(i, 0));
        EXPECT_GE(high[b], table(i, 0));
        ++rows[b];
    }
    for (std::size_t b = 0; b + 1 < low.size(); ++b) {
        EXPECT_LE(low[b], high[b]);
        EXPECT_LT(high[b], low[b + 1]) << "bins overlap at " << b;
    }
    // Apart from the bin of the tied value, no bin holds much more than its share.
    std::size_t heavy = 0;
    for (std::size_t r : rows) heavy += r > 3 * n / max_bins;
    EXPECT_EQ(heavy, 1u);
}

TEST(BinnedSearch, GrowsTheExactSearchsTreesWhenEveryColumnHasAtMost256Values) {
    for (const bool classes : {false, true}) {
        const Matrix table = few_values(4, classes);
        const auto bins = bin_columns(table);
        const auto order = sorted_rows(table);
        TrainingSet exact = training(table, classes), binned = exact;
        exact.order = &order;
        binned.bins = &bins;
        for (const std::uint64_t leaf : {1u, 5u})
            for (std::uint64_t seed = 0; seed < 6; ++seed) {
                ChaCha12 g1(seed), g2(seed);
                const DecisionTree a = grow_tree(exact, 15, leaf, g1), b = grow_tree(binned, 15, leaf, g2);
                ASSERT_GT(leaves(*a.root), 8u);
                SCOPED_TRACE(testing::Message() << "classes " << classes << " leaf " << leaf << " seed " << seed);
                expect_same_tree(*a.root, *b.root);
                // Both drew the same numbers, so the generators end alike.
                EXPECT_EQ(g1.next_u64(), g2.next_u64());
            }
    }
}

// With thousands of values, the threshold lies between two bins: every
// training row's own walk agrees with the bin it was counted in.
TEST(BinnedSearch, ThresholdsSeparateBinsSoTrainingRowsWalkTheirSide) {
    const std::size_t n = 4000;
    Matrix table(n, 2, Layout::ColMajor);
    for (std::size_t i = 0; i < n; ++i) {
        table(i, 0) = static_cast<double>((i * 2654435761u) % 100'003) / 7.0;
        table(i, 1) = table(i, 0) < 5000.0 ? 1.0 : 3.0;
    }
    const auto bins = bin_columns(table);
    TrainingSet set = training(table, false);
    set.bins = &bins;
    ChaCha12 g(3);
    const DecisionTree tree = grow_tree(set, 15, 1, g);
    ASSERT_FALSE(tree.root->is_leaf());
    const double t = tree.root->threshold;
    const std::vector<double>& high = bins.high[0];
    const std::size_t bin = std::upper_bound(high.begin(), high.end(), t) - high.begin();
    ASSERT_LT(bin, high.size());
    EXPECT_GT(bins.low[0][bin], t);  // no bin straddles the threshold
    // The step lies inside one bin, so only that bin's rows can be mispredicted.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = table(i, 0);
        wrong += tree.walk(&x, 1) != table(i, 1);
    }
    EXPECT_LE(wrong, 2 * n / max_bins);
}

TEST(BinnedSearch, BinsThatDoNotMatchTheTableAreAFault) {
    const Matrix table = few_values(2, false);
    auto bins = bin_columns(table);
    TrainingSet set = training(table, false);
    set.bins = &bins;
    ChaCha12 g(1);
    bins.codes.pop_back();
    EXPECT_ANY_THROW(grow_tree(set, 15, 1, g));
    bins.codes.push_back(0);
    bins.low.pop_back();
    EXPECT_ANY_THROW(grow_tree(set, 15, 1, g));
    bins = bin_columns(few_values(3, false));
    EXPECT_ANY_THROW(grow_tree(set, 15, 1, g));
}

}  // namespace
