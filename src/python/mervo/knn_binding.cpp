// The Python class KnnImputer, with its property k.
#include "imputers/knn/knn.hpp"
#include "imputers/knn/knn_state.hpp"
#include "python/classes/imputer_class.hpp"
#include "python/classes/pickling.hpp"
#include "python/mervo/bindings.hpp"
#include "python/warn.hpp"

namespace mervo::py {

namespace {

using knn::KnnImputer;
using knn::Settings;

// Binds the Python name KnnImputer and its four keyword parameters to fields of Settings.
// knn::make builds each record, and this class uses the shorter not_fitted_short message.
const ImputerClass<KnnImputer, Settings> description{
    Surface<Settings>("KnnImputer", {parameter<&Settings::k>("k"), parameter<&Settings::metric>("metric"),
                                     parameter<&Settings::weights>("weights"),
                                     parameter<&Settings::encoding>("encoding")}),
    knn::make,
    messages::not_fitted_short,
};

// The fit sequence is: warn when encoding is on but the metric is not Gower, read the table, fit,
// then remember the columns seen. The remembered columns are read back when later tables are
// converted.
PyObject* fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return fit_frame<description>(self, args, nargs, kwnames, [](KnnImputer& record, PyObject* data) {
        if (record.encoding && record.metric.kind != knn::MetricKind::Gower) warn(messages::knn_encoding_without_gower);
        // Read in place: fit keeps its own column-major copy.
        const ConvertedView converted = pyany_to_view(data, record.encoding);
        // categorical_columns hands the fit the encoded columns listed in converted.info. The fit
        // itself runs inside run_interruptible.
        run_interruptible([&] { knn::fit_impl(record, converted.matrix, categorical_columns(converted.info)); });
        // columns_seen keeps a DataFrame's column names and each text column's index with its
        // decoder. When a table is converted against them, source_of checks the names and routes
        // tables with text columns to cell reading.
        record.fitted_columns = columns_seen(converted.out, converted.info);
    });
}

// pyany_to_vec always yields an owned Matrix, never a view of the caller's array. That is why the
// cells can be filled in place and then moved out as the result.
PyObject* transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return transform_with<description>(self, args, nargs, kwnames, pyany_to_vec,
                                     [](const KnnImputer& record, Converted& converted) {
                                         // The converted table belongs to this call: it is the copy
                                         // that gets filled.
                                         knn::impute_in_place(record, converted.matrix);
                                         return std::move(converted.matrix);
                                     });
}

// Reads k while holding a shared use of the instance and returns it as a Python int built from an
// unsigned 64-bit value.
PyObject* get_k(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        auto& inst = instance_of<KnnImputer>(self);
        SharedUse use(inst.use);
        return checked(PyLong_FromUnsignedLongLong(inst.record->k)).release();
    });
}

// Deleting k raises AttributeError. The new value is converted by to_u64 before exclusive use is
// taken, so a bad value fails without touching the lock; the value is stored only while exclusive
// use is held.
int set_k(PyObject* self, PyObject* value, void*) {
    return guarded([&]() -> int {
        if (value == nullptr) throw UserError{PyExc_AttributeError, messages::no_deleter};
        const std::uint64_t k = to_u64(value, "k");
        auto& inst = instance_of<KnnImputer>(self);
        ExclusiveUse use(inst.use, OnConflict::RuntimeError);
        inst.record->k = k;
        return 0;
    });
}

// The table ends with an all-null entry, as CPython requires of a getset table.
PyGetSetDef properties[] = {
    {"k", get_k, set_k, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// KnnImputer uses its own fit and transform rather than the generic view-based ones, and adds the
// k property and the pickling pair.
PyTypeObject* knn_imputer_class() {
    return class_object<description, fit, transform>(
        {reduce_method<KnnImputer, state::save_state>(), setstate_method<KnnImputer, state::load_state>()},
        properties);
}

}  // namespace mervo::py
