/*
 * Provides listen, which takes one argument, rejects anything that is neither callable nor None
 * with a TypeError, and otherwise installs it as the calling thread's progress listener through
 * swap_progress_listener, returning the listener it replaced. listen_function wraps the static
 * method definition in a function object whose module name is taken from the module it is given.
 */
#include "python/companion/listen_binding.hpp"

#include "python/errors.hpp"
#include "python/progress_listener.hpp"

namespace mervo::py {

namespace {

PyObject* listen(PyObject*, PyObject* listener) {
    return guarded([&]() -> PyObject* {
        if (listener != Py_None && !PyCallable_Check(listener))
            throw UserError{PyExc_TypeError, "listen() takes a callable or None"};
        return swap_progress_listener(listener).release();
    });
}

PyMethodDef listen_definition = {
    "listen", listen, METH_O,
    "listen(listener, /)\n--\n\nMakes `listener` (called as listener(done, total, per_pass, column) while "
    "native work on this thread runs; None for none) this thread's progress listener; returns the one "
    "it replaces."};

}  // namespace

PyRef listen_function(PyObject* module) {
    const PyRef name = checked(PyModule_GetNameObject(module));
    return checked(PyCFunction_NewEx(&listen_definition, nullptr, name.get()));
}

}  // namespace mervo::py
