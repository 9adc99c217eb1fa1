// The Python class Chains of mervo_sklearn._engine: m chains of chained
// equations drawn from their posterior, with every chain's table and trace.
#include "python/companion/chains_binding.hpp"

#include "imputers/mice/posterior/multiple.hpp"
#include "imputers/mice/posterior/multiple_state.hpp"
#include "python/classes/imputer_class.hpp"
#include "python/companion/float_list.hpp"
#include "python/classes/pickling.hpp"

namespace mervo::py {

namespace {

namespace post = mice::posterior;
using post::MultipleMice;
using post::Settings;

// The constructor keywords map onto these Settings fields. post::make builds the MultipleMice from
// them, and the not-fitted text is the one transform_all and trace raise below.
const ImputerClass<MultipleMice, Settings> description{
    Surface<Settings>("Chains",
                      {parameter<&Settings::max_iter>("max_iter"), parameter<&Settings::backend>("backend"),
                       parameter<&Settings::alpha>("alpha"), parameter<&Settings::pmm_backend>("pmm_backend"),
                       parameter<&Settings::n_imputations>("n_imputations"), parameter<&Settings::seed>("seed"),
                       parameter<&Settings::encoding>("encoding")},
                      "data", "mervo_sklearn._engine"),
    post::make,
    messages::not_fitted_short,
};

// Both signatures take exactly one argument, data, given by position or by keyword, and bind hands
// it back as element 0.
const Signature fit_all_signature{"Chains.fit_transform_all()", {"data"}, 1};
const Signature transform_all_signature{"Chains.transform_all()", {"data"}, 1};

// The inherited fit ignores the chains' tables: it passes false where fit_transform_all passes
// true and keeps what fit_impl returns.
void fit_only(MultipleMice& self, MatrixView x, std::optional<ColumnList> categorical) {
    post::fit_impl(self, x, std::move(categorical), false);
}

// The inherited transform completes the table with chain 0 only; transform_all returns every
// chain's completion.
Matrix first_chain(const MultipleMice& self, MatrixView x) { return post::impute_chain(self, x, 0); }

// A list of the tables, each shaped as the input was.
PyRef table_list(std::vector<Matrix> tables, const OUT& out, const std::optional<EncodingInfo>& info) {
    // The list grows by append rather than being presized, so an exception from arr_to_out never
    // leaves a list with unset slots for PyRef to release.
    PyRef list = checked(PyList_New(0));
    for (Matrix& table : tables) {
        // Each table is moved into its output and converted back to the input's form using out and
        // info.
        PyRef item = arr_to_out(std::move(table), out, info);
        // PyList_Append takes its own reference, so item's reference is dropped at the end of each
        // turn of the loop.
        if (PyList_Append(list.get(), item.get()) < 0) throw_pending();
    }
    return list;
}

PyObject* fit_transform_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* data = bind(fit_all_signature, args, nargs, kwnames)[0];
        auto& inst = instance_of<MultipleMice>(self);
        // Fitting changes the record, so this takes exclusive use of the instance, and a use that
        // conflicts is handled as OnConflict::Fault rather than shared.
        ExclusiveUse use(inst.use, OnConflict::Fault);
        MultipleMice& record = *inst.record;
        // Conversion runs here, while the interpreter lock is still held, because the work given
        // to run_interruptible must not touch Python objects.
        ConvertedView converted = pyany_to_view(data, record.encoding);
        // The fit runs with the lock released. A Ctrl-C cancels it, and the KeyboardInterrupt is
        // raised once the work has unwound.
        std::vector<Matrix> tables = run_interruptible(
            [&] { return post::fit_impl(record, converted.matrix, categorical_columns(converted.info), true); });
        // fitted_columns and fitted are set only after the fit returns, so a fit that throws
        // leaves them as they were. transform_all later checks new data against fitted_columns.
        record.fitted_columns = columns_seen(converted.out, converted.info);
        record.fitted = true;
        // release passes the list's owned reference to Python as the return value.
        return table_list(std::move(tables), converted.out, converted.info).release();
    });
}

PyObject* transform_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* data = bind(transform_all_signature, args, nargs, kwnames)[0];
        auto& inst = instance_of<MultipleMice>(self);
        // A transform only reads the record, so this takes shared use and other readers may run at
        // the same time.
        SharedUse use(inst.use);
        const MultipleMice& record = *inst.record;
        // The fitted check comes before the data is converted, so an unfitted instance raises this
        // TypeError whatever data it is given.
        if (!record.fitted) throw UserError{PyExc_TypeError, description.not_fitted};
        // Passing fitted_columns lets the conversion compare the new table's columns with the ones
        // seen at fit.
        ConvertedView converted = pyany_to_view(data, record.encoding, &record.fitted_columns);
        // impute_all yields one completed table per chain, and each becomes one entry of the
        // returned list.
        std::vector<Matrix> tables = run_interruptible([&] { return post::impute_all(record, converted.matrix); });
        return table_list(std::move(tables), converted.out, converted.info).release();
    });
}

// (traced columns, means, deviations): the means and deviations run over
// chains, then passes, then the traced columns.
PyObject* trace(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        auto& inst = instance_of<MultipleMice>(self);
        SharedUse use(inst.use);
        const MultipleMice& record = *inst.record;
        if (!record.fitted) throw UserError{PyExc_TypeError, description.not_fitted};
        // There is one list entry for each traced column index.
        PyRef columns = checked(PyList_New(static_cast<Py_ssize_t>(record.traced.size())));
        for (std::size_t i = 0; i < record.traced.size(); ++i)
            PyList_SET_ITEM(columns.get(), static_cast<Py_ssize_t>(i),
                            checked(PyLong_FromSize_t(record.traced[i])).release());
        // Each list is flat, with the layout of the comment above; its length is whatever
        // trace_mean and trace_std hold.
        PyRef means = float_list(record.trace_mean), stds = float_list(record.trace_std);
        // PyTuple_Pack adds its own references, so the three locals drop theirs when they go out
        // of scope.
        return checked(PyTuple_Pack(3, columns.get(), means.get(), stds.get())).release();
    });
}

}  // namespace

// The type is assembled from description, with fit_only and first_chain as its plain fit and
// transform. The three extra methods are added, and pickling goes through save_state and
// load_state.
PyTypeObject* chains_class() {
    return class_object<description, fit_view<description, fit_only>, transform_view<description, first_chain>>(
        {method("fit_transform_all", fit_transform_all,
                "fit_transform_all($self, data)\n--\n\nFits every chain and returns each chain's completed table."),
         method("transform_all", transform_all,
                "transform_all($self, data)\n--\n\nEvery chain's completion of a new table."),
         {"trace", trace, METH_NOARGS,
          "trace($self, /)\n--\n\n(traced columns, means, deviations) of the filled cells, by chain, pass and "
          "column."},
         reduce_method<MultipleMice, state::save_state>(), setstate_method<MultipleMice, state::load_state>()});
}

}  // namespace mervo::py
