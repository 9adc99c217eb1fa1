// ConstantImputer's payload: value, encoding, fitted.
#include "imputer/constant/constant_state.hpp"

namespace mervo::state {

// The fields are written as value, encoding, fitted, and the record carries no field names, so
// load_state must read them in exactly this order.
std::vector<std::byte> save_state(const constant::ConstantImputer& self) {
    Writer out(StateClass::ConstantImputer);
    out.f64(self.value);
    out.boolean(self.encoding);
    out.boolean(self.fitted);
    return std::move(out).seal();
}

// This reads in save_state's order. Because encoding and fitted are both booleans, swapping their
// order on one side would not fault; it would silently exchange them.
constant::ConstantImputer load_state(std::span<const std::byte> record, std::type_identity<constant::ConstantImputer>) {
    Reader in = Reader::open(record, StateClass::ConstantImputer);
    constant::ConstantImputer self;
    self.value = in.f64();
    self.encoding = in.boolean();
    self.fitted = in.boolean();
    in.finish();
    return self;
}

}  // namespace mervo::state
