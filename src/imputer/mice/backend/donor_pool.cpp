// The slot search, and the prefix levels that narrow it to the targets that can enter.
#include "imputer/mice/backend/donor_pool.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "imputer/mice/backend/argmax.hpp"

namespace mervo::mice {

namespace {

constexpr std::size_t first_level = 5;  // prefixes of 32 targets or fewer are simply scanned
constexpr std::size_t nearest = 12;      // nearest targets looked at per prefix

// The slot farthest from the prediction, and its distance.
std::size_t worst_slot(std::span<const double> slots, double prediction, double& distance) {
    std::array<double, 64> d{};
    Vector big;  // only for pools larger than the fixed buffer
    std::span<double> dist(d.data(), std::min(slots.size(), d.size()));
    if (slots.size() > d.size()) {
        big.resize(slots.size());
        dist = std::span<double>(big);
    }
    for (std::size_t s = 0; s < slots.size(); ++s) dist[s] = std::abs(slots[s] - prediction);
    const std::size_t worst = argmax(dist);
    distance = dist[worst];
    return worst;
}

}  // namespace

Vector slot_search(std::span<const double> targets, double prediction, std::size_t slots) {
    Vector slot(slots, empty_slot);
    double worst_distance = 0.0;
    std::size_t worst = worst_slot(slot, prediction, worst_distance);
    for (double t : targets) {
        // Written as "less than" so that a NaN distance never enters.
        if (std::abs(t - prediction) < worst_distance) {
            slot[worst] = t;
            worst = worst_slot(slot, prediction, worst_distance);
        }
    }
    Vector pool;
    for (double v : slot)
        if (v < empty_slot) pool.push_back(v);
    return pool;
}

DonorIndex::DonorIndex(std::span<const double> targets) {
    const std::size_t n = targets.size();
    if (n <= (std::size_t{1} << first_level)) return;  // scanned whole
    if (n > UINT32_MAX) fault("DonorIndex: more than 2^32 - 1 targets");
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return targets[a] < targets[b] || (targets[a] == targets[b] && a < b);
    });
    std::size_t levels = 1;
    while ((std::size_t{1} << (first_level + levels - 1)) < n) ++levels;
    levels_.resize(levels);
    // The top level holds every target; each level below keeps the indices under its size.
    for (std::size_t l = levels; l-- > 0;) {
        const std::size_t size = std::min(n, std::size_t{1} << (first_level + l));
        Level& level = levels_[l];
        level.values.reserve(size);
        level.index.reserve(size);
        const std::vector<std::uint32_t>& from = l + 1 == levels ? order : levels_[l + 1].index;
        for (std::uint32_t i : from)
            if (i < size) {
                level.values.push_back(targets[i]);
                level.index.push_back(i);
            }
    }
}

Vector DonorIndex::pool(std::span<const double> targets, double prediction, std::size_t slots) const {
    if (slots == 0 || levels_.empty()) return slot_search(targets, prediction, slots);
    const std::size_t take = std::max(nearest, 2 * slots + 2);
    const std::size_t smallest = std::size_t{1} << first_level;
    std::size_t end = targets.size();  // targets end .. n - 1 are settled
    std::vector<std::uint32_t> candidates, near;
    while (end > smallest) {
        // The smallest level that holds every target below `end`.
        std::size_t l = 0;
        while (levels_[l].values.size() < end) ++l;
        const Level& level = levels_[l];
        // The `take` nearest targets below `end`, walking outwards from the prediction;
        // distances never decrease along either side, so those left are no nearer.
        near.clear();
        const std::size_t size = level.values.size();
        std::size_t right = static_cast<std::size_t>(
            std::lower_bound(level.values.begin(), level.values.end(), prediction) - level.values.begin());
        std::size_t left = right;  // the next on the left is left - 1
        while (near.size() < take) {
            while (left > 0 && level.index[left - 1] >= end) --left;
            while (right < size && level.index[right] >= end) ++right;
            if (left == 0 && right == size) break;
            const bool go_left = right == size || (left > 0 && std::abs(level.values[left - 1] - prediction) <=
                                                                   std::abs(level.values[right] - prediction));
            near.push_back(go_left ? level.index[--left] : level.index[right++]);
        }
        if (near.size() < take) break;  // too few below `end`: scan them
        // A target from the slots-th smallest index of the nearest on, and not among
        // them, has `slots` targets before it that are at least as near.
        std::nth_element(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(slots - 1), near.end());
        const std::size_t cut = near[slots - 1];
        // Targets in value order make every one of them enter: no index helps, scan.
        if (end - cut < end / 16) break;
        for (std::uint32_t i : near)
            if (i >= cut) candidates.push_back(i);
        end = cut;
    }
    std::sort(candidates.begin(), candidates.end());
    Vector values(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(end));
    for (std::uint32_t i : candidates) values.push_back(targets[i]);
    return slot_search(values, prediction, slots);
}

}  // namespace mervo::mice
