// Exact best-split search on sorted node samples, node by node from an
// explicit stack, so deep trees need no deep recursion.
#include "imputer/missforest/backend/grow.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "utils/fault.hpp"
#include "utils/parallel.hpp"

namespace mervo {

namespace {

// proxy is the score that consider maximises. For regression it is left²/n_left + right²/n_right
// over centred targets; for classes it is the sum of squared class counts divided by the child's
// size. A larger value means a lower squared error or Gini impurity. It starts at minus infinity,
// and found stays false until consider accepts a candidate.
struct Split {
    bool found = false;
    double proxy = -std::numeric_limits<double>::infinity();
    std::size_t feature = 0;
    double threshold = 0.0;
};

// One node waiting to be settled: it owns entries [lo, hi) of sample_, y_ and label_, and its
// depth counts from 0 at the root.
struct Pending {
    Node* node;
    std::size_t lo, hi;
    std::uint64_t depth;
};

/// A value strictly between a and b when one exists, else a, so rows at most a
/// go to the first child and rows from b on to the second.
double halfway(double a, double b) noexcept {
    // Each half is taken before adding, so two values near the largest double cannot overflow. For
    // example, a = 1 and b = 3 give 2. If rounding lands on b, as it can for neighbouring doubles,
    // a is returned instead, which still sends a left and b right because partition tests
    // threshold >= x.
    const double t = a * 0.5 + b * 0.5;
    return (t >= a && t < b) ? t : a;
}

// Grows one tree from one bootstrap sample, reusing its scratch buffers across nodes. tried_ is a
// third of the features, at least one: for example, 10 features give 3 tried per node.
class Grower {
public:
    Grower(const TrainingSet& data, std::uint64_t max_depth, std::uint64_t min_samples_leaf, ChaCha12& generator)
        : data_(data), max_depth_(max_depth), leaf_(std::max<std::uint64_t>(1, min_samples_leaf)),
          generator_(generator), n_rows_(data.table->rows()), tried_(std::max<std::size_t>(1, data.features.size() / 3)),
          order_(data.features.size()), classes_(data.classes.size()) {
        // order_ starts as the identity and is shuffled in place by each best_split, so a node's
        // shuffle starts from the order the previous node left behind.
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        // left_ and right_ are per-class counts, used only for classification; settle also borrows
        // right_ to count a node's labels.
        if (classes_) {
            left_.resize(classes_);
            right_.resize(classes_);
        }
    }

    DecisionTree grow() {
        draw_sample();
        const std::size_t m = sample_.size();
        Node root;
        // The stack is last-in first-out and settle pushes the right child first, so the left
        // subtree is finished before the right.
        std::vector<Pending> stack{{&root, 0, m, 0}};
        while (!stack.empty()) {
            const Pending p = stack.back();
            stack.pop_back();
            settle(p, stack);
        }
        return DecisionTree(std::move(root));
    }

private:
    // Bootstrap: as many draws with replacement as there are rows, kept in row
    // order so that gathers from a column run forward through memory.
    void draw_sample() {
        const std::size_t m = data_.rows.size();
        std::vector<std::size_t> picks(m);
        // m is at least 1 here because grow_tree rejects an empty row list, so below(m) has a
        // valid range.
        for (auto& k : picks) k = static_cast<std::size_t>(generator_.below(m));
        std::sort(picks.begin(), picks.end());
        sample_.resize(m);
        y_.resize(m);
        // For classes, y_ holds each label code as a double, so scan can read it as the pair's
        // second value without a separate path.
        label_.resize(classes_ ? m : 0);
        for (std::size_t k = 0; k < m; ++k) {
            sample_[k] = data_.rows[picks[k]];
            if (classes_) {
                label_[k] = data_.labels[picks[k]];
                y_[k] = label_[k];
            } else {
                y_[k] = data_.targets[picks[k]];
            }
        }
        // The spare buffers are sized to the whole sample once, so partition never allocates.
        pairs_.resize(m);
        spare_rows_.resize(m);
        spare_y_.resize(m);
        spare_label_.resize(label_.size());
    }

