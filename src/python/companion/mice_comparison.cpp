// Mice with the rows' products formed for every column, for benchmarks only.
#include "python/companion/mice_comparison.hpp"

#include "imputers/mice/mice.hpp"
#include "python/args.hpp"
#include "python/errors.hpp"
#include "python/interruptible.hpp"
#include "python/tables/convert.hpp"

namespace mervo::py {

namespace {

// All three arguments are required, and any of them can be given by keyword.
const Signature signature{"_mice_forming_row_products()", {"data", "max_iter", "backend"}, 3};

PyObject* mice_forming_row_products(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        const Bound bound = bind(signature, args, nargs, kwnames);
        // Only max_iter and backend come from the caller, checked and converted with their names
        // used in the error messages; every other setting keeps its default.
        mice::Mice model = mice::make({.max_iter = to_u64(bound[1], "max_iter"), .backend = to_text(bound[2], "backend")});
        // With this false, the fit forms the rows' products for every column instead of keeping
        // them up to date, which is the path being timed.
        model.keep_row_products = false;
        // The second argument is false here, where the classes pass their encoding setting.
        ConvertedView converted = pyany_to_view(bound[0], false);
        // Fit and transform run on the same table inside one interruptible call, so Ctrl-C stops
        // either one.
        Matrix out = run_interruptible([&] {
            mice::fit_impl(model, converted.matrix, std::nullopt);
            return mice::impute(model, converted.matrix);
        });
        return arr_to_out(std::move(out), converted.out, converted.info).release();
    });
}

// The table ends with a null sentinel, which PyModule_AddFunctions needs in order to find its end.
PyMethodDef functions[] = {
    {"_mice_forming_row_products", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(mice_forming_row_products)),
     METH_FASTCALL | METH_KEYWORDS,
     "_mice_forming_row_products(data, max_iter, backend): Mice(max_iter, backend).fit(data).transform(data) with "
     "the rows' products formed for every column; for benchmarks."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// This returns the static table itself, so its entries stay valid for as long as the module uses
// them.
PyMethodDef* comparison_functions() { return functions; }

}  // namespace mervo::py
