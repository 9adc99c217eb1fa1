// The Python class MissForest.
#include "imputer/bindings.hpp"
#include "imputer/missforest/model/missforest.hpp"
#include "utils/python/imputer_class.hpp"
#include "utils/python/warn.hpp"

namespace mervo::py {

namespace {

using Record = MissForest;

// Each name's position in this list is its index in the bound result, so the order here must match
// bound[0] to bound[4] in construct.
const Signature new_sig{"MissForest.__new__()", {"n_trees", "max_depth", "min_samples_leaf", "seed", "encoding"}, 0};
const Signature fit_sig{"MissForest.fit()", {"data"}, 1};
const Signature transform_sig{"MissForest.transform()", {"data"}, 1};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        const Bound bound = bind(new_sig, args, kwargs);
        // An omitted argument falls back to the same defaults the struct and the docstring give:
        // 15 trees, depth 15, at least 5 samples per leaf.
        const std::uint64_t n_trees = bound[0] ? to_u64(bound[0], "n_trees") : 15;
        const std::uint64_t max_depth = bound[1] ? to_u64(bound[1], "max_depth") : 15;
        const std::uint64_t min_samples_leaf = bound[2] ? to_u64(bound[2], "min_samples_leaf") : 5;
        // An omitted or None seed stays an empty optional rather than taking a default number.
        const std::optional<std::uint64_t> seed = to_optional_u64(bound[3], "seed");
        const bool encoding = to_encoding_flag(bound[4], "encoding");
        // release hands the new instance's reference to Python as the return value.
        return make_instance(type, Record::make(n_trees, max_depth, min_samples_leaf, seed, encoding)).release();
    });
}

// A call with bad arguments is refused before anything happens; otherwise the
// experimental warning comes first, even before the use check, and the encoding
// warning follows once exclusive use is held.
PyObject* fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* data = bind(fit_sig, args, nargs, kwnames)[0];
        warn("MissForest is currently experimental and may produce unexpected results.");
        auto& inst = instance_of<Record>(self);
        // The guard is held until fit returns, so the record below is read and written under it.
        ExclusiveUse use(inst.use, OnConflict::Fault);
        Record& record = *inst.record;
        if (record.encoding) warn("Encoding Parameter is passed, but categorical handling is incomplete");
        const ConvertedView converted = pyany_to_view(data, record.encoding);
        // With no conversion info, fit_impl gets an empty list and treats no column as
        // categorical.
        const ColumnList categorical = converted.info ? converted.info->categorical_columns : ColumnList{};
        fit_impl(record, converted.matrix, categorical);
        // The columns are recorded only after fit_impl returns, so a fit that faults leaves the
        // previous record of columns in place.
        record.fitted_columns = columns_seen(converted.out, converted.info);
        // fit returns self with a fresh reference, so calls such as model.fit(x).transform(x)
        // chain.
        return Py_NewRef(self);
    });
}

PyObject* transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // transform shares the frame that checks arguments and fitting and converts the table, so only
    // the imputing step is given here.
    return transform_view_frame<Record>(self, transform_sig, args, nargs, kwnames, not_fitted_text,
                                        [](const Record& record, MatrixView table) {
                                            return impute(record, table);
                                        });
}

PyMethodDef methods[] = {
    method("fit", fit, "fit($self, data)\n--\n\n"),
    method("transform", transform, "transform($self, data)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject* miss_forest_class() {
    static ProcessRef cache;
    // The cache is static, so the class object is built on the first call and reused after that.
    return class_object<Record>(cache, "mervo.MissForest",
                                "MissForest(n_trees=15, max_depth=15, min_samples_leaf=5, seed=None, "
                                "encoding=None)\n--\n\n",
                                construct, methods);
}

}  // namespace mervo::py
