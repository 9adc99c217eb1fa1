// Donor pools of predictive mean matching: the slot search that defines them,
// and an index of the targets that finds the same pool without visiting them all.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "utils/matrix.hpp"

namespace mervo::mice {

/// The largest finite double marks an empty donor slot.
inline constexpr double empty_slot = 1.7976931348623157e308;

/// The donor pool of one prediction: the `slots` targets nearest to it, found in one
/// pass that refills the worst slot (the highest index among the farthest).
/// Empty slots are left out; a NaN met comparing slot distances is a fault.
Vector slot_search(std::span<const double> targets, double prediction, std::size_t slots);

/// The targets sorted by value, and so are the prefixes 0 .. 2^l - 1 of them. A
/// target enters a slot only when fewer than `slots` earlier targets are at least
/// as near; so within a prefix, a target past the `slots`-th smallest index among
/// the prefix's few nearest never enters. Walking prefixes down from the whole
/// list leaves a handful of targets that might enter, and the slot search over
/// those alone, in target order, makes exactly the pool of the full search.
class DonorIndex {
public:
    /// Needs targets without NaN (infinities are fine).
    explicit DonorIndex(std::span<const double> targets);

    /// slot_search(targets, prediction, slots) for a finite prediction; `targets`
    /// are the ones this index was built from.
    Vector pool(std::span<const double> targets, double prediction, std::size_t slots) const;

private:
    struct Level {
        Vector values;                     // increasing
        std::vector<std::uint32_t> index;  // target index of each value
    };
    std::vector<Level> levels_;  // levels_[l] covers targets 0 .. min(n, 2^(l + first_level)) - 1
};

}  // namespace mervo::mice
