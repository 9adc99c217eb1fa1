// Reading tables that are not 2-D float64 arrays: numbers by NumPy's casts
// and block copies, object columns cell by cell, and text columns
// label-encoded, with fit's codes when fit has seen the table.
#include <algorithm>

#include "python/errors.hpp"
#include "python/tables/column_read.hpp"
#include "python/tables/convert.hpp"
#include "python/tables/frame_columns.hpp"
#include "python/tables/table_size.hpp"

namespace mervo::py {

namespace {

/// Gives the columns of one table their final form: numbers stay numbers
/// unless fit saw text there; texts get codes.
class ColumnCoder {
public:
    ColumnCoder(Matrix& m, const OUT& out, const FittedColumns* fitted) : m_(m), out_(out), fitted_(fitted) {}

    /// Column j holds numbers in the table.
    void numbers(std::size_t j) {
        const std::vector<std::string>* known = fit_texts(j);
        if (known == nullptr) return;
        // Fit saw text here: the numbers are texts in their shortest spelling.
        TextCollector texts(m_.rows());
        for (std::size_t i = 0; i < m_.rows(); ++i) texts.number(i, m_(i, j));
        encode(j, std::move(texts).finish(), *known);
    }

    /// Column j holds texts.
    void texts(std::size_t j, const TextColumn& column) {
        const std::vector<std::string>* known = fit_texts(j);
        if (fitted_ != nullptr && known == nullptr)
            throw UserError{PyExc_ValueError, column_label(out_, j) + " held only numbers at fit but holds text now"};
        encode(j, column, known != nullptr ? *known : std::vector<std::string>{});
    }

    EncodingInfo finish() && { return std::move(info_); }

private:
    /// The texts of fit's codes for column j, or nullptr when fit saw numbers there (or nothing).
    const std::vector<std::string>* fit_texts(std::size_t j) const {
        if (fitted_ == nullptr) return nullptr;
        const auto& columns = fitted_->text_columns;
        const auto at = std::lower_bound(columns.begin(), columns.end(), j);
        if (at == columns.end() || *at != j) return nullptr;
        return &fitted_->texts.at(static_cast<std::size_t>(at - columns.begin()));
    }

    void encode(std::size_t j, const TextColumn& column, const std::vector<std::string>& known) {
        info_.categorical_columns.push_back(j);
        info_.decoders.emplace(j, encode_texts(column, known, m_, j));
    }

