// The shortest round-trip spelling of a double in plain decimal notation.
#pragma once

#include <string>

namespace mervo {

/// Fewest digits that read back to `x`, never an exponent: 1 for 1.0, 2.5,
/// 0.0000001, 1 followed by 21 zeros for 1e21, -0, NaN, inf and -inf.
std::string shortest_decimal(double x);

}  // namespace mervo
