// The Python class Mice.
#include "imputers/mice/mice.hpp"
#include "imputers/mice/mice_state.hpp"
#include "python/classes/imputer_class.hpp"
#include "python/classes/pickling.hpp"
#include "python/mervo/bindings.hpp"

namespace mervo::py {

namespace {

using mice::Settings;

// Binds the Python name Mice and its five keyword parameters to fields of Settings. mice::make
// builds each record, and this class uses the not_fitted_short message.
const ImputerClass<mice::Mice, Settings> description{
    Surface<Settings>("Mice", {parameter<&Settings::max_iter>("max_iter"), parameter<&Settings::backend>("backend"),
                               parameter<&Settings::alpha>("alpha"),
                               parameter<&Settings::pmm_backend>("pmm_backend"),
                               parameter<&Settings::encoding>("encoding")}),
    mice::make,
    messages::not_fitted_short,
};

}  // namespace

// Mice has no binding code of its own: fit and transform are the generic view-based ones over
// mice::fit_impl and mice::impute, and the pickling pair is added.
PyTypeObject* mice_class() {
    return class_object<description, fit_view<description, mice::fit_impl>, transform_view<description, mice::impute>>(
        {reduce_method<mice::Mice, state::save_state>(), setstate_method<mice::Mice, state::load_state>()});
}

}  // namespace mervo::py
