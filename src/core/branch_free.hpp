// Branch-free tests on cells: gaps fall at random, so branching on them
// mispredicts, and selects written with bit masks let loops vectorise.
#pragma once

#include <bit>
#include <cstdint>

namespace mervo {

/// `v`, or `other` when v is a gap (NaN).
inline double present_or(double v, double other) noexcept {
    const std::uint64_t keep = std::uint64_t(0) - static_cast<std::uint64_t>(v == v);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(v) & keep) |
                                 (std::bit_cast<std::uint64_t>(other) & ~keep));
}

/// 1.0 for a present cell, 0.0 for a gap.
inline double presence(double v) noexcept {
    const std::uint64_t keep = std::uint64_t(0) - static_cast<std::uint64_t>(v == v);
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(1.0) & keep);
}

}  // namespace mervo
