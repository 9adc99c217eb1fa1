// The tree walk and the combination of a forest's trees.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/fault.hpp"
#include "imputers/missforest/trees/random_forest.hpp"

namespace {

using mervo::missforest::DecisionTree;
using mervo::missforest::ForestKind;
using mervo::Matrix;
using mervo::missforest::Node;
using mervo::missforest::RandomForest;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Builds a one-split tree on column `feature`: values up to `threshold` reach `first`, larger ones
// and NaN reach `second`, as the first walk test shows.
DecisionTree stump(std::uint64_t feature, double threshold, double first, double second) {
    Node root;
    root.feature = feature;
    root.threshold = threshold;
    root.children = std::make_unique<Node[]>(2);
    root.children[0] = Node::leaf(first);
    root.children[1] = Node::leaf(second);
    return DecisionTree(std::move(root));
}

// A one-column matrix with one row per value, in the default layout.
Matrix column(std::initializer_list<double> values) {
    Matrix m(values.size(), 1);
    std::size_t i = 0;
    for (double v : values) m(i++, 0) = v;
    return m;
}

// Every tree is a single leaf, so predictions ignore the rows; `n_trees` is set apart from the
// leaves so the tests can make it differ from `trees.size()`.
RandomForest forest_of(std::initializer_list<double> leaves, std::uint64_t n_trees,
                       ForestKind kind = ForestKind::Regression) {
    RandomForest f;
    f.n_trees = n_trees;
    f.kind = kind;
    for (double v : leaves) f.trees.emplace_back(Node::leaf(v));
    return f;
}

// 2.5 equals the threshold and goes first; NaN fails the `<=` test and goes second; -inf goes
// first.
TEST(TreeWalk, EqualGoesFirstGreaterAndNanGoSecond) {
    const DecisionTree tree = stump(0, 2.5, -1.0, 1.0);
    const auto p = tree.predict(column({2.5, 2.6, nan, 2.4, -INFINITY}));
    EXPECT_EQ(p, (std::vector<double>{-1.0, 1.0, 1.0, -1.0, -1.0}));
}

// Row 0's column 1 is -1 <= 0, giving 10; row 1's column 1 is 5, giving 20.
TEST(TreeWalk, SplitReadsItsFeatureOfARowMajorRow) {
    const DecisionTree tree = stump(1, 0.0, 10.0, 20.0);
    Matrix x(2, 3, 5.0);
    x(0, 1) = -1.0;
    EXPECT_EQ(tree.predict(x), (std::vector<double>{10.0, 20.0}));
}

TEST(TreeWalk, ReadsTheRowsOfAWindowFourCellsApart) {
    const DecisionTree tree = stump(1, 0.0, 10.0, 20.0);
    Matrix wide(3, 4, 5.0);
    wide(1, 2) = -1.0;
    // Row stride 4 and column stride 1 starting one cell in: the window's feature 1 is column 2 of
    // `wide`, so only row 1 (value -1) goes first.
    const mervo::MatrixView window(wide.data() + 1, 3, 2, 4, 1);  // columns 1 and 2
    EXPECT_EQ(tree.predict(window), (std::vector<double>{20.0, 10.0, 20.0}));
}

TEST(TreeWalk, FaultsOnBrokenTreesAndLayouts) {
    // An empty tree, a split feature beyond the row width, and a column-major table whose rows are
    // not contiguous all fault.
    EXPECT_THROW(DecisionTree().predict(column({1.0})), mervo::Fault);
    EXPECT_THROW(stump(3, 0.0, 1.0, 2.0).predict(Matrix(1, 2, 0.0)), mervo::Fault);
    try {
        stump(0, 0.0, 1.0, 2.0).predict(Matrix(2, 2, 0.0, mervo::Layout::ColMajor));
        FAIL() << "a column-major table with several columns has no contiguous rows";
    } catch (const mervo::Fault& f) {
        EXPECT_STREQ(f.what(), "Slice not in mem");
    }
}

// 200000 nested levels would overflow the stack if nodes were freed recursively.
TEST(TreeWalk, DeepTreeIsTornDownWithoutRecursion) {
    Node root;
    Node* at = &root;
    // At depth d the split threshold is d and the left leaf holds d; 3.5 goes right past 0 to 3,
    // then left at 4, so the prediction is 4.0.
    for (int d = 0; d < 200000; ++d) {
        at->feature = 0;
        at->threshold = d;
        at->children = std::make_unique<Node[]>(2);
        at->children[0] = Node::leaf(d);
        at = &at->children[1];
    }
    at->value = -1.0;
    DecisionTree tree(std::move(root));
    EXPECT_EQ(tree.predict(column({3.5}))[0], 4.0);
}

// The leaf sum is divided by `n_trees`: 10/2 = 5, 10/4 = 2.5, no trees over 15 gives 0, and 0/0
// gives NaN.
TEST(ForestAverage, DividesTheTreeSumByTheConfiguredCount) {
    const Matrix x = column({0.0, nan, 1e300});
    EXPECT_EQ(forest_of({7.0, 3.0}, 2).transform(x), (mervo::Vector{5.0, 5.0, 5.0}));
    EXPECT_EQ(forest_of({7.0, 3.0}, 4).transform(x), (mervo::Vector{2.5, 2.5, 2.5}));
    EXPECT_EQ(forest_of({}, 15).transform(x), (mervo::Vector{0.0, 0.0, 0.0}));
    for (double v : forest_of({}, 0).transform(x)) EXPECT_TRUE(std::isnan(v));
}

// Summing three copies of the largest double first would overflow to infinity, so this passes only
// if the average stays finite and within the leaves' range.
TEST(ForestAverage, LargeFinitePredictionsAverageToAFiniteValueInTheirRange) {
    const Matrix x = column({0.0});
    const double top = std::numeric_limits<double>::max();
    EXPECT_EQ(forest_of({top, top, top}, 3).transform(x), (mervo::Vector{top}));
    const double mean = forest_of({-1e308, -1e308, -1.5e308}, 3).transform(x)[0];
    EXPECT_TRUE(mean >= -1.5e308 && mean <= -1e308) << mean;
    // Three times 0.1 adds up to 0.30000000000000004, a third of which is above 0.1.
    EXPECT_EQ(forest_of({0.1, 0.1, 0.1}, 3).transform(x), (mervo::Vector{0.1}));
}

// Zero rows give no predictions; zero feature columns still give each of the 4 rows the leaf
// value.
TEST(ForestAverage, RowAndColumnCountsOfTheFeatures) {
    EXPECT_TRUE(forest_of({1.0}, 1).transform(Matrix(0, 3)).empty());
    EXPECT_EQ(forest_of({1.0}, 1).transform(Matrix(4, 0)), (mervo::Vector{1.0, 1.0, 1.0, 1.0}));
}

// {2, 1, 2} picks 2; in {3, 1, 1, 3, 0.5}, codes 1 and 3 tie at two votes and 1, the smaller,
// wins.
TEST(ForestVote, MajorityWinsAndTiesGoToTheSmallestCode) {
    const Matrix x = column({0.0, 1.0});
    EXPECT_EQ(forest_of({2.0, 1.0, 2.0}, 3, ForestKind::Classification).transform(x), (mervo::Vector{2.0, 2.0}));
    EXPECT_EQ(forest_of({3.0, 1.0, 1.0, 3.0, 0.5}, 5, ForestKind::Classification).transform(x),
              (mervo::Vector{1.0, 1.0}));
    // Per row: stumps voting 4 or 9 by the row's value.
    RandomForest f;
    f.kind = ForestKind::Classification;
    f.n_trees = 3;
    f.trees.push_back(stump(0, 0.5, 4.0, 9.0));
    f.trees.push_back(stump(0, 0.5, 4.0, 9.0));
    // Row 0 gets votes 4, 4, 9 and row 1 gets 9, 9, 9 (1 <= 5 takes the third stump's first leaf).
    f.trees.push_back(stump(0, 5.0, 9.0, 4.0));
    EXPECT_EQ(f.transform(x), (mervo::Vector{4.0, 9.0}));
}

TEST(ForestVote, NanVotesEndTheirRunAndNeverWin) {
    // Loading refuses such leaves; the vote must still end (a NaN run once spun forever).
    const Matrix x = column({0.0});
    // Three NaN votes still lose to two votes for 2, and an all-NaN vote yields NaN.
    EXPECT_EQ(forest_of({nan, 2.0, nan, 2.0, nan}, 5, ForestKind::Classification).transform(x), (mervo::Vector{2.0}));
    EXPECT_TRUE(std::isnan(forest_of({nan, nan}, 2, ForestKind::Classification).transform(x)[0]));
}

}  // namespace
