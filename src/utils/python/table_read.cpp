// Reading a table cell by cell: numbers stay numbers until a column meets a
// cell that is not one; from then on the column is text and gets label-encoded.
#include <algorithm>
#include <limits>

#include "utils/python/convert.hpp"
#include "utils/python/errors.hpp"
#include "utils/python/interruptible.hpp"
#include "utils/shortest_decimal.hpp"

namespace mervo::py {

namespace {

std::pair<std::size_t, std::size_t> read_shape(PyObject* data) {
    PyRef shape = PyRef::steal(PyObject_GetAttrString(data, "shape"));
    if (!shape) throw_fault_from_pending("failed to read the shape of the table");
    if (!PyTuple_Check(shape.get()) || PyTuple_GET_SIZE(shape.get()) != 2)
        fault("failed to read the shape of the table: expected a tuple of two sizes");
    std::size_t size[2];
    for (Py_ssize_t k = 0; k < 2; ++k) {
        PyObject* item = PyTuple_GET_ITEM(shape.get(), k);
        const Py_ssize_t v = PyLong_Check(item) ? PyLong_AsSsize_t(item) : -1;
        if (v < 0) {
            PyErr_Clear();
            fault("failed to read the shape of the table: expected a tuple of two sizes");
        }
        size[k] = static_cast<std::size_t>(v);
    }
    return {size[0], size[1]};
}

std::string text_of(PyObject* cell) {
    PyRef text = PyRef::steal(PyObject_Str(cell));
    Py_ssize_t size = 0;
    const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        fault("cant convert to str");
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

/// Codes from the sorted UTF-8 bytes of the distinct texts; "nan" and "NaN" get none.
void encode_column(const std::vector<std::string>& texts, Matrix& m, std::size_t j, EncodingInfo& info) {
    std::vector<std::string> distinct(texts);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    constexpr double no_code = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> code_of_distinct(distinct.size());
    std::vector<std::string> decoder;
    for (std::size_t d = 0; d < distinct.size(); ++d) {
        if (distinct[d] == "nan" || distinct[d] == "NaN") {
            code_of_distinct[d] = no_code;
            continue;
        }
        code_of_distinct[d] = static_cast<double>(decoder.size());
        decoder.push_back(distinct[d]);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto at = std::lower_bound(distinct.begin(), distinct.end(), texts[i]);
        m(i, j) = code_of_distinct[static_cast<std::size_t>(at - distinct.begin())];
    }
    info.categorical_columns.push_back(j);
    info.decoders.emplace(j, std::move(decoder));
}

}  // namespace

Converted detail::read_cells(PyObject* data, OUT out) {
    const auto [n, m] = read_shape(data);
    PyRef source;
    if (std::holds_alternative<Frame>(out)) {
        source = PyRef::steal(PyObject_GetAttrString(data, "values"));
        if (!source) throw_fault_from_pending("failed to read the values of the DataFrame");
    } else {
        source = PyRef::borrow(data);
    }

    Matrix matrix(n, m, 0.0);
    EncodingInfo info;
    // Row indices are made once and reused by every column.
    std::vector<PyRef> row_index;
    row_index.reserve(n);
    for (std::size_t i = 0; i < n; ++i) row_index.push_back(checked(PyLong_FromSize_t(i)));

    std::vector<double> numbers;
    std::vector<std::string> texts;
    for (std::size_t j = 0; j < m; ++j) {
        PyRef column_index = checked(PyLong_FromSize_t(j));
        numbers.clear();
        texts.clear();
        bool text_mode = false;
        for (std::size_t i = 0; i < n; ++i) {
            pace(i);
            PyRef key = checked(PyTuple_Pack(2, row_index[i].get(), column_index.get()));
            PyRef cell = PyRef::steal(PyObject_GetItem(source.get(), key.get()));
            if (!cell) throw_fault_from_pending("failed to index the cell (" + std::to_string(i) + ", " +
                                                std::to_string(j) + ")");
            if (!text_mode) {
                const double v = PyFloat_AsDouble(cell.get());
                if (!(v == -1.0 && PyErr_Occurred())) {
                    numbers.push_back(v);
                    continue;
                }
                PyErr_Clear();
                text_mode = true;
                texts.reserve(n);
                for (double x : numbers) texts.push_back(shortest_decimal(x));
                numbers.clear();
            }
            texts.push_back(text_of(cell.get()));
        }
        if (text_mode) encode_column(texts, matrix, j, info);
        else
            for (std::size_t i = 0; i < n; ++i) matrix(i, j) = numbers[i];
    }
    return Converted{std::move(matrix), std::move(out), std::move(info)};
}

}  // namespace mervo::py
