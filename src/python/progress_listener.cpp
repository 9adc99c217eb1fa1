#include "python/progress_listener.hpp"

#include "python/errors.hpp"

namespace mervo::py {

namespace {

// Private to the modules of this package; a string key, so the copies of this
// file in each module agree on it.
constexpr const char* listener_key = "mervo.progress-listener";

PyObject* thread_dict() {
    PyObject* dict = PyThreadState_GetDict();  // borrowed
    if (dict == nullptr) fault("no thread state dictionary for the progress listener");
    return dict;
}

}  // namespace

PyRef swap_progress_listener(PyObject* listener) {
    PyObject* dict = thread_dict();
    PyRef previous = PyRef::borrow(PyDict_GetItemString(dict, listener_key));
    if (listener == Py_None) {
        if (previous && PyDict_DelItemString(dict, listener_key) < 0) throw_pending();
    } else if (PyDict_SetItemString(dict, listener_key, listener) < 0) {
        throw_pending();
    }
    return previous ? std::move(previous) : PyRef::borrow(Py_None);
}

bool tell_progress_listener(const Progress::Snapshot& now) noexcept {
    PyObject* dict = PyThreadState_GetDict();
    if (dict == nullptr) return true;
    // Held for the call: the listener may replace itself.
    const PyRef listener = PyRef::borrow(PyDict_GetItemString(dict, listener_key));
    if (!listener) return true;
    const long long column = now.column == Progress::no_column ? -1 : static_cast<long long>(now.column);
    const PyRef result = PyRef::steal(PyObject_CallFunction(listener.get(), "KKKL", static_cast<unsigned long long>(now.done),
                                                      static_cast<unsigned long long>(now.total),
                                                      static_cast<unsigned long long>(now.per_pass), column));
    return static_cast<bool>(result);
}

}  // namespace mervo::py
