// The error boundary and the internal-fault exception type.
#include "python/errors.hpp"

namespace mervo::py {

// If the fetch found nothing, a NativeFault is set instead, so a caller returning an error result
// still leaves an exception pending.
void PythonError::restore() noexcept {
    if (exc_) PyErr_SetRaisedException(exc_.release());
    else if (PyObject* type = fault_type()) PyErr_SetString(type, "a Python call failed without an exception");
}

PyObject* fault_type() {
    // The static ProcessRef keeps the type for the life of the process, so every raise reuses one
    // class.
    static ProcessRef type;
    if (!type) {
        // Made on first use; a failure here leaves the interpreter's error pending.
        PyObject* made = PyErr_NewExceptionWithDoc("mervo.NativeFault",
                                                   "Raised when the native code of mervo fails.",
                                                   PyExc_BaseException, nullptr);
        // This returns null with the creation error left pending; the callers below then set
        // nothing further.
        if (made == nullptr) return nullptr;
        type.keep(PyRef::steal(made));
    }
    return type.get();
}

namespace {
// This holds for instances of Exception and its subclasses, and is false for BaseException-only
// types such as KeyboardInterrupt and SystemExit.
bool is_ordinary(PyObject* exc) noexcept {
    return PyObject_TypeCheck(exc, reinterpret_cast<PyTypeObject*>(PyExc_Exception));
}
}  // namespace

void clear_ordinary_error() {
    // A pending error that is not an Exception is carried out as itself instead of being cleared.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_pending();
    PyErr_Clear();
}

void throw_fault_from_pending(const std::string& text) {
    // fetch takes the pending error, so from here on the interpreter has no error pending unless a
    // later call sets one.
    PythonError cause = PythonError::fetch();
    PyObject* exc = cause.exception().get();
    // KeyboardInterrupt, SystemExit and the like are the caller's, not a fault of ours.
    if (exc != nullptr && !is_ordinary(exc)) throw cause;
    std::string message = text;
    if (exc != nullptr) {
        // If str() of the exception fails, the message keeps only the type name.
        PyRef description = PyRef::steal(PyObject_Str(exc));
        message += ": ";
        message += Py_TYPE(exc)->tp_name;
        Py_ssize_t size = 0;
        const char* utf8 = description ? PyUnicode_AsUTF8AndSize(description.get(), &size) : nullptr;
        if (utf8 != nullptr && size > 0) {
            message += ": ";
            message.append(utf8, static_cast<std::size_t>(size));
        }
        // This clears any error raised by PyObject_Str or PyUnicode_AsUTF8AndSize before the Fault
        // is thrown.
        PyErr_Clear();
    }
    throw Fault(message);
}

namespace {
/// Sets an exception whose message is the whole of `text`, NUL characters included.
void set_error(PyObject* type, std::string_view text) noexcept {
    // An explicit size keeps embedded NULs, and "replace" turns invalid UTF-8 into replacement
    // characters instead of failing.
    PyRef message = PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    if (message) PyErr_SetObject(type, message.get());
}
}  // namespace

void set_python_error_from_current() noexcept {
    try {
        // Rethrowing the exception in flight lets the catch clauses sort it by type, so this must
        // be called only from inside a catch handler.
        throw;
    } catch (PythonError& e) {
        e.restore();
    } catch (const UserError& e) {
        set_error(e.type, e.message);
    } catch (const Fault& e) {
        // If the fault type itself cannot be made, the error from that attempt is left pending
        // instead.
        if (PyObject* type = fault_type()) set_error(type, e.text());
    } catch (const std::bad_alloc&) {
        // bad_alloc is caught before std::exception so that it becomes MemoryError rather than a
        // NativeFault.
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        if (PyObject* type = fault_type()) PyErr_SetString(type, e.what());
    } catch (...) {
        if (PyObject* type = fault_type()) PyErr_SetString(type, "unknown native exception");
    }
}

}  // namespace mervo::py
