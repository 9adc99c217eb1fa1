// Casting numeric arrays and reading object cells.
#include "python/tables/column_read.hpp"

#include <algorithm>
#include <cstring>

#include "core/parallel.hpp"
#include "python/errors.hpp"
#include "python/interruptible.hpp"
#include "python/tables/complex_check.hpp"
#include "python/tables/frame_columns.hpp"

namespace mervo::py {

namespace {

// When pandas is not loaded the handle is empty, so the marker compares against a null pointer and
// never matches a real cell.
PyRef pandas_attribute(PyObject* pandas, const char* name) {
    return pandas == nullptr ? PyRef() : checked(PyObject_GetAttrString(pandas, name));
}

// Declared noreturn, so the 'c' case in cell_kind needs no break after calling it.
[[noreturn]] void refuse_complex(const std::string& what) {
    throw UserError{PyExc_TypeError, what + " holds complex numbers, which cannot be imputed"};
}

/// str(cell) as an exact str; only an ordinary failure becomes the fault.
PyRef text_of(PyObject* cell) {
    // An exact str is returned with one added reference and no Python call.
    if (PyUnicode_CheckExact(cell)) return PyRef::borrow(cell);
    PyRef text = PyRef::steal(PyObject_Str(cell));
    if (!text) {
        clear_ordinary_error();
        fault("cant convert to str");
    }
    if (PyUnicode_CheckExact(text.get())) return text;
    return checked(PyUnicode_FromObject(text.get()));  // a str subclass from __str__
}

/// The float conversion of `cell`, or nothing when it is not a number.
std::optional<double> number_of(PyObject* cell) {
    // An exact float is read directly. Other objects go through float(), which may run Python
    // code.
    if (PyFloat_CheckExact(cell)) return PyFloat_AS_DOUBLE(cell);
    const double v = PyFloat_AsDouble(cell);
    // A result of -1.0 means failure only when an error is pending. For example, the int -1
    // converts to -1.0 with no error and is returned as a number.
    if (v == -1.0 && PyErr_Occurred()) {
        clear_ordinary_error();
        return std::nullopt;
    }
    return v;
}

}  // namespace

// The pandas markers are looked up once per MissingMarkers object, so each cell test is just a
// pointer compare.
MissingMarkers::MissingMarkers() {
    const PyRef pandas = loaded_pandas();
    na_ = pandas_attribute(pandas.get(), "NA");
    nat_ = pandas_attribute(pandas.get(), "NaT");
}

// The kinds are: b, i, u and f read as numbers; O reads cell by cell; c refuses complex numbers; M
// and m refuse dates and durations. Every other kind, such as fixed-width strings, is Other.
CellKind cell_kind(char dtype_kind, const std::string& what) {
    switch (dtype_kind) {
    case 'b': case 'i': case 'u': case 'f':
        return CellKind::Number;
    case 'O':
        return CellKind::Object;
    case 'c':
        refuse_complex(what);
    case 'M': case 'm':
        throw UserError{PyExc_TypeError,
                        what + " holds dates or durations, which cannot be imputed; convert them to numbers first"};
    default:
        return CellKind::Other;
    }
}

// An empty table returns before any NumPy call. The strides are the matrix's element strides in
// bytes; a row stride of 2 becomes 16.
void cast_numbers(PyArrayObject* array, Matrix& m) {
    if (m.size() == 0) return;
    constexpr npy_intp cell = sizeof(double);
    npy_intp dims[2] = {static_cast<npy_intp>(m.rows()), static_cast<npy_intp>(m.cols())};
    npy_intp strides[2] = {static_cast<npy_intp>(m.row_stride()) * cell, static_cast<npy_intp>(m.col_stride()) * cell};
    // A float64 array over the table's own cells, for NumPy to cast into.
    PyRef target = checked(PyArray_NewFromDescr(&PyArray_Type, PyArray_DescrFromType(NPY_FLOAT64), 2, dims, strides,
                                                m.data(), NPY_ARRAY_WRITEABLE | NPY_ARRAY_ALIGNED, nullptr));
    // NumPy casts each source cell to float64 and writes it straight into m's memory. The target
    // owns nothing, which is safe because it is released before m can go away.
    if (PyArray_CopyInto(reinterpret_cast<PyArrayObject*>(target.get()), array) < 0) throw_pending();
}

// Only a one-dimensional, float64, native byte order array qualifies. Any other array yields
// nothing.
std::optional<FloatColumn> float_column(PyArrayObject* array, std::size_t j) {
    if (PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != NPY_FLOAT64 || !PyArray_ISNOTSWAPPED(array))
        return std::nullopt;
    return FloatColumn{j, static_cast<const char*>(PyArray_DATA(array)), PyArray_STRIDE(array, 0)};
}

// With 1200 rows in one block, the copy goes in runs of rows 0–511, 512–1023 and 1024–1199. Within
// each run every column is copied before the next run starts.
void gather_columns(const std::vector<FloatColumn>& columns, Matrix& m) {
    constexpr std::size_t run = 512;  // rows whose cells of every column stay in cache together
    const std::size_t step = m.row_stride();
    par::for_blocks(m.rows(), run, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t start = lo; start < hi; start += run) {
            const std::size_t end = std::min(hi, start + run);
            for (const FloatColumn& column : columns) {
                // Cell (i, j) is i row strides past cell (0, j).
                double* to = &m(0, column.j);
                for (std::size_t i = start; i < end; ++i)  // memcpy: a column may be unaligned
                    std::memcpy(to + i * step, column.base + static_cast<npy_intp>(i) * column.step, sizeof(double));
            }
        }
    });
}

std::optional<TextColumn> read_objects(const ObjectCells& cells, const MissingMarkers& missing, Matrix& m,
                                       std::size_t j, const std::string& what) {
    std::optional<TextCollector> texts;
    for (std::size_t i = 0; i < cells.rows; ++i) {
        pace(i);
        // Held while Python code may run and replace the array's cell.
        PyObject* raw;
        // The pointer is copied out byte-wise because an object cell may sit unaligned in the
        // array's memory.
        std::memcpy(&raw, cells.base + static_cast<npy_intp>(i) * cells.step, sizeof raw);
        const PyRef cell = PyRef::borrow(raw);
        if (!cell || missing(cell.get())) {  // NumPy reads an empty object cell as None
            if (texts) texts->gap(i);
            else m(i, j) = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        // Exact floats and strs cannot be complex, so they skip the complex check.
        const bool plain = PyFloat_CheckExact(cell.get()) || PyUnicode_CheckExact(cell.get());
        if (!plain && is_complex(cell.get())) refuse_complex(what);
        // In number mode a convertible cell is stored and the loop moves on. On the first cell
        // that does not convert, a collector is made and rows 0 to i-1 are replayed into it. For
        // example, with [1.5, None, "a"], row 2 switches the column, rows 0 and 1 are replayed
        // from m, and "a" is added as text.
        if (!texts) {
            if (const std::optional<double> v = number_of(cell.get())) {
                m(i, j) = *v;
                continue;
            }
            texts.emplace(cells.rows);
            for (std::size_t k = 0; k < i; ++k) texts->number(k, m(k, j));
        }
        texts->text(i, text_of(cell.get()).get());
    }
    // No cell forced text mode, so the whole column stays as numbers in m and nothing is returned.
    if (!texts) return std::nullopt;
    return std::move(*texts).finish();
}

}  // namespace mervo::py
