// The products of the working table's rows over the modelled columns, kept up
// to date as columns change. A short, wide regression solves in the rows' space
// from them; forming them for every column would cost n^2 p each time, keeping
// them costs n times the changed rows.
#pragma once

#include <optional>

#include "core/column_lists.hpp"
#include "core/matrix.hpp"

namespace mervo::mice {

struct RowProducts {
    Matrix g;     // n x n, column-major: g(i, k) = sum over the columns of w(i, c) w(k, c)
    Vector mass;  // per row: its square sum when formed plus every square added or taken away since,
                  // which bounds the rounding the diagonal carries
};

/// Formed afresh from the rows of w over `columns`, one fixed sum whatever the pool.
RowProducts form_row_products(const Matrix& w, const ColumnList& columns);

/// The products of `rows` over every column but one, whose values (one per row
/// of the table) are `column`: the kept products less that column's. Absent when
/// the subtraction leaves less than a millionth of a row's mass on its diagonal
/// (a column that dwarfs the others), so the caller forms them from the rows.
std::optional<Matrix> products_without(const RowProducts& total, const RowList& rows, const Vector& column);

/// Follows a column's values in `rows` changing from `was` to `now`.
void replace_values(RowProducts& total, const RowList& rows, const Vector& was, const Vector& now);

}  // namespace mervo::mice
