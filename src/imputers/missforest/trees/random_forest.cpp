// Combining a forest's trees: ordered sums for regression, votes for classes.
#include "imputers/missforest/trees/random_forest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fault.hpp"
#include "core/grain.hpp"
#include "core/parallel.hpp"

namespace mervo::missforest {

namespace {

// Predictions are scaled down by a power of two no smaller than n_trees before
// they are added, so a sum of finite ones cannot overflow; short of the
// subnormal range that scaling changes no bit of the result. With all its
// trees, the forest's mean stays between the least and the greatest prediction.
Vector average(const RandomForest& forest, MatrixView features) {
    const std::size_t n = features.rows();
    const double divisor = static_cast<double>(forest.n_trees);
    const double up = forest.n_trees > 0 ? std::ldexp(1.0, std::ilogb(divisor) + 1) : 1.0, down = 1.0 / up;
    constexpr double inf = std::numeric_limits<double>::infinity();
    Vector sum(n, 0.0), low(n, inf), high(n, -inf);
    for (const DecisionTree& tree : forest.trees) {
        const std::vector<double> p = tree.predict(features);
        if (p.size() != n) fault("a tree's predictions and the forest's sum differ in length");
        for (std::size_t i = 0; i < n; ++i) {
            sum[i] += p[i] * down;
            low[i] = std::min(low[i], p[i]);
            high[i] = std::max(high[i], p[i]);
        }
    }
    const bool whole = !forest.trees.empty() && forest.trees.size() == forest.n_trees;
    for (std::size_t i = 0; i < n; ++i) {
        sum[i] = sum[i] / divisor * up;
        if (whole && sum[i] < low[i]) sum[i] = low[i];
        if (whole && sum[i] > high[i]) sum[i] = high[i];
    }
    return sum;
}

// Loading refuses leaves that are not codes; should a NaN vote come anyway, it
// abstains: sorted last and left out of the runs, so every run still ends.
bool nan_last(double a, double b) noexcept { return a < b || (!std::isnan(a) && std::isnan(b)); }

Vector vote(const RandomForest& forest, MatrixView features) {
    const std::size_t n = features.rows(), t = forest.trees.size();
    if (t == 0) return Vector(n, std::numeric_limits<double>::quiet_NaN());
    std::vector<std::vector<double>> votes;
    votes.reserve(t);
    for (const DecisionTree& tree : forest.trees) {
        votes.push_back(tree.predict(features));
        if (votes.back().size() != n) fault("a tree's predictions and the forest's sum differ in length");
    }
    Vector out(n);
    par::for_blocks(n, grain::forest_rows, [&](std::size_t lo, std::size_t hi) {
        std::vector<double> row(t);
        for (std::size_t i = lo; i < hi; ++i) {
            for (std::size_t k = 0; k < t; ++k) row[k] = votes[k][i];
            std::sort(row.begin(), row.end(), nan_last);
            const std::size_t cast = static_cast<std::size_t>(
                std::find_if(row.begin(), row.end(), [](double v) { return std::isnan(v); }) - row.begin());
            // Runs of equal codes in increasing order: the first longest run wins.
            double best = std::numeric_limits<double>::quiet_NaN();
            std::size_t best_count = 0;
            for (std::size_t a = 0; a < cast;) {
                std::size_t b = a + 1;
                while (b < cast && row[b] == row[a]) ++b;
                if (b - a > best_count) {
                    best = row[a];
                    best_count = b - a;
                }
                a = b;
            }
            out[i] = best;
        }
    });
    return out;
}

}  // namespace

Vector RandomForest::transform(MatrixView features) const {
    return kind == ForestKind::Regression ? average(*this, features) : vote(*this, features);
}

}  // namespace mervo::missforest
