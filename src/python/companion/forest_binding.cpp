// The Python class EstimatedForest of mervo_sklearn._engine: MissForest, with
// the out-of-bag estimate of its error taken during the fit. Private to the
// companion, it leaves out the native class's warnings, which the companion
// would only silence.
#include "python/companion/forest_binding.hpp"

#include "imputers/missforest/estimated.hpp"
#include "imputers/missforest/estimated_state.hpp"
#include "python/classes/imputer_class.hpp"
#include "python/companion/float_list.hpp"
#include "python/classes/pickling.hpp"

namespace mervo::py {

namespace {

using missforest::EstimatedForest;
using missforest::Settings;

const ImputerClass<EstimatedForest, Settings> description{
    Surface<Settings>("EstimatedForest",
                      {parameter<&Settings::n_trees>("n_trees"), parameter<&Settings::max_depth>("max_depth"),
                       parameter<&Settings::min_samples_leaf>("min_samples_leaf"),
                       parameter<&Settings::seed>("seed"), parameter<&Settings::encoding>("encoding")},
                      "data", "mervo_sklearn._engine"),
    missforest::make_estimated,
    messages::not_fitted_short,
};

Matrix impute(const EstimatedForest& self, MatrixView data) { return missforest::impute(self, data); }

// (per-column errors, per-column mean squared errors, NRMSE, PFC).
PyObject* oob_error(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        auto& inst = instance_of<EstimatedForest>(self);
        SharedUse use(inst.use);
        const EstimatedForest& record = *inst.record;
        if (!record.fitted || !record.oob) throw UserError{PyExc_TypeError, description.not_fitted};
        const missforest::OutOfBag& oob = *record.oob;
        PyRef error = float_list(oob.error), mse = float_list(oob.mse);
        PyRef nrmse = checked(PyFloat_FromDouble(oob.nrmse)), pfc = checked(PyFloat_FromDouble(oob.pfc));
        return checked(PyTuple_Pack(4, error.get(), mse.get(), nrmse.get(), pfc.get())).release();
    });
}

}  // namespace

PyTypeObject* estimated_forest_class() {
    return class_object<description, fit_view<description, missforest::fit_estimated>,
                        transform_view<description, impute>>(
        {{"oob_error", oob_error, METH_NOARGS,
          "oob_error($self, /)\n--\n\n(per-column errors, per-column mean squared errors, NRMSE, PFC) of the "
          "out-of-bag predictions of the last fit's kept forests."},
         reduce_method<EstimatedForest, state::save_state>(),
         setstate_method<EstimatedForest, state::load_state>()});
}

}  // namespace mervo::py
