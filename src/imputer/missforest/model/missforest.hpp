// MissForest's record: the forest settings, the seed and the encoding flag.
#pragma once

#include <cstdint>
#include <optional>

namespace mervo {

struct MissForest {
    std::uint64_t n_trees = 15;
    std::uint64_t max_depth = 15;
    std::uint64_t min_samples_leaf = 5;
    std::optional<std::uint64_t> seed;
    bool encoding = false;
    bool fitted = false;
};

}  // namespace mervo
