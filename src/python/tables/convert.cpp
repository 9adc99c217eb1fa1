// Recognising the caller's table, the float64 fast path both ways, and the
// dispatch to the cell-by-cell path.
#include "python/tables/convert.hpp"

#include <cstring>

#include "core/messages.hpp"
#include "python/errors.hpp"
#include "python/numpy_api.hpp"
#include "python/tables/frame_arrays.hpp"
#include "python/tables/frame_columns.hpp"
#include "python/tables/table_size.hpp"

namespace mervo::py {

namespace {

std::string text_of(PyObject* text) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) throw_pending();
    return std::string(utf8, static_cast<std::size_t>(size));
}

std::string type_name_of(PyObject* data) {
    PyRef name = checked(PyType_GetName(Py_TYPE(data)));
    PyRef text = checked(PyObject_Str(name.get()));
    return text_of(text.get());
}

/// A NumPy array, or a memory-mapped one, which is read as the array it is.
bool is_plain_array(const std::string& type_name) { return type_name == "ndarray" || type_name == "memmap"; }

/// A type that only borrows a supported type's name (polars' DataFrame, for one).
[[noreturn]] void refuse_namesake(PyObject* data) {
    PyRef qualified = checked(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(data)), "__module__"));
    PyRef module = checked(PyObject_Str(qualified.get()));
    throw UserError{PyExc_TypeError, messages::unsupported_namesake(text_of(module.get()) + "." + type_name_of(data))};
}

bool is_float64_table(PyObject* data) {
    if (!PyArray_Check(data)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(data);
    if (PyArray_NDIM(array) != 2) return false;
    const PyRef float64 = checked(reinterpret_cast<PyObject*>(PyArray_DescrFromType(NPY_FLOAT64)));
    return PyArray_EquivTypes(PyArray_DESCR(array), reinterpret_cast<PyArray_Descr*>(float64.get()));
}

/// The step of axis `axis`, or 0 when it has at most one index: NumPy leaves
/// any stride there (a one-row view of a reversed array has a negative one).
npy_intp step_of(PyArrayObject* array, int axis) {
    return PyArray_DIM(array, axis) > 1 ? PyArray_STRIDE(array, axis) : 0;
}

/// A view of the array's cells, which must be aligned and ascend along both axes.
std::optional<MatrixView> cells_of(PyArrayObject* array) {
    const npy_intp row_step = step_of(array, 0), col_step = step_of(array, 1);
    constexpr npy_intp cell = sizeof(double);
    if (!PyArray_ISALIGNED(array) || row_step < 0 || col_step < 0 || row_step % cell || col_step % cell)
        return std::nullopt;
    return MatrixView(static_cast<const double*>(PyArray_DATA(array)), static_cast<std::size_t>(PyArray_DIM(array, 0)),
                      static_cast<std::size_t>(PyArray_DIM(array, 1)), static_cast<std::size_t>(row_step / cell),
                      static_cast<std::size_t>(col_step / cell));
}

/// One block copy that keeps a contiguous layout, or a cell copy of a strided
/// view into a row-major table.
Matrix copy_float64(PyArrayObject* array) {
    // A view with zero strides may claim any shape.
    checked_cells(static_cast<std::size_t>(PyArray_DIM(array, 0)), static_cast<std::size_t>(PyArray_DIM(array, 1)));
    const bool c_order = PyArray_IS_C_CONTIGUOUS(array);
    const bool f_order = !c_order && PyArray_IS_F_CONTIGUOUS(array);
    const Layout layout = f_order ? Layout::ColMajor : Layout::RowMajor;
    if (const auto cells = cells_of(array)) return copy_as(*cells, layout);
    // Unaligned or descending cells: NumPy lines them up in a fresh copy first.
    PyRef aligned = checked(PyArray_NewCopy(array, NPY_CORDER));
    const auto cells = cells_of(reinterpret_cast<PyArrayObject*>(aligned.get()));
    if (!cells) fault("a fresh copy of an array is not laid out in rows");
    return copy_as(*cells, Layout::RowMajor);
}

constexpr const char* capsule_name = "mervo.cells";

void free_cells(PyObject* capsule) {
    // Hands the cells back to the owner that allocated them.
    CellBuffer(static_cast<double*>(PyCapsule_GetPointer(capsule, capsule_name)));
}

}  // namespace