    // Makes the node a leaf or a split; a split queues its children.
    void settle(const Pending& p, std::vector<Pending>& stack) {
        const std::size_t m = p.hi - p.lo;
        double leaf_value;
        bool pure;
        if (classes_) {
            std::fill(right_.begin(), right_.end(), 0.0);
            for (std::size_t k = p.lo; k < p.hi; ++k) ++right_[label_[k]];
            // The first most frequent class has the smallest code.
            const auto best = std::max_element(right_.begin(), right_.end()) - right_.begin();
            // The node is non-empty whenever a split made it, since each child keeps at least
            // leaf_ rows; NaN covers an empty range.
            leaf_value = m ? data_.classes[best] : std::numeric_limits<double>::quiet_NaN();
            pure = right_[best] == static_cast<double>(m);
        } else {
            double sum = 0.0;
            pure = true;
            for (std::size_t k = p.lo; k < p.hi; ++k) {
                sum += y_[k];
                pure = pure && y_[k] == y_[p.lo];
            }
            leaf_value = sum / static_cast<double>(m);
        }
        // A node with fewer than twice leaf_ rows cannot give both children leaf_ rows. For
        // example, with leaf_ = 5 and 9 rows, the node becomes a leaf.
        if (pure || p.depth >= max_depth_ || m < 2 * leaf_) {
            p.node->value = leaf_value;
            return;
        }
        const Split split = best_split(p.lo, p.hi, leaf_value);
        if (!split.found) {
            p.node->value = leaf_value;
            return;
        }
        // split.feature is a position in data_.features, and the node stores that position; only
        // partition maps it to the table column.
        const std::size_t mid = partition(p.lo, p.hi, data_.features[split.feature], split.threshold);
        p.node->feature = split.feature;
        p.node->threshold = split.threshold;
        p.node->children = std::make_unique<Node[]>(2);
        stack.push_back({&p.node->children[1], mid, p.hi, p.depth + 1});
        stack.push_back({&p.node->children[0], p.lo, mid, p.depth + 1});
    }

    // Features come in a fresh random order; constant ones do not count
    // toward the number tried, so a node is not left unsplit by bad luck.
    Split best_split(std::size_t lo, std::size_t hi, double centre) {
        Split best;
        const std::size_t p = order_.size();
        std::size_t tried = 0;
        for (std::size_t i = 0; i < p && tried < tried_; ++i) {
            // This is one Fisher–Yates step: it picks a feature uniformly from positions [i, p).
            // If every feature is constant at this node, the loop ends at p and no split is found.
            std::swap(order_[i], order_[i + generator_.below(p - i)]);
            if (scan(order_[i], lo, hi, centre, best)) ++tried;
        }
        return best;
    }

    // The best threshold of one feature; false when the feature is constant here.
    bool scan(std::size_t f, std::size_t lo, std::size_t hi, double centre, Split& best) {
        // The column starts at column index times the row count, which is why grow_tree requires
        // column-major storage for multi-column tables.
        const double* column = data_.table->data() + data_.features[f] * n_rows_;
        const std::size_t m = hi - lo;
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (std::size_t k = 0; k < m; ++k) {
            const double x = column[sample_[lo + k]];
            // Targets are centred on the node mean so the sums keep their precision.
            pairs_[k] = {x, classes_ ? y_[lo + k] : y_[lo + k] - centre};
            low = std::min(low, x);
            high = std::max(high, x);
        }
        if (!(low < high)) return false;
        std::sort(pairs_.begin(), pairs_.begin() + m, [](const auto& a, const auto& b) { return a.first < b.first; });
        const double leaf = static_cast<double>(leaf_);
        if (classes_) {
            std::fill(left_.begin(), left_.end(), 0.0);
            std::fill(right_.begin(), right_.end(), 0.0);
            for (std::size_t k = 0; k < m; ++k) ++right_[static_cast<std::size_t>(pairs_[k].second)];
            double sq_left = 0.0, sq_right = 0.0;
            for (double c : right_) sq_right += c * c;
            for (std::size_t s = 0; s + 1 < m; ++s) {
                const auto c = static_cast<std::size_t>(pairs_[s].second);
                // These are incremental squares: moving one row of class c left turns left_c² into
                // (left_c + 1)² = left_c² + 2·left_c + 1, and right_c² into right_c² − 2·right_c +
                // 1.
                sq_left += 2.0 * left_[c] + 1.0;
                left_[c] += 1.0;
                sq_right -= 2.0 * right_[c] - 1.0;
                right_[c] -= 1.0;
                const double n_left = static_cast<double>(s + 1), n_right = static_cast<double>(m - s - 1);
                // n_left only grows and n_right only shrinks, so a small left side skips ahead
                // while a small right side ends the scan.
                if (n_left < leaf) continue;
                if (n_right < leaf) break;
                // Equal neighbouring values cannot be separated by any threshold, so no split is
                // scored between them.
                if (!(pairs_[s].first < pairs_[s + 1].first)) continue;
                consider(sq_left / n_left + sq_right / n_right, f, s, best);
            }
        } else {
            double total = 0.0;
            for (std::size_t k = 0; k < m; ++k) total += pairs_[k].second;
            double left = 0.0;
            for (std::size_t s = 0; s + 1 < m; ++s) {
                left += pairs_[s].second;
                const double n_left = static_cast<double>(s + 1), n_right = static_cast<double>(m - s - 1);
                if (n_left < leaf) continue;
                if (n_right < leaf) break;
                if (!(pairs_[s].first < pairs_[s + 1].first)) continue;
                const double right = total - left;
                // For example, centred targets −1, −1, 1, 1 score 1 + 1/3 ≈ 1.33 after the first
                // value and 2 + 2 = 4 after the second, so the middle cut wins.
                consider(left * left / n_left + right * right / n_right, f, s, best);
            }
        }
        return true;
    }

