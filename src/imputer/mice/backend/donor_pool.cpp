// The slot search, and the intervals of predictions where each target can enter it.
#include "imputer/mice/backend/donor_pool.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include "imputer/mice/backend/argmax.hpp"
#include "utils/parallel.hpp"

namespace mervo::mice {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

}  // namespace

// The slots of one search, with the distance of each kept beside it; reused from
// search to search without allocating.
class SlotState {
public:
    void reset(double prediction, std::size_t slots) {
        prediction_ = prediction;
        value_.assign(slots, empty_slot);
        distance_.assign(slots, std::abs(empty_slot - prediction));
        // Faults on no slots or a NaN prediction, the one way a distance can be NaN:
        // a target's NaN distance never enters.
        worst_ = argmax(distance_);
        worst_distance_ = distance_[worst_];
    }

    void offer(double target) {
        const double d = std::abs(target - prediction_);
        // Written as "less than" so that a NaN distance never enters.
        if (d < worst_distance_) {
            value_[worst_] = target;
            distance_[worst_] = d;
            find_worst();
        }
    }

    /// The filled slots in slot order, valid until the next reset.
    std::span<const double> pool() {
        filled_.clear();
        for (double v : value_)
            if (v < empty_slot) filled_.push_back(v);
        return filled_;
    }

private:
    // The highest index among the farthest; no distance is NaN here.
    void find_worst() {
        std::size_t worst = 0;
        for (std::size_t k = 1; k < distance_.size(); ++k)
            if (distance_[worst] <= distance_[k]) worst = k;
        worst_ = worst;
        worst_distance_ = distance_[worst];
    }

    double prediction_ = 0.0;
    Vector value_, distance_, filled_;
    std::size_t worst_ = 0;
    double worst_distance_ = 0.0;
};

namespace {

// Counts of the targets met so far, by their rank in value order.
class RankCounts {
public:
    explicit RankCounts(std::size_t n) : tree_(n + 1, 0) {}
    void add(std::size_t rank) {
        for (std::size_t i = rank + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
    }
    // How many met targets have a rank below `end`.
    std::size_t below(std::size_t end) const {
        std::size_t count = 0;
        for (std::size_t i = end; i > 0; i -= i & (~i + 1)) count += tree_[i];
        return count;
    }
    // The rank of the k-th smallest met target, k from 1.
    std::size_t kth(std::size_t k) const {
        std::size_t at = 0;
        for (std::size_t step = std::bit_floor(tree_.size() - 1); step > 0; step >>= 1)
            if (at + step < tree_.size() && tree_[at + step] < k) {
                at += step;
                k -= tree_[at];
            }
        return at;
    }

private:
    std::vector<std::uint32_t> tree_;
};

// Half-way from `target` towards `bound`, moved a little further away from the
// target than rounding can move the true midpoint.
double midpoint_beyond(double target, double bound) {
    const double mid = target + (bound - target) * 0.5;  // an overflow gives an infinity on the far side
    const double slack = 4 * std::numeric_limits<double>::epsilon() * std::max(std::abs(target), std::abs(bound)) +
                         4 * std::numeric_limits<double>::denorm_min();
    return bound > target ? mid + slack : mid - slack;
}

std::vector<std::uint32_t> order_by(std::span<const double> key) {
    std::vector<std::uint32_t> order(key.size());
    std::iota(order.begin(), order.end(), 0u);
    // A total order (ties go by position), so the parallel sort's result is unique.
    par::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return key[a] < key[b] || (key[a] == key[b] && a < b); });
    return order;
}

}  // namespace

Vector slot_search(std::span<const double> targets, double prediction, std::size_t slots) {
    SlotState search;
    search.reset(prediction, slots);
    for (double t : targets) search.offer(t);
    const std::span<const double> pool = search.pool();
    return Vector(pool.begin(), pool.end());
}

