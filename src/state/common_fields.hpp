// The fields every imputer's record ends with, in this order: encoding,
// fitted, then the fitted table's columns for the imputers that keep them;
// and the frame of a record made of an imputer's own fields and those.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "state/fitted_columns_state.hpp"

namespace mervo::state {

template <class Imputer>
void write_common_fields(Writer& out, const Imputer& self) {
    out.boolean(self.encoding);
    out.boolean(self.fitted);
    if constexpr (requires { self.fitted_columns; }) write(out, self.fitted_columns);
}

template <class Imputer>
void read_common_fields(Reader& in, Imputer& self) {
    self.encoding = in.boolean();
    self.fitted = in.boolean();
    if constexpr (requires { self.fitted_columns; }) self.fitted_columns = read_fitted_columns(in);
}

/// A sealed record of class `kind`: what `own_fields(out)` writes, then the common fields.
template <class Imputer, class OwnFields>
std::vector<std::byte> seal_record(StateClass kind, const Imputer& self, OwnFields own_fields) {
    Writer out(kind);
    own_fields(out);
    write_common_fields(out, self);
    return std::move(out).seal();
}

/// The imputer of a record of class `kind`: `own_fields(in, self)` reads what
/// seal_record's writer wrote, then the common fields follow and nothing after.
template <class Imputer, class OwnFields>
Imputer open_record(std::span<const std::byte> record, StateClass kind, OwnFields own_fields) {
    Reader in = Reader::open(record, kind);
    Imputer self;
    own_fields(in, self);
    read_common_fields(in, self);
    in.finish();
    return self;
}

}  // namespace mervo::state
