// The ChaCha block function with 12 rounds, four blocks at a time, and the
// PCG32 key expansion.
#include "core/random/chacha.hpp"

#include <algorithm>
#include <bit>
#include <random>

#include <emmintrin.h>

namespace mervo {

namespace {

// Produces the ChaCha12 keystream and its key. key_words expands a 64-bit seed into eight key
// words by stepping a PCG32 state. compute_ahead runs four consecutive blocks at once, one per
// SSE2 lane, and caches them. refill copies the block at counter_ out of that cache, recomputing
// the cache when counter_ leaves it. next_u32 and next_u64 read words from the current block,
// below maps 64-bit draws to [0, n), and entropy_u64 gives each thread its own generator seeded
// once.
inline __m128i rotl(__m128i x, int k) noexcept {
    return _mm_or_si128(_mm_slli_epi32(x, k), _mm_srli_epi32(x, 32 - k));
}

// The quarter round on four blocks at once, one per lane.
inline void quarter(__m128i& a, __m128i& b, __m128i& c, __m128i& d) noexcept {
    a = _mm_add_epi32(a, b); d = rotl(_mm_xor_si128(d, a), 16);
    c = _mm_add_epi32(c, d); b = rotl(_mm_xor_si128(b, c), 12);
    a = _mm_add_epi32(a, b); d = rotl(_mm_xor_si128(d, a), 8);
    c = _mm_add_epi32(c, d); b = rotl(_mm_xor_si128(b, c), 7);
}

}  // namespace

std::array<std::uint32_t, 8> ChaCha12::key_words(std::uint64_t seed) noexcept {
    constexpr std::uint64_t mul = 0x5851f42d4c957f2dULL, inc = 0xa17654e46fbe17f3ULL;
    std::array<std::uint32_t, 8> words;
    std::uint64_t state = seed;
    for (auto& w : words) {
        // Each word steps the LCG first, then rotates the xorshifted high bits by the state's top
        // five bits, a rotation of 0 to 31.
        state = state * mul + inc;
        const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
        w = std::rotr(xorshifted, static_cast<int>(state >> 59));
    }
    return words;
}

ChaCha12::ChaCha12(std::uint64_t seed, std::uint64_t stream) noexcept : key_(key_words(seed)), stream_(stream) {}

void ChaCha12::refill() noexcept {
    // Recomputes when the block is outside the cached window. For example, ahead_from_ 8 and
    // counter_ 12 gives 4, so blocks 12 to 15 are made. A counter_ below ahead_from_ wraps to a
    // huge difference and also recomputes.
    if (!ahead_valid_ || counter_ - ahead_from_ >= ahead_blocks) compute_ahead();
    // Counter 10 with ahead_from_ 8 copies words 32 to 47.
    const std::size_t at = static_cast<std::size_t>(counter_ - ahead_from_) * 16;
    std::copy_n(ahead_.begin() + static_cast<std::ptrdiff_t>(at), 16, block_.begin());
    ++counter_;
    next_ = 0;
}

// Four blocks from counter_ on, one per lane: lane j holds every word of block counter_ + j.
void ChaCha12::compute_ahead() noexcept {
    std::array<std::uint32_t, 16> in{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) in[4 + i] = key_[i];
    in[14] = static_cast<std::uint32_t>(stream_);
    in[15] = static_cast<std::uint32_t>(stream_ >> 32);
    __m128i start[16], x[16];
    // Every lane starts from the same words except 12 and 13, the 64-bit block counter split into
    // low and high halves per lane.
    for (int i = 0; i < 16; ++i) start[i] = _mm_set1_epi32(static_cast<int>(in[i]));
    std::array<std::uint32_t, 4> low, high;
    for (unsigned j = 0; j < ahead_blocks; ++j) {
        const std::uint64_t counter = counter_ + j;
        low[j] = static_cast<std::uint32_t>(counter);
        high[j] = static_cast<std::uint32_t>(counter >> 32);
    }
    start[12] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low.data()));
    start[13] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high.data()));
    std::copy_n(start, 16, x);
    // Six passes of column then diagonal quarter rounds make the 12 rounds.
    for (int round = 0; round < 12; round += 2) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[1], x[5], x[9], x[13]);
        quarter(x[2], x[6], x[10], x[14]);
        quarter(x[3], x[7], x[11], x[15]);
        quarter(x[0], x[5], x[10], x[15]);
        quarter(x[1], x[6], x[11], x[12]);
        quarter(x[2], x[7], x[8], x[13]);
        quarter(x[3], x[4], x[9], x[14]);
    }
    std::array<std::uint32_t, 64> lanes;
    for (int i = 0; i < 16; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes.data() + 4 * i), _mm_add_epi32(x[i], start[i]));
    // Transposes the lanes: word i of block j sits in lane j of x[i].
    for (unsigned j = 0; j < ahead_blocks; ++j)
        for (unsigned i = 0; i < 16; ++i) ahead_[16 * j + i] = lanes[4 * i + j];
    ahead_from_ = counter_;
    ahead_valid_ = true;
}

std::uint32_t ChaCha12::next_u32() noexcept {
    if (next_ == 16) refill();
    return block_[next_++];
}

std::uint64_t ChaCha12::next_u64() noexcept {
    // The fast path is taken when two words remain. Otherwise, at next_ 15, the low half is
    // block_[15] and the high half is word 0 of the next block, which keeps the word order
    // next_u32 would give.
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
    // The threshold is 2^64 mod n. For n = 3 it is 1, so only a low half of 0 is redrawn.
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
        // Two random_device draws form the seed's high and low halves.
        const std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) | device();
        return ChaCha12(seed);
    }();
    return generator.next_u64();
}

}  // namespace mervo
