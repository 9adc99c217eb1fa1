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

struct BinnedColumn {
    /// Per table row, its bin; bins follow the values' order, and equal values share a bin.
    std::vector<std::uint8_t> code;
    /// Per bin, its least and greatest value.
    std::vector<double> low, high;
};

/// Per column of a column-major table, its bins: each distinct value its own
/// bin when there are at most 256, else bins of about equal numbers of rows.
std::vector<BinnedColumn> bin_columns(MatrixView table);

}  // namespace mervo::missforest
