// KnnImputer's record: the donor table, the metric with its gower state, k
// and the weighting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "utils/column_lists.hpp"
#include "utils/fitted_columns.hpp"
#include "utils/matrix.hpp"

namespace mervo {

enum class MetricKind { NanEuclid, ExpectedDistance, Gower };

struct Metrics {
    MetricKind kind = MetricKind::NanEuclid;
    std::optional<Vector> spans;  // gower only: one span per fitted column
};

enum class Weights { Uniform, Distance };

struct KnnImputer {
    std::optional<Matrix> fitted_data;
    std::optional<ColumnList> categorical_columns;
    std::optional<ColumnList> numerical_columns;
    Metrics metric;
    std::uint64_t k = 5;
    Weights weights = Weights::Uniform;
    bool encoding = false;
    bool fitted = false;
    /// The column names and text codes of the fitted table, which transform reuses.
    FittedColumns fitted_columns;
};

/// A new record; unknown weights, then an unknown metric, are faults.
KnnImputer make_knn_imputer(std::uint64_t k, const std::string& metric, const std::string& weights,
                            bool encoding);

/// Keeps `data` as the donor table. A gower imputer also learns the column
/// spans and splits the columns into `categorical` (the label-encoded ones,
/// which it needs) and numerical. A fault leaves the record as it was.
void learn(KnnImputer& self, Matrix data, const std::optional<ColumnList>& categorical);

/// A copy of `data` with its gaps filled from the fitted rows.
Matrix impute(const KnnImputer& self, MatrixView data);

}  // namespace mervo
