// SimpleImputer's payload: fill values (optional list), encoding, fitted, the
// fitted table's columns.
#include "imputers/simple/simple_state.hpp"

#include "state/common_fields.hpp"

namespace mervo::state {

// Fill values go first and the common fields after; read_simple_imputer reads them back in this
// same order, so the two must change together.
void write(Writer& out, const simple::SimpleImputer& self) {
    out.optional_f64_list(self.fill_values);
    write_common_fields(out, self);
}

simple::SimpleImputer read_simple_imputer(Reader& in) {
    simple::SimpleImputer self;
    self.fill_values = in.optional_f64_list();
    read_common_fields(in, self);
    return self;
}

// An absent fill counts as not covering any width, so it is refused too; for example, a width of 3
// with two fill values is refused.
void check_mean_fill(const simple::SimpleImputer& self, std::uint64_t width) {
    if (!self.fill_values || self.fill_values->size() != width)
        bad_record("a mean fill that does not cover the " + std::to_string(width) + " fitted columns");
}

std::vector<std::byte> save_state(const simple::SimpleImputer& self) {
    Writer out(StateClass::SimpleImputer);
    write(out, self);
    return std::move(out).seal();
}

simple::SimpleImputer load_state(std::span<const std::byte> record, std::type_identity<simple::SimpleImputer>) {
    Reader in = Reader::open(record, StateClass::SimpleImputer);
    simple::SimpleImputer self = read_simple_imputer(in);
    // The whole record is read before the consistency checks below run on the result.
    in.finish();
    // An unfitted record may lack fill values, but a fitted one needs them, and its fitted columns
    // must agree with their count.
    if (self.fitted) {
        if (!self.fill_values) bad_record("a fitted SimpleImputer without fill values");
        check_fitted_columns(self.fitted_columns, self.fill_values->size());
    }
    return self;
}

}  // namespace mervo::state
