// KnnImputer's record: the donor table, the metric with its gower state, k
// and the weighting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/column_lists.hpp"
#include "core/fitted_columns.hpp"
#include "core/matrix.hpp"

namespace mervo::knn {

enum class MetricKind { NanEuclid, ExpectedDistance, Gower };

struct Metrics {
    MetricKind kind = MetricKind::NanEuclid;
    std::optional<Vector> spans;  // gower only: one span per fitted column
};

enum class Weights { Uniform, Distance };

/// The constructor arguments, with their defaults.
struct Settings {
    std::uint64_t k = 5;
    std::string metric = "nan_euclid";
    std::string weights = "uniform";
    bool encoding = false;
};

struct KnnImputer {
    /// Column-major, the layout the search reads, so it needs no copy.
    std::optional<Matrix> fitted_data;
    /// The label-encoded columns of the fitted table, absent when it was not read with encoding.
    std::optional<ColumnList> categorical_columns;
    /// Gower only: the other columns.
    std::optional<ColumnList> numerical_columns;
    Metrics metric;
    std::uint64_t k = Settings{}.k;
    Weights weights = Weights::Uniform;
    bool encoding = Settings{}.encoding;
    bool fitted = false;
    /// The column names and text codes of the fitted table, which transform reuses.
    FittedColumns fitted_columns;
};

/// A new unfitted record; unknown weights, then an unknown metric, are faults.
KnnImputer make(const Settings& settings);

/// Keeps a column-major copy of `data` as the donor table and `categorical` (the label-encoded
/// columns, whose gaps are filled by vote). A gower imputer, which needs
/// `categorical`, also learns the column spans and the numerical columns.
/// A fault leaves the record as it was.
void fit_impl(KnnImputer& self, MatrixView data, const std::optional<ColumnList>& categorical);

/// A copy of `data` with its gaps filled from the fitted rows.
Matrix impute(const KnnImputer& self, MatrixView data);

/// Vector widths of the distance kernels: two lanes run on every x86-64, four
/// need AVX2 (asked for without it, two are used). Both give the same bits.
enum class Lanes { Two, Four };

/// The widest lanes this processor runs.
Lanes detected_lanes() noexcept;

/// Fills, in place, every gap of `table` in the fitted table's columns from the
/// k nearest fitted rows that have a value in the gap's column. Candidates
/// rank by distance in the IEEE total order, then by fitted-row index.
void impute_in_place(const KnnImputer& self, Matrix& table, Lanes lanes = detected_lanes());

}  // namespace mervo::knn
