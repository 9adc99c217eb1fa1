// The tree walk: threshold >= value goes to the first child, otherwise (NaN
// included) to the second.
#include "imputers/missforest/trees/decision_tree.hpp"

#include "core/fault.hpp"
#include "core/grain.hpp"
#include "core/parallel.hpp"

namespace mervo::missforest {

namespace {
// Frees every node below the root without recursion: each child block taken off the stack first
// hands its own children to the stack, so destroying the block never descends further.
void tear_down(std::optional<Node>& root) noexcept {
    if (!root) return;
    std::vector<std::unique_ptr<Node[]>> pending;
    if (root->children) pending.push_back(std::move(root->children));
    while (!pending.empty()) {
        std::unique_ptr<Node[]> block = std::move(pending.back());
        pending.pop_back();
        for (int c = 0; c < 2; ++c)
            if (block[c].children) pending.push_back(std::move(block[c].children));
    }
    root.reset();
}
}  // namespace

// The current nodes are torn down first, so replacing a deep tree goes through the explicit stack
// too.
DecisionTree& DecisionTree::operator=(DecisionTree&& other) noexcept {
    if (this != &other) {
        tear_down(root);
        root = std::move(other.root);
        // Resetting leaves `other` without a root, so a later walk on it faults instead of
        // reaching a moved-from node.
        other.root.reset();
    }
    return *this;
}

DecisionTree::~DecisionTree() { tear_down(root); }

double DecisionTree::walk(const double* x, std::size_t length) const {
    if (!root) absent_fault("the root of a decision tree");
    const Node* node = &*root;
    while (node->children) {
        // A split whose feature lies beyond the row faults instead of reading past it.
        if (node->feature >= length) index_fault(node->feature, length);
        node = node->threshold >= x[node->feature] ? &node->children[0] : &node->children[1];
    }
    return node->value;
}

std::vector<double> DecisionTree::predict(MatrixView features) const {
    const std::size_t n = features.rows(), p = features.cols(), stride = features.row_stride();
    // A row is walked as one run of cells.
    if (p > 1 && features.col_stride() != 1) fault("Slice not in mem");
    std::vector<double> out(n);
    const double* cells = features.data();
    // `out` is sized before the blocks run, so each block writes only its own rows' slots.
    par::for_blocks(n, grain::tree_rows, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) out[i] = walk(cells + i * stride, p);
    });
    return out;
}

}  // namespace mervo::missforest
