// How the exhaustive neighbour search combines a gap's donors: average or vote.
#pragma once

#include <span>
#include <vector>

#include "core/matrix.hpp"
#include "imputers/knn/knn.hpp"

namespace mervo::knn {

/// A fitted row taken to fill one gap: its distance and its value there.
struct Donor {
    double distance;
    double value;
};

/// The value of one gap from its donors, nearest first: the mean of their
/// values weighted by `weights`, or NaN when there is no donor. The mean of
/// finite values lies between their least and their greatest.
double average(Weights weights, std::span<const Donor> donors);

/// The code of one gap of a label-encoded column: the donors' code with the
/// largest total weight (the weights of `average`), ties to the smallest code;
/// NaN when there is no donor. Averaging codes would give categories no donor has.
double vote(Weights weights, std::span<const Donor> donors);

/// How the gaps of each fitted column combine their donors: by vote in the
/// imputer's label-encoded columns, by average in the others.
class GapFill {
public:
    GapFill(const KnnImputer& self, std::size_t cols);
    double operator()(std::size_t column, std::span<const Donor> donors) const;

private:
    Weights weights_;
    std::vector<bool> votes_;
};

}  // namespace mervo::knn
