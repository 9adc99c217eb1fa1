// Predictive mean matching of drawn regressions (type 1): the rows to fill are
// keyed by the drawn coefficients, the donors by the fitted ones, and each row
// takes the observed value of one of its nearest donors, drawn at random.
#pragma once

#include <cstdint>
#include <vector>

#include "core/matrix.hpp"
#include "imputers/mice/posterior/variates.hpp"

namespace mervo::mice::posterior {

/// Nearest donors a filled row draws from.
inline constexpr std::size_t match_pool = 5;

/// The donors of one column: their keys in increasing order (ties by donor
/// position) and, beside each, the donor's observed value.
class Donors {
public:
    /// `keys` and `values` are one per donor; NaN keys are left out.
    Donors(const Vector& keys, const Vector& values);

    /// For every key in row order: one of the `match_pool` donors nearest to it
    /// (fewer when there are fewer donors; nearer on the lower side among equal
    /// distances), drawn uniformly. No donor, or a NaN key, is a fault.
    Vector draw(const Vector& keys, Variates& v) const;

    std::size_t size() const noexcept { return keys_.size(); }

private:
    Vector keys_, values_;
};

}  // namespace mervo::mice::posterior
