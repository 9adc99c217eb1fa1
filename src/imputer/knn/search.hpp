// The exhaustive neighbour search that fills a table's gaps from the fitted
// rows, and the donor average.
#pragma once

#include <span>

#include "imputer/knn/knn.hpp"
#include "utils/matrix.hpp"

namespace mervo {

/// A fitted row taken to fill one gap: its distance and its value there.
struct Donor {
    double distance;
    double value;
};

/// The value of one gap from its donors, nearest first: the mean of their
/// values weighted by `weights`, or NaN when there is no donor.
double average(Weights weights, std::span<const Donor> donors);

/// Fills, in place, every gap of `table` in the fitted table's columns from the
/// k nearest fitted rows that have a value in the gap's column. Candidates
/// rank by distance in the IEEE total order, then by fitted-row index.
void brute_force(const KnnImputer& self, Matrix& table);

}  // namespace mervo
