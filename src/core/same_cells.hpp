// Whether two tables hold the same cells, to recognise the fitted table.
#pragma once

#include <bit>
#include <cstdint>

#include "core/matrix.hpp"

namespace mervo {

/// The same shape, gaps in the same places and the same bits everywhere else,
/// whatever the two layouts.
inline bool same_cells(MatrixView a, MatrixView b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    for (std::size_t i = 0; i < a.rows(); ++i)
        for (std::size_t j = 0; j < a.cols(); ++j) {
            const double x = a(i, j), y = b(i, j);
            if (is_missing(x) ? !is_missing(y) : std::bit_cast<std::uint64_t>(x) != std::bit_cast<std::uint64_t>(y))
                return false;
        }
    return true;
}

}  // namespace mervo
