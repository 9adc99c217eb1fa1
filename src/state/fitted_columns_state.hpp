// The part of a state record that holds what fit saw of its table's columns.
#pragma once

#include "core/fitted_columns.hpp"
#include "state/record.hpp"

namespace mervo::state {

/// Payload: the column names (optional list of texts), the text columns
/// (list, increasing), then for each text column the texts of its codes (list of texts).
void write(Writer& out, const FittedColumns& columns);
FittedColumns read_fitted_columns(Reader& in);

/// Refuses columns of a fitted table other than `width` wide: another number
/// of names, a name twice, a text column beyond the table.
void check_fitted_columns(const FittedColumns& columns, std::uint64_t width);

}  // namespace mervo::state
