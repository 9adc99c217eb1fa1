// The forest of one column: its trees, its settings, its seed, and how the
// trees' predictions combine (average, or majority vote for a text column).
#pragma once

#include <cstdint>
#include <vector>

#include "core/matrix.hpp"
#include "imputers/missforest/trees/decision_tree.hpp"

namespace mervo::missforest {

enum class ForestKind { Regression, Classification };

struct RandomForest {
    std::vector<DecisionTree> trees;
    std::uint64_t n_trees = 0;
    std::uint64_t max_depth = 0;
    std::uint64_t min_samples_leaf = 0;
    std::uint64_t seed = 0;
    ForestKind kind = ForestKind::Regression;

    /// One prediction per row of `features`. Regression: the trees' sum, added
    /// in tree order, divided by `n_trees`. Classification: the code most trees
    /// give, ties to the smallest code; NaN with no trees (a NaN vote abstains).
    Vector transform(MatrixView features) const;
};

}  // namespace mervo::missforest
