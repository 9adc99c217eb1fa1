// The slot search, and the intervals of predictions where each target can enter it.
#include "imputers/mice/solvers/donor_pool.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "imputers/mice/solvers/argmax.hpp"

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

// Half-way from `target` towards `bound`, moved a little further away from the
// target than rounding can move the true midpoint.
double midpoint_beyond(double target, double bound) {
    const double mid = target + (bound - target) * 0.5;  // an overflow gives an infinity on the far side
    const double slack = 4 * std::numeric_limits<double>::epsilon() * std::max(std::abs(target), std::abs(bound)) +
                         4 * std::numeric_limits<double>::denorm_min();
    return bound > target ? mid + slack : mid - slack;
}

}  // namespace

namespace {

// Sorts `keys` stably, carrying `order` along: least significant digit first,
// each pass stable, and a digit all keys share costs one count.
template <class Key>
void radix_sort(std::span<Key> keys, std::span<std::uint32_t> order) {
    constexpr unsigned digit = 11;
    constexpr std::size_t buckets = std::size_t{1} << digit;
    const std::size_t n = keys.size();
    std::vector<Key> keys_next(n);
    std::vector<std::uint32_t> order_next(n);
    std::vector<std::size_t> start(buckets);
    std::span<Key> from = keys, to = keys_next;
    std::span<std::uint32_t> from_order = order, to_order = order_next;
    for (unsigned shift = 0; shift < 8 * sizeof(Key); shift += digit) {
        std::fill(start.begin(), start.end(), 0);
        for (Key c : from) ++start[(c >> shift) & (buckets - 1)];
        if (n == 0 || start[(from[0] >> shift) & (buckets - 1)] == n) continue;
        std::size_t sum = 0;
        for (std::size_t& b : start) sum += std::exchange(b, sum);
        for (std::size_t r = 0; r < n; ++r) {
            const std::size_t at = start[(from[r] >> shift) & (buckets - 1)]++;
            to[at] = from[r];
            to_order[at] = from_order[r];
        }
        std::swap(from, to);
        std::swap(from_order, to_order);
    }
    if (from.data() != keys.data()) {
        std::copy(from.begin(), from.end(), keys.begin());
        std::copy(from_order.begin(), from_order.end(), order.begin());
    }
}

constexpr std::size_t short_run = 32;  // equal high halves sorted by insertion up to this many

}  // namespace

std::vector<std::uint32_t> order_by(std::span<const double> key) {
    const std::size_t n = key.size();
    if (n > UINT32_MAX) fault("order_by: more than 2^32 - 1 keys");
    // The keys as unsigned integers in the same order: a negative one with every
    // bit flipped, any other with its sign bit set; -0.0 becomes +0.0 first, as
    // the two compare equal.
    std::vector<std::uint64_t> code(n);
    std::vector<std::uint32_t> high(n), order(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto u = std::bit_cast<std::uint64_t>(key[i] + 0.0);
        code[i] = u >> 63 ? ~u : u | (std::uint64_t{1} << 63);
        high[i] = static_cast<std::uint32_t>(code[i] >> 32);
        order[i] = i;
    }
    // The high halves (sign, exponent and 20 bits of mantissa) first: they rarely
    // tie, so half the passes order nearly everything. Each run of equal high
    // halves is then ordered by its low halves, stably, so ties keep position order.
    radix_sort<std::uint32_t>(high, order);
    std::vector<std::uint32_t> low;
    for (std::size_t lo = 0, hi = 1; lo < n; lo = hi++) {
        while (hi < n && high[hi] == high[lo]) ++hi;
        if (hi - lo <= short_run) {
            for (std::size_t r = lo + 1; r < hi; ++r) {
                const std::uint32_t at = order[r];
                std::size_t s = r;
                for (; s > lo && code[order[s - 1]] > code[at]; --s) order[s] = order[s - 1];
                order[s] = at;
            }
            continue;
        }
        const std::span<std::uint32_t> run(order.data() + lo, hi - lo);
        low.resize(run.size());
        for (std::size_t r = 0; r < run.size(); ++r) low[r] = static_cast<std::uint32_t>(code[run[r]]);
        radix_sort<std::uint32_t>(low, run);
    }
    return order;
}