    void consider(double proxy, std::size_t f, std::size_t s, Split& best) const {
        // Strict ">" keeps the earlier of two equal scores, so ties go to the feature tried first
        // and the lowest cut.
        if (proxy > best.proxy || !best.found) {
            best.found = true;
            best.proxy = proxy;
            best.feature = f;
            best.threshold = halfway(pairs_[s].first, pairs_[s + 1].first);
        }
    }

    // Stable partition of the node's entries: those at most `threshold` first.
    std::size_t partition(std::size_t lo, std::size_t hi, std::size_t table_column, double threshold) {
        const double* column = data_.table->data() + table_column * n_rows_;
        // Left entries are written in place, which is possible because front never passes k. Right
        // entries wait in the spares and are appended after the loop, keeping both sides in their
        // original order.
        std::size_t front = lo, back = 0;
        for (std::size_t k = lo; k < hi; ++k) {
            if (threshold >= column[sample_[k]]) {
                sample_[front] = sample_[k];
                y_[front] = y_[k];
                if (classes_) label_[front] = label_[k];
                ++front;
            } else {
                spare_rows_[back] = sample_[k];
                spare_y_[back] = y_[k];
                if (classes_) spare_label_[back] = label_[k];
                ++back;
            }
        }
        std::copy_n(spare_rows_.begin(), back, sample_.begin() + front);
        std::copy_n(spare_y_.begin(), back, y_.begin() + front);
        if (classes_) std::copy_n(spare_label_.begin(), back, label_.begin() + front);
        return front;
    }

    const TrainingSet& data_;
    std::uint64_t max_depth_;
    std::uint64_t leaf_;
    ChaCha12& generator_;
    std::size_t n_rows_;
    std::size_t tried_;
    std::vector<std::size_t> order_;
    std::size_t classes_;
    std::vector<std::size_t> sample_;
    std::vector<double> y_;
    std::vector<std::uint32_t> label_;
    std::vector<std::pair<double, double>> pairs_;
    std::vector<std::size_t> spare_rows_;
    std::vector<double> spare_y_;
    std::vector<std::uint32_t> spare_label_;
    std::vector<double> left_, right_;
};

}  // namespace

DecisionTree grow_tree(const TrainingSet& data, std::uint64_t max_depth, std::uint64_t min_samples_leaf,
                       ChaCha12& generator) {
    if (!data.table) absent_fault("the training table of a tree");
    if (data.table->layout() != Layout::ColMajor && data.table->cols() > 1) fault("Slice not in mem");
    if (data.rows.empty()) fault("a tree needs at least one row with a present target");
    return Grower(data, max_depth, min_samples_leaf, generator).grow();
}

void grow_forest(RandomForest& forest, const TrainingSet& data, std::uint64_t round) {
    forest.trees = par::map(static_cast<std::size_t>(forest.n_trees), [&](std::size_t t) {
        // Each tree's generator depends only on the seed, the round and the tree index, so the
        // trees come out the same on any number of workers and differ from round to round.
        ChaCha12 generator(forest.seed, (round << 48) ^ t);
        return grow_tree(data, forest.max_depth, forest.min_samples_leaf, generator);
    });
}

}  // namespace mervo
