// Growing trees and forests: exact fits, stopping rules, thresholds, seeds.
#include <gtest/gtest.h>

#include <cmath>

#include "imputers/missforest/trees/grow.hpp"

namespace {

using namespace mervo;
using namespace mervo::missforest;

/// A column-major table of the given columns and a training set predicting
/// column `target` from all the others, every row present.
struct Fixture {
    Matrix table;
    TrainingSet set;

    Fixture(const std::vector<std::vector<double>>& columns, std::size_t target, bool classify = false)
        : table(columns[0].size(), columns.size(), Layout::ColMajor) {
        for (std::size_t j = 0; j < columns.size(); ++j)
            for (std::size_t i = 0; i < columns[j].size(); ++i) table(i, j) = columns[j][i];
        set.table = table;
        for (std::size_t j = 0; j < columns.size(); ++j)
            if (j != target) set.features.push_back(j);
        for (std::size_t i = 0; i < table.rows(); ++i) {
            set.rows.push_back(i);
            const double y = table(i, target);
            if (!classify) {
                set.targets.push_back(y);
                continue;
            }
            std::size_t c = 0;
            while (c < set.classes.size() && set.classes[c] != y) ++c;
            if (c == set.classes.size()) set.classes.push_back(y);
            set.labels.push_back(static_cast<std::uint32_t>(c));
        }
    }

    /// Predictions for rows of the feature columns of `table`.
    std::vector<double> predict(const DecisionTree& tree) const {
        Matrix x(table.rows(), set.features.size());
        for (std::size_t i = 0; i < table.rows(); ++i)
            for (std::size_t k = 0; k < set.features.size(); ++k) x(i, k) = table(i, set.features[k]);
        return tree.predict(x);
    }
};

/// x repeats 0..19 ten times, so a bootstrap sample draws every value; y steps at 7.5.
std::vector<std::vector<double>> step_columns() {
    std::vector<double> x, y;
    for (int r = 0; r < 10; ++r)
        for (int v = 0; v < 20; ++v) {
            x.push_back(v);
            y.push_back(v < 8 ? 1.0 : 3.0);
        }
    return {x, y};
}

TEST(GrowTree, LearnsAStepFunctionExactlyWithSquaredErrorAndWithGini) {
    for (const bool classify : {false, true}) {
        auto columns = step_columns();
        // As classes, the step runs from code 4 down to code 2.
        if (classify)
            for (double& y : columns[1]) y = y == 1.0 ? 4.0 : 2.0;
        Fixture fx(columns, 1, classify);
        ChaCha12 g(5);
        const DecisionTree tree = grow_tree(fx.set, 15, 1, g);
        ASSERT_FALSE(tree.root->is_leaf());
        EXPECT_EQ(tree.root->threshold, 7.5);
        const auto p = fx.predict(tree);
        for (std::size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i], fx.table(i, 1)) << "row " << i;
    }
}

// The trees read a window of a taller, wider column-major table in place:
// the same trees as on the table itself.
TEST(GrowTree, AWindowOfALargerTableGrowsTheTreesOfItsCopy) {
    auto columns = step_columns();
    std::vector<double> noise;
    for (std::size_t i = 0; i < columns[0].size(); ++i) noise.push_back(static_cast<double>((i * 37) % 11));
    columns.insert(columns.begin() + 1, noise);
    Fixture fx(columns, 2);
    const std::size_t n = fx.table.rows();
    Matrix larger(2 * n, 4, -1.0, Layout::ColMajor);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < 3; ++j) larger(i, j + 1) = fx.table(i, j);
    TrainingSet windowed = fx.set;
    windowed.table = MatrixView(larger.data() + 2 * n, n, 3, 1, 2 * n);
    RandomForest a, b;
    a.n_trees = b.n_trees = 4;
    a.max_depth = b.max_depth = 6;
    a.min_samples_leaf = b.min_samples_leaf = 1;
    grow_forest(a, fx.set, 1);
    grow_forest(b, windowed, 1);
    for (std::size_t t = 0; t < 4; ++t) EXPECT_EQ(fx.predict(a.trees[t]), fx.predict(b.trees[t])) << t;
}

