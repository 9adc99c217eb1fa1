// Growing decision trees and forests on bootstrap samples of a filled table.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/matrix.hpp"
#include "core/random/chacha.hpp"
#include "imputers/missforest/trees/bins.hpp"
#include "imputers/missforest/trees/decision_tree.hpp"
#include "imputers/missforest/trees/random_forest.hpp"

namespace mervo::missforest {

/// What the trees of one column learn from.
struct TrainingSet {
    /// Table without gaps in the feature columns, whose columns are runs of cells
    /// (row stride 1), as in column-major order.
    std::optional<MatrixView> table;
    /// The table columns the trees split on; a tree's feature k is table column features[k].
    std::vector<std::size_t> features;
    /// The table rows whose target is present, increasing.
    std::vector<std::size_t> rows;
    /// Regression: the target of each entry of `rows`.
    std::vector<double> targets;
    /// Classification: the class of each entry of `rows`, an index into `classes`.
    std::vector<std::uint32_t> labels;
    /// Classification: the code of each class, increasing.
    std::vector<double> classes;
    /// Optional: per table column, every table row ordered by its value there
    /// (see `sorted_rows`); shared by all trees on the same table.
    const std::vector<std::vector<std::uint32_t>>* order = nullptr;
    /// Optional: per table column, its bins (see `bin_columns`). When given,
    /// splits fall only between bins, found by adding a node's rows into them;
    /// with at most 256 distinct values in every column, the splits are the
    /// exact search's but for the rounding of the sums that score them.
    const BinnedTable* bins = nullptr;

    bool classifies() const noexcept { return !classes.empty(); }
};

/// Per column of a column-major table, its rows in increasing order of value
/// (ties by row), for the trees to share.
std::vector<std::vector<std::uint32_t>> sorted_rows(MatrixView table);

/// One tree on a bootstrap sample of `data.rows`: squared error (or Gini
/// impurity when classifying), max(1, p / 3) features tried per node,
/// thresholds halfway between consecutive distinct values, at least
/// `min_samples_leaf` (and 1) rows per side, no split at depth `max_depth`.
/// A row drawn several times weighs as often in the scores and the leaf
/// values, but counts once toward `min_samples_leaf`.
DecisionTree grow_tree(const TrainingSet& data, std::uint64_t max_depth, std::uint64_t min_samples_leaf,
                       ChaCha12& generator);

/// Replaces the trees of `forest` with `n_trees` new ones, grown in parallel;
/// tree t draws from a generator keyed by the forest's seed on a stream made
/// of `round` and t, so the trees depend on nothing else.
void grow_forest(RandomForest& forest, const TrainingSet& data, std::uint64_t round);

}  // namespace mervo::missforest
