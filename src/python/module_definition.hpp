// How a native module of this package is defined: multi-phase initialisation
// with one execution step, in the main interpreter only. The modules' classes
// are made once per process, so a second interpreter would get objects of the
// first.
#pragma once

#include "python/errors.hpp"

namespace mervo::py {

/// Raises ImportError naming `module` when called outside the main interpreter.
/// Isolated interpreters are refused earlier by the Py_mod_multiple_interpreters
/// slot below; legacy ones ignore that slot.
inline void require_main_interpreter(const char* module) {
    if (PyInterpreterState_Get() == PyInterpreterState_Main()) return;
    PyErr_Format(PyExc_ImportError, "%s does not support sub-interpreters", module);
    throw_pending();
}

/// The definition of a module whose one execution step is `Exec`; `init` is
/// what its PyInit_ function returns.
template <int (*Exec)(PyObject*)>
struct SingleStepModule {
    static inline PyModuleDef_Slot slots[] = {
        {Py_mod_exec, reinterpret_cast<void*>(Exec)},
        {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
        {0, nullptr},
    };

    static PyObject* init(const char* name, const char* doc) {
        static PyModuleDef definition = {PyModuleDef_HEAD_INIT, name, doc, 0, nullptr, slots, nullptr, nullptr, nullptr};
        return PyModuleDef_Init(&definition);
    }
};

}  // namespace mervo::py
