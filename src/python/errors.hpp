// The one boundary where C++ exceptions become Python exceptions, and the
// exception types that travel to it.
#pragma once

#include <concepts>
#include <type_traits>
#include <exception>
#include <new>
#include <string>

#include "core/fault.hpp"
#include "python/pyref.hpp"

namespace mervo::py {

/// A Python exception raised by a call into the interpreter, carried as an object.
class PythonError {
public:
    /// Takes the exception the interpreter has pending.
    static PythonError fetch() noexcept { return PythonError(PyRef::steal(PyErr_GetRaisedException())); }
    PyRef& exception() noexcept { return exc_; }
    /// Puts the exception back as the pending one.
    void restore() noexcept;

private:
    explicit PythonError(PyRef exc) noexcept : exc_(std::move(exc)) {}
    PyRef exc_;
};

/// A caller's mistake with a fixed Python type and message.
struct UserError {
    PyObject* type;  // one of the interpreter's built-in exception types
    std::string message;
};

[[noreturn]] inline void throw_pending() { throw PythonError::fetch(); }

/// Returns `p` as an owned reference, or throws the pending Python error.
inline PyRef checked(PyObject* p) {
    if (p == nullptr) throw_pending();
    return PyRef::steal(p);
}

/// An internal fault whose cause is the pending Python error: "<text>: <cause>".
/// A pending error that is not an `Exception` (KeyboardInterrupt, SystemExit)
/// is thrown on as itself.
[[noreturn]] void throw_fault_from_pending(const std::string& text);

/// Drops the pending error when it is an ordinary `Exception`; anything else
/// (KeyboardInterrupt, SystemExit) is thrown on as itself.
void clear_ordinary_error();

/// The internal-fault exception type, made once per process.
PyObject* fault_type();

/// Sets the Python exception that matches the C++ exception in flight.
void set_python_error_from_current() noexcept;

template <class R>
R error_result() {
    if constexpr (std::is_pointer_v<R>) return nullptr;
    else return R(-1);
}

/// Runs an entry point's body; any exception leaves as a Python exception.
template <class F>
auto guarded(F&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        set_python_error_from_current();
        return error_result<decltype(body())>();
    }
}

}  // namespace mervo::py
