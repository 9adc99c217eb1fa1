// The column and row indexes of a pandas DataFrame, and their checks.
#pragma once

#include <string>
#include <vector>

#include "python/tables/encoding_info.hpp"

namespace mervo::py {

/// pandas when it has been imported (only then can a table hold its objects),
/// or an empty handle.
PyRef loaded_pandas();

/// Whether `data` is a pandas DataFrame: other tables that call themselves
/// DataFrame (polars, for one) lack pandas' interface.
bool is_pandas_frame(PyObject* data);

/// The Frame of a pandas DataFrame; ValueError naming repeated column names.
Frame read_frame(PyObject* data);

/// ValueError naming the columns when `frame`'s names differ from `fitted`
/// (the names fit saw), in set or in order.
void check_names(const Frame& frame, const std::vector<std::string>& fitted);

/// "column 'a'" for a DataFrame, "column 3" for an array: how messages name column j.
std::string column_label(const OUT& out, std::size_t j);

}  // namespace mervo::py
