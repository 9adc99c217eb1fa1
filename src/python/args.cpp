// Argument binding with the interpreter's wording, and argument conversions.
#include "python/args.hpp"

#include <string_view>

#include "python/errors.hpp"
#include "python/tables/complex_check.hpp"

namespace mervo::py {

namespace {

[[noreturn]] void type_error(std::string message) { throw UserError{PyExc_TypeError, std::move(message)}; }

std::string quoted(const char* name) { return std::string("'") + name + "'"; }

// Joins names the way the interpreter's own messages do: "'a'", then "'a' and 'b'", then "'a',
// 'b', and 'c'" with a serial comma.
std::string name_list(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += quoted(names[i]);
    }
    return out;
}

// Only an excess of positional arguments is caught here; too few show up later in check_required.
// With required 1 of 2 and 3 given: "takes from 1 to 2 positional arguments but 3 were given".
void check_positional_count(const Signature& sig, std::size_t given) {
    const std::size_t count = sig.names.size();
    if (given <= count) return;
    const char* verb = given == 1 ? "was" : "were";
    if (sig.required == count)
        type_error(sig.full_name + " takes " + std::to_string(count) + " positional arguments but " +
                   std::to_string(given) + " " + verb + " given");
    type_error(sig.full_name + " takes from " + std::to_string(sig.required) + " to " +
               std::to_string(count) + " positional arguments but " + std::to_string(given) + " " + verb +
               " given");
}

// A keyword that names a slot already filled, whether positionally or by an earlier keyword, is
// refused rather than overwritten.
void bind_keyword(const Signature& sig, Bound& bound, PyObject* key, PyObject* value) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (utf8 == nullptr) throw_pending();
    // Compared whole: a keyword with a NUL inside is not the name before the NUL.
    const std::string_view keyword(utf8, static_cast<std::size_t>(size));
    for (std::size_t p = 0; p < sig.names.size(); ++p) {
        if (keyword != sig.names[p]) continue;
        if (bound[p] != nullptr)
            type_error(sig.full_name + " got multiple values for argument " + quoted(sig.names[p]));
        bound[p] = value;
        return;
    }
    type_error(sig.full_name + " got an unexpected keyword argument '" + std::string(keyword) + "'");
}

// Only the leading `required` slots are checked; later parameters may stay nullptr and then keep
// their defaults.
void check_required(const Signature& sig, const Bound& bound) {
    std::vector<const char*> missing;
    for (std::size_t p = 0; p < sig.required; ++p)
        if (bound[p] == nullptr) missing.push_back(sig.names[p]);
    if (missing.empty()) return;
    type_error(sig.full_name + " missing " + std::to_string(missing.size()) + " required positional " +
               (missing.size() == 1 ? "argument" : "arguments") + ": " + name_list(missing));
}

/// Runs a conversion; a Python error it raises gets the note "while processing '<name>'".
template <class F>
auto with_note(const char* name, F&& convert) {
    try {
        return convert();
    } catch (PythonError& e) {
        // The note is attached to the exception object itself, and the same exception is then
        // rethrown; if add_note fails, that new error is thrown instead.
        PyObject* exc = e.exception().get();
        if (exc != nullptr) {
            const std::string note = "while processing " + quoted(name);
            PyRef result = PyRef::steal(PyObject_CallMethod(exc, "add_note", "s", note.c_str()));
            if (!result) throw_pending();
        }
        throw;
    }
}

[[noreturn]] void wrong_type(PyObject* value, const char* expected) {
    // PyErr_Format sets the pending TypeError, and throw_pending turns it into the thrown
    // PythonError, so this never returns.
    PyErr_Format(PyExc_TypeError, "expected %s, got '%s'", expected, Py_TYPE(value)->tp_name);
    throw_pending();
}

}  // namespace

Bound bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // PyVectorcall_NARGS strips the offset flag bit that vectorcall may set in nargs.
    const std::size_t given = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));
    check_positional_count(sig, given);
    Bound bound(sig.names.size(), nullptr);
    for (std::size_t p = 0; p < given; ++p) bound[p] = args[p];
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k)
            bind_keyword(sig, bound, PyTuple_GET_ITEM(kwnames, k), args[given + static_cast<std::size_t>(k)]);
    }
    check_required(sig, bound);
    return bound;
}

Bound bind(const Signature& sig, PyObject* args, PyObject* kwargs) {
    const std::size_t given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    check_positional_count(sig, given);
    Bound bound(sig.names.size(), nullptr);
    // Tuple items are borrowed, which matches Bound holding borrowed references.
    for (std::size_t p = 0; p < given; ++p) bound[p] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(p));
    if (kwargs != nullptr) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) bind_keyword(sig, bound, key, value);
    }
    check_required(sig, bound);
    return bound;
}

std::uint64_t to_u64(PyObject* value, const char* name) {
    return with_note(name, [&] {
        // PyNumber_Index takes any object with __index__ but refuses floats with TypeError; a
        // negative int then makes the conversion below raise OverflowError.
        PyRef index = checked(PyNumber_Index(value));
        const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
        // All ones is also the valid result for 2**64 - 1, so only a pending error marks a
        // failure.
        if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_pending();
        return static_cast<std::uint64_t>(v);
    });
}

double to_f64(PyObject* value, const char* name) {
    return with_note(name, [&] {
        // NumPy's complex scalars convert to their real part with only a warning.
        if (is_complex(value)) wrong_type(value, "a real number");
        const double v = PyFloat_AsDouble(value);
        // -1.0 is an ordinary value; only a pending error makes it a failure.
        if (v == -1.0 && PyErr_Occurred()) throw_pending();
        return v;
    });
}

std::vector<double> to_f64_list(PyObject* value, const char* name) {
    return with_note(name, [&] {
        // The message is used when `value` cannot be iterated; strings pass here but then fail
        // item by item.
        PyRef sequence = checked(PySequence_Fast(value, "expected a sequence of numbers"));
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.get());
        std::vector<double> out;
        out.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
            if (is_complex(item)) wrong_type(item, "a real number");
            const double v = PyFloat_AsDouble(item);
            if (v == -1.0 && PyErr_Occurred()) throw_pending();
            out.push_back(v);
        }
        return out;
    });
}

std::string to_text(PyObject* value, const char* name) {
    return with_note(name, [&] {
        // Subclasses of str pass this check too.
        if (!PyUnicode_Check(value)) wrong_type(value, "'str'");
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
        if (utf8 == nullptr) throw_pending();
        // The length is passed explicitly, so a str holding NUL characters is kept whole.
        return std::string(utf8, static_cast<std::size_t>(size));
    });
}

bool to_encoding_flag(PyObject* value, const char* name) {
    return with_note(name, [&] {
        // The text of a str is never looked at; only its presence turns the flag on, and an absent
        // argument reads as off.
        if (value == nullptr || value == Py_None) return false;
        if (!PyUnicode_Check(value)) wrong_type(value, "'str' or None");
        return true;
    });
}

std::optional<std::uint64_t> to_optional_u64(PyObject* value, const char* name) {
    // None and an absent argument both give nullopt without reaching to_u64, so they get no note.
    if (value == nullptr || value == Py_None) return std::nullopt;
    return to_u64(value, name);
}

}  // namespace mervo::py

