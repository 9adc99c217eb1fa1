// Recognising the caller's table, the float64 fast path both ways, and the
// dispatch to the cell-by-cell path.
#include "utils/python/convert.hpp"

#include <cstring>

#include "utils/parallel.hpp"
#include "utils/python/errors.hpp"
#include "utils/python/frame_columns.hpp"
#include "utils/python/numpy_api.hpp"
#include "utils/python/table_size.hpp"

namespace mervo::py {

namespace {

constexpr std::size_t copy_block = 1 << 17;  // cells per task

// The bytes are copied out by the reported size, so embedded NUL characters survive. A failed
// conversion rethrows the pending Python error.
std::string text_of(PyObject* text) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) throw_pending();
    return std::string(utf8, static_cast<std::size_t>(size));
}

// The type's bare name as UTF-8 text. pyany_to_vec dispatches on this text, so any class with a
// matching name reaches the checks that follow.
std::string type_name_of(PyObject* data) {
    PyRef name = checked(PyType_GetName(Py_TYPE(data)));
    PyRef text = checked(PyObject_Str(name.get()));
    return text_of(text.get());
}

/// A NumPy array, or a memory-mapped one, which is read as the array it is.
bool is_plain_array(const std::string& type_name) { return type_name == "ndarray" || type_name == "memmap"; }

/// A type that only borrows a supported type's name (polars' DataFrame, for one).
[[noreturn]] void refuse_namesake(PyObject* data) {
    // __module__ is read off the type object, so the message names the module the namesake really
    // comes from.
    PyRef qualified = checked(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(data)), "__module__"));
    PyRef module = checked(PyObject_Str(qualified.get()));
    throw UserError{PyExc_TypeError, "Unsupported type: '" + text_of(module.get()) + "." + type_name_of(data) +
                                         "'. Supported types are: numpy.ndarray, pandas.DataFrame; convert other "
                                         "tables with to_pandas() or to_numpy()"};
}

// Only a two-dimensional NumPy array with a float64-equivalent dtype qualifies. A DataFrame is no
// NumPy array, so it always fails here.
bool is_float64_table(PyObject* data) {
    if (!PyArray_Check(data)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(data);
    if (PyArray_NDIM(array) != 2) return false;
    // PyArray_DescrFromType returns a new reference, which steal hands to PyRef to drop after the
    // comparison.
    const PyRef float64 = PyRef::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromType(NPY_FLOAT64)));
    return PyArray_EquivTypes(PyArray_DESCR(array), reinterpret_cast<PyArray_Descr*>(float64.get()));
}

/// One block copy that keeps a contiguous layout, or a cell copy of a strided view.
Matrix copy_float64(PyArrayObject* array) {
    const std::size_t rows = static_cast<std::size_t>(PyArray_DIM(array, 0));
    const std::size_t cols = static_cast<std::size_t>(PyArray_DIM(array, 1));
    checked_cells(rows, cols);  // a view with zero strides may claim any shape
    const char* base = static_cast<const char*>(PyArray_DATA(array));
    const bool c_order = PyArray_IS_C_CONTIGUOUS(array);
    // An array that is both C- and F-contiguous (one row or one column) is taken as row-major.
    const bool f_order = !c_order && PyArray_IS_F_CONTIGUOUS(array);
    if (c_order || f_order) {
        Matrix m(rows, cols, f_order ? Layout::ColMajor : Layout::RowMajor);
        const double* from = reinterpret_cast<const double*>(base);
        double* to = m.data();
        // A contiguous array's memory order matches the chosen layout, so the cells copy straight
        // across in blocks.
        par::for_blocks(m.size(), copy_block, [&](std::size_t lo, std::size_t hi) {
            std::memcpy(to + lo, from + lo, (hi - lo) * sizeof(double));
        });
        return m;
    }
    // The steps are byte strides and may be negative for reversed views. The addresses are
    // therefore computed in signed npy_intp from the array's data pointer.
    const npy_intp row_step = PyArray_STRIDE(array, 0), col_step = PyArray_STRIDE(array, 1);
    Matrix m(rows, cols);
    // Rows per task give each task about copy_block cells, at least one row even when a row is
    // wider than a block.
    const std::size_t grain = std::max<std::size_t>(1, copy_block / std::max<std::size_t>(cols, 1));
    par::for_blocks(rows, grain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t j = 0; j < cols; ++j) {
                double v;  // memcpy: a view may be unaligned
                std::memcpy(&v, base + static_cast<npy_intp>(i) * row_step + static_cast<npy_intp>(j) * col_step,
                            sizeof v);
                m(i, j) = v;
            }
    });
    return m;
}

// PyCapsule_GetPointer fails unless it is given the same name the capsule was made with, so both
// calls use this one constant.
constexpr const char* capsule_name = "mervo.cells";

// Runs when the capsule is freed, that is, when the array it is the base of goes away.
void free_cells(PyObject* capsule) {
    // Hands the cells back to the owner that allocated them.
    CellBuffer(static_cast<double*>(PyCapsule_GetPointer(capsule, capsule_name)));
}

}  // namespace

