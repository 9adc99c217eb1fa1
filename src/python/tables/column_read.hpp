// Reading the cells of NumPy arrays into a Matrix: numeric arrays in one cast,
// object arrays cell by cell without a Python call for plain numbers and texts.
#pragma once

#include <optional>
#include <string>

#include "core/matrix.hpp"
#include "python/numpy_api.hpp"
#include "python/tables/text_column.hpp"

namespace mervo::py {

/// The objects pandas counts as missing besides NaN floats: None, pandas.NA
/// and pandas.NaT (the last two only when pandas is loaded).
class MissingMarkers {
public:
    MissingMarkers();
    bool operator()(PyObject* cell) const noexcept {
        if (cell == Py_None || cell == na_.get() || cell == nat_.get()) return true;
        return PyFloat_Check(cell) && is_missing(PyFloat_AS_DOUBLE(cell));
    }

private:
    PyRef na_, nat_;
};

/// How a NumPy element type is read.
enum class CellKind { Number, Object, Other };

/// The kind of `dtype_kind` (NumPy's one-letter kind); complex numbers, dates
/// and durations are refused with TypeError naming `what` ("column 'a'").
CellKind cell_kind(char dtype_kind, const std::string& what);

/// Converts a 2-D numeric array to float64 into `m`: each cell gets the float
/// conversion of its value.
void cast_numbers(PyArrayObject* array, Matrix& m);

/// A native float64 column: its first cell and the distance between cells, in bytes.
struct FloatColumn {
    std::size_t j;
    const char* base;
    npy_intp step;
};

/// The float64 column `array` (one-dimensional, native byte order), or nothing.
std::optional<FloatColumn> float_column(PyArrayObject* array, std::size_t j);

/// Copies the columns into `m` a run of rows at a time, so that columns which
/// share their rows' memory (a DataFrame made from a 2-D array) are read in
/// one pass over it.
void gather_columns(const std::vector<FloatColumn>& columns, Matrix& m);

/// The cells of one column of an object array: cell i is at base + i * step.
struct ObjectCells {
    const char* base;
    npy_intp step;
    std::size_t rows;
};

/// Reads an object column into column j of `m`. Cells convert to numbers
/// until one does not; from there the column is text and its texts are
/// returned (numbers met before spelled in shortest decimal, later ones by
/// str). Missing markers are gaps either way; complex numbers are refused.
std::optional<TextColumn> read_objects(const ObjectCells& cells, const MissingMarkers& missing, Matrix& m,
                                       std::size_t j, const std::string& what);

}  // namespace mervo::py
