// Donor pools of predictive mean matching: the slot search that defines them,
// and an index of the targets that finds the same pool without visiting them all.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/matrix.hpp"
#include "imputers/mice/solvers/slot_lanes.hpp"

namespace mervo::mice {

/// The largest finite double marks an empty donor slot.
inline constexpr double empty_slot = 1.7976931348623157e308;

/// The donor pool of one prediction: the `slots` targets nearest to it, found in one
/// pass that refills the worst slot (the highest index among the farthest).
/// Empty slots are left out; a NaN met comparing slot distances is a fault.
Vector slot_search(std::span<const double> targets, double prediction, std::size_t slots);

/// The positions of keys without NaN in increasing key order, ties by position.
std::vector<std::uint32_t> order_by(std::span<const double> key);

/// Below 2^1000 in magnitude. The distance between two such values is far below
/// an empty slot's, so with such targets and prediction the first targets fill
/// every slot, and every pool is full.
inline bool moderate(double v) { return std::abs(v) < 0x1p1000; }

class SlotState;

/// A target changes the slots only when fewer than `slots` earlier targets are
/// at least as near to the prediction, and for each target the predictions
/// where that holds form an interval around it, fixed by the `slots`-th nearest
/// earlier targets above and below it. The index keeps every target's interval
/// (widened a little, so rounding never leaves out a target that enters); the
/// slot search over the targets whose interval holds the prediction, in target
/// order, makes exactly the pool of the full search, since the targets it skips
/// would not have changed the slots. For targets in random order about
/// slots x ln(n / slots) intervals hold any one prediction.
class DonorIndex {
public:
    /// Needs targets without NaN (infinities are fine) and at least one slot.
    DonorIndex(std::span<const double> targets, std::size_t slots);

    /// The targets whose interval holds the prediction, kept up to date as the
    /// prediction grows: predictions visited in increasing order cost about the
    /// intervals they pass, not the targets.
    class Sweep {
    public:
        Sweep(const DonorIndex& index, double start);
        ~Sweep();
        /// slot_search(targets, prediction, slots) for a finite prediction no
        /// smaller than the last one, valid until the next call; `targets` are
        /// the ones the index was built from.
        std::span<const double> pool(std::span<const double> targets, double prediction);
        /// pool() for the first slot_lanes() of `predictions` at once, for an
        /// index with five slots: they are finite, in increasing order and none
        /// smaller than the last prediction swept.
        void pools(std::span<const double> targets, const double* predictions, LanePools& out);

    private:
        void set(std::uint32_t i);
        void clear(std::uint32_t i);
        // Moves the held intervals to those that meet [low, high].
        void advance(double low, double high);
        // The targets whose interval holds the prediction, in target order, valid until the next call.
        std::span<const double> collect_held(std::span<const double> targets);

        const DonorIndex& index_;
        std::unique_ptr<SlotState> slots_;  // the search for other than five slots
        LanePools single_;                  // the lane search's pools, for one prediction
        std::size_t next_open_, next_close_;  // positions in opens_ and closes_ passed so far
        std::vector<std::uint64_t> words_;    // bit i: target i's interval holds the prediction
        std::vector<std::uint64_t> summary_;  // bit w: words_[w] is not zero
        // The held targets of a lane search in target order, and their positions.
        Vector held_;
        std::vector<std::uint32_t> held_at_;
    };

    /// Whether every target is moderate.
    bool moderate() const noexcept { return moderate_; }

    /// The pool of one prediction, by a sweep started there.
    Vector pool(std::span<const double> targets, double prediction) const;

private:
    struct Bound {
        double at;
        std::uint32_t target;
    };
    static std::vector<Bound> sorted_bounds(const Vector& at);

    std::size_t slots_;
    bool moderate_;
    Vector low_, high_;                  // each target's interval, bounds included
    std::vector<Bound> opens_, closes_;  // the low and the high bounds in increasing order
};

}  // namespace mervo::mice
