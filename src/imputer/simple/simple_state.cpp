// SimpleImputer's payload: fill values (optional list), encoding, fitted.
#include "imputer/simple/simple_state.hpp"

namespace mervo::state {

void write(Writer& out, const SimpleImputer& self) {
    out.optional(self.fill_values, [&](const Vector& v) { out.f64_list(v); });
    out.boolean(self.encoding);
    out.boolean(self.fitted);
}

SimpleImputer read_simple_imputer(Reader& in) {
    SimpleImputer self;
    self.fill_values = in.optional([&] { return in.f64_list(); });
    self.encoding = in.boolean();
    self.fitted = in.boolean();
    return self;
}

std::vector<std::byte> save_state(const SimpleImputer& self) {
    Writer out(StateClass::SimpleImputer);
    write(out, self);
    return std::move(out).seal();
}

SimpleImputer load_state(std::span<const std::byte> record, std::type_identity<SimpleImputer>) {
    Reader in = Reader::open(record, StateClass::SimpleImputer);
    SimpleImputer self = read_simple_imputer(in);
    in.finish();
    return self;
}

}  // namespace mervo::state
