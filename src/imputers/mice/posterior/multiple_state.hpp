// The state record of multiple imputation.
#pragma once

#include <type_traits>

#include "imputers/mice/posterior/multiple.hpp"
#include "state/record.hpp"

namespace mervo::state {

// Writes the multiple-imputation state as a byte record, which load_state reads back.
std::vector<std::byte> save_state(const mice::posterior::MultipleMice& self);
// The type_identity tag picks this overload by its result type, since the record argument alone
// cannot.
mice::posterior::MultipleMice load_state(std::span<const std::byte> record,
                                         std::type_identity<mice::posterior::MultipleMice>);

}  // namespace mervo::state
