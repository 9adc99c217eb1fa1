// Donors sorted by key once; each row finds its nearest by a binary search
// and a walk outwards, then draws one.
#include "imputers/mice/posterior/matching.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "core/fault.hpp"

namespace mervo::mice::posterior {

Donors::Donors(const Vector& keys, const Vector& values) {
    if (keys.size() != values.size()) fault("matching: a key per donor is needed");
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (!std::isnan(keys[i])) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    keys_.reserve(order.size());
    values_.reserve(order.size());
    for (std::size_t i : order) {
        keys_.push_back(keys[i]);
        values_.push_back(values[i]);
    }
}

Vector Donors::draw(const Vector& keys, Variates& v) const {
    Vector out(keys.size());
    if (!keys.empty() && keys_.empty()) fault("matching: no donor to draw from");
    const std::size_t n = keys_.size(), want = std::min(match_pool, n);
    std::array<std::size_t, match_pool> pool;
    for (std::size_t r = 0; r < keys.size(); ++r) {
        const double key = keys[r];
        if (std::isnan(key)) fault("matching: a prediction is NaN");
        // Two fronts walk outwards from the key; the nearer one gives the next donor.
        std::size_t high = static_cast<std::size_t>(std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
        std::size_t low = high;
        for (std::size_t k = 0; k < want; ++k) {
            const bool take_low =
                high == n || (low > 0 && std::abs(key - keys_[low - 1]) <= std::abs(keys_[high] - key));
            pool[k] = take_low ? --low : high++;
        }
        out[r] = values_[pool[v.below(want)]];
    }
    return out;
}

}  // namespace mervo::mice::posterior
