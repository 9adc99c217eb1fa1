// The donor average of the exhaustive neighbour search.
#pragma once

#include <span>

#include "imputer/knn/knn.hpp"
#include "utils/matrix.hpp"

namespace mervo::knn {

/// A fitted row taken to fill one gap: its distance and its value there.
struct Donor {
    double distance;
    double value;
};

/// The value of one gap from its donors, nearest first: the mean of their
/// values weighted by `weights`, or NaN when there is no donor.
double average(Weights weights, std::span<const Donor> donors);

}  // namespace mervo::knn
