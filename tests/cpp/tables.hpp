// Small tables written out cell by cell, for the unit tests.
#pragma once

#include <initializer_list>
#include <random>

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

/// n x k normal cells around 10 c in column c, every column also following one
/// latent value per row, scaled by c + 1.
inline Matrix correlated_table(std::size_t n, std::size_t k, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    Matrix m(n, k);
    for (std::size_t i = 0; i < n; ++i) {
        const double z = normal(rng);
        for (std::size_t c = 0; c < k; ++c) m(i, c) = 10.0 * static_cast<double>(c) + z * static_cast<double>(c + 1) + normal(rng);
    }
    return m;
}

}  // namespace mervo::test_tables
