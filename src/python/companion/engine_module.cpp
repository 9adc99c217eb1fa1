// The entry point of mervo_sklearn._engine, the companion's private native
// module: the classes Chains, SingleChain and EstimatedForest, the functions
// listen and with_threads, and a function for benchmarks, registered by the
// one execution step.
#define MERVO_IMPORTS_NUMPY
#include "python/companion/chains_binding.hpp"
#include "python/companion/forest_binding.hpp"
#include "python/companion/listen_binding.hpp"
#include "python/companion/mice_comparison.hpp"
#include "python/companion/single_chain_binding.hpp"
#include "python/companion/thread_limit.hpp"
#include "python/errors.hpp"
#include "python/module_definition.hpp"
#include "python/numpy_api.hpp"

namespace mervo::py {

// This is the module's only execution step. guarded turns any throw into a pending Python error
// and returns -1, which makes the import fail.
static int exec_engine(PyObject* module) {
    return guarded([&]() -> int {
        // This check comes first, before NumPy's API is loaded or anything is added to the module.
        require_main_interpreter("mervo_sklearn._engine");
        // A failure here leaves NumPy's import error pending, and throw_pending carries it out as
        // this step's error.
        if (PyArray_ImportNumPyAPI() < 0) throw_pending();
        // PyModule_AddObjectRef does not steal a reference, so the module takes its own reference
        // to the type object.
        if (PyModule_AddObjectRef(module, "Chains", reinterpret_cast<PyObject*>(chains_class())) < 0)
            throw_pending();
        if (PyModule_AddObjectRef(module, "EstimatedForest", reinterpret_cast<PyObject*>(estimated_forest_class())) < 0)
            throw_pending();
        // The module adds its own reference to the function, and the temporary PyRef returned by
        // listen_function drops the other.
        if (PyModule_AddObjectRef(module, "listen", listen_function(module).get()) < 0) throw_pending();
        if (PyModule_AddFunctions(module, comparison_functions()) < 0) throw_pending();
        if (PyModule_AddObjectRef(module, "SingleChain", reinterpret_cast<PyObject*>(single_chain_class())) < 0)
            throw_pending();
        // The table is static because the method definitions are used for as long as the functions
        // they create live. The double cast turns the three-argument fastcall signature into a
        // PyCFunction.
        static PyMethodDef functions[] = {
            {"with_threads", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(with_threads)), METH_FASTCALL,
             "with_threads(n, function, /, *args)\n--\n\nfunction(*args), its native work on at most n threads."},
            {nullptr, nullptr, 0, nullptr}};
        if (PyModule_AddFunctions(module, functions) < 0) throw_pending();
        return 0;
    });
}

}  // namespace mervo::py

// The init function's name, PyInit__engine, must match the last part of the module name given
// here.
PyMODINIT_FUNC PyInit__engine() {
    return mervo::py::SingleStepModule<mervo::py::exec_engine>::init(
        "mervo_sklearn._engine",
        "The native work behind mervo_sklearn's Mice (its chains and options), MissForest's out-of-bag "
        "error, progress reports and thread limits; private.");
}