TEST(GrowTree, StoppingRules) {
    Fixture fx(step_columns(), 1);
    ChaCha12 g(1);
    // Depth 0: one leaf holding the mean of the bootstrap targets.
    const DecisionTree flat = grow_tree(fx.set, 0, 1, g);
    ASSERT_TRUE(flat.root->is_leaf());
    EXPECT_GT(flat.root->value, 1.0);
    EXPECT_LT(flat.root->value, 3.0);
    // No split can leave 150 rows on both sides of 200.
    EXPECT_TRUE(grow_tree(fx.set, 15, 150, g).root->is_leaf());
    // A pure node is a leaf.
    Fixture pure({{0, 1, 2, 3}, {5, 5, 5, 5}}, 1);
    const DecisionTree one = grow_tree(pure.set, 15, 1, g);
    ASSERT_TRUE(one.root->is_leaf());
    EXPECT_EQ(one.root->value, 5.0);
    // No feature to split on, or only a constant one.
    Fixture alone({{1, 2, 3, 4}}, 0);
    EXPECT_TRUE(grow_tree(alone.set, 15, 1, g).root->is_leaf());
    Fixture constant({{7, 7, 7, 7}, {1, 2, 3, 4}}, 1);
    EXPECT_TRUE(grow_tree(constant.set, 15, 1, g).root->is_leaf());
}

TEST(GrowTree, MinSamplesLeafKeepsAnOutlierFromALeafOfItsOwn) {
    std::vector<double> x, y;
    for (int r = 0; r < 5; ++r)
        for (int v = 0; v < 40; ++v) {
            x.push_back(v);
            y.push_back(v == 0 ? 100.0 : 0.0);
        }
    Fixture fx({x, y}, 1);
    ChaCha12 g(4);
    EXPECT_EQ(fx.predict(grow_tree(fx.set, 15, 1, g))[0], 100.0);
    const double shared = fx.predict(grow_tree(fx.set, 15, 30, g))[0];
    EXPECT_GT(shared, 0.0);
    EXPECT_LT(shared, 100.0 * 15.0 / 30.0);
}

TEST(GrowTree, ThresholdLiesHalfwayBetweenDistinctValues) {
    std::vector<double> x, y;
    for (int r = 0; r < 30; ++r) {
        x.push_back(r % 2 ? 1.0 : 0.25);
        y.push_back(r % 2 ? 10.0 : 0.0);
    }
    Fixture fx({x, y}, 1);
    ChaCha12 g(2);
    EXPECT_EQ(grow_tree(fx.set, 3, 1, g).root->threshold, 0.625);
}

TEST(GrowForest, TreesDependOnlyOnSeedRoundAndIndex) {
    std::vector<double> a, b, c;
    for (int i = 0; i < 80; ++i) {
        a.push_back(i % 13);
        b.push_back((i * 7) % 11);
        c.push_back(a.back() * a.back() - b.back());
    }
    Fixture fx({a, b, c}, 2);
    const auto predict = [&](std::uint64_t seed, std::uint64_t round) {
        RandomForest f;
        f.n_trees = 6;
        f.max_depth = 15;
        f.min_samples_leaf = 2;
        f.seed = seed;
        grow_forest(f, fx.set, round);
        EXPECT_EQ(f.trees.size(), 6u);
        Matrix x(80, 2);
        for (std::size_t i = 0; i < 80; ++i) {
            x(i, 0) = a[i];
            x(i, 1) = b[i];
        }
        return f.transform(x);
    };
    EXPECT_EQ(predict(11, 1), predict(11, 1));
    EXPECT_NE(predict(11, 1), predict(12, 1));
    EXPECT_NE(predict(11, 1), predict(11, 2));
}

}  // namespace
