// Best-split search, exact or over bins. Exact: each tree keeps, per feature,
// its sampled rows in value order, and every split partitions those lists
// stably, so no node sorts anything. Binned: each tree keeps one list of its
// rows; a node adds them into the bins of a feature and scans the bins, and a
// split partitions that one list. Nodes are settled from an explicit stack.
#include "imputers/missforest/trees/grow.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include <emmintrin.h>

#include "core/cancel.hpp"
#include "core/fault.hpp"
#include "core/parallel.hpp"
#include "imputers/missforest/trees/bootstrap.hpp"

namespace mervo::missforest {

namespace {

using Row = std::uint32_t;

struct Split {
    bool found = false;
    double proxy = -std::numeric_limits<double>::infinity();
    std::size_t feature = 0;
    std::size_t cut = 0;    // entries of the node that go to the first child
    std::size_t bin = 0;    // binned: the last bin of the first child
    std::size_t next = 0;   // binned numbers: the first bin of the second child
    double smaller = 0.0;   // the rows of the smaller child
    double threshold = 0.0;
};

// Targets beyond this size are scaled down by a power of two: the weighted
// sums of up to 2^32 rows, and their squares in the split scores, then stay
// far from overflow. Leaf values are scaled back.
constexpr double large_target = 0x1p400;

int target_shift(const std::vector<double>& targets) {
    double top = 0.0;
    for (double t : targets) top = std::max(top, std::abs(t));
    return top > large_target && std::isfinite(top) ? std::ilogb(top) : 0;
}

struct Pending {
    Node* node;
    std::size_t lo, hi;
    std::uint64_t depth;
};

/// A value strictly between a and b when one exists, else a, so rows at most a
/// go to the first child and rows from b on to the second.
double halfway(double a, double b) noexcept {
    const double t = a * 0.5 + b * 0.5;
    return (t >= a && t < b) ? t : a;
}

class Grower {
    // One bin of a feature (and a class, when classifying) in one node: the
    // sum of centred targets, and the bootstrap weights (high half) and rows
    // (low half) added as one word.
    struct alignas(16) Bin {
        double sum = 0.0;
        std::uint64_t packed = 0;
        double weight() const noexcept { return static_cast<double>(packed >> 32); }
        std::size_t rows() const noexcept { return packed & 0xffff'ffffu; }
    };

    // bin += row in one 16-byte load and store: the sum as a double, the packed word as an integer.
    static void add_into(Bin& bin, __m128i w) noexcept {
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(&bin));
        const __m128d sum = _mm_add_sd(_mm_castsi128_pd(a), _mm_castsi128_pd(w));
        const __m128d both = _mm_move_sd(_mm_castsi128_pd(_mm_add_epi64(a, w)), sum);
        _mm_store_si128(reinterpret_cast<__m128i*>(&bin), _mm_castpd_si128(both));
    }

public:
    // Without value orders, the search runs over the bins of `data`.
    Grower(const TrainingSet& data, const std::vector<std::vector<Row>>* order, const std::vector<double>& inverse,
           std::uint64_t max_depth, std::uint64_t min_samples_leaf, ChaCha12& generator)
        : data_(data), order_(order), binned_(order == nullptr), max_depth_(max_depth),
          leaf_(static_cast<double>(std::max<std::uint64_t>(1, min_samples_leaf))),
          leaf_rows_(std::max<std::uint64_t>(1, min_samples_leaf)), generator_(generator),
          n_rows_(data.table->rows()), p_(data.features.size()), tried_(std::max<std::size_t>(1, p_ / 3)),
          shuffle_(p_), classes_(data.classes.size()), inverse_(inverse) {
        std::iota(shuffle_.begin(), shuffle_.end(), std::size_t{0});
        if (classes_) {
            left_.resize(classes_);
            right_.resize(classes_);
        }
        if (binned_) {
            const std::size_t slots = classes_ ? 1 : tried_;
            hist_.assign(slots * max_bins * (classes_ ? classes_ : 1), Bin{});
            if (classes_) {
                used_.resize(slots);
                n_used_.resize(slots);
            } else {
                marks_.resize(slots);
            }
        }
    }