DonorIndex::DonorIndex(std::span<const double> targets, std::size_t slots)
    : slots_(slots), low_(targets.size()), high_(targets.size()) {
    const std::size_t n = targets.size();
    if (slots == 0) fault("DonorIndex: a pool without slots");
    if (n > UINT32_MAX) fault("DonorIndex: more than 2^32 - 1 targets");
    const std::vector<std::uint32_t> order = order_by(targets);
    // Each target's rank, and the ranks its equals begin and end at.
    std::vector<std::uint32_t> rank(n), first(n), last(n);
    for (std::size_t r = 0; r < n;) {
        std::size_t e = r;
        while (e < n && targets[order[e]] == targets[order[r]]) ++e;
        for (std::size_t k = r; k < e; ++k) {
            rank[order[k]] = static_cast<std::uint32_t>(k);
            first[order[k]] = static_cast<std::uint32_t>(r);
            last[order[k]] = static_cast<std::uint32_t>(e);
        }
        r = e;
    }
    // Target i enters at prediction p only when fewer than `slots` earlier targets
    // lie between it and its mirror image 2p - t: p must stay short of half-way
    // to the slots-th earlier target at or above it (below it for p under it).
    RankCounts met(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = targets[i];
        if (std::isinf(t)) {
            low_[i] = -infinity;
            high_[i] = infinity;
        } else {
            const std::size_t under = met.below(first[i]), to_equal = met.below(last[i]);
            const double above = i - under >= slots ? targets[order[met.kth(under + slots)]] : infinity;
            const double below = to_equal >= slots ? targets[order[met.kth(to_equal - slots + 1)]] : -infinity;
            if (above == t || below == t) {  // `slots` earlier equals: it never enters
                low_[i] = infinity;
                high_[i] = -infinity;
            } else {
                high_[i] = midpoint_beyond(t, above);
                low_[i] = midpoint_beyond(t, below);
            }
        }
        met.add(rank[i]);
    }
    opens_ = sorted_bounds(low_);
    closes_ = sorted_bounds(high_);
}

std::vector<DonorIndex::Bound> DonorIndex::sorted_bounds(const Vector& at) {
    std::vector<Bound> out;
    out.reserve(at.size());
    for (std::uint32_t i : order_by(at)) out.push_back({at[i], i});
    return out;
}

DonorIndex::Sweep::Sweep(const DonorIndex& index, double start)
    : index_(index), slots_(std::make_unique<SlotState>()), words_((index.low_.size() + 63) / 64, 0), summary_((words_.size() + 63) / 64, 0) {
    const Vector& low = index.low_;
    const Vector& high = index.high_;
    next_open_ = static_cast<std::size_t>(
        std::upper_bound(index.opens_.begin(), index.opens_.end(), start,
                         [](double p, const Bound& b) { return p < b.at; }) - index.opens_.begin());
    next_close_ = static_cast<std::size_t>(
        std::lower_bound(index.closes_.begin(), index.closes_.end(), start,
                         [](const Bound& b, double p) { return b.at < p; }) - index.closes_.begin());
    for (std::size_t i = 0; i < low.size(); ++i)
        if (low[i] <= start && start <= high[i]) set(static_cast<std::uint32_t>(i));
}

void DonorIndex::Sweep::set(std::uint32_t i) {
    words_[i / 64] |= std::uint64_t{1} << (i % 64);
    summary_[i / 4096] |= std::uint64_t{1} << (i / 64 % 64);
}

void DonorIndex::Sweep::clear(std::uint32_t i) {
    std::uint64_t& word = words_[i / 64];
    word &= ~(std::uint64_t{1} << (i % 64));
    if (word == 0) summary_[i / 4096] &= ~(std::uint64_t{1} << (i / 64 % 64));
}

DonorIndex::Sweep::~Sweep() = default;

std::span<const double> DonorIndex::Sweep::pool(std::span<const double> targets, double prediction) {
    const DonorIndex& x = index_;
    const std::size_t n = x.low_.size();
    while (next_open_ < n && x.opens_[next_open_].at <= prediction) set(x.opens_[next_open_++].target);
    while (next_close_ < n && x.closes_[next_close_].at < prediction) clear(x.closes_[next_close_++].target);
    // The targets whose interval holds the prediction, in target order.
    SlotState& search = *slots_;
    search.reset(prediction, x.slots_);
    for (std::size_t s = 0; s < summary_.size(); ++s)
        for (std::uint64_t ws = summary_[s]; ws != 0; ws &= ws - 1) {
            const std::size_t w = s * 64 + static_cast<std::size_t>(std::countr_zero(ws));
            for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1)
                search.offer(targets[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))]);
        }
    return search.pool();
}

Vector DonorIndex::pool(std::span<const double> targets, double prediction) const {
    Sweep sweep(*this, prediction);
    const std::span<const double> pool = sweep.pool(targets, prediction);
    return Vector(pool.begin(), pool.end());
}

}  // namespace mervo::mice
