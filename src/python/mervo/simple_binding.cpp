// The Python class SimpleImputer.
#include "imputers/simple/simple.hpp"
#include "imputers/simple/simple_state.hpp"
#include "python/classes/imputer_class.hpp"
#include "python/classes/pickling.hpp"
#include "python/mervo/bindings.hpp"

namespace mervo::py {

namespace {

using simple::Settings;

// SimpleImputer takes a single keyword parameter, encoding. simple::make builds each record, and
// this class uses the full not_fitted message.
const ImputerClass<simple::SimpleImputer, Settings> description{
    Surface<Settings>("SimpleImputer", {parameter<&Settings::encoding>("encoding")}),
    simple::make,
    messages::not_fitted,
};

}  // namespace

// Fit, transform and pickling are all the generic pieces, specialised for simple::SimpleImputer.
PyTypeObject* simple_imputer_class() {
    return class_object<description, fit_view<description, simple::fit_impl>,
                        transform_view<description, simple::impute>>(
        {reduce_method<simple::SimpleImputer, state::save_state>(),
         setstate_method<simple::SimpleImputer, state::load_state>()});
}

}  // namespace mervo::py
