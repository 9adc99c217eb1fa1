// Lists of rows and columns of a table, the gap scans that make them, and the
// gather that copies the cells they select.
#pragma once

#include <cstddef>
#include <vector>

#include "core/matrix.hpp"

namespace mervo {

/// Column indices of a table, in the order they are used.
using ColumnList = std::vector<std::size_t>;
/// Row indices of a table, increasing unless said otherwise.
using RowList = std::vector<std::size_t>;

/// `columns` without `j`, in the same order: the features of column j.
inline ColumnList all_but(const ColumnList& columns, std::size_t j) {
    ColumnList out;
    out.reserve(columns.size());
    for (std::size_t c : columns)
        if (c != j) out.push_back(c);
    return out;
}

/// Per column of `table`, the rows holding a gap there; column by column on the pool.
std::vector<RowList> gap_rows(MatrixView table);

/// Per column of `table`, the rows holding a value there; column by column on the pool.
std::vector<RowList> present_rows(MatrixView table);

/// The cells of `table` in rows `rows` and columns `columns`, in those orders,
/// as a new row-major table.
Matrix gather_rows(MatrixView table, const RowList& rows, const ColumnList& columns);

/// Rows lo .. hi of that table, written into `out` (rows.size() x columns.size()).
void gather_rows_into(MatrixView table, const RowList& rows, const ColumnList& columns, std::size_t lo,
                      std::size_t hi, Matrix& out);

/// The cells of column j in `rows`, in that order.
Vector column_values(MatrixView table, std::size_t j, const RowList& rows);

/// Writes values[k] into cell (rows[k], j); a count that differs is a fault.
void scatter_column(Matrix& table, std::size_t j, const RowList& rows, const Vector& values);

}  // namespace mervo