    DecisionTree grow() {
        draw_sample();
        Node root;
        std::vector<Pending> stack{{&root, 0, distinct_, 0}};
        while (!stack.empty()) {
            check_cancelled();  // one tree may take seconds on a large table
            const Pending p = stack.back();
            stack.pop_back();
            settle(p, stack);
        }
        return DecisionTree(std::move(root));
    }

private:
    // Bootstrap as weights: each row counts as often as it was drawn. The rows
    // list holds the drawn rows in row order; the exact search keeps, before
    // it, lists 0 to p_ - 1 in value order.
    void draw_sample() {
        const std::size_t m = data_.rows.size();
        weight_.assign(n_rows_, 0);
        y_.assign(n_rows_, 0.0);
        label_.assign(classes_ ? n_rows_ : 0, 0);
        draw_bootstrap(data_.rows, weight_, generator_);
        distinct_ = 0;
        shift_ = classes_ ? 0 : target_shift(data_.targets);
        double sum = 0.0;
        for (std::size_t k = 0; k < m; ++k) {
            const std::size_t r = data_.rows[k];
            if (classes_) label_[r] = data_.labels[k];
            else sum += y_[r] = shift_ ? std::ldexp(data_.targets[k], -shift_) : data_.targets[k];
            distinct_ += weight_[r] > 0;
        }
        // Split scores add weighted targets centred on the sample's mean, which
        // keeps the sums small; they are computed once per tree.
        counts_.assign(binned_ ? 0 : n_rows_, 0.0);
        row_bins_.assign(binned_ ? n_rows_ : 0, Bin{});
        centred_.assign(classes_ ? 0 : n_rows_, 0.0);
        const double centre = sum / static_cast<double>(m);
        for (std::size_t k = 0; k < m; ++k) {
            const std::size_t r = data_.rows[k];
            if (!binned_) counts_[r] = weight_[r];
            if (!classes_) centred_[r] = weight_[r] * (y_[r] - centre);
            if (binned_) row_bins_[r] = {classes_ ? 0.0 : centred_[r], (std::uint64_t{weight_[r]} << 32) | 1u};
        }
        lists_.resize((binned_ ? 1 : p_ + 1) * distinct_);
        for (std::size_t f = 0; f < (binned_ ? 0 : p_); ++f) {
            Row* out = list(f);
            // Branch-free: a row that was not drawn is written and then overwritten.
            for (Row r : (*order_)[data_.features[f]]) {
                *out = r;
                out += weight_[r] != 0;
            }
        }
        Row* out = row_list();
        for (std::size_t k = 0; k < m; ++k)
            if (weight_[data_.rows[k]]) *out++ = static_cast<Row>(data_.rows[k]);
        left_side_.assign(binned_ ? 0 : n_rows_, 0);  // the exact search's sides of a split
        if (inverse_.size() != m + 1) fault("the reciprocals of a tree's weights do not match its rows");
        spare_.resize(distinct_);
    }

    double inverse(double count) const noexcept { return inverse_[static_cast<std::size_t>(count)]; }

    Row* list(std::size_t f) noexcept { return lists_.data() + f * distinct_; }
    Row* row_list() noexcept { return list(binned_ ? 0 : p_); }
    // Feature f's bin of row r is codes(f)[r * bins.cols].
    const std::uint8_t* codes(std::size_t f) const noexcept { return data_.bins->codes.data() + data_.features[f]; }
    const double* column(std::size_t f) const noexcept {
        return data_.table->data() + data_.features[f] * data_.table->col_stride();
    }

    struct Summary {
        double count, sum, total, low, high;
    };

    // A regression node's weight, weighted and centred target sums, and target
    // range. Out of line: inlined, its running sums went through memory.
    [[gnu::noinline]] Summary summarise(const Row* first, const Row* last) const noexcept {
        const std::uint32_t* weight = weight_.data();
        const double* y = y_.data();
        const double* centred = centred_.data();
        double count = 0.0, sum = 0.0, total = 0.0, low = y[*first], high = low;
        for (const Row* k = first; k != last; ++k) {
            const double w = weight[*k], v = y[*k];
            count += w;
            sum += w * v;
            total += centred[*k];
            low = v < low ? v : low;
            high = high < v ? v : high;
        }
        return {count, sum, total, low, high};
    }

