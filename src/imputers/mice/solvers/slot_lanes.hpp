// The five-slot search for several predictions at once, one per vector lane.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace mervo::mice {

/// The pools of the predictions one lane search serves.
struct LanePools {
    static constexpr std::size_t most = 4;  // lanes of the widest vectors
    static constexpr std::size_t slots = 5;
    std::array<std::array<double, slots>, most> donors;  // each in slot order
    std::array<std::size_t, most> counts;
};

/// How many predictions one lane search serves on this processor: four with
/// AVX2, two on any other x86-64.
std::size_t slot_lanes() noexcept;

/// For each of the first `lanes` predictions, the pool of the five-slot search
/// over `candidates` in their order, with no distance NaN: the same comparisons
/// on the same values, so the same pools, as one search at a time. `lanes` is
/// two, or slot_lanes().
void search_lanes(std::span<const double> candidates, const double* predictions, std::size_t lanes,
                  LanePools& out);

}  // namespace mervo::mice
