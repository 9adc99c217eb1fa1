// Class objects are made once per process and shared by every module object.
#include "python/classes/imputer_class.hpp"

#include <cstring>

namespace mervo::py {

PyTypeObject* class_object(ProcessRef& cache, const char* name, const char* doc, int basic_size, newfunc construct,
                           destructor dealloc, PyMethodDef* methods, PyGetSetDef* properties) {
    if (cache) return reinterpret_cast<PyTypeObject*>(cache.get());
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(construct)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_methods, methods},
        {properties ? Py_tp_getset : 0, properties},  // without properties: the end
        {0, nullptr},
    };
    PyType_Spec spec{name, basic_size, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
    // Made under the dotted name "mervo.<class>" so that the interpreter records
    // __module__ without a deprecation warning; the type's own name stays bare.
    PyRef made = checked(PyType_FromSpec(&spec));
    const char* dot = std::strrchr(name, '.');
    reinterpret_cast<PyTypeObject*>(made.get())->tp_name = dot ? dot + 1 : name;
    cache.keep(std::move(made));
    return reinterpret_cast<PyTypeObject*>(cache.get());
}

}  // namespace mervo::py
