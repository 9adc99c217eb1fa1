// One decision tree and the walk that takes rows of features to its leaves.
#pragma once

#include <optional>
#include <vector>

#include "core/matrix.hpp"
#include "imputers/missforest/trees/node.hpp"

namespace mervo::missforest {

struct DecisionTree {
    std::optional<Node> root;

    DecisionTree() = default;
    explicit DecisionTree(Node r) : root(std::move(r)) {}
    DecisionTree(DecisionTree&&) noexcept = default;
    DecisionTree& operator=(DecisionTree&&) noexcept;
    DecisionTree(const DecisionTree&) = delete;
    DecisionTree& operator=(const DecisionTree&) = delete;
    /// Tears the nodes down with an explicit stack, so a deep tree cannot exhaust the call stack.
    ~DecisionTree();

    /// The leaf value of one contiguous row of `length` values.
    double walk(const double* x, std::size_t length) const;

    /// One prediction per row of `features`, in row order; rows run in parallel.
    std::vector<double> predict(MatrixView features) const;
};

}  // namespace mervo::missforest
