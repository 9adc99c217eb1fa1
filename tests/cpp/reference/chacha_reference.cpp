/*
 * Computes one ChaCha12 block from an eight-word key, a 64-bit block counter and a 64-bit stream
 * number, as the plain definition the tests compare the generator against. The sixteen-word state
 * holds four constant words, the key, then counter and stream each split low word first; six
 * passes of one column round and one diagonal round make the twelve rounds.
 */
#include "chacha_reference.hpp"

#include <bit>

namespace mervo::reference {

namespace {
void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = std::rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = std::rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = std::rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = std::rotl(x[b] ^ x[c], 7);
}
}  // namespace

std::array<std::uint32_t, 16> chacha12_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                             std::uint64_t stream) {
    std::array<std::uint32_t, 16> in{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) in[4 + i] = key[i];
    // The counter's low word sits in word 12 and its high word in 13, so stepping past block 2^32
    // - 1 carries into word 13.
    in[12] = static_cast<std::uint32_t>(counter);
    in[13] = static_cast<std::uint32_t>(counter >> 32);
    in[14] = static_cast<std::uint32_t>(stream);
    in[15] = static_cast<std::uint32_t>(stream >> 32);
    std::array<std::uint32_t, 16> x = in;
    for (int round = 0; round < 12; round += 2) {
        quarter(x, 0, 4, 8, 12);
        quarter(x, 1, 5, 9, 13);
        quarter(x, 2, 6, 10, 14);
        quarter(x, 3, 7, 11, 15);
        quarter(x, 0, 5, 10, 15);
        quarter(x, 1, 6, 11, 12);
        quarter(x, 2, 7, 8, 13);
        quarter(x, 3, 4, 9, 14);
    }
    // Adding the starting state back after the rounds gives the output block; the rounds alone
    // would be invertible.
    for (int i = 0; i < 16; ++i) x[i] += in[i];
    return x;
}

}  // namespace mervo::reference
