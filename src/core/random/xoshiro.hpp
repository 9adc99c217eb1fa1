// The xoshiro256++ generator and its uniform draw of an index below a length.
#pragma once

#include <array>
#include <cstdint>

#include "core/fault.hpp"

namespace mervo {

class Xoshiro256pp {
public:
    using State = std::array<std::uint64_t, 4>;

    explicit Xoshiro256pp(const State& state) noexcept : s_(state) {}

    /// The next 64-bit output; the output is taken before the state steps.
    std::uint64_t next() noexcept;
    std::uint64_t operator()() noexcept { return next(); }

    const State& state() const noexcept { return s_; }

private:
    State s_;
};

/// A uniform index in [0, length) from a source of 64-bit outputs (the
/// generator, or a scripted source in tests). Multiplies the high bits of one
/// output by the length and, only when the low part of that product lies in
/// the narrow band where rounding could bias the result, reads a second output
/// to settle the carry. Reads one or two outputs, also for a length of 1.
template <class Source>
std::uint64_t uniform_index(Source& next, std::uint64_t length) {
    if (length == 0) fault("uniform_index: cannot draw from an empty list");
    if (length < (std::uint64_t{1} << 32)) {
        const std::uint64_t product = (next() >> 32) * length;
        std::uint64_t index = product >> 32;
        const std::uint64_t low = product & 0xffffffffu;
        if (low > (std::uint64_t{1} << 32) - length) {
            const std::uint64_t second_high = ((next() >> 32) * length) >> 32;
            if (low + second_high >= (std::uint64_t{1} << 32)) ++index;
        }
        return index;
    }
    const unsigned __int128 product = static_cast<unsigned __int128>(next()) * length;
    std::uint64_t index = static_cast<std::uint64_t>(product >> 64);
    const std::uint64_t low = static_cast<std::uint64_t>(product);
    if (low > 0 - length) {  // 2^64 - length, in wrapping arithmetic
        const std::uint64_t second_high =
            static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * length) >> 64);
        if (low + second_high < low) ++index;  // the sum passed 2^64
    }
    return index;
}

}  // namespace mervo
