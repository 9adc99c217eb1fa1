// Small tables written out cell by cell, for the unit tests.
#pragma once

#include <initializer_list>

#include "core/matrix.hpp"

namespace mervo::test_tables {

/// A row-major rows x cols table holding `cells` in row order.
inline Matrix table(std::size_t rows, std::size_t cols, std::initializer_list<double> cells) {
    Matrix m(rows, cols);
    auto it = cells.begin();
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) m(i, j) = *it++;
    return m;
}

}  // namespace mervo::test_tables