    Matrix& m_;
    const OUT& out_;
    const FittedColumns* fitted_;
    EncodingInfo info_;
};

PyArrayObject* as_array(const PyRef& array) { return reinterpret_cast<PyArrayObject*>(array.get()); }

PyRef as_objects(PyArrayObject* array) {
    return checked(PyArray_CastToType(array, PyArray_DescrFromType(NPY_OBJECT), 0));
}

PyRef as_doubles(PyArrayObject* array) {
    return checked(PyArray_CastToType(array, PyArray_DescrFromType(NPY_FLOAT64), 0));
}

/// The cells of column j of a 2-D object array, or of the whole of a 1-D one.
ObjectCells object_cells(PyArrayObject* objects, std::size_t j, std::size_t rows) {
    const npy_intp offset = PyArray_NDIM(objects) == 1 ? 0 : static_cast<npy_intp>(j) * PyArray_STRIDE(objects, 1);
    return ObjectCells{static_cast<const char*>(PyArray_DATA(objects)) + offset, PyArray_STRIDE(objects, 0), rows};
}

Converted read_array(PyArrayObject* array, OUT out, const FittedColumns* fitted) {
    if (PyArray_NDIM(array) != 2) fault("failed to read the shape of the table: expected two dimensions");
    const std::size_t rows = static_cast<std::size_t>(PyArray_DIM(array, 0));
    const std::size_t cols = static_cast<std::size_t>(PyArray_DIM(array, 1));
    checked_cells(rows, cols);
    const CellKind kind = cell_kind(PyArray_DESCR(array)->kind, "the array");
    // Numbers keep the array's layout, so that the cast reads it in order.
    const bool by_columns = kind != CellKind::Number || (PyArray_IS_F_CONTIGUOUS(array) && !PyArray_IS_C_CONTIGUOUS(array));
    Matrix m(rows, cols, by_columns ? Layout::ColMajor : Layout::RowMajor);
    ColumnCoder coder(m, out, fitted);
    if (kind == CellKind::Number) {
        cast_numbers(array, m);
        for (std::size_t j = 0; j < cols; ++j) coder.numbers(j);
    } else {
        const PyRef objects = kind == CellKind::Object ? PyRef::borrow(reinterpret_cast<PyObject*>(array))
                                                       : as_objects(array);
        const MissingMarkers missing;
        for (std::size_t j = 0; j < cols; ++j) {
            const ObjectCells cells = object_cells(as_array(objects), j, rows);
            if (std::optional<TextColumn> texts = read_objects(cells, missing, m, j, column_label(out, j)))
                coder.texts(j, *texts);
            else
                coder.numbers(j);
        }
    }
    EncodingInfo info = std::move(coder).finish();
    return Converted{std::move(m), std::move(out), std::move(info)};
}

/// A DataFrame column's cells as a 1-D NumPy array: nullable and Arrow-backed
/// numbers come as float64 with NaN for their missing marker.
PyRef column_values(PyObject* column, const std::string& what, PyObject* as_float64) {
    PyRef dtype = checked(PyObject_GetAttrString(column, "dtype"));
    if (!PyArray_DescrCheck(dtype.get())) {
        PyRef kind = checked(PyObject_GetAttrString(dtype.get(), "kind"));
        const char* letter = PyUnicode_Check(kind.get()) ? PyUnicode_AsUTF8(kind.get()) : nullptr;
        if (letter == nullptr) throw_fault_from_pending("failed to read the kind of " + what);
        if (cell_kind(letter[0], what) == CellKind::Number) {
            PyRef to_numpy = checked(PyObject_GetAttrString(column, "to_numpy"));
            PyRef no_args = checked(PyTuple_New(0));
            return checked(PyObject_Call(to_numpy.get(), no_args.get(), as_float64));
        }
    }
    return checked(PyObject_CallMethod(column, "to_numpy", nullptr));
}

/// Column j of a DataFrame as a Series, the general way to its cells.
PyRef frame_column(PyObject* iloc, PyObject* everything, std::size_t j, const std::string& what) {
    PyRef position = checked(PyLong_FromSize_t(j));
    PyRef key = checked(PyTuple_Pack(2, everything, position.get()));
    PyRef column = PyRef::steal(PyObject_GetItem(iloc, key.get()));
    if (!column) throw_fault_from_pending("failed to read " + what);
    return column;
}

Converted read_frame_cells(PyObject* data, OUT out, const FittedColumns* fitted, const FrameArrays& arrays) {
    const Frame& frame = std::get<Frame>(out);
    const std::size_t rows = detail::frame_rows(frame), cols = frame.names.size();
    checked_cells(rows, cols);
    Matrix m(rows, cols);
    const MissingMarkers missing;

    // Every column is read first, numeric ones only located as float64 arrays;
    // they are copied together, and then each column gets its final form, in order.
    std::vector<PyRef> kept;  // the arrays of the located columns
    std::vector<FloatColumn> floats;
    std::vector<std::optional<TextColumn>> texts(cols);
    PyRef iloc, everything, as_float64;  // made for the first column read the general way
    for (std::size_t j = 0; j < cols; ++j) {
        const std::string what = column_label(out, j);
        PyRef values;
        if (j < arrays.size() && arrays[j]) {
            values = PyRef::borrow(arrays[j].get());
        } else {
            if (!iloc) {
                iloc = checked(PyObject_GetAttrString(data, "iloc"));
                everything = checked(PySlice_New(nullptr, nullptr, nullptr));
                as_float64 = checked(Py_BuildValue("{s:s,s:d}", "dtype", "float64", "na_value",
                                                   std::numeric_limits<double>::quiet_NaN()));
            }
            PyRef column = frame_column(iloc.get(), everything.get(), j, what);
            values = column_values(column.get(), what, as_float64.get());
        }
        if (!PyArray_Check(values.get()) || PyArray_NDIM(as_array(values)) != 1 ||
            static_cast<std::size_t>(PyArray_DIM(as_array(values), 0)) != rows)
            fault("failed to read " + what + ": expected one value per row");
        PyArrayObject* array = as_array(values);
        switch (cell_kind(PyArray_DESCR(array)->kind, what)) {
        case CellKind::Number: {
            // Other numbers become float64 first, by NumPy's cast: each value's float conversion.
            PyRef doubles = float_column(array, j) ? std::move(values) : as_doubles(array);
            floats.push_back(*float_column(as_array(doubles), j));
            kept.push_back(std::move(doubles));
            break;
        }
        case CellKind::Object:
            texts[j] = read_objects(object_cells(array, 0, rows), missing, m, j, what);
            break;
        case CellKind::Other:
            texts[j] = read_objects(object_cells(as_array(as_objects(array)), 0, rows), missing, m, j, what);
            break;
        }
    }
    gather_columns(floats, m);
    ColumnCoder coder(m, out, fitted);
    for (std::size_t j = 0; j < cols; ++j)
        if (texts[j]) coder.texts(j, *texts[j]);
        else coder.numbers(j);
    EncodingInfo info = std::move(coder).finish();
    return Converted{std::move(m), std::move(out), std::move(info)};
}

}  // namespace

std::size_t detail::frame_rows(const Frame& frame) {
    const Py_ssize_t length = PyObject_Length(frame.index.get());
    if (length < 0) throw_pending();
    return static_cast<std::size_t>(length);
}

namespace {

/// Whether every column holds NumPy numbers, by the frame's dtypes.
bool numeric_dtypes(PyObject* data) {
    PyRef dtypes = checked(PyObject_GetAttrString(data, "dtypes"));
    PyRef kinds = checked(PySequence_Fast(dtypes.get(), "dtypes must form a sequence"));
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(kinds.get()); ++k) {
        PyObject* dtype = PySequence_Fast_GET_ITEM(kinds.get(), k);
        if (!PyArray_DescrCheck(dtype)) return false;
        const char kind = reinterpret_cast<PyArray_Descr*>(dtype)->kind;
        if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') return false;
    }
    return true;
}

/// Whether a column's stored array holds objects: the frame is not all numbers.
bool any_stored_objects(const FrameArrays& arrays) {
    for (const PyRef& values : arrays)
        if (values && PyArray_DESCR(as_array(values))->kind == 'O') return true;
    return false;
}

}  // namespace

