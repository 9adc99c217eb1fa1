// Mice's state record.
#pragma once

#include <type_traits>

#include "imputers/mice/mice.hpp"
#include "state/record.hpp"

namespace mervo::state {

std::vector<std::byte> save_state(const mice::Mice& self);
mice::Mice load_state(std::span<const std::byte> record, std::type_identity<mice::Mice>);

}  // namespace mervo::state
