// The three distance routines between a row being filled and a donor row, the
// column spans gower scales by, and the total order distances are ranked in.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "imputer/knn/knn.hpp"
#include "utils/matrix.hpp"

namespace mervo::knn {

/// Penalty of a position missing in both rows under expected_distance.
inline constexpr double both_missing_penalty = 0.333;

/// Squared Euclidean distance over the positions present in both rows, scaled
/// by (positions / shared positions); +infinity when nothing is shared.
double nan_euclid(const KnnImputer& self, MatrixView x, MatrixView y);

/// Euclidean distance over the shared positions plus a penalty per position
/// where either row has a gap.
double expected_distance(const KnnImputer& self, MatrixView x, MatrixView y);

/// Capped mismatch over the categorical columns plus span-scaled squared
/// differences over the numerical ones; +infinity when nothing is shared.
double gower(const KnnImputer& self, MatrixView x, MatrixView y);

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
