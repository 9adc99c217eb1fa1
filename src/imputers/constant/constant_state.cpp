// ConstantImputer's payload: value, encoding, fitted.
#include "imputers/constant/constant_state.hpp"

#include "state/common_fields.hpp"

namespace mervo::state {

std::vector<std::byte> save_state(const constant::ConstantImputer& self) {
    // Beyond what seal_record writes from self, this type adds only its value, as one f64.
    return seal_record(StateClass::ConstantImputer, self, [&](Writer& out) { out.f64(self.value); });
}

constant::ConstantImputer load_state(std::span<const std::byte> record, std::type_identity<constant::ConstantImputer>) {
    // The callback must read back exactly what save_state's callback wrote, the single f64 value.
    return open_record<constant::ConstantImputer>(
        record, StateClass::ConstantImputer, [](Reader& in, constant::ConstantImputer& self) { self.value = in.f64(); });
}

}  // namespace mervo::state
