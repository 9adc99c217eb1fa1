// What the five Python classes share: the instance layout (record plus use
// state), heap type creation, and the frames of `fit` and `transform`.
#pragma once

#include <memory>
#include <optional>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "core/column_lists.hpp"
#include "core/messages.hpp"
#include "python/args.hpp"
#include "python/classes/surface.hpp"
#include "python/errors.hpp"
#include "python/interruptible.hpp"
#include "python/tables/convert.hpp"
#include "python/use_state.hpp"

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

/// What makes one imputer class: its Python surface, how a record is made
/// from its settings, and its not-fitted text.
template <class R, class S>
struct ImputerClass {
    using Record = R;
    using Settings = S;
    Surface<S> surface;
    R (*make)(const S&);
    const char* not_fitted;
};

template <const auto& C>
using RecordOf = typename std::remove_cvref_t<decltype(C)>::Record;

/// tp_new: the settings the arguments give, and the record made from them.
template <const auto& C>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        return make_instance(type, C.make(C.surface.settings(args, kwargs))).release();
    });
}

using FastMethod = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

/// A method table entry for a fast-call method with keywords.
inline PyMethodDef method(const char* name, FastMethod f, const char* doc) {
    return PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)),
                       METH_FASTCALL | METH_KEYWORDS, doc};
}

/// `fit`: one `data` argument; `before_use()` for what must come even before
/// the use check; exclusive use; `learn(record, data)`. The record is marked
/// fitted here, and only when all of that succeeded. Returns self. `learn`
/// runs its numeric part through `run_interruptible`.
template <const auto& C, class BeforeUse, class Learn>
PyObject* fit_frame(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    BeforeUse&& before_use, Learn&& learn) {
    return guarded([&]() -> PyObject* {
        PyObject* data = bind(C.surface.fit_signature(), args, nargs, kwnames)[0];
        before_use();
        auto& inst = instance_of<RecordOf<C>>(self);
        ExclusiveUse use(inst.use, OnConflict::Fault);
        learn(*inst.record, data);
        inst.record->fitted = true;
        return Py_NewRef(self);
    });
}

template <const auto& C, class Learn>
PyObject* fit_frame(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Learn&& learn) {
    return fit_frame<C>(self, args, nargs, kwnames, [] {}, learn);
}

/// The label-encoded columns of a converted table; none for a float64 array.
inline std::optional<ColumnList> categorical_columns(const std::optional<EncodingInfo>& info) {
    if (!info) return std::nullopt;
    return ColumnList(info->categorical_columns.begin(), info->categorical_columns.end());
}

/// What fit saw of its table, for the imputers that keep it (ConstantImputer's
/// fit never looks at its table).
template <class Record>
const FittedColumns* known_columns(const Record& record) {
    if constexpr (requires { record.fitted_columns; }) return &record.fitted_columns;
    else return nullptr;
}

/// `transform`: one `data` argument, shared use, the not-fitted check, the
/// conversion by `convert`, `fill(record, converted)` giving the result table
/// (interruptible, without the interpreter lock: it must not touch Python
/// objects), the output.
template <const auto& C, class Convert, class Fill>
PyObject* transform_with(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         Convert&& convert, Fill&& fill) {
    return guarded([&]() -> PyObject* {
        PyObject* data = bind(C.surface.transform_signature(), args, nargs, kwnames)[0];
        auto& inst = instance_of<RecordOf<C>>(self);
        SharedUse use(inst.use);
        const RecordOf<C>& record = *inst.record;
        if (!record.fitted) throw UserError{PyExc_TypeError, C.not_fitted};
        auto converted = convert(data, record.encoding, known_columns(record));
        Matrix result = run_interruptible([&] { return fill(record, converted); });
        return arr_to_out(std::move(result), converted.out, converted.info).release();
    });
}

/// Runs `FitImpl(record, table, categorical)` on `data` converted with the
/// record's encoding flag, then keeps what it saw of the table's columns; the
/// table is only read, so a float64 array is viewed.
template <auto FitImpl, class Record>
void fit_on_view(Record& record, PyObject* data) {
    const ConvertedView converted = pyany_to_view(data, record.encoding);
    run_interruptible([&] { FitImpl(record, converted.matrix, categorical_columns(converted.info)); });
    record.fitted_columns = columns_seen(converted.out, converted.info);
}

/// `fit` of an imputer that learns from a read-only table with `FitImpl`.
template <const auto& C, auto FitImpl>
PyObject* fit_view(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return fit_frame<C>(self, args, nargs, kwnames, fit_on_view<FitImpl, RecordOf<C>>);
}

/// `transform` for imputers that only read their input: `impute(record, table)`
/// gets a read-only table (possibly a view of the caller's array) and returns
/// a new one.
template <const auto& C, auto Impute>
PyObject* transform_view(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return transform_with<C>(self, args, nargs, kwnames, pyany_to_view,
                             [](const RecordOf<C>& record, ConvertedView& converted) {
                                 return Impute(record, converted.matrix);
                             });
}

/// The class object of C, made once per process: its methods are `fit` and
/// `transform`, then `extra`; its properties `properties`.
template <const auto& C, FastMethod Fit, FastMethod Transform>
PyTypeObject* class_object(std::initializer_list<PyMethodDef> extra = {}, PyGetSetDef* properties = nullptr) {
    using Record = RecordOf<C>;
    static ProcessRef cache;
    static std::vector<PyMethodDef> methods = [&] {
        std::vector<PyMethodDef> out{method("fit", Fit, C.surface.fit_doc()),
                                     method("transform", Transform, C.surface.transform_doc)};
        out.insert(out.end(), extra);
        out.push_back({nullptr, nullptr, 0, nullptr});
        return out;
    }();
    return class_object(cache, C.surface.qualified_name(), C.surface.class_doc(),
                        static_cast<int>(sizeof(Instance<Record>)), construct<C>, dealloc_instance<Record>,
                        methods.data(), properties);
}

}  // namespace mervo::py