    // Makes the node a leaf or a split; a split queues its children.
    void settle(const Pending& p, std::vector<Pending>& stack) {
        const Row* rows = row_list();
        double count = 0.0, total = 0.0, leaf_value;
        bool pure = true;
        if (classes_) {
            std::fill(right_.begin(), right_.end(), 0.0);
            for (std::size_t k = p.lo; k < p.hi; ++k) right_[label_[rows[k]]] += weight_[rows[k]];
            // The first most frequent class has the smallest code.
            const auto best = std::max_element(right_.begin(), right_.end()) - right_.begin();
            for (double c : right_) count += c;
            leaf_value = data_.classes[best];
            pure = right_[best] == count;
        } else {
            const Summary node = summarise(rows + p.lo, rows + p.hi);
            count = node.count;
            total = node.total;
            pure = node.low == node.high;
            // Rounding alone could take the mean outside its targets' range.
            const double mean = std::clamp(node.sum / node.count, node.low, node.high);
            leaf_value = shift_ ? std::ldexp(mean, shift_) : mean;
        }
        if (pure || p.depth >= max_depth_ || static_cast<double>(p.hi - p.lo) < 2.0 * leaf_) {
            p.node->value = leaf_value;
            return;
        }
        const Split split = best_split(p.lo, p.hi, total, count);
        if (!split.found) {
            p.node->value = leaf_value;
            return;
        }
        // Children that can never split need only their rows, not the value orders.
        const double larger = static_cast<double>(p.hi - p.lo) - split.smaller;
        const bool leaves_below = p.depth + 1 >= max_depth_ || larger < 2.0 * leaf_;
        const std::size_t mid = partition(p.lo, p.hi, split, leaves_below);
        p.node->feature = split.feature;
        p.node->threshold = split.threshold;
        p.node->children = std::make_unique<Node[]>(2);
        stack.push_back({&p.node->children[1], mid, p.hi, p.depth + 1});
        stack.push_back({&p.node->children[0], p.lo, mid, p.depth + 1});
    }

    // Features come in a fresh random order; those constant in the node do not
    // count toward the number tried, so a node is not left unsplit by bad luck.
    // `total` is the node's sum of centred targets.
    Split best_split(std::size_t lo, std::size_t hi, double total, double count) {
        Split best;
        if (binned_) {
            search_bins(lo, hi, total, count, best);
            return best;
        }
        std::size_t tried = 0;
        for (std::size_t i = 0; i < p_ && tried < tried_; ++i) {
            std::swap(shuffle_[i], shuffle_[i + generator_.below(p_ - i)]);
            const std::size_t f = shuffle_[i];
            const Row* rows = list(f);
            const double* x = column(f);
            if (!(x[rows[lo]] < x[rows[hi - 1]])) continue;
            ++tried;
            if (classes_) scan_classes(f, lo, hi, best);
            else scan_values(f, lo, hi, total, count, best);
        }
        return best;
    }

    // Features are drawn as the exact search draws them, but as many at a
    // time as are still to be tried, and the bins of those are filled in one
    // pass over the node's rows. Classes need a bin per class: one at a time.
    void search_bins(std::size_t lo, std::size_t hi, double total, double count, Split& best) {
        const std::size_t at_once = classes_ ? 1 : tried_;
        std::size_t tried = 0;
        for (std::size_t i = 0; i < p_ && tried < tried_;) {
            batch_.clear();
            for (; i < p_ && batch_.size() < std::min(at_once, tried_ - tried); ++i) {
                std::swap(shuffle_[i], shuffle_[i + generator_.below(p_ - i)]);
                batch_.push_back(shuffle_[i]);
            }
            fill_bins(lo, hi);
            // A feature whose rows share one bin is constant here for the search: not tried.
            for (std::size_t slot = 0; slot < batch_.size(); ++slot) {
                if (!classes_) {
                    // The scan clears the bins it reads.
                    if (!several(marks_[slot])) {
                        clear_marked(slot);
                        continue;
                    }
                    ++tried;
                    scan_sums(slot, hi - lo, total, static_cast<std::uint64_t>(count), best);
                    continue;
                }
                if (n_used_[slot] > 1) {
                    ++tried;
                    scan_class_bins(slot, hi - lo, count, best);
                }
                clear_class_bins(slot);
            }
        }
        if (best.found && !classes_) {
            const std::size_t column = data_.features[best.feature];
            best.threshold = halfway(data_.bins->high[column][best.bin], data_.bins->low[column][best.next]);
            best.smaller = static_cast<double>(std::min(best.cut, hi - lo - best.cut));
        }
    }

