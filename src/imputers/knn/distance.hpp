// What the distance routines share: the column spans gower scales by, the
// penalty of a position missing in both rows, and the total order distances
// are ranked in. The routines themselves are written out one pair of rows at a
// time in the tests' reference (tests/cpp/reference), and block by block in
// blocks.hpp.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/matrix.hpp"
#include "imputers/knn/knn.hpp"

namespace mervo::knn {

/// Penalty of a position missing in both rows under expected_distance.
inline constexpr double both_missing_penalty = 0.333;

/// Whether gower can scale by this span; other columns only count as shared.
inline bool usable_span(double s) noexcept { return std::isfinite(s) && s != 0.0; }

/// Per column, largest minus smallest present value (-infinity for a column
/// without present values), computed column by column on the worker pool.
Vector span(MatrixView data);

/// A signed integer that sorts as its double does in the IEEE 754 total order:
/// -NaN first, then -inf, ..., -0, +0, ..., +inf, +NaN last.
inline std::int64_t order_key(double d) noexcept {
    const auto bits = std::bit_cast<std::int64_t>(d);
    // Negative values have every bit but the sign flipped, reversing their order.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

/// The double whose order_key is `key`.
inline double from_order_key(std::int64_t key) noexcept {
    return std::bit_cast<double>(key ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(key >> 63) >> 1));
}

}  // namespace mervo::knn
