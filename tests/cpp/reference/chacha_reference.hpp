// The ChaCha12 block function one block at a time on plain words: the
// definition the generator's four-blocks-at-once kernel reproduces bit for
// bit. Built into the tests only.
#pragma once

#include <array>
#include <cstdint>

namespace mervo::reference {

/// Block `counter` of the stream `stream` under `key`, as sixteen words.
std::array<std::uint32_t, 16> chacha12_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                             std::uint64_t stream);

}  // namespace mervo::reference
