// The out-of-bag estimate: the replayed samples are the ones the trees grew
// on, and the figures match a plain recomputation from the trees themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "imputers/missforest/out_of_bag.hpp"
#include "imputers/missforest/trees/bootstrap.hpp"
#include "imputers/missforest/trees/grow.hpp"

namespace {

using namespace mervo;
using namespace mervo::missforest;

// Quiet NaN, used both to punch gaps into `data` and as the vote's starting value before any code
// has won.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

/// The in-bag weights of tree t, replayed.
std::vector<std::uint32_t> weights(const RandomForest& forest, std::uint64_t round, std::size_t t,
                                   const RowList& rows, std::size_t n) {
    // Rows outside `rows` keep weight 0, so the vector can be indexed by table row directly.
    std::vector<std::uint32_t> w(n, 0);
    // The replay matches a tree's sample only if grow_forest seeds tree t from the same (seed,
    // round, t) triple; ReplayedSamplesAreTheTreesOwn checks exactly that.
    ChaCha12 generator = tree_generator(forest.seed, round, t);
    draw_bootstrap(rows, w, generator);
    return w;
}

/// Forests for the columns in `grown`, each grown on the others, on the
/// grown-on table and the rows where `data` has the column.
std::vector<RandomForest> grow_all(const Matrix& grown, MatrixView data, const std::vector<bool>& text,
                                   const ColumnList& features, std::uint64_t round) {
    // The training set reads its features from a column-major copy, whatever layout `grown` has.
    const Matrix table = copy_as(grown, Layout::ColMajor);
    // Sized by all columns of `data`, so a column left out of `features` keeps a default forest
    // with no trees.
    std::vector<RandomForest> forests(data.cols());
    for (std::size_t j : features) {
        RandomForest& f = forests[j];
        f.n_trees = 40;
        f.max_depth = 4;
        f.min_samples_leaf = 2;
        // A different seed per column keeps the forests from sharing bootstrap samples.
        f.seed = 1000 + j;
        f.kind = text[j] ? ForestKind::Classification : ForestKind::Regression;
        TrainingSet set;
        set.table = table;
        set.features = all_but(features, j);
        // Features come from the filled `grown` table, but only rows observed in `data` train
        // column j, with targets taken from `data`.
        for (std::size_t i = 0; i < data.rows(); ++i) {
            if (std::isnan(data(i, j))) continue;
            set.rows.push_back(i);
            if (!text[j]) set.targets.push_back(data(i, j));
        }
        // Classes are the sorted distinct observed codes, and each label is its code's index
        // there; e.g. codes {2, 0, 1, 2} give classes {0, 1, 2} and labels {2, 0, 1, 2}.
        if (text[j]) {
            for (std::size_t i : set.rows) set.classes.push_back(data(i, j));
            std::sort(set.classes.begin(), set.classes.end());
            set.classes.erase(std::unique(set.classes.begin(), set.classes.end()), set.classes.end());
            for (std::size_t i : set.rows)
                set.labels.push_back(static_cast<std::uint32_t>(
                    std::lower_bound(set.classes.begin(), set.classes.end(), data(i, j)) - set.classes.begin()));
        }
        grow_forest(f, set, round);
    }
    return forests;
}

/// Column j's mse (or proportion falsely classified), walking each tree on
/// the rows its sample left out, row by row.
double reference_loss(const RandomForest& forest, const Matrix& grown, MatrixView data, const ColumnList& features,
                      std::size_t j, std::uint64_t round) {
    // Same rows in the same order as grow_all's training set, which the bootstrap replay needs to
    // reproduce the trees' weights.
    RowList rows;
    for (std::size_t i = 0; i < data.rows(); ++i)
        if (!std::isnan(data(i, j))) rows.push_back(i);
    // Same feature order as in training, so `walk` reads each value at the position its split
    // expects.
    const ColumnList others = all_but(features, j);
    double loss = 0.0, judged = 0.0;
    std::vector<std::vector<std::uint32_t>> w;
    for (std::size_t t = 0; t < forest.trees.size(); ++t) w.push_back(weights(forest, round, t, rows, data.rows()));
    for (std::size_t i : rows) {
        std::vector<double> x;
        for (std::size_t f : others) x.push_back(grown(i, f));
        std::vector<double> p;
        for (std::size_t t = 0; t < forest.trees.size(); ++t)
            if (w[t][i] == 0) p.push_back(forest.trees[t].walk(x.data(), x.size()));
        // A row drawn into every tree's sample has no out-of-bag prediction and does not count in
        // `judged`.
        if (p.empty()) continue;
        judged += 1.0;
        if (forest.kind == ForestKind::Regression) {
            double s = 0.0;
            for (double v : p) s += v;
            // Squared error of the mean of the out-of-bag predictions.
            loss += (s / static_cast<double>(p.size()) - data(i, j)) * (s / static_cast<double>(p.size()) - data(i, j));
        } else {
            // std::map iterates codes in ascending order, and the strict `>` keeps the first of
            // tied counts, so ties go to the smallest code; `best` is always set because `p` is
            // not empty.
            std::map<double, int> votes;
            for (double v : p) ++votes[v];
            double best = nan;
            int most = 0;
            for (const auto& [code, n] : votes)
                if (n > most) best = code, most = n;
            loss += best != data(i, j);
        }
    }
    // If no row was judged this is 0/0, which gives NaN.
    return loss / judged;
}

// Unbiased variance over n - 1; a single value would divide by zero.
double sample_variance(const std::vector<double>& v) {
    double mean = 0.0, s = 0.0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    for (double x : v) s += (x - mean) * (x - mean);
    return s / static_cast<double>(v.size() - 1);
}

// Column 0 is all zeros, a constant feature, so every tree of column 1 is a single leaf.
TEST(OutOfBag, ReplayedSamplesAreTheTreesOwn) {
    // With one constant feature no tree splits: each is one leaf, the mean of its sample.
    const std::size_t n = 60;
    Matrix data(n, 2);
    for (std::size_t i = 0; i < n; ++i) {
        data(i, 0) = 0.0;
        data(i, 1) = static_cast<double>((i * 37) % 23);
    }
    // The same table serves as both `grown` and `data`, and it has no gaps, so all 60 rows train
    // column 1.
    const std::vector<RandomForest> forests = grow_all(data, data, {false, false}, {0, 1}, 3);
    RowList rows(n);
    for (std::size_t i = 0; i < n; ++i) rows[i] = i;
    // A bootstrap of n rows draws n times, so the weight-scaled sum divided by n is the mean of
    // that tree's sample.
    for (std::size_t t = 0; t < forests[1].trees.size(); ++t) {
        const auto w = weights(forests[1], 3, t, rows, n);
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) s += w[i] * data(i, 1);
        // Any feature value reaches the same leaf; 0 is just a valid input.
        const double x = 0.0;
        EXPECT_NEAR(forests[1].trees[t].walk(&x, 1), s / static_cast<double>(n), 1e-12) << "tree " << t;
    }
}

