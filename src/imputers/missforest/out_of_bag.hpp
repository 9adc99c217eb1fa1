// The out-of-bag estimate of MissForest's error: each observed cell predicted
// by the trees whose bootstrap sample left its row out, compared with its value.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/column_lists.hpp"
#include "core/matrix.hpp"
#include "imputers/missforest/trees/random_forest.hpp"

namespace mervo::missforest {

struct OutOfBag {
    /// Per column: the normalised root mean squared error of a numeric column,
    /// sqrt(mse / variance of its observed values), or the proportion falsely
    /// classified of a text column; NaN for a column without trees, or whose
    /// rows were all in every tree's sample.
    std::vector<double> error;
    /// Per column: the mean squared error (numeric) or the proportion falsely
    /// classified (text), as above.
    std::vector<double> mse;
    /// Over the numeric columns with gaps: sqrt(mean of their mse / variance of
    /// all their observed cells together); NaN without such columns.
    double nrmse = 0.0;
    /// Over the text columns with gaps: the mean of their proportions; NaN without such columns.
    double pfc = 0.0;
};

/// What the forests of one round were grown on, kept for the estimate.
struct GrownOn {
    Matrix table;  // the filling the round's trees learned from
    std::uint64_t round = 0;
};

/// The estimate for `forests`, grown in `grown.round` on `grown.table`, each
/// column's trees on the columns `features` but itself; `data` is the fitted
/// table with its gaps.
OutOfBag out_of_bag(const std::vector<RandomForest>& forests, const GrownOn& grown, const ColumnList& features,
                    MatrixView data);

}  // namespace mervo::missforest
