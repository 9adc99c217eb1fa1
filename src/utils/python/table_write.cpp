// Output of decoded tables: an object-dtype NumPy array or a pandas DataFrame
// with the texts of the encoded columns put back.
#include "utils/codes.hpp"
#include "utils/python/convert.hpp"
#include "utils/python/errors.hpp"
#include "utils/python/interruptible.hpp"

namespace mervo::py {

namespace {

/// The decoder's text for cell value `v`, or nullptr when it has none.
const std::string* text_for(const std::vector<std::string>& decoder, double v) {
    if (is_missing(v)) return nullptr;
    const std::uint64_t code = code_of(v);
    // Codes past the decoder's end also give nullptr instead of indexing out of range: a decoder
    // of 3 texts and code 5 gives nullptr.
    return code < decoder.size() ? &decoder[code] : nullptr;
}

PyRef text_object(const std::string& text) {
    return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

const std::vector<std::string>& decoder_of(const EncodingInfo& info, std::uint64_t j) {
    const auto found = info.decoders.find(j);
    // An encoded column listed without a decoder is reported through absent_fault rather than
    // decoded as empty.
    if (found == info.decoders.end()) absent_fault("the decoder of an encoded column");
    return found->second;
}

/// The cells of the encoded columns, read before the table is handed to NumPy.
std::vector<Vector> encoded_cells(const Matrix& result, const std::vector<std::uint64_t>& columns) {
    std::vector<Vector> out;
    for (std::uint64_t j : columns) {
        // Each listed column is checked against the table width before any cell is read.
        if (j >= result.cols()) index_fault(j, result.cols());
        // One vector per listed column, in list order, so cells[c] holds column columns[c].
        Vector& column = out.emplace_back(result.rows());
        for (std::size_t i = 0; i < result.rows(); ++i) column[i] = result(i, j);
    }
    return out;
}

}  // namespace

PyRef detail::decoded_array(Matrix result, const EncodingInfo& info) {
    // The encoded cells must be copied now, because `result` is moved into float_array two steps
    // later.
    const std::vector<Vector> cells = encoded_cells(result, info.categorical_columns);
    PyRef numpy = checked(PyImport_ImportModule("numpy"));
    PyRef plain = float_array(std::move(result));
    PyRef copied = checked(PyObject_CallMethod(numpy.get(), "array", "(O)", plain.get()));
    // Casting to object dtype lets cells hold Python strings beside the remaining floats.
    PyRef array = checked(PyObject_CallMethod(copied.get(), "astype", "(s)", "object"));
    if (info.categorical_columns.empty()) return array;

    // One "NaN" string is made once and shared by every missing or undecodable cell.
    PyRef missing_text = checked(PyUnicode_FromString("NaN"));
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::uint64_t j = info.categorical_columns[c];
        const auto& decoder = decoder_of(info, j);
        PyRef column = checked(PyLong_FromUnsignedLongLong(j));
        for (std::size_t i = 0; i < cells[c].size(); ++i) {
            pace(i);
            const std::string* text = text_for(decoder, cells[c][i]);
            PyRef value = text ? text_object(*text) : PyRef::borrow(missing_text.get());
            PyRef row = checked(PyLong_FromSize_t(i));
            PyRef key = checked(PyTuple_Pack(2, row.get(), column.get()));
            // Each decoded cell is written as array[(i, j)] = value, one Python call per cell.
            checked(PyObject_CallMethod(array.get(), "__setitem__", "(OO)", key.get(), value.get()));
        }
    }
    return array;
}

PyRef detail::data_frame(Matrix result, const Frame& frame, const std::optional<EncodingInfo>& info) {
    // Decoding runs only when encoding info is given and lists at least one encoded column.
    const bool decode = info && !info->categorical_columns.empty();
    // Read before `result` is moved into float_array below; empty when nothing is decoded.
    const std::vector<Vector> cells = decode ? encoded_cells(result, info->categorical_columns) : std::vector<Vector>();
    PyRef pandas = checked(PyImport_ImportModule("pandas"));
    PyRef names = checked(PyList_New(static_cast<Py_ssize_t>(frame.names.size())));
    for (std::size_t k = 0; k < frame.names.size(); ++k)
        PyList_SET_ITEM(names.get(), static_cast<Py_ssize_t>(k), text_object(frame.names[k]).release());
    PyRef kwargs = checked(PyDict_New());
    if (PyDict_SetItemString(kwargs.get(), "columns", names.get()) < 0) throw_pending();
    PyRef constructor = checked(PyObject_GetAttrString(pandas.get(), "DataFrame"));
    PyRef plain = float_array(std::move(result));
    PyRef args = checked(PyTuple_Pack(1, plain.get()));
    // Calls pandas.DataFrame(plain, columns=names), naming the columns from frame.names.
    PyRef df = checked(PyObject_Call(constructor.get(), args.get(), kwargs.get()));
    if (!decode) return df;

    for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::uint64_t j = info->categorical_columns[c];
        const auto& decoder = decoder_of(*info, j);
        PyRef texts = checked(PyList_New(static_cast<Py_ssize_t>(cells[c].size())));
        for (std::size_t i = 0; i < cells[c].size(); ++i) {
            const std::string* text = text_for(decoder, cells[c][i]);
            // Here missing or undecodable cells become None, not the "NaN" text used by
            // decoded_array; Py_NewRef gives the list the reference it steals.
            PyObject* value = text ? text_object(*text).release() : Py_NewRef(Py_None);
            PyList_SET_ITEM(texts.get(), static_cast<Py_ssize_t>(i), value);
        }
        // j indexes frame.names, so it is checked against the name count before the lookup.
        if (j >= frame.names.size()) index_fault(j, frame.names.size());
        PyRef name = text_object(frame.names[j]);
        PyRef column = checked(PyObject_GetItem(df.get(), name.get()));
        PyRef as_object = checked(PyObject_CallMethod(column.get(), "astype", "(s)", "object"));
        // The column is recast to object dtype and stored back first, so the string write below
        // does not have to fit a float column.
        checked(PyObject_CallMethod(df.get(), "__setitem__", "(OO)", name.get(), as_object.get()));
        PyRef loc = checked(PyObject_GetAttrString(df.get(), "loc"));
        PyRef everything = checked(PySlice_New(nullptr, nullptr, nullptr));
        PyRef key = checked(PyTuple_Pack(2, everything.get(), name.get()));
        // df.loc[:, name] = texts writes the whole decoded column at once, in row order.
        if (PyObject_SetItem(loc.get(), key.get(), texts.get()) < 0) throw_pending();
    }
    return df;
}

}  // namespace mervo::py
