// A column's stored array is what Series.to_numpy() returns for NumPy dtypes
// (np.asarray of the same values); pandas' column accessor skips the Series.
#include "python/tables/frame_arrays.hpp"

#include "python/errors.hpp"
#include "python/numpy_api.hpp"
#include "python/tables/frame_columns.hpp"

namespace mervo::py {

namespace {

bool is_exact_frame(PyObject* data) {
    const PyRef pandas = loaded_pandas();
    if (!pandas) return false;
    const PyRef frame_type = checked(PyObject_GetAttrString(pandas.get(), "DataFrame"));
    return reinterpret_cast<PyObject*>(Py_TYPE(data)) == frame_type.get();
}

bool is_number_kind(char kind) { return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f'; }

/// A plain array of numbers or objects, one cell per row.
bool is_plain_column(PyObject* values, std::size_t rows) {
    if (!PyArray_CheckExact(values)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(values);
    if (PyArray_NDIM(array) != 1 || static_cast<std::size_t>(PyArray_DIM(array, 0)) != rows) return false;
    const char kind = PyArray_DESCR(array)->kind;
    return is_number_kind(kind) || kind == 'O';
}

}  // namespace

FrameArrays stored_arrays(PyObject* data, std::size_t cols, std::size_t rows) {
    FrameArrays arrays(cols);
    if (cols == 0 || !is_exact_frame(data)) return arrays;
    PyRef column_array = PyRef::steal(PyObject_GetAttrString(data, "_get_column_array"));
    if (!column_array) {
        clear_ordinary_error();  // an older or newer pandas: every column the general way
        return arrays;
    }
    for (std::size_t j = 0; j < cols; ++j) {
        PyRef position = checked(PyLong_FromSize_t(j));
        PyRef values = PyRef::steal(PyObject_CallOneArg(column_array.get(), position.get()));
        if (!values) {
            clear_ordinary_error();
            continue;
        }
        if (is_plain_column(values.get(), rows)) arrays[j] = std::move(values);
    }
    return arrays;
}

bool all_stored_numbers(const FrameArrays& arrays) {
    for (const PyRef& values : arrays)
        if (!values || !is_number_kind(PyArray_DESCR(reinterpret_cast<PyArrayObject*>(values.get()))->kind))
            return false;
    return true;
}

}  // namespace mervo::py
