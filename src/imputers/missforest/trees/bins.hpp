// Columns cut into at most 256 bins of consecutive values, made once per
// round and shared by every tree: a node's split search then adds its rows
// into bins and scans the bins, and a split moves one list of rows, not one
// per feature.
#pragma once

#include <cstdint>
#include <vector>

#include "core/matrix.hpp"

namespace mervo::missforest {

inline constexpr std::size_t max_bins = 256;

struct BinnedTable {
    std::size_t rows = 0, cols = 0;
    /// Row by row, each cell's bin: a row's bins share a cache line. Bins
    /// follow the values' order, and equal values share a bin.
    std::vector<std::uint8_t> codes;
    /// Per column, per bin, its least and greatest value.
    std::vector<std::vector<double>> low, high;

    std::uint8_t code(std::size_t i, std::size_t j) const noexcept { return codes[i * cols + j]; }
};

/// The bins of each column of a column-major table: each distinct value its
/// own bin when there are at most 256, else bins of about equal numbers of rows.
BinnedTable bin_columns(MatrixView table);

}  // namespace mervo::missforest
