// Class objects are made once per process and shared by every module object.
#include "utils/python/imputer_class.hpp"

#include <cstring>

namespace mervo::py {

PyTypeObject* class_object(ProcessRef& cache, PyType_Spec& spec) {
    if (!cache) {
        // Made under the dotted name "mervo.<class>" so that the interpreter records
        // __module__ without a deprecation warning; the type's own name stays bare.
        PyRef made = checked(PyType_FromSpec(&spec));
        const char* dot = std::strrchr(spec.name, '.');
        reinterpret_cast<PyTypeObject*>(made.get())->tp_name = dot ? dot + 1 : spec.name;
        cache.keep(std::move(made));
    }
    return reinterpret_cast<PyTypeObject*>(cache.get());
}

}  // namespace mervo::py