PyRef detail::numeric_frame_cells(PyObject* data, const FrameArrays& arrays) {
    // The stored arrays answer without building the dtypes Series when they can.
    const bool numbers = all_stored_numbers(arrays) || (!any_stored_objects(arrays) && numeric_dtypes(data));
    if (!numbers) return PyRef();
    PyRef to_numpy = checked(PyObject_GetAttrString(data, "to_numpy"));
    PyRef no_args = checked(PyTuple_New(0));
    PyRef as_float64 = checked(Py_BuildValue("{s:s}", "dtype", "float64"));
    PyRef cells = checked(PyObject_Call(to_numpy.get(), no_args.get(), as_float64.get()));
    const bool table = PyArray_Check(cells.get()) && PyArray_NDIM(as_array(cells)) == 2 &&
                       PyArray_TYPE(as_array(cells)) == NPY_FLOAT64 && PyArray_ISNOTSWAPPED(as_array(cells));
    if (!table) fault("failed to read the DataFrame's numbers as one float64 table");
    return cells;
}

Converted detail::read_cells(PyObject* data, OUT out, const FittedColumns* fitted, const FrameArrays& arrays) {
    if (std::holds_alternative<Frame>(out)) return read_frame_cells(data, std::move(out), fitted, arrays);
    return read_array(reinterpret_cast<PyArrayObject*>(data), std::move(out), fitted);
}

}  // namespace mervo::py
