// SimpleImputer's state record, and its fields as a part of Mice's and MissForest's.
#pragma once

#include <type_traits>

#include "imputer/simple/simple.hpp"
#include "utils/state/record.hpp"

namespace mervo::state {

void write(Writer& out, const SimpleImputer& self);
SimpleImputer read_simple_imputer(Reader& in);

std::vector<std::byte> save_state(const SimpleImputer& self);
SimpleImputer load_state(std::span<const std::byte> record, std::type_identity<SimpleImputer>);

}  // namespace mervo::state
