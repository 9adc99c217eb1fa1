// SimpleImputer's record: one fill value per column, a mean or, for a
// label-encoded column, its most frequent code.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/column_lists.hpp"
#include "core/fitted_columns.hpp"
#include "core/matrix.hpp"

namespace mervo::simple {

/// The constructor arguments, with their defaults.
struct Settings {
    bool encoding = false;
};

struct SimpleImputer {
    std::optional<Vector> fill_values;
    bool encoding = Settings{}.encoding;
    bool fitted = false;
    /// The column names and text codes of the fitted table, which transform reuses.
    FittedColumns fitted_columns;
};

/// A new unfitted record.
SimpleImputer make(const Settings& settings);

/// Per-column mean of the present cells, summed in row order; NaN for a column
/// without present cells. The mean of finite cells is finite and lies between
/// their least and their greatest.
Vector get_means(MatrixView data);

/// Per listed column, the most frequent code among the present cells (ties go
/// to the smallest code); NaN for a column without present cells.
Vector get_modes(MatrixView data, const ColumnList& columns);

/// Learns the fill values of `data`: means, with the modes of `categorical`.
void fit_impl(SimpleImputer& self, MatrixView data, std::optional<ColumnList> categorical);

/// A new row-major table with every gap replaced by its column's fill value.
Matrix impute(const SimpleImputer& self, MatrixView data);

}  // namespace mervo::simple
