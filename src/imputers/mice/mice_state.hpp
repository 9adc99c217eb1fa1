// Mice's state record.
#pragma once

#include <type_traits>

#include "imputers/mice/mice.hpp"
#include "state/record.hpp"

namespace mervo::state {

std::vector<std::byte> save_state(const mice::Mice& self);
mice::Mice load_state(std::span<const std::byte> record, std::type_identity<mice::Mice>);
/// The companion's single chain: the same fields and its options, under a class of its own.
std::vector<std::byte> save_chained_state(const mice::Mice& self);
mice::Mice load_chained_state(std::span<const std::byte> record, std::type_identity<mice::Mice>);

}  // namespace mervo::state
