// The xoshiro256++ output and state step.
#include "core/random/xoshiro.hpp"

#include <bit>

namespace mervo {

std::uint64_t Xoshiro256pp::next() noexcept {
    const std::uint64_t out = std::rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = std::rotl(s_[3], 45);
    return out;
}

}  // namespace mervo
