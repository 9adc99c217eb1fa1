// Arg-max over 64-bit floats: the highest index wins among equal greatest values.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

#include "core/fault.hpp"

namespace mervo::mice {

/// An empty list, or a NaN met in a comparison, is a fault.
inline std::size_t argmax(std::span<const double> values) {
    if (values.empty()) fault("arg-max of an empty list");
    std::size_t best = 0;
    for (std::size_t k = 1; k < values.size(); ++k) {
        if (std::isnan(values[best]) || std::isnan(values[k])) fault("arg-max met a NaN in a comparison");
        if (values[best] <= values[k]) best = k;
    }
    return best;
}

}  // namespace mervo::mice