// Fit's column names are checked against a frame before any cell is read. The cells then come
// either from the float64 block copy, with no EncodingInfo, or from detail::read_cells.
Converted pyany_to_vec(PyObject* data, bool encoding, const FittedColumns* fitted) {
    const std::string name = type_name_of(data);
    OUT out;
    if (name == "DataFrame") {
        if (!is_pandas_frame(data)) refuse_namesake(data);
        Frame frame = read_frame(data);
        if (fitted && fitted->names) check_names(frame, *fitted->names);
        out = std::move(frame);
    } else if (is_plain_array(name)) {
        // A type named ndarray or memmap that is not a NumPy array is refused, like a namesake
        // DataFrame.
        if (!PyArray_Check(data)) refuse_namesake(data);
        out = Array{};
    } else {
        throw UserError{PyExc_TypeError,
                        "Unsupported type: '" + name + "'. Supported types are: numpy.ndarray, pandas.DataFrame"};
    }

    if (is_float64_table(data))
        return Converted{copy_float64(reinterpret_cast<PyArrayObject*>(data)), std::move(out), std::nullopt};
    // Any table that is not a float64 array, an integer array or any DataFrame included, is
    // refused here unless encoding is on.
    if (!encoding) throw UserError{PyExc_Exception, "Provide a way to encode String!"};
    return detail::read_cells(data, std::move(out), fitted);
}

ConvertedView pyany_to_view(PyObject* data, bool encoding, const FittedColumns* fitted) {
    // Zero copy only for a plain, aligned, contiguous float64 array. The view borrows the array's
    // memory, so the caller must keep data alive while the view is used. Anything else falls back
    // to an owned copy.
    if (is_float64_table(data) && is_plain_array(type_name_of(data))) {
        auto* array = reinterpret_cast<PyArrayObject*>(data);
        const bool c_order = PyArray_IS_C_CONTIGUOUS(array);
        if ((c_order || PyArray_IS_F_CONTIGUOUS(array)) && PyArray_ISALIGNED(array))
            return ConvertedView{Matrix::view(static_cast<const double*>(PyArray_DATA(array)),
                                              static_cast<std::size_t>(PyArray_DIM(array, 0)),
                                              static_cast<std::size_t>(PyArray_DIM(array, 1)),
                                              c_order ? Layout::RowMajor : Layout::ColMajor),
                                 Array{}, std::nullopt};
    }
    Converted owned = pyany_to_vec(data, encoding, fitted);
    return ConvertedView{std::move(owned.matrix), std::move(owned.out), std::move(owned.info)};
}

// fitted.texts[k] holds the decoder of column text_columns[k]. ColumnCoder looks columns up in
// text_columns by binary search, which needs them in ascending order, as the reader appends them.
FittedColumns columns_seen(const OUT& out, const std::optional<EncodingInfo>& info) {
    FittedColumns fitted;
    if (const auto* frame = std::get_if<Frame>(&out)) fitted.names = frame->names;
    if (info) {
        fitted.text_columns = info->categorical_columns;
        for (std::uint64_t j : info->categorical_columns) fitted.texts.push_back(info->decoders.at(j));
    }
    return fitted;
}

// The output takes the input's kind: a frame comes back as a frame, an encoded array as a decoded
// array, and anything else as a plain float64 array.
PyRef arr_to_out(Matrix result, const OUT& out, const std::optional<EncodingInfo>& info) {
    if (const auto* frame = std::get_if<Frame>(&out)) return detail::data_frame(std::move(result), *frame, info);
    if (info) return detail::decoded_array(std::move(result), *info);
    return detail::float_array(std::move(result));
}

PyRef detail::float_array(Matrix result) {
    npy_intp dims[2] = {static_cast<npy_intp>(result.rows()), static_cast<npy_intp>(result.cols())};
    const bool f_order = result.layout() == Layout::ColMajor;
    // An empty result needs no capsule: NumPy allocates the array itself, keeping the layout's
    // order flag.
    if (result.size() == 0) return checked(PyArray_EMPTY(2, dims, NPY_FLOAT64, f_order ? 1 : 0));

    // The strides in bytes follow the layout. A row-major 3×4 table gives {32, 8}, a column-major
    // one {8, 24}.
    npy_intp strides[2] = {static_cast<npy_intp>(result.row_stride() * sizeof(double)),
                           static_cast<npy_intp>(result.col_stride() * sizeof(double))};
    CellBuffer cells = result.release();
    // The capsule owns the cells from here on and frees them with the array.
    PyRef owner = checked(PyCapsule_New(cells.get(), capsule_name, free_cells));
    // The buffer lets go of the pointer only once the capsule exists. If PyCapsule_New throws, the
    // buffer still frees the cells; from here on, the capsule frees them.
    double* raw = cells.release();
    // PyArray_NewFromDescr takes over the descriptor reference. If it fails, owner still holds the
    // capsule, whose destructor frees the cells.
    PyRef array = checked(PyArray_NewFromDescr(&PyArray_Type, PyArray_DescrFromType(NPY_FLOAT64), 2, dims, strides,
                                               raw, NPY_ARRAY_WRITEABLE | NPY_ARRAY_ALIGNED, nullptr));
    // PyArray_SetBaseObject takes the capsule reference even when it fails, hence owner.release()
    // in the call. From then on, the array's lifetime governs the cells.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()) < 0) throw_pending();
    // The flags are recomputed from the strides, so NumPy marks the array C- or F-contiguous as
    // its layout is.
    PyArray_UpdateFlags(reinterpret_cast<PyArrayObject*>(array.get()), NPY_ARRAY_UPDATE_ALL);
    return array;
}

}  // namespace mervo::py