namespace {

/// How a table is read: the kind of container, and the float64 2-D array that
/// holds all its cells when there is one (a float64 array, or a DataFrame of
/// only NumPy numbers).
struct Source {
    OUT out;
    PyRef floats;
    FrameArrays arrays;  // a DataFrame's stored column arrays
};

Source source_of(PyObject* data, bool encoding, const FittedColumns* fitted) {
    const std::string name = type_name_of(data);
    // Where fit saw text, numbers must be coded as texts: only the cell reading does that.
    const bool all_numbers_at_fit = fitted == nullptr || fitted->text_columns.empty();
    if (is_plain_array(name)) {
        if (!PyArray_Check(data)) refuse_namesake(data);
        if (is_float64_table(data) && all_numbers_at_fit) return Source{Array{}, PyRef::borrow(data)};
        if (!encoding) throw UserError{PyExc_Exception, messages::provide_encoding};
        return Source{Array{}, PyRef()};
    }
    if (name != "DataFrame")
        throw UserError{PyExc_TypeError, messages::unsupported_type(name)};
    if (!is_pandas_frame(data)) refuse_namesake(data);
    Frame frame = read_frame(data);
    if (fitted && fitted->names) check_names(frame, *fitted->names);
    if (!encoding) throw UserError{PyExc_Exception, messages::provide_encoding};
    FrameArrays arrays = stored_arrays(data, frame.names.size(), detail::frame_rows(frame));
    PyRef floats = all_numbers_at_fit ? detail::numeric_frame_cells(data, arrays) : PyRef();
    return Source{std::move(frame), std::move(floats), std::move(arrays)};
}

/// A DataFrame read whole has no encoded column, but has its encoding record.
std::optional<EncodingInfo> info_of_float_cells(const OUT& out) {
    if (std::holds_alternative<Frame>(out)) return EncodingInfo{};
    return std::nullopt;
}

Converted convert(Source source, PyObject* data, const FittedColumns* fitted) {
    if (!source.floats) return detail::read_cells(data, std::move(source.out), fitted, source.arrays);
    Matrix cells = copy_float64(reinterpret_cast<PyArrayObject*>(source.floats.get()));
    std::optional<EncodingInfo> info = info_of_float_cells(source.out);
    return Converted{std::move(cells), std::move(source.out), std::move(info)};
}

}  // namespace

Converted pyany_to_vec(PyObject* data, bool encoding, const FittedColumns* fitted) {
    return convert(source_of(data, encoding, fitted), data, fitted);
}

ConvertedView pyany_to_view(PyObject* data, bool encoding, const FittedColumns* fitted) {
    Source source = source_of(data, encoding, fitted);
    if (source.floats) {
        auto* array = reinterpret_cast<PyArrayObject*>(source.floats.get());
        const bool c_order = PyArray_IS_C_CONTIGUOUS(array);
        if ((c_order || PyArray_IS_F_CONTIGUOUS(array)) && PyArray_ISALIGNED(array)) {
            const MatrixView cells(static_cast<const double*>(PyArray_DATA(array)),
                                   static_cast<std::size_t>(PyArray_DIM(array, 0)),
                                   static_cast<std::size_t>(PyArray_DIM(array, 1)),
                                   c_order ? Layout::RowMajor : Layout::ColMajor);
            std::optional<EncodingInfo> info = info_of_float_cells(source.out);
            return ConvertedView{cells, std::move(source.out), std::move(info), Matrix{}, std::move(source.floats)};
        }
    }
    Converted owned = convert(std::move(source), data, fitted);
    ConvertedView out{MatrixView{}, std::move(owned.out), std::move(owned.info), std::move(owned.matrix), PyRef()};
    out.matrix = out.owned;
    return out;
}

FittedColumns columns_seen(const OUT& out, const std::optional<EncodingInfo>& info) {
    FittedColumns fitted;
    if (const auto* frame = std::get_if<Frame>(&out)) fitted.names = frame->names;
    if (info) {
        fitted.text_columns = info->categorical_columns;
        for (std::uint64_t j : info->categorical_columns) fitted.texts.push_back(info->decoders.at(j));
    }
    return fitted;
}

PyRef arr_to_out(Matrix result, const OUT& out, const std::optional<EncodingInfo>& info) {
    if (const auto* frame = std::get_if<Frame>(&out)) return detail::data_frame(std::move(result), *frame, info);
    if (info) return detail::decoded_array(std::move(result), *info);
    return detail::float_array(std::move(result));
}

PyRef detail::float_array(Matrix result) {
    npy_intp dims[2] = {static_cast<npy_intp>(result.rows()), static_cast<npy_intp>(result.cols())};
    const bool f_order = result.layout() == Layout::ColMajor;
    if (result.size() == 0) return checked(PyArray_EMPTY(2, dims, NPY_FLOAT64, f_order ? 1 : 0));

    npy_intp strides[2] = {static_cast<npy_intp>(result.row_stride() * sizeof(double)),
                           static_cast<npy_intp>(result.col_stride() * sizeof(double))};
    CellBuffer cells = result.release();
    // The capsule owns the cells from here on and frees them with the array.
    PyRef owner = checked(PyCapsule_New(cells.get(), capsule_name, free_cells));
    double* raw = cells.release();
    PyRef array = checked(PyArray_NewFromDescr(&PyArray_Type, PyArray_DescrFromType(NPY_FLOAT64), 2, dims, strides,
                                               raw, NPY_ARRAY_WRITEABLE | NPY_ARRAY_ALIGNED, nullptr));
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()) < 0) throw_pending();
    PyArray_UpdateFlags(reinterpret_cast<PyArrayObject*>(array.get()), NPY_ARRAY_UPDATE_ALL);
    return array;
}

}  // namespace mervo::py
