// Python tables in and out: NumPy arrays and pandas DataFrames to a Matrix
// and back.
#pragma once

#include <optional>

#include "core/fitted_columns.hpp"
#include "core/matrix.hpp"
#include "python/pyref.hpp"
#include "python/tables/encoding_info.hpp"
#include "python/tables/frame_arrays.hpp"

namespace mervo::py {

struct Converted {
    Matrix matrix;
    OUT out;
    std::optional<EncodingInfo> info;
};

/// Reads `data` into a new Matrix; text columns are encoded when `encoding` is
/// on. With `fitted` (what fit saw), a DataFrame must have fit's column names
/// and text columns keep fit's codes; without it, codes are made afresh.
Converted pyany_to_vec(PyObject* data, bool encoding, const FittedColumns* fitted = nullptr);

/// The same conversion for callers that only read the table: aligned,
/// contiguous float64 cells (an array, or the block of a DataFrame of floats)
/// are not copied but viewed. No Python code may run while the view is in use.
struct ConvertedView {
    MatrixView matrix;  // `owned`, or the viewed cells
    OUT out;
    std::optional<EncodingInfo> info;
    Matrix owned;  // empty when cells are viewed
    PyRef viewed;  // the array whose cells are viewed, held for the call
};
ConvertedView pyany_to_view(PyObject* data, bool encoding, const FittedColumns* fitted = nullptr);

/// What fit keeps of the table it converted.
FittedColumns columns_seen(const OUT& out, const std::optional<EncodingInfo>& info);

/// Builds the Python result of the caller's kind; takes over `result`'s cells.
PyRef arr_to_out(Matrix result, const OUT& out, const std::optional<EncodingInfo>& info);

namespace detail {
/// The reading of tables that are not 2-D float64 arrays, with their encoding;
/// a DataFrame's columns come from `arrays` where they have a stored array.
Converted read_cells(PyObject* data, OUT out, const FittedColumns* fitted, const FrameArrays& arrays);
/// The row count of a DataFrame: the length of its index.
std::size_t frame_rows(const Frame& frame);
/// All cells of a DataFrame whose columns all hold NumPy numbers, as one 2-D
/// float64 array (pandas' own block when it has one float64 block); empty otherwise.
PyRef numeric_frame_cells(PyObject* data, const FrameArrays& arrays);
/// A float64 ndarray holding `result`, without copying its cells.
PyRef float_array(Matrix result);
/// Object array or DataFrame output with the texts put back.
PyRef decoded_array(Matrix result, const EncodingInfo& info);
PyRef data_frame(Matrix result, const Frame& frame, const std::optional<EncodingInfo>& info);
}  // namespace detail

}  // namespace mervo::py
