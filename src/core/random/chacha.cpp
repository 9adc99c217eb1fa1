// The ChaCha block function with 12 rounds and the PCG32 key expansion.
#include "core/random/chacha.hpp"

#include <bit>
#include <random>

namespace mervo {

namespace {

inline void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) noexcept {
    x[a] += x[b]; x[d] = std::rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = std::rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = std::rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = std::rotl(x[b] ^ x[c], 7);
}

}  // namespace

std::array<std::uint32_t, 8> ChaCha12::key_words(std::uint64_t seed) noexcept {
    constexpr std::uint64_t mul = 0x5851f42d4c957f2dULL, inc = 0xa17654e46fbe17f3ULL;
    std::array<std::uint32_t, 8> words;
    std::uint64_t state = seed;
    for (auto& w : words) {
        state = state * mul + inc;
        const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
        w = std::rotr(xorshifted, static_cast<int>(state >> 59));
    }
    return words;
}

ChaCha12::ChaCha12(std::uint64_t seed, std::uint64_t stream) noexcept : key_(key_words(seed)), stream_(stream) {}

void ChaCha12::refill() noexcept {
    std::array<std::uint32_t, 16> in{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) in[4 + i] = key_[i];
    in[12] = static_cast<std::uint32_t>(counter_);
    in[13] = static_cast<std::uint32_t>(counter_ >> 32);
    in[14] = static_cast<std::uint32_t>(stream_);
    in[15] = static_cast<std::uint32_t>(stream_ >> 32);
    block_ = in;
    for (int round = 0; round < 12; round += 2) {
        quarter(block_, 0, 4, 8, 12);
        quarter(block_, 1, 5, 9, 13);
        quarter(block_, 2, 6, 10, 14);
        quarter(block_, 3, 7, 11, 15);
        quarter(block_, 0, 5, 10, 15);
        quarter(block_, 1, 6, 11, 12);
        quarter(block_, 2, 7, 8, 13);
        quarter(block_, 3, 4, 9, 14);
    }
    for (int i = 0; i < 16; ++i) block_[i] += in[i];
    ++counter_;
    next_ = 0;
}

std::uint32_t ChaCha12::next_u32() noexcept {
    if (next_ == 16) refill();
    return block_[next_++];
}

std::uint64_t ChaCha12::next_u64() noexcept {
    if (next_ + 2 <= 16) {
        const std::uint64_t word = block_[next_] | (static_cast<std::uint64_t>(block_[next_ + 1]) << 32);
        next_ += 2;
        return word;
    }
    const std::uint64_t low = next_u32();
    return low | (static_cast<std::uint64_t>(next_u32()) << 32);
}

std::uint64_t ChaCha12::below(std::uint64_t n) noexcept {
    // Multiply-shift with rejection of the few products that would bias the
    // result. The threshold is below n, so a low half of at least n passes
    // without the division that finds it.
    unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * n;
    if (static_cast<std::uint64_t>(product) < n) {
        const std::uint64_t threshold = (0 - n) % n;
        while (static_cast<std::uint64_t>(product) < threshold)
            product = static_cast<unsigned __int128>(next_u64()) * n;
    }
    return static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t entropy_u64() {
    thread_local ChaCha12 generator = [] {
        std::random_device device;
        const std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) | device();
        return ChaCha12(seed);
    }();
    return generator.next_u64();
}

}  // namespace mervo
