// The three distance routines, one pair of rows at a time: the definition the
// block kernels of blocks.hpp reproduce bit for bit. Built into the tests
// only, which compare the kernels and the search against them.
#pragma once

#include "core/matrix.hpp"
#include "imputers/knn/distance.hpp"
#include "imputers/knn/knn.hpp"

namespace mervo::knn {

/// The rows are one-row views; NaN marks a gap. x may not be wider than y.
/// Squared Euclidean distance over the positions present in both rows, scaled
/// by (positions / shared positions); +infinity when nothing is shared.
double nan_euclid(const KnnImputer& self, MatrixView x, MatrixView y);

/// Euclidean distance over the shared positions plus a penalty per position
/// where either row has a gap.
double expected_distance(const KnnImputer& self, MatrixView x, MatrixView y);

/// Capped mismatch over the categorical columns plus span-scaled squared
/// differences over the numerical ones; +infinity when nothing is shared.
double gower(const KnnImputer& self, MatrixView x, MatrixView y);

}  // namespace mervo::knn
