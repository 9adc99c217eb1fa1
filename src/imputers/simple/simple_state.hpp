// SimpleImputer's state record, and its fields as a part of Mice's and MissForest's.
#pragma once

#include <type_traits>

#include "imputers/simple/simple.hpp"
#include "state/record.hpp"

namespace mervo::state {

void write(Writer& out, const simple::SimpleImputer& self);
simple::SimpleImputer read_simple_imputer(Reader& in);
/// Refuses a mean fill of other than `width` columns: the part of a fitted model.
void check_mean_fill(const simple::SimpleImputer& self, std::uint64_t width);

std::vector<std::byte> save_state(const simple::SimpleImputer& self);
simple::SimpleImputer load_state(std::span<const std::byte> record, std::type_identity<simple::SimpleImputer>);

}  // namespace mervo::state
