// The arrays a plain pandas DataFrame stores its columns in, taken without
// making a Series per column.
#pragma once

#include <cstddef>
#include <vector>

#include "python/pyref.hpp"

namespace mervo::py {

/// Per column, its stored NumPy array when that is exactly what the column's
/// Series would give from to_numpy() (a one-dimensional array of numbers or
/// objects, as pandas stores them), or an empty handle: that column is read
/// the general way. Every handle is empty for a DataFrame subclass, whose
/// columns may read otherwise, and when pandas cannot hand its arrays out.
using FrameArrays = std::vector<PyRef>;
FrameArrays stored_arrays(PyObject* data, std::size_t cols, std::size_t rows);

/// Whether every column has a stored array of numbers (bool, integers, floats).
bool all_stored_numbers(const FrameArrays& arrays);

}  // namespace mervo::py
