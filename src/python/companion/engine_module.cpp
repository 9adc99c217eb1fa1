// The entry point of mervo_sklearn._engine, the companion's private native
// module: one class, Chains, registered by the one execution step.
#define MERVO_IMPORTS_NUMPY
#include "python/companion/chains_binding.hpp"
#include "python/errors.hpp"
#include "python/numpy_api.hpp"

namespace mervo::py {

namespace {

int exec_engine(PyObject* module) {
    return guarded([&]() -> int {
        if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
            PyErr_SetString(PyExc_ImportError, "mervo_sklearn._engine does not support sub-interpreters");
            throw_pending();
        }
        if (PyArray_ImportNumPyAPI() < 0) throw_pending();
        if (PyModule_AddObjectRef(module, "Chains", reinterpret_cast<PyObject*>(chains_class())) < 0)
            throw_pending();
        return 0;
    });
}

PyModuleDef_Slot engine_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_engine)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef engine_definition = {
    PyModuleDef_HEAD_INIT, "mervo_sklearn._engine",
    "The native chains behind mervo_sklearn's multiple imputation; private.", 0, nullptr, engine_slots, nullptr,
    nullptr, nullptr,
};

}  // namespace

}  // namespace mervo::py

PyMODINIT_FUNC PyInit__engine() { return PyModuleDef_Init(&mervo::py::engine_definition); }
