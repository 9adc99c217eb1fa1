// What the five Python classes share: the instance layout (record plus use
// state), heap type creation, and the frames of `fit` and `transform`.
#pragma once

#include <memory>
#include <optional>

#include "utils/python/args.hpp"
#include "utils/python/convert.hpp"
#include "utils/python/errors.hpp"
#include "utils/python/use_state.hpp"

namespace mervo::py {

template <class Record>
struct Instance {
    PyObject_HEAD
    UseState use;
    std::optional<Record> record;  // engaged from creation to destruction
};

template <class Record>
Instance<Record>& instance_of(PyObject* self) noexcept {
    return *reinterpret_cast<Instance<Record>*>(self);
}

/// A new object of `type` holding `record`, in the free use state.
template <class Record>
PyRef make_instance(PyTypeObject* type, Record record) {
    PyRef object = checked(type->tp_alloc(type, 0));
    auto& inst = instance_of<Record>(object.get());
    std::construct_at(&inst.use);
    std::construct_at(&inst.record, std::move(record));
    return object;
}

template <class Record>
void dealloc_instance(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto& inst = instance_of<Record>(self);
    std::destroy_at(&inst.record);
    std::destroy_at(&inst.use);
    type->tp_free(self);
    Py_DECREF(type);
}

/// The class object described here, made the first time it is asked for and
/// then reused: `name` is "mervo.<class>", `doc` the constructor's signature.
PyTypeObject* class_object(ProcessRef& cache, const char* name, const char* doc, int basic_size, newfunc construct,
                           destructor dealloc, PyMethodDef* methods, PyGetSetDef* properties);

template <class Record>
PyTypeObject* class_object(ProcessRef& cache, const char* name, const char* doc, newfunc construct,
                           PyMethodDef* methods, PyGetSetDef* properties = nullptr) {
    return class_object(cache, name, doc, static_cast<int>(sizeof(Instance<Record>)), construct,
                        dealloc_instance<Record>, methods, properties);
}

using FastMethod = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

/// A method table entry for a fast-call method with keywords.
inline PyMethodDef method(const char* name, FastMethod f, const char* doc) {
    return PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)),
                       METH_FASTCALL | METH_KEYWORDS, doc};
}

/// `fit`: one `data` argument, exclusive use, `learn(record, data)`, returns self.
template <class Record, class Learn>
PyObject* fit_frame(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, Learn&& learn) {
    return guarded([&]() -> PyObject* {
        PyObject* data = bind(sig, args, nargs, kwnames)[0];
        auto& inst = instance_of<Record>(self);
        ExclusiveUse use(inst.use, OnConflict::Fault);
        learn(*inst.record, data);
        return Py_NewRef(self);
    });
}

/// What fit saw of its table, for the imputers that keep it (ConstantImputer's
/// fit never looks at its table).
template <class Record>
const FittedColumns* known_columns(const Record& record) {
    if constexpr (requires { record.fitted_columns; }) return &record.fitted_columns;
    else return nullptr;
}

/// `transform`: one `data` argument, shared use, the not-fitted check, the
/// conversion by `convert`, `fill(record, converted)` giving the result table,
/// the output.
template <class Record, class Convert, class Fill>
PyObject* transform_with(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, const char* not_fitted, Convert&& convert, Fill&& fill) {
    return guarded([&]() -> PyObject* {
        PyObject* data = bind(sig, args, nargs, kwnames)[0];
        auto& inst = instance_of<Record>(self);
        SharedUse use(inst.use);
        const Record& record = *inst.record;
        if (!record.fitted) throw UserError{PyExc_TypeError, not_fitted};
        auto converted = convert(data, record.encoding, known_columns(record));
        Matrix result = fill(record, converted);
        return arr_to_out(std::move(result), converted.out, converted.info).release();
    });
}

/// `transform` whose `fill(record, Converted&)` may take over the converted table.
template <class Record, class Fill>
PyObject* transform_frame(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames, const char* not_fitted, Fill&& fill) {
    return transform_with<Record>(self, sig, args, nargs, kwnames, not_fitted, pyany_to_vec, fill);
}

/// `transform` for imputers that only read their input: `fill(record, table)`
/// gets a read-only table (possibly a view of the caller's array) and returns
/// a new one.
template <class Record, class Fill>
PyObject* transform_view_frame(PyObject* self, const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames, const char* not_fitted, Fill&& fill) {
    return transform_with<Record>(self, sig, args, nargs, kwnames, not_fitted, pyany_to_view,
                                  [&](const Record& record, ConvertedView& converted) {
                                      return fill(record, converted.matrix);
                                  });
}

inline constexpr const char* not_fitted_text = "Imputer not fitted, please call fit first";
inline constexpr const char* not_fitted_short = "Imputer is not fitted";

}  // namespace mervo::py
