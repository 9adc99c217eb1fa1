// MissForest with the out-of-bag estimate of its error, taken during the fit
// from the forests it keeps; the fill is MissForest's own, bit for bit.
#pragma once

#include <optional>

#include "imputers/missforest/missforest.hpp"
#include "imputers/missforest/out_of_bag.hpp"

namespace mervo::missforest {

struct EstimatedForest : MissForest {
    /// The estimate of the last fit; none before one.
    std::optional<OutOfBag> oob;
};

EstimatedForest make_estimated(const Settings& settings);

/// MissForest's fit, then the estimate for the forests it keeps. A fit that
/// fails after the forests were replaced leaves no estimate.
void fit_estimated(EstimatedForest& self, MatrixView data, const std::optional<ColumnList>& categorical);

}  // namespace mervo::missforest
