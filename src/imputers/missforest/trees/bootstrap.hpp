// The random parts of a tree that its out-of-bag error must replay: the
// generator each tree draws from, and its bootstrap sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/random/chacha.hpp"

namespace mervo::missforest {

/// The generator of tree `t` of a forest keyed by `seed`, grown in round `round`.
inline ChaCha12 tree_generator(std::uint64_t seed, std::uint64_t round, std::size_t t) {
    return ChaCha12(seed, (round << 48) ^ t);
}

/// Draws rows.size() rows from `rows` with replacement, adding one to
/// weight[row] per draw; the generator's first draws of a tree.
inline void draw_bootstrap(const std::vector<std::size_t>& rows, std::vector<std::uint32_t>& weight,
                           ChaCha12& generator) {
    const std::size_t m = rows.size();
    for (std::size_t k = 0; k < m; ++k) ++weight[rows[generator.below(m)]];
}

}  // namespace mervo::missforest