    Bin* slot_bins(std::size_t slot) noexcept { return hist_.data() + slot * max_bins * (classes_ ? classes_ : 1); }

    // Adds the node's rows into the bins of each feature of the batch and
    // marks the bins used. Up to three features per pass over the rows, so
    // their codes and bins stay in registers; each bin still adds its rows in
    // row order. A node with rows for about half the bins or more finds its
    // used bins afterwards, not row by row.
    void fill_bins(std::size_t lo, std::size_t hi) {
        if (classes_) {
            fill_class_bins(lo, hi);
            return;
        }
        const bool dense = 2 * (hi - lo) >= max_bins;
        for (std::size_t first = 0; first < batch_.size();) {
            const std::size_t k = std::min<std::size_t>(3, batch_.size() - first);
            if (k == 3) dense ? fill_group<3, true>(first, lo, hi) : fill_group<3, false>(first, lo, hi);
            else if (k == 2) dense ? fill_group<2, true>(first, lo, hi) : fill_group<2, false>(first, lo, hi);
            else dense ? fill_group<1, true>(first, lo, hi) : fill_group<1, false>(first, lo, hi);
            first += k;
        }
    }

    using Marks = std::array<std::uint64_t, max_bins / 64>;

    template <std::size_t K, bool Dense>
    void fill_group(std::size_t first, std::size_t lo, std::size_t hi) {
        const Row* rows = row_list();
        const Bin* row_bins = row_bins_.data();
        const std::size_t width = data_.bins->cols;
        std::array<const std::uint8_t*, K> code;
        std::array<Bin*, K> hist;
        std::array<Marks, K> used{};
        for (std::size_t k = 0; k < K; ++k) {
            code[k] = codes(batch_[first + k]);
            hist[k] = slot_bins(first + k);
        }
        for (std::size_t e = lo; e < hi; ++e) {
            const std::size_t at = std::size_t{rows[e]} * width;
            std::array<std::size_t, K> b;
            for (std::size_t k = 0; k < K; ++k) b[k] = code[k][at];
            const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(row_bins + rows[e]));
            for (std::size_t k = 0; k < K; ++k) {
                add_into(hist[k][b[k]], w);
                if constexpr (!Dense) used[k][b[k] >> 6] |= std::uint64_t{1} << (b[k] & 63);
            }
        }
        for (std::size_t k = 0; k < K; ++k) {
            if constexpr (Dense) mark_filled(first + k);
            else marks_[first + k] = used[k];
        }
    }

    // Classes: one feature, a bin per class.
    void fill_class_bins(std::size_t lo, std::size_t hi) {
        const Row* rows = row_list();
        const std::size_t width = data_.bins->cols;
        const std::uint8_t* code = codes(batch_[0]);
        Bin* hist = slot_bins(0);
        Marks used{};
        for (std::size_t e = lo; e < hi; ++e) {
            const Row r = rows[e];
            const std::size_t b = code[std::size_t{r} * width];
            hist[b * classes_ + label_[r]].packed += row_bins_[r].packed;
            used[b >> 6] |= std::uint64_t{1} << (b & 63);
        }
        list_marked(0, used);
    }

    void list_marked(std::size_t slot, const Marks& used) {
        std::uint8_t* out = used_[slot].data();
        std::size_t n = 0;
        for (std::size_t w = 0; w < used.size(); ++w)
            for (std::uint64_t bits = used[w]; bits; bits &= bits - 1)
                out[n++] = static_cast<std::uint8_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        n_used_[slot] = n;
    }

    void mark_filled(std::size_t slot) {
        const Bin* hist = slot_bins(slot);
        const std::size_t bins = data_.bins->low[data_.features[batch_[slot]]].size();
        Marks& marks = marks_[slot];
        for (std::size_t w = 0; w < marks.size(); ++w) {
            std::uint64_t word = 0;
            for (std::size_t b = w * 64; b < std::min(bins, w * 64 + 64); ++b)
                word |= std::uint64_t{hist[b].packed != 0} << (b & 63);
            marks[w] = word;
        }
    }

