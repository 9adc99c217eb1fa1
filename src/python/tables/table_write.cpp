// Output of decoded tables, built whole: an object-dtype NumPy array, or a
// pandas DataFrame with the caller's indexes and the texts put back.
#include <cstring>
#include <optional>

#include "core/codes.hpp"
#include "python/errors.hpp"
#include "python/interruptible.hpp"
#include "python/numpy_api.hpp"
#include "python/tables/convert.hpp"

namespace mervo::py {

namespace {

const std::vector<std::string>& decoder_of(const EncodingInfo& info, std::uint64_t j) {
    const auto found = info.decoders.find(j);
    if (found == info.decoders.end()) absent_fault("the decoder of an encoded column");
    return found->second;
}

/// One str per code of an encoded column, shared by every cell that holds it.
class CodeTexts {
public:
    explicit CodeTexts(const std::vector<std::string>& decoder) {
        texts_.reserve(decoder.size());
        for (const std::string& text : decoder)
            texts_.push_back(checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))));
    }
    /// The text of cell value `v`, or nullptr for a gap or a code without text.
    PyObject* operator()(double v) const noexcept {
        if (is_missing(v)) return nullptr;
        const std::uint64_t code = code_of(v);
        return code < texts_.size() ? texts_[code].get() : nullptr;
    }

private:
    std::vector<PyRef> texts_;
};

/// Stores new references into a fresh object array, whose cells start empty.
void put(PyArrayObject* array, std::size_t at, PyRef value) {
    PyObject* raw = value.release();
    std::memcpy(static_cast<char*>(PyArray_DATA(array)) + at * sizeof raw, &raw, sizeof raw);
}

PyRef new_objects(int nd, npy_intp* dims) { return checked(PyArray_SimpleNew(nd, dims, NPY_OBJECT)); }

/// Column j of `result` decoded: texts, and None where there is none.
PyRef text_column(const Matrix& result, std::size_t j, const std::vector<std::string>& decoder) {
    const CodeTexts texts(decoder);
    npy_intp dims[1] = {static_cast<npy_intp>(result.rows())};
    PyRef column = new_objects(1, dims);
    auto* array = reinterpret_cast<PyArrayObject*>(column.get());
    for (std::size_t i = 0; i < result.rows(); ++i) {
        PyObject* text = texts(result(i, j));
        put(array, i, PyRef::borrow(text != nullptr ? text : Py_None));
    }
    return column;
}

/// pandas' constructor of a DataFrame from the arrays it stores, or nothing
/// when this pandas has none.
PyRef columns_constructor(PyObject* frame_type) {
    PyRef from_arrays = PyRef::steal(PyObject_GetAttrString(frame_type, "_from_arrays"));
    if (!from_arrays) clear_ordinary_error();
    return from_arrays;
}

/// The DataFrame made in one step by `from_arrays` from its column arrays,
/// the decoded ones in their places. It equals the float64 frame with the
/// decoded columns set afterwards, without its block split once per column.
PyRef frame_of_columns(PyObject* from_arrays, Matrix result, const Frame& frame,
                       const std::vector<std::pair<std::uint64_t, PyRef>>& decoded) {
    const std::size_t cols = result.cols();
    PyRef plain = detail::float_array(std::move(result));
    PyRef arrays = checked(PyList_New(static_cast<Py_ssize_t>(cols)));
    PyRef everything = checked(PySlice_New(nullptr, nullptr, nullptr));
    std::vector<PyObject*> texts(cols, nullptr);
    for (const auto& [j, column] : decoded) texts.at(j) = column.get();
    for (std::size_t j = 0; j < cols; ++j) {
        PyRef column;
        if (texts[j] != nullptr) {
            column = PyRef::borrow(texts[j]);
        } else {
            PyRef position = checked(PyLong_FromSize_t(j));
            PyRef key = checked(PyTuple_Pack(2, everything.get(), position.get()));
            column = checked(PyObject_GetItem(plain.get(), key.get()));  // a view; pandas copies it into its block
        }
        PyList_SET_ITEM(arrays.get(), static_cast<Py_ssize_t>(j), column.release());
    }
    PyRef args = checked(PyTuple_Pack(3, arrays.get(), frame.columns.get(), frame.index.get()));
    PyRef kwargs = checked(Py_BuildValue("{s:O}", "verify_integrity", Py_False));
    return checked(PyObject_Call(from_arrays, args.get(), kwargs.get()));
}

}  // namespace

PyRef detail::decoded_array(Matrix result, const EncodingInfo& info) {
    const std::size_t rows = result.rows(), cols = result.cols();
    std::vector<std::optional<CodeTexts>> texts(cols);
    for (std::uint64_t j : info.categorical_columns) {
        if (j >= cols) index_fault(j, cols);
        texts[j].emplace(decoder_of(info, j));
    }
    PyRef missing_text = checked(PyUnicode_FromString("NaN"));
    npy_intp dims[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(cols)};
    PyRef out = new_objects(2, dims);
    auto* array = reinterpret_cast<PyArrayObject*>(out.get());
    for (std::size_t i = 0; i < rows; ++i) {
        pace(i);
        for (std::size_t j = 0; j < cols; ++j) {
            const double v = result(i, j);
            PyRef value;
            if (!texts[j]) value = checked(PyFloat_FromDouble(v));
            else if (PyObject* text = (*texts[j])(v)) value = PyRef::borrow(text);
            else value = PyRef::borrow(missing_text.get());
            put(array, i * cols + j, std::move(value));
        }
    }
    return out;
}

PyRef detail::data_frame(Matrix result, const Frame& frame, const std::optional<EncodingInfo>& info) {
    // The text columns are decoded before the cells go to NumPy.
    std::vector<std::pair<std::uint64_t, PyRef>> decoded;
    if (info)
        for (std::uint64_t j : info->categorical_columns) {
            if (j >= result.cols()) index_fault(j, result.cols());
            decoded.emplace_back(j, text_column(result, j, decoder_of(*info, j)));
        }
    PyRef pandas = checked(PyImport_ImportModule("pandas"));
    PyRef constructor = checked(PyObject_GetAttrString(pandas.get(), "DataFrame"));
    if (!decoded.empty())
        if (PyRef from_arrays = columns_constructor(constructor.get()))
            return frame_of_columns(from_arrays.get(), std::move(result), frame, decoded);
    PyRef kwargs = checked(Py_BuildValue("{s:O,s:O,s:O}", "index", frame.index.get(), "columns", frame.columns.get(),
                                         "copy", Py_False));
    PyRef plain = float_array(std::move(result));
    PyRef args = checked(PyTuple_Pack(1, plain.get()));
    PyRef df = checked(PyObject_Call(constructor.get(), args.get(), kwargs.get()));
    if (decoded.empty()) return df;
    // As a Series of dtype object: pandas would make an array of texts its own string dtype.
    PyRef series = checked(PyObject_GetAttrString(pandas.get(), "Series"));
    PyRef as_objects = checked(Py_BuildValue("{s:O,s:s,s:O}", "index", frame.index.get(), "dtype", "object", "copy",
                                             Py_False));
    for (const auto& [j, column] : decoded) {
        PyRef column_args = checked(PyTuple_Pack(1, column.get()));
        PyRef texts = checked(PyObject_Call(series.get(), column_args.get(), as_objects.get()));
        checked(PyObject_CallMethod(df.get(), "isetitem", "(nO)", static_cast<Py_ssize_t>(j), texts.get()));
    }
    return df;
}

}  // namespace mervo::py
