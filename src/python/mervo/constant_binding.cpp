// The Python class ConstantImputer.
#include "imputers/constant/constant.hpp"
#include "imputers/constant/constant_state.hpp"
#include "python/classes/imputer_class.hpp"
#include "python/classes/pickling.hpp"
#include "python/mervo/bindings.hpp"
#include "python/warn.hpp"

namespace mervo::py {

namespace {

using constant::ConstantImputer;
using constant::Settings;

// Binds the Python name ConstantImputer and its two keyword parameters, value and encoding, to
// fields of Settings. constant::make builds an instance's record from those settings.
// messages::not_fitted is the message text this class is given.
const ImputerClass<ConstantImputer, Settings> description{
    Surface<Settings>("ConstantImputer",
                      {parameter<&Settings::value>("value"), parameter<&Settings::encoding>("encoding")}, "_data"),
    constant::make,
    messages::not_fitted,
};

// Exposed below as the static method zero(), which takes no arguments. It returns a new
// ConstantImputer whose record constant::make builds from default-constructed Settings, with the
// body run under guarded.
PyObject* zero(PyObject*, PyObject*) {
    return guarded([&]() -> PyObject* {
        return make_instance(constant_imputer_class(), constant::make(Settings{})).release();
    });
}

PyObject* fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The argument is required but never looked at.
    return fit_frame<description>(self, args, nargs, kwnames, [](ConstantImputer& record, PyObject*) {
        // When encoding is on, the encoding_incomplete warning is issued before the record is
        // fitted.
        if (record.encoding) warn(messages::encoding_incomplete);
        constant::fit_impl(record);
    });
}

}  // namespace

// Gives the class the generic view-based transform over constant::impute, plus zero and the
// pickling pair that saves and loads state through state::save_state and state::load_state.
PyTypeObject* constant_imputer_class() {
    return class_object<description, fit, transform_view<description, constant::impute>>(
        {{"zero", zero, METH_NOARGS | METH_STATIC, "zero()\n--\n\n"},
         reduce_method<ConstantImputer, state::save_state>(),
         setstate_method<ConstantImputer, state::load_state>()});
}

}  // namespace mervo::py