    void clear_marked(std::size_t slot) {
        Bin* hist = slot_bins(slot);
        const Marks& marks = marks_[slot];
        for (std::size_t w = 0; w < marks.size(); ++w)
            for (std::uint64_t bits = marks[w]; bits; bits &= bits - 1)
                hist[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))] = Bin{};
    }

    // Whether at least two bits are set.
    static bool several(const Marks& marks) noexcept {
        std::size_t words = 0;
        for (std::uint64_t w : marks) {
            if (w & (w - 1)) return true;
            words += w != 0;
        }
        return words > 1;
    }

    void clear_class_bins(std::size_t slot) {
        Bin* hist = slot_bins(slot);
        const std::uint8_t* used = used_[slot].data();
        for (std::size_t i = 0; i < n_used_[slot]; ++i) std::fill_n(hist + used[i] * classes_, classes_, Bin{});
    }

    // The cuts between consecutive used bins, in value order, scored as the
    // exact search scores the cut between the same values. Weights and rows
    // add up as whole numbers. Every used bin is cleared once read.
    void scan_sums(std::size_t slot, std::size_t node_rows, double total, std::uint64_t count, Split& best) {
        const std::size_t f = batch_[slot];
        Bin* hist = slot_bins(slot);
        const Marks& marks = marks_[slot];
        const double* inverse = inverse_.data();
        double left = 0.0;
        std::uint64_t n_left = 0, rows_left = 0;
        std::size_t before = 0;  // the used bin before b
        for (std::size_t w = 0; w < marks.size(); ++w)
            for (std::uint64_t bits = marks[w]; bits; bits &= bits - 1) {
                const std::size_t b = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                // The cut between `before` and b; the sums so far are those of the first child.
                if (rows_left >= leaf_rows_ && node_rows - rows_left >= leaf_rows_) {
                    const double right = total - left;
                    const double proxy = left * left * inverse[n_left] + right * right * inverse[count - n_left];
                    // The threshold and the smaller side wait for the best cut of the node.
                    if (proxy > best.proxy) {
                        take(proxy, f, rows_left, best);
                        best.bin = before;
                        best.next = b;
                    }
                }
                const Bin bin = hist[b];
                hist[b] = Bin{};
                left += bin.sum;
                n_left += bin.packed >> 32;
                rows_left += bin.packed & 0xffff'ffffu;
                before = b;
            }
    }

    void scan_class_bins(std::size_t slot, std::size_t node_rows, double count, Split& best) {
        const std::size_t f = batch_[slot];
        const std::vector<double>& low = data_.bins->low[data_.features[f]];
        const std::vector<double>& high = data_.bins->high[data_.features[f]];
        const Bin* hist = slot_bins(slot);
        const std::uint8_t* order = used_[slot].data();
        const std::size_t n_used = n_used_[slot];
        double n_left = 0.0, sq_left = 0.0, sq_right = 0.0;
        std::size_t rows_left = 0;
        std::fill(left_.begin(), left_.end(), 0.0);
        std::fill(right_.begin(), right_.end(), 0.0);
        for (std::size_t i = 0; i < n_used; ++i)
            for (std::size_t c = 0; c < classes_; ++c) right_[c] += hist[order[i] * classes_ + c].weight();
        for (double c : right_) sq_right += c * c;
        for (std::size_t i = 0; i + 1 < n_used; ++i) {
            const std::size_t b = order[i];
            for (std::size_t c = 0; c < classes_; ++c) {
                const Bin& bin = hist[b * classes_ + c];
                const double w = bin.weight();
                sq_left += w * (2.0 * left_[c] + w);
                left_[c] += w;
                sq_right -= w * (2.0 * right_[c] - w);
                right_[c] -= w;
                n_left += w;
                rows_left += bin.rows();
            }
            const double n_right = count - n_left;
            const double on_left = static_cast<double>(rows_left);
            const double on_right = static_cast<double>(node_rows - rows_left);
            if (on_left < leaf_) continue;
            if (on_right < leaf_) break;
            const double proxy = sq_left * inverse(n_left) + sq_right * inverse(n_right);
            if (proxy > best.proxy) best.bin = b;
            consider(proxy, f, rows_left, high[b], low[order[i + 1]], std::min(on_left, on_right), best);
        }
    }

    void scan_values(std::size_t f, std::size_t lo, std::size_t hi, double total, double count, Split& best) {
        const Row* rows = list(f);
        const double* x = column(f);
        double left = 0.0, n_left = 0.0;
        double b = x[rows[lo]];
        for (std::size_t k = lo; k + 1 < hi; ++k) {
            const Row r = rows[k];
            left += centred_[r];
            n_left += counts_[r];
            const double a = b;
            b = x[rows[k + 1]];
            const double n_right = count - n_left;
            const double rows_left = static_cast<double>(k + 1 - lo), rows_right = static_cast<double>(hi - k - 1);
            if (rows_left < leaf_) continue;
            if (rows_right < leaf_) break;
            if (!(a < b)) continue;
            const double right = total - left;
            consider(left * left * inverse(n_left) + right * right * inverse(n_right), f, k + 1 - lo, a, b,
                     std::min(rows_left, rows_right), best);
        }
    }

    void scan_classes(std::size_t f, std::size_t lo, std::size_t hi, Split& best) {
        const Row* rows = list(f);
        const double* x = column(f);
        std::fill(left_.begin(), left_.end(), 0.0);
        std::fill(right_.begin(), right_.end(), 0.0);
        double count = 0.0;
        for (std::size_t k = lo; k < hi; ++k) {
            right_[label_[rows[k]]] += weight_[rows[k]];
            count += weight_[rows[k]];
        }
        double sq_left = 0.0, sq_right = 0.0, n_left = 0.0;
        for (double c : right_) sq_right += c * c;
        for (std::size_t k = lo; k + 1 < hi; ++k) {
            const Row r = rows[k];
            const std::size_t c = label_[r];
            const double w = weight_[r];
            sq_left += w * (2.0 * left_[c] + w);
            left_[c] += w;
            sq_right -= w * (2.0 * right_[c] - w);
            right_[c] -= w;
            n_left += w;
            const double n_right = count - n_left;
            const double rows_left = static_cast<double>(k + 1 - lo), rows_right = static_cast<double>(hi - k - 1);
            if (rows_left < leaf_) continue;
            if (rows_right < leaf_) break;
            const double a = x[r], b = x[rows[k + 1]];
            if (!(a < b)) continue;
            consider(sq_left * inverse(n_left) + sq_right * inverse(n_right), f, k + 1 - lo, a, b,
                     std::min(rows_left, rows_right), best);
        }
    }

    static void consider(double proxy, std::size_t f, std::size_t cut, double a, double b, double smaller,
                         Split& best) {
        if (proxy > best.proxy) {
            take(proxy, f, cut, best);
            best.smaller = smaller;
            best.threshold = halfway(a, b);
        }
    }

    static void take(double proxy, std::size_t f, std::size_t cut, Split& best) noexcept {
        best.found = true;
        best.proxy = proxy;
        best.feature = f;
        best.cut = cut;
    }

    // The first `cut` entries of the split feature's list go to the first
    // child; every other list is partitioned stably to match.
    std::size_t partition(std::size_t lo, std::size_t hi, const Split& split, bool rows_only) {
        const std::size_t mid = lo + split.cut;
        if (binned_) {
            const std::uint8_t* code = codes(split.feature);
            const std::size_t width = data_.bins->cols;
            stable_partition(row_list(), lo, hi,
                             [&](Row r) { return std::size_t{code[std::size_t{r} * width] <= split.bin}; });
            return mid;
        }
        const Row* chosen = list(split.feature);
        for (std::size_t k = lo; k < hi; ++k) left_side_[chosen[k]] = k < mid;
        for (std::size_t f = rows_only ? p_ : 0; f <= p_; ++f) {
            if (f == split.feature) continue;
            Row* rows = list(f);
            // A feature constant here stays constant below, where it is never scanned.
            if (f < p_ && !(column(f)[rows[lo]] < column(f)[rows[hi - 1]])) continue;
            stable_partition(rows, lo, hi, [&](Row r) { return std::size_t{left_side_[r]}; });
        }
        return mid;
    }

    // Rows for which `left` is 1 first, each side in its order.
    template <class Left>
    void stable_partition(Row* rows, std::size_t lo, std::size_t hi, Left left_of) {
        std::size_t front = lo, back = 0;
        // Branch-free: the side of a row is unpredictable, so both places are written.
        for (std::size_t k = lo; k < hi; ++k) {
            const Row r = rows[k];
            const std::size_t left = left_of(r);
            rows[front] = r;
            spare_[back] = r;
            front += left;
            back += 1 - left;
        }
        std::copy_n(spare_.begin(), back, rows + front);
    }


    const TrainingSet& data_;
    const std::vector<std::vector<Row>>* order_;
    bool binned_;
    std::uint64_t max_depth_;
    double leaf_;
    std::uint64_t leaf_rows_;  // leaf_ as a whole number
    ChaCha12& generator_;
    std::size_t n_rows_;
    std::size_t p_;
    std::size_t tried_;
    std::vector<std::size_t> shuffle_;
    std::size_t classes_;
    std::size_t distinct_ = 0;
    int shift_ = 0;  // targets are scaled by 2^-shift_
    std::vector<std::uint32_t> weight_;
    std::vector<double> y_;
    std::vector<std::uint32_t> label_;
    std::vector<Row> lists_;
    std::vector<std::uint8_t> left_side_;
    std::vector<Row> spare_;
    std::vector<double> left_, right_;
    // Weighted counts are whole numbers up to the rows with a target: their
    // reciprocals are looked up, not divided; all trees of a forest share them.
    const std::vector<double>& inverse_;
    std::vector<double> counts_;   // per table row: its bootstrap weight
    std::vector<double> centred_;  // per table row: weight times centred target
    // Binned: per row its packed weight and 1; per feature of a batch, its
    // bins' sums (and per class), and its used bins in increasing order.
    std::vector<Bin> row_bins_;
    std::vector<Bin> hist_;
    std::vector<std::array<std::uint8_t, max_bins>> used_;  // classes: the used bins in order
    std::vector<std::size_t> n_used_;
    std::vector<Marks> marks_;  // numbers: the used bins as bits
    std::vector<std::size_t> batch_;
};

}  // namespace

