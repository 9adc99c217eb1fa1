// The category code of a cell value: truncation toward zero, clamped to u64.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace mervo {

/// Negative values and NaN give 0; values at or above 2^64 give 2^64 - 1.
inline std::uint64_t code_of(double x) noexcept {
    if (!(x > 0.0)) return 0;  // negatives, zeros and NaN
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

}  // namespace mervo
