// The Python class KnnImputer, with its property k.
#include "imputer/bindings.hpp"
#include "imputer/knn/knn.hpp"
#include "imputer/knn/search.hpp"
#include "utils/python/imputer_class.hpp"
#include "utils/python/warn.hpp"

namespace mervo::py {

namespace {

using Record = KnnImputer;

// The keyword names here decide which slot of bound each argument lands in.
const Signature new_sig{"KnnImputer.__new__()", {"k", "metric", "weights", "encoding"}, 0};
const Signature fit_sig{"KnnImputer.fit()", {"data"}, 1};
const Signature transform_sig{"KnnImputer.transform()", {"data"}, 1};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        const Bound bound = bind(new_sig, args, kwargs);
        // The defaults repeat those in the class text signature. metric and weights names are
        // validated only by make_knn_imputer, which faults on unknown ones.
        const std::uint64_t k = bound[0] ? to_u64(bound[0], "k") : 5;
        const std::string metric = bound[1] ? to_text(bound[1], "metric") : "nan_euclid";
        const std::string weights = bound[2] ? to_text(bound[2], "weights") : "uniform";
        const bool encoding = to_encoding_flag(bound[3], "encoding");
        return make_instance(type, make_knn_imputer(k, metric, weights, encoding)).release();
    });
}

PyObject* fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return fit_frame<Record>(self, fit_sig, args, nargs, kwnames, [](Record& record, PyObject* data) {
        // Only a warning: fit continues and still hands the categorical list to learn.
        if (record.encoding && record.metric.kind != MetricKind::Gower)
            warn("Passed Label encoding but didn't select a metric that supports categoricals! "
                 "Please pass one of the metrics that support categoricals [gower]");
        // The categorical list exists only when the conversion produced info. Without it, learn
        // receives nullopt, which a gower record cannot work with.
        Converted converted = pyany_to_vec(data, record.encoding);
        std::optional<ColumnList> categorical;
        if (converted.info) categorical = converted.info->categorical_columns;
        // The columns are read before learn takes the matrix by move. fitted_columns is assigned
        // only after learn returns, so a fault in learn leaves the whole record unchanged.
        FittedColumns seen = columns_seen(converted.out, converted.info);
        learn(record, std::move(converted.matrix), categorical);
        record.fitted_columns = std::move(seen);
    });
}

PyObject* transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Transforming an unfitted record ends with not_fitted_short. brute_force writes the filled
    // gaps straight into the converted matrix, which is then returned by move without a further
    // copy.
    return transform_frame<Record>(self, transform_sig, args, nargs, kwnames, not_fitted_short,
                                   [](const Record& record, Converted& converted) {
                                       // The converted table belongs to this call: it is the copy
                                       // that gets filled.
                                       brute_force(record, converted.matrix);
                                       return std::move(converted.matrix);
                                   });
}

PyObject* get_k(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        auto& inst = instance_of<Record>(self);
        // A shared use lets reads of k run alongside each other but not alongside an exclusive
        // holder such as set_k.
        SharedUse use(inst.use);
        return checked(PyLong_FromUnsignedLongLong(inst.record->k)).release();
    });
}

int set_k(PyObject* self, PyObject* value, void*) {
    return guarded([&]() -> int {
        // CPython signals a delete with a null value; deleting k is refused with AttributeError.
        if (value == nullptr) throw UserError{PyExc_AttributeError, "property has no deleter"};
        // Conversion happens before the exclusive use is taken, so a bad value faults without
        // contending for the instance. A concurrent use surfaces as RuntimeError.
        const std::uint64_t k = to_u64(value, "k");
        auto& inst = instance_of<Record>(self);
        ExclusiveUse use(inst.use, OnConflict::RuntimeError);
        inst.record->k = k;
        return 0;
    });
}

PyMethodDef methods[] = {
    method("fit", fit, "fit($self, data)\n--\n\n"),
    method("transform", transform, "transform($self, data)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// k is the only property, and the all-null entry ends the table.
PyGetSetDef properties[] = {
    {"k", get_k, set_k, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject* knn_imputer_class() {
    // The class object is built once and cached for the rest of the process.
    static ProcessRef cache;
    return class_object<Record>(cache, "mervo.KnnImputer",
                                "KnnImputer(k=5, metric=\"nan_euclid\", weights=\"uniform\", encoding=None)\n--\n\n",
                                construct, methods, properties);
}

}  // namespace mervo::py