std::vector<std::vector<std::uint32_t>> sorted_rows(MatrixView table) {
    if (table.rows() > std::numeric_limits<Row>::max()) fault("a table for trees has too many rows");
    return par::map(table.cols(), [&](std::size_t j) {
        std::vector<Row> rows(table.rows());
        std::iota(rows.begin(), rows.end(), Row{0});
        std::stable_sort(rows.begin(), rows.end(), [&](Row a, Row b) { return table(a, j) < table(b, j); });
        return rows;
    });
}

namespace {
// 1/k for k = 1 to m, at index k.
std::vector<double> reciprocals(std::size_t m) {
    std::vector<double> inverse(m + 1, 0.0);
    for (std::size_t k = 1; k <= m; ++k) inverse[k] = 1.0 / static_cast<double>(k);
    return inverse;
}

void check(const TrainingSet& data) {
    if (!data.table) absent_fault("the training table of a tree");
    if (data.table->rows() > 1 && data.table->row_stride() != 1) fault("Slice not in mem");
    if (data.rows.empty()) fault("a tree needs at least one row with a present target");
    if (data.bins) {
        if (data.table->rows() > std::numeric_limits<Row>::max()) fault("a table for trees has too many rows");
        const BinnedTable& bins = *data.bins;
        if (bins.rows != data.table->rows() || bins.cols != data.table->cols() ||
            bins.codes.size() != bins.rows * bins.cols || bins.low.size() != bins.cols || bins.high.size() != bins.cols)
            fault("the bins of a tree's table do not match it");
    }
}
}  // namespace

