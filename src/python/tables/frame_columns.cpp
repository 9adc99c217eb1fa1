// Reading a DataFrame's indexes: names of any hashable type, spelled by repr.
#include "python/tables/frame_columns.hpp"

#include <algorithm>

#include "python/errors.hpp"

namespace mervo::py {

namespace {

// The name's repr as UTF-8, so a name of any hashable type gets a spelling: the text 'a' becomes
// "'a'" and the integer 3 becomes "3". A failed repr or encoding raises the pending Python error.
std::string repr_of(PyObject* name) {
    PyRef text = checked(PyObject_Repr(name));
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) throw_pending();
    return std::string(utf8, static_cast<std::size_t>(size));
}

// Joins with ", ", giving an empty string for no names.
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

}  // namespace

PyRef loaded_pandas() {
    PyRef module_name = checked(PyUnicode_FromString("pandas"));
    // PyImport_GetModule only looks in the modules already loaded and never imports, so a missing
    // pandas gives an empty handle with no error set.
    PyRef pandas = PyRef::steal(PyImport_GetModule(module_name.get()));
    if (!pandas && PyErr_Occurred()) throw_pending();
    return pandas;
}

bool is_pandas_frame(PyObject* data) {
    PyRef pandas = loaded_pandas();
    if (!pandas) return false;
    PyRef frame_type = checked(PyObject_GetAttrString(pandas.get(), "DataFrame"));
    // An isinstance check, so DataFrame subclasses count too; -1 means the check itself raised.
    const int is = PyObject_IsInstance(data, frame_type.get());
    if (is < 0) throw_pending();
    return is == 1;
}

Frame read_frame(PyObject* data) {
    Frame frame{checked(PyObject_GetAttrString(data, "columns")), checked(PyObject_GetAttrString(data, "index")), {}};
    PyRef names = checked(PySequence_Fast(frame.columns.get(), "column names must form a sequence"));
    PyRef seen = checked(PySet_New(nullptr));
    std::vector<std::string> repeated;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(names.get());
    // Repeats are found by the name objects in a Python set, not by their reprs; each repeated
    // name is listed once, so columns a, b, a, a report only 'a'.
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* name = PySequence_Fast_GET_ITEM(names.get(), k);
        frame.names.push_back(repr_of(name));
        // An unhashable name makes this fail, and its Python error is raised.
        const int known = PySet_Contains(seen.get(), name);
        if (known < 0) throw_pending();
        if (known == 1) {
            if (std::find(repeated.begin(), repeated.end(), frame.names.back()) == repeated.end())
                repeated.push_back(frame.names.back());
        } else if (PySet_Add(seen.get(), name) < 0) {
            throw_pending();
        }
    }
    if (!repeated.empty())
        throw UserError{PyExc_ValueError, "the DataFrame's column names must be unique; repeated: " + listed(repeated)};
    return frame;
}

void check_names(const Frame& frame, const std::vector<std::string>& fitted) {
    // Equal lists pass with no work; otherwise the message reports names missing from the frame,
    // then names fit never saw.
    if (frame.names == fitted) return;
    const auto absent_from = [](const std::vector<std::string>& from, const std::vector<std::string>& names) {
        std::vector<std::string> absent;
        for (const std::string& name : from)
            if (std::find(names.begin(), names.end(), name) == names.end()) absent.push_back(name);
        return absent;
    };
    const std::vector<std::string> missing = absent_from(fitted, frame.names);
    const std::vector<std::string> unexpected = absent_from(frame.names, fitted);
    std::string message = "the DataFrame's columns differ from those seen at fit: ";
    if (!missing.empty()) message += "missing " + listed(missing);
    if (!unexpected.empty()) message += (missing.empty() ? "" : "; ") + std::string("unexpected ") + listed(unexpected);
    // Neither list lacks a name of the other, so only the order differs: fit a, b, c against b, a,
    // c gives "'b', 'a' where fit had 'a', 'b'".
    if (missing.empty() && unexpected.empty()) {
        std::vector<std::string> got, expected;
        for (std::size_t k = 0; k < fitted.size(); ++k)
            if (frame.names[k] != fitted[k]) {
                got.push_back(frame.names[k]);
                expected.push_back(fitted[k]);
            }
        message += "in another order, " + listed(got) + " where fit had " + listed(expected);
    }
    throw UserError{PyExc_ValueError, message};
}

std::string column_label(const OUT& out, std::size_t j) {
    // at() throws std::out_of_range when j is past the frame's columns.
    if (const auto* frame = std::get_if<Frame>(&out)) return "column " + frame->names.at(j);
    return "column " + std::to_string(j);
}

}  // namespace mervo::py