Vector slot_search(std::span<const double> targets, double prediction, std::size_t slots) {
    SlotState search;
    search.reset(prediction, slots);
    for (double t : targets) search.offer(t);
    const std::span<const double> pool = search.pool();
    return Vector(pool.begin(), pool.end());
}

DonorIndex::DonorIndex(std::span<const double> targets, std::size_t slots)
    : slots_(slots),
      moderate_(std::all_of(targets.begin(), targets.end(), [](double t) { return mice::moderate(t); })),
      low_(targets.size()),
      high_(targets.size()) {
    const std::size_t n = targets.size();
    if (slots == 0) fault("DonorIndex: a pool without slots");
    if (n > UINT32_MAX) fault("DonorIndex: more than 2^32 - 1 targets");
    // The targets in value order (ties by position) as a linked list, unlinked
    // from the last target back: when target i is reached, the list holds the
    // targets 0 to i, and i ends the run of its equals. Its interval reaches
    // half-way to the slots-th earlier target beyond it on either side, counting
    // its earlier equals on both: with `slots` of those, it never enters.
    // A node holds its value and both links, so a step costs one memory access.
    constexpr std::uint32_t none = UINT32_MAX;
    struct Node {
        double value;
        std::uint32_t prev, next;
    };
    std::vector<std::uint32_t> rank(n);
    std::vector<Node> list(n);
    {
        const std::vector<std::uint32_t> order = order_by(targets);
        for (std::uint32_t r = 0; r < n; ++r) {
            rank[order[r]] = r;
            list[r] = {targets[order[r]], r == 0 ? none : r - 1, r + 1 == n ? none : r + 1};
        }
    }
    for (std::size_t i = n; i-- > 0;) {
        const std::uint32_t at = rank[i];
        const double t = targets[i];
        std::size_t equals = 0;
        std::uint32_t down = list[at].prev;
        for (; down != none && equals < slots && list[down].value == t; down = list[down].prev) ++equals;
        if (std::isinf(t)) {
            low_[i] = -infinity;
            high_[i] = infinity;
        } else if (equals >= slots) {
            low_[i] = infinity;
            high_[i] = -infinity;
        } else {
            // The slots-th earlier at or below it: `equals` of them are its equals.
            for (std::size_t k = equals + 1; k < slots && down != none; ++k) down = list[down].prev;
            std::uint32_t up = list[at].next;
            for (std::size_t k = equals + 1; k < slots && up != none; ++k) up = list[up].next;
            high_[i] = up == none ? infinity : midpoint_beyond(t, list[up].value);
            low_[i] = down == none ? -infinity : midpoint_beyond(t, list[down].value);
        }
        if (list[at].prev != none) list[list[at].prev].next = list[at].next;
        if (list[at].next != none) list[list[at].next].prev = list[at].prev;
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
    : index_(index),
      slots_(index.slots_ == LanePools::slots ? nullptr : std::make_unique<SlotState>()),
      words_((index.low_.size() + 63) / 64, 0),
      summary_((words_.size() + 63) / 64, 0) {
    const Vector& low = index.low_;
    const Vector& high = index.high_;
    next_open_ = static_cast<std::size_t>(
        std::upper_bound(index.opens_.begin(), index.opens_.end(), start,
                         [](double p, const Bound& b) { return p < b.at; }) - index.opens_.begin());
    next_close_ = static_cast<std::size_t>(
        std::lower_bound(index.closes_.begin(), index.closes_.end(), start,
                         [](const Bound& b, double p) { return b.at < p; }) - index.closes_.begin());
    // Without branches, a word at a time: whether an interval holds the start is a coin toss.
    const std::size_t n = low.size();
    for (std::size_t w = 0; w < words_.size(); ++w) {
        const std::size_t from = w * 64, count = std::min<std::size_t>(64, n - from);
        std::uint64_t word = 0;
        for (std::size_t b = 0; b < count; ++b)
            word |= static_cast<std::uint64_t>((low[from + b] <= start) & (start <= high[from + b])) << b;
        words_[w] = word;
        summary_[w / 64] |= std::uint64_t{word != 0} << (w % 64);
    }
}

void DonorIndex::Sweep::set(std::uint32_t i) {
    words_[i / 64] |= std::uint64_t{1} << (i % 64);
    summary_[i / 4096] |= std::uint64_t{1} << (i / 64 % 64);
}

void DonorIndex::Sweep::clear(std::uint32_t i) {
    std::uint64_t& word = words_[i / 64];
    word &= ~(std::uint64_t{1} << (i % 64));
    // Without a branch: whether the word empties is a coin toss.
    const std::uint64_t bit = std::uint64_t{1} << (i / 64 % 64);
    summary_[i / 4096] = (summary_[i / 4096] & ~bit) | (std::uint64_t{word != 0} << (i / 64 % 64));
}

DonorIndex::Sweep::~Sweep() = default;

void DonorIndex::Sweep::advance(double low, double high) {
    const DonorIndex& x = index_;
    const std::size_t n = x.low_.size();
    while (next_open_ < n && x.opens_[next_open_].at <= high) set(x.opens_[next_open_++].target);
    while (next_close_ < n && x.closes_[next_close_].at < low) clear(x.closes_[next_close_++].target);
}

std::span<const double> DonorIndex::Sweep::pool(std::span<const double> targets, double prediction) {
    advance(prediction, prediction);
    const std::span<const double> held = collect_held(targets);
    if (!slots_) {
        // Five slots: the lane search, with the prediction in both lanes.
        const double at[2] = {prediction, prediction};
        search_lanes(held, at, 2, single_);
        return {single_.donors[0].data(), single_.counts[0]};
    }
    slots_->reset(prediction, index_.slots_);
    for (double t : held) slots_->offer(t);
    return slots_->pool();
}

void DonorIndex::Sweep::pools(std::span<const double> targets, const double* predictions, LanePools& out) {
    if (slots_) fault("DonorIndex::Sweep: lane searches need five slots");
    const std::size_t lanes = slot_lanes();
    // Every interval that holds one of the predictions is held: the searches
    // see a few targets that cannot enter theirs, which change nothing.
    advance(predictions[0], predictions[lanes - 1]);
    search_lanes(collect_held(targets), predictions, lanes, out);
}

std::span<const double> DonorIndex::Sweep::collect_held(std::span<const double> targets) {
    // Positions first, values after: the walk does not wait on the loads.
    std::size_t count = 0;
    for (std::size_t s = 0; s < summary_.size(); ++s)
        for (std::uint64_t ws = summary_[s]; ws != 0; ws &= ws - 1) {
            const std::size_t w = s * 64 + static_cast<std::size_t>(std::countr_zero(ws));
            if (held_at_.size() < count + 64) held_at_.resize(2 * (count + 64));
            std::uint32_t* to = held_at_.data() + count;
            const auto from = static_cast<std::uint32_t>(w * 64);
            std::uint64_t bits = words_[w];  // never zero under a summary bit
            do {
                *to++ = from + static_cast<std::uint32_t>(std::countr_zero(bits));
                bits &= bits - 1;
            } while (bits != 0);
            count = static_cast<std::size_t>(to - held_at_.data());
        }
    if (held_.size() < count) held_.resize(held_at_.size());
    for (std::size_t k = 0; k < count; ++k) held_[k] = targets[held_at_[k]];
    return {held_.data(), count};
}

Vector DonorIndex::pool(std::span<const double> targets, double prediction) const {
    Sweep sweep(*this, prediction);
    const std::span<const double> pool = sweep.pool(targets, prediction);
    return Vector(pool.begin(), pool.end());
}

}  // namespace mervo::mice