DecisionTree grow_tree(const TrainingSet& data, std::uint64_t max_depth, std::uint64_t min_samples_leaf,
                       ChaCha12& generator) {
    check(data);
    const std::vector<double> inverse = reciprocals(data.rows.size());
    if (data.bins) return Grower(data, nullptr, inverse, max_depth, min_samples_leaf, generator).grow();
    if (data.order) return Grower(data, data.order, inverse, max_depth, min_samples_leaf, generator).grow();
    const auto order = sorted_rows(*data.table);
    return Grower(data, &order, inverse, max_depth, min_samples_leaf, generator).grow();
}

void grow_forest(RandomForest& forest, const TrainingSet& data, std::uint64_t round) {
    check(data);
    // The value orders are shared by all trees: made here unless the caller has them or bins.
    std::vector<std::vector<std::uint32_t>> own;
    if (!data.order && !data.bins) own = sorted_rows(*data.table);
    const auto* order = data.bins ? nullptr : data.order ? data.order : &own;
    const std::vector<double> inverse = reciprocals(data.rows.size());
    forest.trees = par::map(static_cast<std::size_t>(forest.n_trees), [&](std::size_t t) {
        ChaCha12 generator = tree_generator(forest.seed, round, t);
        return Grower(data, order, inverse, forest.max_depth, forest.min_samples_leaf, generator).grow();
    });
}

}  // namespace mervo::missforest
