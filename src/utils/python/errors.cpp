// The error boundary and the internal-fault exception type.
#include "utils/python/errors.hpp"

namespace mervo::py {

// The fetched exception becomes the pending one and hands over its reference. With none fetched, a
// NativeFault is set, unless that type cannot be made.
void PythonError::restore() noexcept {
    if (exc_) PyErr_SetRaisedException(exc_.release());
    else if (PyObject* type = fault_type()) PyErr_SetString(type, "a Python call failed without an exception");
}

PyObject* fault_type() {
    // A failed creation caches nothing, so the next call tries again.
    static ProcessRef type;
    if (!type) {
        // Made on first use; a failure here leaves the interpreter's error pending.
        PyObject* made = PyErr_NewExceptionWithDoc("mervo.NativeFault",
                                                   "Raised when the native code of mervo fails.",
                                                   PyExc_BaseException, nullptr);
        if (made == nullptr) return nullptr;
        type.keep(PyRef::steal(made));
    }
    return type.get();
}

// The message gains the pending exception's type name and, when str() gives non-empty text, that
// text: "failed to read x: ValueError: bad".
void throw_fault_from_pending(const std::string& text) {
    PythonError cause = PythonError::fetch();
    std::string message = text;
    if (cause.exception()) {
        PyObject* exc = cause.exception().get();
        PyRef description = PyRef::steal(PyObject_Str(exc));
        const char* type_name = Py_TYPE(exc)->tp_name;
        message += ": ";
        message += type_name;
        if (description) {
            const char* utf8 = PyUnicode_AsUTF8(description.get());
            if (utf8 != nullptr && *utf8 != '\0') {
                message += ": ";
                message += utf8;
            }
        }
        // Clears any error that PyObject_Str or PyUnicode_AsUTF8 left pending. The cause travels
        // in the Fault text instead.
        PyErr_Clear();
    }
    throw Fault(message);
}

// Must run inside a catch block, since the bare throw rethrows the exception being handled. Fault
// and bad_alloc come before std::exception because both derive from it.
void set_python_error_from_current() noexcept {
    try {
        throw;
    } catch (PythonError& e) {
        e.restore();
    } catch (const UserError& e) {
        PyErr_SetString(e.type, e.message.c_str());
    } catch (const Fault& e) {
        if (PyObject* type = fault_type()) PyErr_SetString(type, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        if (PyObject* type = fault_type()) PyErr_SetString(type, e.what());
    } catch (...) {
        if (PyObject* type = fault_type()) PyErr_SetString(type, "unknown native exception");
    }
}

}  // namespace mervo::py
