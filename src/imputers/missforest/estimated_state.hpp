// The state record of MissForest with its out-of-bag error.
#pragma once

#include <type_traits>

#include "imputers/missforest/estimated.hpp"
#include "state/record.hpp"

namespace mervo::state {

std::vector<std::byte> save_state(const missforest::EstimatedForest& self);
missforest::EstimatedForest load_state(std::span<const std::byte> record,
                                       std::type_identity<missforest::EstimatedForest>);

}  // namespace mervo::state
