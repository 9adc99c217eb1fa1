// The Python class SingleChain of mervo_sklearn._engine: Mice's chained
// equations with the options mervo.Mice keeps fixed (bounds, initial fill,
// visiting order, skipped complete columns, early stop, seeded draws).
#include "python/companion/single_chain_binding.hpp"

#include "imputers/mice/mice.hpp"
#include "imputers/mice/mice_state.hpp"
#include "python/classes/imputer_class.hpp"
#include "python/classes/pickling.hpp"

namespace mervo::py {

namespace {

using mice::Settings;

// Thirteen constructor keywords map onto mice::Settings, more than Chains exposes: bounds, initial
// fill, visiting order, skip_complete and tol. mice::make builds the model from them.
const ImputerClass<mice::Mice, Settings> description{
    Surface<Settings>(
        "SingleChain",
        {parameter<&Settings::max_iter>("max_iter"), parameter<&Settings::backend>("backend"),
         parameter<&Settings::alpha>("alpha"), parameter<&Settings::pmm_backend>("pmm_backend"),
         parameter<&Settings::min_value>("min_value"), parameter<&Settings::max_value>("max_value"),
         parameter<&Settings::initial_strategy>("initial_strategy"), parameter<&Settings::fill_value>("fill_value"),
         parameter<&Settings::imputation_order>("imputation_order"),
         parameter<&Settings::skip_complete>("skip_complete"), parameter<&Settings::tol>("tol"),
         parameter<&Settings::seed>("seed"), parameter<&Settings::encoding>("encoding")},
        "data", "mervo_sklearn._engine"),
    mice::make,
    messages::not_fitted_short,
};

// (passes run, whether the fit stopped early).
PyObject* passes_run(PyObject* self, PyObject*) {
    // The method reads only the last fit's results; it raises TypeError before any fit.
    return guarded([&]() -> PyObject* {
        auto& inst = instance_of<mice::Mice>(self);
        // The method only reads the record, so shared use lets it run beside other readers.
        SharedUse use(inst.use);
        const mice::Mice& record = *inst.record;
        if (!record.fitted) throw UserError{PyExc_TypeError, description.not_fitted};
        // The number of passes is the length of record.passes, which the last fit filled.
        PyRef passes = checked(PyLong_FromSize_t(record.passes.size()));
        // Py_True and Py_False are borrowed here; PyTuple_Pack takes the references the tuple
        // keeps.
        return checked(PyTuple_Pack(2, passes.get(), record.converged ? Py_True : Py_False)).release();
    });
}

}  // namespace

// mice::fit_impl and mice::impute serve directly as fit and transform. Pickling uses the
// chained-state save and load rather than the forms Chains uses.
PyTypeObject* single_chain_class() {
    return class_object<description, fit_view<description, mice::fit_impl>, transform_view<description, mice::impute>>(
        {{"passes_run", passes_run, METH_NOARGS,
          "passes_run($self, /)\n--\n\n(passes the last fit ran, whether it stopped early)."},
         reduce_method<mice::Mice, state::save_chained_state>(),
         setstate_method<mice::Mice, state::load_chained_state>()});
}

}  // namespace mervo::py
