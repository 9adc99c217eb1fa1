// Forest payload: kind (u8), n_trees, max_depth, min_samples_leaf, seed, then
// a list of trees, each an optional root followed by its nodes in depth-first
// order, first child before second: a leaf is u8 0 and its value (f64), a
// split u8 1, its feature (u64) and its threshold (f64).
// Generator payload: the eight key words, the block counter, the stream, the
// sixteen words of the current block (each word as a u64) and the index of
// the next unread word (u8, at most 16).
// Trees are written and read with an explicit stack: a deep tree, or a record
// that claims one, cannot exhaust the call stack.
#include "imputers/missforest/trees/forest_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace mervo::state {

namespace {

constexpr std::uint8_t leaf_tag = 0, split_tag = 1;
constexpr std::size_t leaf_bytes = 9;  // the smallest node

void write_tree(Writer& out, const missforest::DecisionTree& tree) {
    out.boolean(tree.root.has_value());
    if (!tree.root) return;
    std::vector<const missforest::Node*> pending{&*tree.root};
    while (!pending.empty()) {
        const missforest::Node* node = pending.back();
        pending.pop_back();
        if (node->is_leaf()) {
            out.u8(leaf_tag);
            out.f64(node->value);
        } else {
            out.u8(split_tag);
            out.u64(node->feature);
            out.f64(node->threshold);
            pending.push_back(&node->children[1]);
            pending.push_back(&node->children[0]);
        }
    }
}

// A fit's class leaves hold codes: whole numbers from 0 to 2^64 (the largest
// code, rounded). Anything else could stall the vote.
bool is_code(double v) noexcept { return v >= 0.0 && v <= 0x1p64 && v == std::trunc(v); }

// A fit's thresholds lie halfway between two values of a column, the first
// below the second, so they are never NaN nor +infinity.
bool is_threshold(double t) noexcept { return t < std::numeric_limits<double>::infinity(); }

missforest::DecisionTree read_tree(Reader& in, missforest::ForestKind kind) {
    missforest::DecisionTree tree;
    // Every tree a fit grows has a root: a forest without trees has an empty list instead.
    if (!in.boolean()) bad_record("a tree without a root");
    // Nodes are filled in place as they are read; the tree owns them from the
    // start, so a bad record mid-tree frees what was built.
    tree.root.emplace();
    std::vector<missforest::Node*> pending{&*tree.root};
    while (!pending.empty()) {
        missforest::Node* node = pending.back();
        pending.pop_back();
        const std::uint8_t tag = in.u8();
        if (tag == leaf_tag) {
            node->value = in.f64();
            if (kind == missforest::ForestKind::Classification && !is_code(node->value))
                bad_record("a class leaf whose value is not a code");
        } else if (tag == split_tag) {
            node->feature = in.u64();
            node->threshold = in.f64();
            if (!is_threshold(node->threshold)) bad_record("a split whose threshold is NaN or +infinity");
            // Two more nodes must follow: refused before allocating them.
            if (in.left() < 2 * leaf_bytes) bad_record("a split without room for its two children");
            node->children = std::make_unique<missforest::Node[]>(2);
            pending.push_back(&node->children[1]);
            pending.push_back(&node->children[0]);
        } else {
            bad_record("unknown tree node tag " + std::to_string(tag));
        }
    }
    return tree;
}

}  // namespace

template <>
struct Access<ChaCha12> {
    static void write(Writer& out, const ChaCha12& g) {
        for (std::uint32_t w : g.key_) out.u64(w);
        out.u64(g.counter_);
        out.u64(g.stream_);
        for (std::uint32_t w : g.block_) out.u64(w);
        out.u8(static_cast<std::uint8_t>(g.next_));
    }
    static ChaCha12 read(Reader& in) {
        ChaCha12 g(0);
        for (std::uint32_t& w : g.key_) w = word(in);
        g.counter_ = in.u64();
        g.stream_ = in.u64();
        for (std::uint32_t& w : g.block_) w = word(in);
        g.next_ = in.u8();
        if (g.next_ > g.block_.size()) bad_record("the generator's next word is beyond its block");
        return g;
    }
    static std::uint32_t word(Reader& in) {
        const std::uint64_t w = in.u64();
        if (w > 0xffffffffu) bad_record("a generator word beyond 32 bits");
        return static_cast<std::uint32_t>(w);
    }
};

void write(Writer& out, const ChaCha12& generator) { Access<ChaCha12>::write(out, generator); }

ChaCha12 read_chacha(Reader& in) { return Access<ChaCha12>::read(in); }

void write(Writer& out, const missforest::RandomForest& forest) {
    out.u8(static_cast<std::uint8_t>(forest.kind));
    out.u64(forest.n_trees);
    out.u64(forest.max_depth);
    out.u64(forest.min_samples_leaf);
    out.u64(forest.seed);
    out.u64(forest.trees.size());
    for (const missforest::DecisionTree& tree : forest.trees) write_tree(out, tree);
}

missforest::RandomForest read_forest(Reader& in) {
    missforest::RandomForest forest;
    const std::uint8_t kind = in.u8();
    if (kind > static_cast<std::uint8_t>(missforest::ForestKind::Classification))
        bad_record("unknown forest kind " + std::to_string(kind));
    forest.kind = static_cast<missforest::ForestKind>(kind);
    forest.n_trees = in.u64();
    forest.max_depth = in.u64();
    forest.min_samples_leaf = in.u64();
    forest.seed = in.u64();
    forest.trees.resize(in.count(1));
    // A fit grows all the forest's trees, or none for a column without a present value.
    if (!forest.trees.empty() && forest.trees.size() != forest.n_trees)
        bad_record("a forest whose trees are not as many as it says");
    for (missforest::DecisionTree& tree : forest.trees) tree = read_tree(in, forest.kind);
    return forest;
}

std::uint64_t features_read(const missforest::RandomForest& forest) {
    std::uint64_t needed = 0;
    std::vector<const missforest::Node*> pending;
    for (const missforest::DecisionTree& tree : forest.trees)
        if (tree.root) pending.push_back(&*tree.root);
    while (!pending.empty()) {
        const missforest::Node* node = pending.back();
        pending.pop_back();
        if (node->is_leaf()) continue;
        needed = std::max(needed, node->feature + 1);
        pending.push_back(&node->children[0]);
        pending.push_back(&node->children[1]);
    }
    return needed;
}

}  // namespace mervo::state
