// The five-slot search, one prediction per lane. A single search is a chain of
// dependent comparisons from entry to entry; searches of neighbouring
// predictions over the same candidates run side by side without waiting.
#include "imputers/mice/solvers/slot_lanes.hpp"

#include <cstdint>
#include <string>

#include "core/fault.hpp"
#include "core/lanes.hpp"
#include "imputers/mice/solvers/donor_pool.hpp"

// Four-lane values only pass between functions inlined into AVX2 code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace mervo::mice {

namespace {

// One slot in every lane: its distance, and a code that holds its index above
// the position of its target among the candidates.
template <class V>
struct Slot {
    V distance;
    MaskOf<V> code;
};

constexpr std::int64_t index_unit = std::int64_t{1} << 32;  // positions stay below it
constexpr std::int64_t no_target = index_unit - 1;          // an empty slot's position

// The slot order: nearer first, the lower index first among equals, so the last
// slot is the one the search refills. Indices differ, so positions never decide.
template <class V>
[[gnu::always_inline]] inline MaskOf<V> before(const Slot<V>& a, const Slot<V>& b) noexcept {
    return (a.distance < b.distance) | ((a.distance == b.distance) & (a.code < b.code));
}

template <class V>
[[gnu::always_inline]] inline Slot<V> pick_slot(MaskOf<V> m, const Slot<V>& a, const Slot<V>& b) noexcept {
    return {pick<V>(m, a.distance, b.distance), (a.code & m) | (b.code & ~m)};
}

template <class V>
[[gnu::always_inline]] inline void search_body(std::span<const double> candidates, const double* predictions,
                                               LanePools& out) noexcept {
    constexpr std::size_t slots = LanePools::slots;
    static_assert(slots == 5, "the network below is written out for five slots");
    using Mask = MaskOf<V>;
    const V p = load<V>(predictions);
    // Slots kept in slot order, lane by lane: a target nearer than the last one
    // takes its index and moves down to its place, a fixed network of selects.
    Slot<V> k[slots];
    const V empty = abs_lanes<V>(splat<V>(empty_slot) - p);
    for (std::size_t j = 0; j < slots; ++j)
        k[j] = {empty, Mask{} + (static_cast<std::int64_t>(j) * index_unit + no_target)};
    Mask position{};
    for (double t : candidates) {
        const V distance = abs_lanes<V>(splat<V>(t) - p);
        const Slot<V> in{distance, (k[4].code & -index_unit) | position};
        // A target that does not enter comes after every slot but the last, so
        // only the last slot needs the entry test, and it is off the chain.
        const Mask c0 = before(in, k[0]), c1 = before(in, k[1]), c2 = before(in, k[2]), c3 = before(in, k[3]);
        const Mask enters = distance < k[4].distance;
        k[4] = pick_slot(c3, k[3], pick_slot(enters, in, k[4]));
        k[3] = pick_slot(c2, k[2], pick_slot(c3, in, k[3]));
        k[2] = pick_slot(c1, k[1], pick_slot(c2, in, k[2]));
        k[1] = pick_slot(c0, k[0], pick_slot(c1, in, k[1]));
        k[0] = pick_slot(c0, in, k[0]);
        position += 1;
    }
    for (std::size_t lane = 0; lane < width<V>; ++lane) {
        std::array<double, slots> by_index;
        for (const Slot<V>& s : k) {
            const std::int64_t at = s.code[lane] % index_unit;
            by_index[static_cast<std::size_t>(s.code[lane] / index_unit)] =
                at == no_target ? empty_slot : candidates[static_cast<std::size_t>(at)];
        }
        std::size_t count = 0;
        for (double v : by_index)
            if (v < empty_slot) out.donors[lane][count++] = v;
        out.counts[lane] = count;
    }
}

void search_narrow(std::span<const double> candidates, const double* predictions, LanePools& out) noexcept {
    search_body<Narrow>(candidates, predictions, out);
}

[[gnu::target("avx2")]] void search_wide(std::span<const double> candidates, const double* predictions,
                                         LanePools& out) noexcept {
    search_body<Wide>(candidates, predictions, out);
}

bool wide() noexcept {
    static const bool has = has_wide_lanes();
    return has;
}

}  // namespace

std::size_t slot_lanes() noexcept { return wide() ? width<Wide> : width<Narrow>; }

void search_lanes(std::span<const double> candidates, const double* predictions, std::size_t lanes,
                  LanePools& out) {
    if (candidates.size() >= static_cast<std::size_t>(no_target)) fault("search_lanes: too many candidates");
    if (lanes == width<Wide> && wide()) search_wide(candidates, predictions, out);
    else if (lanes == width<Narrow>) search_narrow(candidates, predictions, out);
    else fault("search_lanes: " + std::to_string(lanes) + " lanes on this processor");
}

}  // namespace mervo::mice

#pragma GCC diagnostic pop