// `data` holds the gaps, while `grown` keeps every true value, standing in for a filled table.
TEST(OutOfBag, MatchesAPlainRecomputationFromTheTrees) {
    // Two numeric columns and one of text codes, each with gaps, filled in the grown-on table.
    const std::size_t n = 120;
    Matrix data(n, 4), grown(n, 4);
    for (std::size_t i = 0; i < n; ++i) {
        const double u = static_cast<double>((i * 53) % 97) / 97.0, v = static_cast<double>((i * 29) % 31) / 31.0;
        // Column 2 holds the codes 0, 1 or 2 chosen from u and v; column 3 is the constant 1.0.
        const double row[4] = {u, 3.0 * u + v, u > 0.5 ? 2.0 : (v > 0.4 ? 1.0 : 0.0), 1.0};
        for (std::size_t j = 0; j < 4; ++j) grown(i, j) = data(i, j) = row[j];
        // Gap patterns differ per column so that the observed row sets differ; column 3 keeps
        // every value.
        if (i % 7 == 0) data(i, 0) = nan;
        if (i % 5 == 1) data(i, 1) = nan;
        if (i % 6 == 2) data(i, 2) = nan;
    }
    const ColumnList features{0, 1, 2, 3};
    const std::vector<bool> text{false, false, true, false};
    const std::uint64_t round = 2;
    // Column 3 is complete: its figure is reported but left out of the overall ones.
    const std::vector<RandomForest> forests = grow_all(grown, data, text, features, round);
    // The estimate gets the forests, the filled table with its round for replaying the samples,
    // and the observed `data` to judge against.
    const OutOfBag oob = out_of_bag(forests, GrownOn{grown, round}, features, data);
    ASSERT_EQ(oob.error.size(), 4u);
    std::vector<double> mse(4);
    std::vector<double> pooled;
    for (std::size_t j = 0; j < 4; ++j) {
        mse[j] = reference_loss(forests[j], grown, data, features, j, round);
        std::vector<double> observed;
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isnan(data(i, j))) observed.push_back(data(i, j));
        EXPECT_NEAR(oob.mse[j], mse[j], 1e-12) << "column " << j;
        if (text[j]) {
            // For a text column the error is the proportion falsely classified itself, with no
            // scaling.
            EXPECT_EQ(oob.error[j], mse[j]);
        } else if (j == 3) {
            EXPECT_TRUE(std::isnan(oob.error[j]));  // a constant column has no variance to scale by
        } else {
            // A numeric column's error is its root mse scaled by the sample variance of its
            // observed values.
            EXPECT_NEAR(oob.error[j], std::sqrt(mse[j] / sample_variance(observed)), 1e-12) << "column " << j;
            // Only numeric columns with gaps pool their values for the overall normalised figure.
            pooled.insert(pooled.end(), observed.begin(), observed.end());
        }
    }
    // Guards against the comparisons passing trivially with zero loss.
    EXPECT_GT(mse[0], 0.0);
    // Mean of the two gapped numeric columns' mse, scaled by the variance of their pooled observed
    // values; column 3 takes no part.
    EXPECT_NEAR(oob.nrmse, std::sqrt((mse[0] + mse[1]) / 2.0 / sample_variance(pooled)), 1e-12);
    // With one text column, the overall proportion equals that column's figure.
    EXPECT_EQ(oob.pfc, mse[2]);
}

// Forests with no trees leave every row unjudged, so every per-column figure is NaN; `data` has no
// gaps and no text column, so both overall figures are NaN too.
TEST(OutOfBag, ColumnsWithoutTreesOrGapsGiveNaN) {
    Matrix data(10, 2);
    for (std::size_t i = 0; i < 10; ++i) data(i, 0) = data(i, 1) = static_cast<double>(i);
    const std::vector<RandomForest> forests(2);  // no trees
    const OutOfBag oob = out_of_bag(forests, GrownOn{data, 1}, {0, 1}, data);
    EXPECT_TRUE(std::isnan(oob.error[0]) && std::isnan(oob.mse[1]));
    EXPECT_TRUE(std::isnan(oob.nrmse) && std::isnan(oob.pfc));
}

}  // namespace
