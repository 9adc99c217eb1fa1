// The Python class SimpleImputer.
#include "imputer/bindings.hpp"
#include "imputer/simple/simple.hpp"
#include "utils/python/imputer_class.hpp"

namespace mervo::py {

namespace {

using Record = SimpleImputer;

// encoding is the only constructor argument; a SimpleImputer has no other settings.
const Signature new_sig{"SimpleImputer.__new__()", {"encoding"}, 0};
const Signature fit_sig{"SimpleImputer.fit()", {"data"}, 1};
const Signature transform_sig{"SimpleImputer.transform()", {"data"}, 1};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        const Bound bound = bind(new_sig, args, kwargs);
        Record record;
        // This is the only field set from arguments; fill values stay empty until fit.
        record.encoding = to_encoding_flag(bound[0], "encoding");
        return make_instance(type, std::move(record)).release();
    });
}

PyObject* fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // fit_frame does the shared work, and this lambda fills in the record from the data.
    return fit_frame<Record>(self, fit_sig, args, nargs, kwnames, [](Record& record, PyObject* data) {
        // Only read here, so a float64 array is viewed rather than copied.
        ConvertedView converted = pyany_to_view(data, record.encoding);
        std::optional<ColumnList> categorical;
        // With no conversion info, categorical stays empty and every column gets its mean.
        if (converted.info) categorical = converted.info->categorical_columns;
        fit_impl(record, converted.matrix, std::move(categorical));
        record.fitted_columns = columns_seen(converted.out, converted.info);
        // fitted is set last, after the fill values and the columns are both in place.
        record.fitted = true;
    });
}

PyObject* transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // transform_view_frame checks fitting with not_fitted_text before this lambda runs impute.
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

PyTypeObject* simple_imputer_class() {
    // The cache is static, so the class object is built once and then reused.
    static ProcessRef cache;
    return class_object<Record>(cache, "mervo.SimpleImputer",
                                "SimpleImputer(encoding=None)\n--\n\n",
                                construct, methods);
}

}  // namespace mervo::py
