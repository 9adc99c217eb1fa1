// The Python class Mice.
#include "imputer/bindings.hpp"
#include "imputer/mice/model/mice.hpp"
#include "utils/python/imputer_class.hpp"

namespace mervo::py {

namespace {

using Record = Mice;

// construct reads the bound slots by position in this list, so bound[0] is max_iter and bound[4]
// is encoding; reordering the names would hand each value to the wrong parameter.
const Signature new_sig{"Mice.__new__()", {"max_iter", "backend", "alpha", "pmm_backend", "encoding"}, 0};
const Signature fit_sig{"Mice.fit()", {"data"}, 1};
const Signature transform_sig{"Mice.transform()", {"data"}, 1};

// Any argument left out takes the default written here: 10 passes, "linear", 1.0 and "linear".
// make_mice rejects an unknown backend or pmm_backend name by raising a fault, so no instance is
// made for a bad name.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        const Bound bound = bind(new_sig, args, kwargs);
        const std::uint64_t max_iter = bound[0] ? to_u64(bound[0], "max_iter") : 10;
        const std::string backend = bound[1] ? to_text(bound[1], "backend") : "linear";
        const double alpha = bound[2] ? to_f64(bound[2], "alpha") : 1.0;
        const std::string pmm_backend = bound[3] ? to_text(bound[3], "pmm_backend") : "linear";
        // Unlike the other parameters, encoding is passed on even when absent, so to_encoding_flag
        // decides its default.
        const bool encoding = to_encoding_flag(bound[4], "encoding");
        return make_instance(type, make_mice(max_iter, backend, alpha, pmm_backend, encoding)).release();
    });
}

PyObject* fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return fit_frame<Record>(self, fit_sig, args, nargs, kwnames, [](Record& record, PyObject* data) {
        // With encoding on, the conversion may label-encode text columns, and the categorical
        // columns it reports get the logistic classifier in fit_impl instead of the regression
        // backend.
        ConvertedView converted = pyany_to_view(data, record.encoding);
        std::optional<ColumnList> categorical;
        if (record.encoding) {
            // A float64 array is copied as it is and carries no encoding.
            if (!converted.info) absent_fault("the encoding of a table read with encoding on");
            categorical = converted.info->categorical_columns;
        }
        // fitted_columns and fitted are set only after fit_impl returns, so a fault while fitting
        // leaves both as they were.
        fit_impl(record, converted.matrix, std::move(categorical));
        record.fitted_columns = columns_seen(converted.out, converted.info);
        record.fitted = true;
    });
}

PyObject* transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return transform_view_frame<Record>(self, transform_sig, args, nargs, kwnames, not_fitted_short,
                                        [](const Record& record, MatrixView table) {
                                            // impute replays every stored pass on the new table's
                                            // gaps and reads the record as const, so transform
                                            // never changes the fitted model.
                                            return impute(record, table);
                                        });
}

PyMethodDef methods[] = {
    method("fit", fit, "fit($self, data)\n--\n\n"),
    method("transform", transform, "transform($self, data)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject* mice_class() {
    // The static cache is passed to class_object on every call.
    static ProcessRef cache;
    return class_object<Record>(cache, "mervo.Mice",
                                "Mice(max_iter=10, backend=\"linear\", alpha=1.0, pmm_backend=\"linear\", "
                                "encoding=None)\n--\n\n",
                                construct, methods);
}

}  // namespace mervo::py
