// Task sizes of the parallel loops and the size thresholds of the solvers, in
// one place. Sizes that only balance work never change a result; the Gram
// block fixes how sums are grouped, so it must not depend on the pool.
#pragma once

#include <algorithm>
#include <cstddef>

namespace mervo::grain {

/// Cells per task of a block copy: 1 MiB, large enough to hide the task cost.
inline constexpr std::size_t copy_cells = std::size_t{1} << 17;
/// Cells per task of a fill that reads and writes each cell once.
inline constexpr std::size_t fill_cells = std::size_t{1} << 15;
/// Cells per task when gathering rows: small copies stay on one thread.
inline constexpr std::size_t gather_cells = std::size_t{1} << 16;
/// Rows per task when writing one column's cells into scattered rows.
inline constexpr std::size_t scatter_rows = 4096;
/// Columns per task of the row-major column means: whole rows of a narrow
/// table stream in one pass.
inline constexpr std::size_t mean_columns = 64;
/// Rows per task when building the donors' presence masks.
inline constexpr std::size_t mask_rows = 4096;
/// Rows per task of a forest's or a tree's prediction.
inline constexpr std::size_t forest_rows = 256;
inline constexpr std::size_t tree_rows = 512;

/// Cell pairs (rows filled x donor rows x columns) below which a neighbour
/// search runs on the calling thread alone: about a millisecond of work.
inline constexpr std::size_t knn_serial_pairs = std::size_t{1} << 20;

/// Rows per task that carry `cells` cells of a table `cols` wide (at least one).
inline std::size_t rows_for(std::size_t cells, std::size_t cols) noexcept {
    return std::max<std::size_t>(1, cells / std::max<std::size_t>(cols, 1));
}

/// Rows per fixed block of the cross products of n rows of k columns: about
/// 2^16 cells, at least 64 rows, and at most 64 blocks' partial sums to add.
inline std::size_t gram_block(std::size_t n, std::size_t k) noexcept {
    return std::max<std::size_t>({64, (std::size_t{1} << 16) / std::max<std::size_t>(k, 1), (n + 63) / 64});
}

/// Whether an n x q least-squares system is tall and large enough that forming
/// its normal equations beats factoring the design itself.
inline bool normal_equations_pay_off(std::size_t n, std::size_t q) noexcept { return n >= 4 * q && n * q >= 256; }

}  // namespace mervo::grain
