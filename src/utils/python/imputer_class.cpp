// Class objects are made once per process and shared by every module object.
#include "utils/python/imputer_class.hpp"

namespace mervo::py {

PyTypeObject* class_object(ProcessRef& cache, PyType_Spec& spec) {
    if (!cache) cache.keep(checked(PyType_FromSpec(&spec)));
    return reinterpret_cast<PyTypeObject*>(cache.get());
}

}  // namespace mervo::py
