// Candidate donors and the partial selection of the nearest ones.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/lanes.hpp"

namespace mervo::knn {

/// A candidate donor: its distance's order key, then its fitted-row index, so
/// equal distances rank by index.
using Candidate = std::pair<std::int64_t, std::size_t>;

/// Keys looked at together when scanning for candidates that beat the worst kept.
inline constexpr std::size_t scan_chunk = 16;

/// Puts `c` in place of the largest of the max-heap heap[0, size); returns the
/// new largest key. `c` takes the root's place and sinks below every larger
/// child, one pass down where popping and pushing would take two.
inline std::int64_t displace(Candidate* heap, std::size_t size, Candidate c) {
    std::size_t at = 0;
    for (std::size_t child = 1; child < size; child = 2 * at + 1) {
        if (child + 1 < size && heap[child] < heap[child + 1]) ++child;
        if (!(c < heap[child])) break;
        heap[at] = heap[child];
        at = child;
    }
    heap[at] = c;
    return heap[0].first;
}

/// Whether any of the scan_chunk keys from `keys` is below `limit`, tested
/// lane-wise without branches.
template <class V>
[[gnu::always_inline]] inline bool any_below(const std::int64_t* keys, std::int64_t limit) {
    using M = MaskOf<V>;
    const M bound = M{} + limit;
    M below{};
    for (std::size_t q = 0; q < scan_chunk; q += width<V>) {
        M k;
        std::memcpy(&k, keys + q, sizeof k);
        below |= k < bound;
    }
    std::int64_t any = 0;
    for (std::size_t c = 0; c < width<V>; ++c) any |= below[c];
    return any != 0;
}

/// Bit e set where keys[e] < limit, for the scan_chunk keys from `keys`.
template <class V>
[[gnu::always_inline]] inline std::uint32_t bits_below(const std::int64_t* keys, std::int64_t limit) {
    using M = MaskOf<V>;
    const M bound = M{} + limit;
    std::uint32_t bits = 0;
    for (std::size_t q = 0; q < scan_chunk; q += width<V>) {
        M k;
        std::memcpy(&k, keys + q, sizeof k);
        const M below = k < bound;
        for (std::size_t c = 0; c < width<V>; ++c) bits |= static_cast<std::uint32_t>(below[c] & 1) << (q + c);
    }
    return bits;
}

}  // namespace mervo::knn
