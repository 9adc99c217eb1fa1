// The module's entry point: multi-phase initialisation with one execution
// step that registers the five classes.
#define MERVO_IMPORTS_NUMPY
#include "python/errors.hpp"
#include "python/mervo/bindings.hpp"
#include "python/module_definition.hpp"
#include "python/numpy_api.hpp"

namespace mervo::py {

namespace {

/// Appends `name` to the module's __all__ (made when missing) and sets the class.
void register_class(PyObject* module, const char* name, PyTypeObject* (*class_of)()) {
    // The class is made before __all__ is touched, so a failure to make it leaves __all__
    // unchanged.
    PyTypeObject* type = class_of();
    PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
    // A missing __all__ shows as AttributeError, which is cleared and replaced by a new empty
    // list. Any other lookup error propagates.
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
        PyErr_Clear();
        all = checked(PyList_New(0));
        // PyModule_AddObjectRef adds its own reference, so `all` still owns one and can be
        // appended to below.
        if (PyModule_AddObjectRef(module, "__all__", all.get()) < 0) throw_pending();
    }
    PyRef text = checked(PyUnicode_FromString(name));
    if (PyList_Append(all.get(), text.get()) < 0) throw_pending();
    if (PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type)) < 0) throw_pending();
}

// The main-interpreter check runs first, and the NumPy C API is imported before any class is made.
int exec_module(PyObject* module) {
    return guarded([&]() -> int {
        require_main_interpreter("mervo");
        if (PyArray_ImportNumPyAPI() < 0) throw_pending();
        register_class(module, "KnnImputer", knn_imputer_class);
        register_class(module, "Mice", mice_class);
        register_class(module, "SimpleImputer", simple_imputer_class);
        register_class(module, "ConstantImputer", constant_imputer_class);
        register_class(module, "MissForest", miss_forest_class);
        return 0;
    });
}

}  // namespace

}  // namespace mervo::py

// The module's only execution step is exec_module, through the definition SingleStepModule builds.
PyMODINIT_FUNC PyInit_mervo() {
    return mervo::py::SingleStepModule<mervo::py::exec_module>::init(
        "mervo", "A natively implemented Python module that fills the missing cells of numeric tables.");
}
