// The module's entry point: multi-phase initialisation with one execution
// step that registers the five classes.
#define MERVO_IMPORTS_NUMPY
#include "python/classes/bindings.hpp"
#include "python/errors.hpp"
#include "python/numpy_api.hpp"

namespace mervo::py {

namespace {

/// Appends `name` to the module's __all__ (made when missing) and sets the class.
void register_class(PyObject* module, const char* name, PyTypeObject* (*class_of)()) {
    PyTypeObject* type = class_of();
    PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
        PyErr_Clear();
        all = checked(PyList_New(0));
        if (PyModule_AddObjectRef(module, "__all__", all.get()) < 0) throw_pending();
    }
    PyRef text = checked(PyUnicode_FromString(name));
    if (PyList_Append(all.get(), text.get()) < 0) throw_pending();
    if (PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type)) < 0) throw_pending();
}

int exec_module(PyObject* module) {
    return guarded([&]() -> int {
        // The classes are made once per process, so a second interpreter would
        // get objects of the first. Isolated interpreters are refused by the
        // slot below; legacy ones (which ignore that slot) are refused here.
        if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
            PyErr_SetString(PyExc_ImportError, "mervo does not support sub-interpreters");
            throw_pending();
        }
        if (PyArray_ImportNumPyAPI() < 0) throw_pending();
        register_class(module, "KnnImputer", knn_imputer_class);
        register_class(module, "Mice", mice_class);
        register_class(module, "SimpleImputer", simple_imputer_class);
        register_class(module, "ConstantImputer", constant_imputer_class);
        register_class(module, "MissForest", miss_forest_class);
        return 0;
    });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "mervo",
    "A natively implemented Python module that fills the missing cells of numeric tables.",
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace mervo::py

PyMODINIT_FUNC PyInit_mervo() { return PyModuleDef_Init(&mervo::py::definition); }
