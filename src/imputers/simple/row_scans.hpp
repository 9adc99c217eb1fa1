// Vector kernels over rows of adjacent cells: the per-column tallies of the
// mean and the gap fill. Every column keeps its own lane, so a column's sum
// still adds its cells in row order and the lane width never shows in a result.
#pragma once

#include <cstddef>
#include <limits>

#include "core/branch_free.hpp"
#include "core/lanes.hpp"

namespace mervo::simple {

/// Per column of a run: the sum of its present cells, their count (a double,
/// exact below 2^53), their least and their greatest. A gap adds -0.0 (the
/// identity of IEEE addition) and leaves the least and the greatest alone.
struct ColumnTally {
    double* sum;
    double* present;
    double* least;
    double* greatest;
};

/// One cell of column j into its tally, as every lane of the kernels does it.
inline void tally_cell(double v, std::size_t j, const ColumnTally& t) noexcept {
    constexpr double inf = std::numeric_limits<double>::infinity();
    t.sum[j] += present_or(v, -0.0);
    t.present[j] += presence(v);
    const double a = present_or(v, inf), b = present_or(v, -inf);
    t.least[j] = a < t.least[j] ? a : t.least[j];
    t.greatest[j] = b > t.greatest[j] ? b : t.greatest[j];
}

/// Adds `rows` rows of `cols` adjacent cells, row i at cells + i * row_step,
/// to the tallies, each column in row order. Four lanes only when `wide` and
/// the processor runs them; both widths give the same bits.
void tally_rows(const double* cells, std::size_t row_step, std::size_t rows, std::size_t cols,
                const ColumnTally& tally, bool wide = has_wide_lanes());

/// Copies `rows` rows of `cols` adjacent cells from `from` to `to` (row steps
/// from_step and to_step), each gap replaced by its column's value in `fill`.
void fill_rows(const double* from, std::size_t from_step, double* to, std::size_t to_step, std::size_t rows,
               std::size_t cols, const double* fill, bool wide = has_wide_lanes());

}  // namespace mervo::simple
