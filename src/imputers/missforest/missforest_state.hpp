// MissForest's state record.
#pragma once

#include <type_traits>

#include "imputers/missforest/missforest.hpp"
#include "state/record.hpp"

namespace mervo::state {

// Writes the model's fields as one sealed record, leaving out the index of the fitted rows.
std::vector<std::byte> save_state(const missforest::MissForest& self);
// Reads and checks that record, then rebuilds the index from the fitted table.
missforest::MissForest load_state(std::span<const std::byte> record, std::type_identity<missforest::MissForest>);

}  // namespace mervo::state
