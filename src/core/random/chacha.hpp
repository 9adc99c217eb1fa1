// ChaCha12 keyed from a 64-bit seed through a PCG32 expansion, and a
// generator seeded from the operating system's entropy for unseeded models.
#pragma once

#include <array>
#include <cstdint>

#include "state/access.hpp"

namespace mervo {

class ChaCha12 {
public:
    /// The key is eight PCG32 words drawn from `seed`; block counter 0.
    explicit ChaCha12(std::uint64_t seed, std::uint64_t stream = 0) noexcept;

    std::uint32_t next_u32() noexcept;
    /// Two consecutive stream words, the first one as the low half.
    std::uint64_t next_u64() noexcept;
    /// A uniform index in [0, n) for n >= 1, without modulo bias.
    std::uint64_t below(std::uint64_t n) noexcept;

    /// The eight key words drawn from `seed`, in order.
    static std::array<std::uint32_t, 8> key_words(std::uint64_t seed) noexcept;

    friend struct state::Access<ChaCha12>;

private:
    void refill() noexcept;
    void compute_ahead() noexcept;

    std::array<std::uint32_t, 8> key_;
    std::uint64_t counter_ = 0;
    std::uint64_t stream_;
    std::array<std::uint32_t, 16> block_{};
    unsigned next_ = 16;  // index of the next unread word of block_
    // Blocks ahead_from_ to ahead_from_ + 3, made together, four times as
    // fast as one by one; a copy of the blocks the counter and key give, so
    // not part of the saved state.
    static constexpr unsigned ahead_blocks = 4;
    std::array<std::uint32_t, 16 * ahead_blocks> ahead_{};
    std::uint64_t ahead_from_ = 0;
    bool ahead_valid_ = false;
};

/// One 64-bit value from this thread's generator, which is seeded from the
/// operating system's entropy source on first use.
std::uint64_t entropy_u64();

}  // namespace mervo
