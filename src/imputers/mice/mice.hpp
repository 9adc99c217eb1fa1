// Mice's record: the mean fill, the solver prototypes, and the solvers every
// fitting pass left behind, which transform replays pass by pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/fitted_columns.hpp"
#include "imputers/mice/solvers/solver.hpp"
#include "imputers/simple/simple.hpp"

namespace mervo::mice {

/// The constructor arguments, with their defaults.
struct Settings {
    std::uint64_t max_iter = 10;
    std::string backend = "linear";
    double alpha = 1.0;
    std::string pmm_backend = "linear";
    bool encoding = false;
    // The companion's options; their defaults are mervo.Mice's fixed behaviour.
    Vector min_value{}, max_value{};  // per column, or empty for no bound
    std::string initial_strategy = "mean";
    double fill_value = 0.0;  // the initial fill of numeric columns under "constant"
    std::string imputation_order = "roman";
    std::uint64_t skip_complete = 0;  // nonzero: columns complete in fit are features only
    double tol = 0.0;  // 0: every pass runs
    std::optional<std::uint64_t> seed{};  // PMM's draws and the random order; none: the fixed streams
};

/// The initial fills and visiting orders the options name.
enum class InitialFill : std::uint8_t { Mean, Median, MostFrequent, Constant };
enum class VisitOrder : std::uint8_t { Roman, Arabic, Ascending, Descending, Random };

/// The chained-equation options a Mice record keeps beside its solvers.
struct Options {
    Vector lower, upper;  // per column of the fitted table, or empty
    InitialFill initial = InitialFill::Mean;
    double fill_value = 0.0;
    VisitOrder order = VisitOrder::Roman;
    bool skip_complete = false;
    double tol = 0.0;
    std::optional<std::uint64_t> seed;
};

struct Mice {
    /// passes[k][j]: column j's solver as pass k of the last fit left it; null for
    /// a column with no present value, which is neither modelled nor a feature.
    std::vector<std::vector<SolverPtr>> passes;
    /// The columns of the last fit's table that had at least one present value.
    ColumnList modelled;
    std::size_t n_columns = 0;  // columns of the last fit's table
    simple::SimpleImputer mean_imputer;
    std::optional<ColumnList> categorical_columns;
    SolverPtr backend;     // prototype for numeric columns, never fitted itself
    SolverPtr classifier;  // prototype for label-encoded columns, never fitted itself
    /// The back-end sees its training rows only through their means and centred
    /// cross products (least squares and ridge, not PMM, which keeps its targets).
    bool normal_equations = false;
    /// A fit on a table far wider than tall keeps the products of its rows up to
    /// date instead of forming them for every column; off, it forms them as it
    /// once did (the same results to rounding). Never saved: only benchmarks that
    /// time the two roads side by side turn it off.
    bool keep_row_products = true;
    std::uint64_t max_iter = Settings{}.max_iter;
    bool encoding = Settings{}.encoding;
    Options options;
    /// visits[k]: the columns pass k refitted, in that order; empty when every
    /// pass refits the modelled columns in column order.
    std::vector<ColumnList> visits;
    /// Whether the last fit stopped early, its fill changing less than `tol` asks.
    bool converged = false;
    bool fitted = false;
    /// The column names and text codes of the fitted table, which transform reuses.
    FittedColumns fitted_columns;
};

/// The back-end prototype for `backend` ("linear", "ridge" or "pmm" around
/// `pmm_backend`), names compared ignoring letter case; unknown names are faults.
SolverPtr make_backend(const std::string& backend, double alpha, const std::string& pmm_backend);

/// Bounds per column, the lower below the upper: anything else is a fault.
void check_bounds(const Vector& lower, const Vector& upper);

/// A new unfitted Mice; unknown back-end, fill or order names are faults.
Mice make(const Settings& settings);

/// The four parts of the regression of column j on the feature columns of W:
/// rows where X[i, j] is present and where it is a gap, in increasing order.
struct Split {
    Matrix train;        // present rows of W, feature columns only
    Matrix predict;      // gap rows of W, feature columns only
    Vector targets;      // X[i, j] of the present rows
    RowList missing;  // the gap rows
};

/// `features` lists the columns of W to keep, in order (all but j for the plain split).
Split split(MatrixView w, MatrixView x, std::size_t j, const ColumnList& features);

/// The same with the present and gap rows of column j already known.
Split split(MatrixView w, MatrixView x, std::size_t j, const ColumnList& features, const RowList& present,
            RowList missing);

/// Learns the means and runs the fitting passes on X; `categorical` lists the
/// label-encoded columns, which get classifiers.
void fit_impl(Mice& self, MatrixView x, std::optional<ColumnList> categorical);

/// A table of `cols` columns for a model fitted on `fitted`: more is an index
/// fault (the first column beyond), fewer a shape mismatch.
void check_width(std::size_t cols, std::size_t fitted);

/// The columns pass k refits, in order.
const ColumnList& visited(const Mice& self, std::size_t k);

/// The mean fill of X followed by every stored pass, predicting only.
Matrix impute(const Mice& self, MatrixView x);

}  // namespace mervo::mice
