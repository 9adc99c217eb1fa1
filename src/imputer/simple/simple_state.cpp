// SimpleImputer's payload: fill values (optional list), encoding, fitted, the
// fitted table's columns.
#include "imputer/simple/simple_state.hpp"

#include "utils/state/fitted_columns_state.hpp"

namespace mervo::state {

// Fields are written in a fixed order, and read_simple_imputer must read them back in that same
// order.
void write(Writer& out, const simple::SimpleImputer& self) {
    out.optional_f64_list(self.fill_values);
    out.boolean(self.encoding);
    out.boolean(self.fitted);
    write(out, self.fitted_columns);
}

simple::SimpleImputer read_simple_imputer(Reader& in) {
    simple::SimpleImputer self;
    // Reads mirror write step by step; reordering either function would misread every later field.
    self.fill_values = in.optional_f64_list();
    self.encoding = in.boolean();
    self.fitted = in.boolean();
    self.fitted_columns = read_fitted_columns(in);
    return self;
}

std::vector<std::byte> save_state(const simple::SimpleImputer& self) {
    // The writer is tagged with this class, and load_state opens the record with the same tag.
    Writer out(StateClass::SimpleImputer);
    write(out, self);
    return std::move(out).seal();
}

simple::SimpleImputer load_state(std::span<const std::byte> record, std::type_identity<simple::SimpleImputer>) {
    Reader in = Reader::open(record, StateClass::SimpleImputer);
    simple::SimpleImputer self = read_simple_imputer(in);
    // finish is called only after every field has been read.
    in.finish();
    return self;
}

}  // namespace mervo::state
