// Combining a forest's trees: ordered sums for regression, votes for classes.
#include "imputer/missforest/backend/random_forest.hpp"

#include <algorithm>
#include <limits>

#include "utils/fault.hpp"
#include "utils/grain.hpp"
#include "utils/parallel.hpp"

namespace mervo::missforest {

namespace {

// Tree sums are added in forest order, so the result does not depend on threads. The divisor is
// forest.n_trees, not the number of trees held.
Vector average(const RandomForest& forest, const Matrix& features) {
    Vector sum(features.rows(), 0.0);
    for (const DecisionTree& tree : forest.trees) {
        const std::vector<double> p = tree.predict(features);
        if (p.size() != sum.size()) fault("a tree's predictions and the forest's sum differ in length");
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += p[i];
    }
    const double divisor = static_cast<double>(forest.n_trees);
    for (double& s : sum) s /= divisor;
    return sum;
}

Vector vote(const RandomForest& forest, const Matrix& features) {
    const std::size_t n = features.rows(), t = forest.trees.size();
    // A forest with no trees predicts NaN for every row.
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
            // After sorting, equal codes sit together and only a strictly longer run replaces the
            // leader. For example, votes 2, 0, 2, 0, 1 sort to 0, 0, 1, 2, 2, and 0 wins the tie
            // against 2 because it comes first.
            std::sort(row.begin(), row.end());
            // Runs of equal codes in increasing order: the first longest run wins.
            double best = row[0];
            std::size_t best_count = 0;
            for (std::size_t a = 0; a < t;) {
                std::size_t b = a;
                while (b < t && row[b] == row[a]) ++b;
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

Vector RandomForest::transform(const Matrix& features) const {
    // Regression forests average the trees' outputs; every other kind takes a majority vote over
    // class codes.
    return kind == ForestKind::Regression ? average(*this, features) : vote(*this, features);
}

}  // namespace mervo::missforest
