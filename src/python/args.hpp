// The one argument parser every constructor and method uses, and the
// conversions of single arguments, which name the parameter in a note.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "python/pyref.hpp"

namespace mervo::py {

struct Signature {
    std::string full_name;             // "KnnImputer.fit()"
    std::vector<const char*> names;    // parameter names, in order
    std::size_t required;              // leading parameters without a default
};

/// One borrowed object per parameter, nullptr where none was given.
using Bound = std::vector<PyObject*>;

/// Vectorcall form: positional args, then the values of the names in `kwnames`.
Bound bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
/// Tuple and dict form (tp_new).
Bound bind(const Signature& sig, PyObject* args, PyObject* kwargs);

/// Integer in the unsigned 64-bit range (TypeError or OverflowError otherwise).
std::uint64_t to_u64(PyObject* value, const char* name);
/// Anything the host converts to a 64-bit float.
double to_f64(PyObject* value, const char* name);
/// A Python str, as UTF-8.
std::string to_text(PyObject* value, const char* name);
/// True for any str, false for None; TypeError otherwise.
bool to_encoding_flag(PyObject* value, const char* name);
/// A sequence of numbers, each as to_f64 takes it.
std::vector<double> to_f64_list(PyObject* value, const char* name);
/// None or an integer in the unsigned 64-bit range.
std::optional<std::uint64_t> to_optional_u64(PyObject* value, const char* name);

}  // namespace mervo::py
