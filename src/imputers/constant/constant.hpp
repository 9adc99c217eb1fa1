// ConstantImputer's record and its fill: every gap takes one fixed value.
#pragma once

#include "core/matrix.hpp"

namespace mervo::constant {

/// The constructor arguments, with their defaults.
struct Settings {
    double value = 0.0;
    bool encoding = false;
};

struct ConstantImputer {
    double value = Settings{}.value;
    bool fitted = false;
    bool encoding = Settings{}.encoding;
};

/// A new unfitted record.
inline ConstantImputer make(const Settings& settings) { return ConstantImputer{settings.value, false, settings.encoding}; }

/// ConstantImputer learns nothing from a table: fitting only marks it fitted.
inline void fit_impl(ConstantImputer&) noexcept {}

/// A copy of `m` in the same layout with every NaN cell replaced by `value`:
/// the copy and the fill in one pass.
Matrix filled_copy(MatrixView m, double value);

/// `data` with every gap replaced by the record's value.
inline Matrix impute(const ConstantImputer& self, MatrixView data) { return filled_copy(data, self.value); }

}  // namespace mervo::constant
