// ConstantImputer's record and its fill: every gap takes one fixed value.
#pragma once

#include "utils/matrix.hpp"

namespace mervo {

struct ConstantImputer {
    double value = 0.0;
    bool fitted = false;
    bool encoding = false;
};

/// A copy of `m` in the same layout with every NaN cell replaced by `value`:
/// the copy and the fill in one pass.
Matrix filled_copy(MatrixView m, double value);

}  // namespace mervo
