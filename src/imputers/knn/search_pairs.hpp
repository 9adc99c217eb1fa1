// The search over the fitted table itself, which measures each pair of rows
// once and offers it to the gaps of both rows.
#pragma once

#include "core/matrix.hpp"
#include "imputers/knn/blocks.hpp"
#include "imputers/knn/knn.hpp"

namespace mervo::knn::pairs {

/// Fills every gap of `table`, which holds the fitted table's cells, from its k
/// nearest fitted rows, as the row-by-row search would, on two lanes or on
/// four (`wide`). False, with nothing changed, when the candidate heaps would
/// outgrow their budget: the caller then searches row by row.
template <class Blocks>
bool search(const KnnImputer& self, Matrix& table, const Columns& donors, const Blocks& blocks, bool wide);

}  // namespace mervo::knn::pairs
