// The entry point of mervo_sklearn._engine, the companion's private native
// module: the classes Chains and EstimatedForest, the function listen, and a
// function for benchmarks, registered by the one execution step.
#define MERVO_IMPORTS_NUMPY
#include "python/companion/chains_binding.hpp"
#include "python/companion/forest_binding.hpp"
#include "python/companion/listen_binding.hpp"
#include "python/companion/mice_comparison.hpp"
#include "python/errors.hpp"
#include "python/module_definition.hpp"
#include "python/numpy_api.hpp"

namespace mervo::py {

static int exec_engine(PyObject* module) {
    return guarded([&]() -> int {
        require_main_interpreter("mervo_sklearn._engine");
        if (PyArray_ImportNumPyAPI() < 0) throw_pending();
        if (PyModule_AddObjectRef(module, "Chains", reinterpret_cast<PyObject*>(chains_class())) < 0)
            throw_pending();
        if (PyModule_AddObjectRef(module, "EstimatedForest", reinterpret_cast<PyObject*>(estimated_forest_class())) < 0)
            throw_pending();
        if (PyModule_AddObjectRef(module, "listen", listen_function(module).get()) < 0) throw_pending();
        if (PyModule_AddFunctions(module, comparison_functions()) < 0) throw_pending();
        return 0;
    });
}

}  // namespace mervo::py

PyMODINIT_FUNC PyInit__engine() {
    return mervo::py::SingleStepModule<mervo::py::exec_engine>::init(
        "mervo_sklearn._engine",
        "The native work behind mervo_sklearn's multiple imputation, MissForest's out-of-bag error and "
        "progress reports; private.");
}
