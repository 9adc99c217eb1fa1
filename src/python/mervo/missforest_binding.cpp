// The Python class MissForest.
#include "imputers/missforest/missforest.hpp"
#include "imputers/missforest/missforest_state.hpp"
#include "python/classes/imputer_class.hpp"
#include "python/classes/pickling.hpp"
#include "python/mervo/bindings.hpp"
#include "python/warn.hpp"

namespace mervo::py {

namespace {

using missforest::MissForest;
using missforest::Settings;

const ImputerClass<MissForest, Settings> description{
    Surface<Settings>("MissForest", {parameter<&Settings::n_trees>("n_trees"),
                                     parameter<&Settings::max_depth>("max_depth"),
                                     parameter<&Settings::min_samples_leaf>("min_samples_leaf"),
                                     parameter<&Settings::seed>("seed"), parameter<&Settings::encoding>("encoding")}),
    missforest::make,
    messages::not_fitted,
};

// A call with bad arguments is refused before anything happens; otherwise the
// experimental warning comes first, even before the use check, and the encoding
// warning follows once exclusive use is held.
PyObject* fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return fit_frame<description>(
        self, args, nargs, kwnames, [] { warn(messages::missforest_experimental); },
        [](MissForest& record, PyObject* data) {
            if (record.encoding) warn(messages::encoding_incomplete);
            fit_on_view<missforest::fit_impl>(record, data);
        });
}

}  // namespace

PyTypeObject* miss_forest_class() {
    return class_object<description, fit, transform_view<description, missforest::impute>>(
        {reduce_method<MissForest, state::save_state>(), setstate_method<MissForest, state::load_state>()});
}

}  // namespace mervo::py
