// One node of a binary decision tree: a leaf with its value, or a split that
// owns its two children in one allocation.
#pragma once

#include <cstdint>
#include <memory>

namespace mervo::missforest {

struct Node {
    /// Absent for a leaf; for a split, the first and the second child, allocated together.
    std::unique_ptr<Node[]> children;
    union {
        std::uint64_t feature;  // split: the column of the row that is tested
        double value;           // leaf: the prediction of every row that ends here
    };
    /// Split: rows whose value is at most this go to the first child, the rest and NaN to the second.
    double threshold = 0.0;

    Node() noexcept : feature(0) {}

    static Node leaf(double v) noexcept {
        Node n;
        n.value = v;
        return n;
    }

    bool is_leaf() const noexcept { return !children; }
};

}  // namespace mervo::missforest
