// Reading tables that are not 2-D float64 arrays: numeric columns in one cast
// each, object columns cell by cell, and text columns label-encoded, with
// fit's codes when fit has seen the table.
#include <algorithm>

#include "utils/python/column_read.hpp"
#include "utils/python/convert.hpp"
#include "utils/python/errors.hpp"
#include "utils/python/frame_columns.hpp"
#include "utils/python/table_size.hpp"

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

/// Reads column j of a 2-D object array, or the whole of a 1-D one, into column j of `m`.
void read_object_column(PyArrayObject* objects, std::size_t j, const MissingMarkers& missing, Matrix& m,
                        ColumnCoder& coder, const std::string& what) {
    const bool whole = PyArray_NDIM(objects) == 1;
    const npy_intp offset = whole ? 0 : static_cast<npy_intp>(j) * PyArray_STRIDE(objects, 1);
    const ObjectCells cells{static_cast<const char*>(PyArray_DATA(objects)) + offset,
                            PyArray_STRIDE(objects, 0), m.rows()};
    if (std::optional<TextColumn> texts = read_objects(cells, missing, m, j, what)) coder.texts(j, *texts);
    else coder.numbers(j);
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
        for (std::size_t j = 0; j < cols; ++j)
            read_object_column(as_array(objects), j, missing, m, coder, column_label(out, j));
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

Converted read_frame_cells(PyObject* data, OUT out, const FittedColumns* fitted) {
    const Frame& frame = std::get<Frame>(out);
    const Py_ssize_t length = PyObject_Length(frame.index.get());
    if (length < 0) throw_pending();
    const std::size_t rows = static_cast<std::size_t>(length), cols = frame.names.size();
    checked_cells(rows, cols);
    Matrix m(rows, cols, Layout::ColMajor);  // each column is written in one run
    ColumnCoder coder(m, out, fitted);
    const MissingMarkers missing;

    PyRef iloc = checked(PyObject_GetAttrString(data, "iloc"));
    PyRef everything = checked(PySlice_New(nullptr, nullptr, nullptr));
    PyRef as_float64 = checked(Py_BuildValue("{s:s,s:d}", "dtype", "float64", "na_value", std::numeric_limits<double>::quiet_NaN()));
    for (std::size_t j = 0; j < cols; ++j) {
        const std::string what = column_label(out, j);
        PyRef position = checked(PyLong_FromSize_t(j));
        PyRef key = checked(PyTuple_Pack(2, everything.get(), position.get()));
        PyRef column = PyRef::steal(PyObject_GetItem(iloc.get(), key.get()));
        if (!column) throw_fault_from_pending("failed to read " + what);
        PyRef values = column_values(column.get(), what, as_float64.get());
        if (!PyArray_Check(values.get()) || PyArray_NDIM(as_array(values)) != 1 ||
            static_cast<std::size_t>(PyArray_DIM(as_array(values), 0)) != rows)
            fault("failed to read " + what + ": expected one value per row");
        switch (cell_kind(PyArray_DESCR(as_array(values))->kind, what)) {
        case CellKind::Number:
            cast_numbers(as_array(values), m, j);
            coder.numbers(j);
            break;
        case CellKind::Object:
            read_object_column(as_array(values), j, missing, m, coder, what);
            break;
        case CellKind::Other:
            read_object_column(as_array(as_objects(as_array(values))), j, missing, m, coder, what);
            break;
        }
    }
    EncodingInfo info = std::move(coder).finish();
    return Converted{std::move(m), std::move(out), std::move(info)};
}

}  // namespace

Converted detail::read_cells(PyObject* data, OUT out, const FittedColumns* fitted) {
    if (std::holds_alternative<Frame>(out)) return read_frame_cells(data, std::move(out), fitted);
    return read_array(reinterpret_cast<PyArrayObject*>(data), std::move(out), fitted);
}

}  // namespace mervo::py
