// The Python class ConstantImputer.
#include "imputer/bindings.hpp"
#include "imputer/constant/constant.hpp"
#include "utils/python/imputer_class.hpp"
#include "utils/python/warn.hpp"

namespace mervo::py {

namespace {

using Record = ConstantImputer;

// The three signatures hold the keyword names in order, so bound[0] and bound[1] in construct
// refer to value and encoding.
const Signature new_sig{"ConstantImputer.__new__()", {"value", "encoding"}, 0};
const Signature fit_sig{"ConstantImputer.fit()", {"_data"}, 1};
const Signature transform_sig{"ConstantImputer.transform()", {"data"}, 1};

// An absent value falls back to 0.0, the record's own default. encoding is always passed through
// to_encoding_flag, even when absent, so that helper decides what a missing argument means.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        const Bound bound = bind(new_sig, args, kwargs);
        Record record;
        record.value = bound[0] ? to_f64(bound[0], "value") : 0.0;
        record.encoding = to_encoding_flag(bound[1], "encoding");
        return make_instance(type, record).release();
    });
}

// Static factory that builds an instance with every field at its default: value 0.0, encoding off
// and not fitted. It uses the cached class object instead of a caller-given type.
PyObject* zero(PyObject*, PyObject*) {
    return guarded([&]() -> PyObject* { return make_instance(constant_imputer_class(), Record{}).release(); });
}

PyObject* fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The argument is required but never looked at.
    return fit_frame<Record>(self, fit_sig, args, nargs, kwnames, [](Record& record, PyObject*) {
        // The warning is raised on every fit with encoding set, but the fit still completes and
        // marks the record fitted.
        if (record.encoding) warn("Encoding Parameter is passed, but categorical handling is incomplete");
        record.fitted = true;
    });
}

// The table arrives as a read-only view, so the result is a fresh copy from filled_copy and the
// caller's data stays untouched. Calling this on an unfitted record ends with not_fitted_text.
PyObject* transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return transform_view_frame<Record>(self, transform_sig, args, nargs, kwnames, not_fitted_text,
                                        [](const Record& record, MatrixView table) {
                                            return filled_copy(table, record.value);
                                        });
}

// CPython requires the all-null entry to end the table. zero is registered static with no
// arguments, so it is called on the class itself.
PyMethodDef methods[] = {
    method("fit", fit, "fit($self, _data)\n--\n\n"),
    method("transform", transform, "transform($self, data)\n--\n\n"),
    {"zero", zero, METH_NOARGS | METH_STATIC, "zero()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject* constant_imputer_class() {
    // The class object is built on the first call and then reused from this cache. zero
    // instantiates the same object.
    static ProcessRef cache;
    return class_object<Record>(cache, "mervo.ConstantImputer",
                                "ConstantImputer(value=0.0, encoding=None)\n--\n\n",
                                construct, methods);
}

}  // namespace mervo::py
