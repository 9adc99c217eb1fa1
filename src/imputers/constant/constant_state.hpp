// ConstantImputer's state record.
#pragma once

#include <type_traits>

#include "imputers/constant/constant.hpp"
#include "state/record.hpp"

namespace mervo::state {

// The two are a pair; the type_identity tag picks this load_state overload from the others in the
// namespace.
std::vector<std::byte> save_state(const constant::ConstantImputer& self);
constant::ConstantImputer load_state(std::span<const std::byte> record, std::type_identity<constant::ConstantImputer>);

}  // namespace mervo::state
