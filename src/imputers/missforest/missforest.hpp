// MissForest's record: the forests of the last fit, the first filling, the
// settings, and the generator that seeds each fit's forests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/fitted_columns.hpp"
#include "core/matrix.hpp"
#include "core/random/chacha.hpp"
#include "core/row_index.hpp"
#include "imputers/missforest/out_of_bag.hpp"
#include "imputers/missforest/trees/random_forest.hpp"
#include "imputers/simple/simple.hpp"

namespace mervo::missforest {

/// The constructor arguments, with their defaults; without a seed, each model
/// is keyed from operating-system entropy.
struct Settings {
    std::uint64_t n_trees = 15;
    std::uint64_t max_depth = 15;
    std::uint64_t min_samples_leaf = 5;
    std::optional<std::uint64_t> seed;
    bool encoding = false;
    /// Search every cut between distinct values, not only cuts between the
    /// 256 quantile bins of each column: slower on columns of many values.
    bool exact_split = false;
};

/// The most rounds of growing and refilling one fit runs, and so the most
/// refilling passes a transform replays.
inline constexpr std::uint64_t max_rounds = 10;

struct MissForest {
    /// One per column of the last fitted table; columns without a present value have no trees.
    std::vector<RandomForest> forests;
    /// The first filling: column means, and modes of text columns.
    simple::SimpleImputer mean_imputer;
    std::uint64_t n_trees = Settings{}.n_trees;
    std::uint64_t max_depth = Settings{}.max_depth;
    std::uint64_t min_samples_leaf = Settings{}.min_samples_leaf;
    ChaCha12 generator;
    /// The fitted columns with a present value: the features every forest reads, increasing.
    ColumnList feature_columns;
    /// How many refilling passes `transform` runs: the rounds of the last fit that improved.
    std::uint64_t passes = 0;
    /// The last fitted table and the fit's own filling of it, reached with the
    /// forests of every round: a row of that table gets its row of this filling
    /// back, which refilling with the last round's forests alone only approaches.
    std::optional<Matrix> fitted_table;
    std::optional<Matrix> fitted_filling;
    /// The rows of `fitted_table`, for transform to find; rebuilt from it, never saved.
    RowIndex fitted_rows;
    bool fitted = false;
    bool encoding = Settings{}.encoding;
    /// Not saved: it shapes only the forests a fit grows, which are saved.
    bool exact_split = Settings{}.exact_split;
    /// The column names and text codes of the fitted table, which transform reuses.
    FittedColumns fitted_columns;
};

/// The unfitted model.
MissForest make(const Settings& settings);

/// Grows one forest per column with a present value, refilling the gaps and
/// growing again until the change between fillings grows (at most 10 rounds).
/// `categorical` lists the label-encoded columns, which get classification forests.
/// The model changes only when the whole fit succeeds (the generator excepted).
void fit_impl(MissForest& self, MatrixView data, const std::optional<ColumnList>& categorical);

/// `fit_impl`, and `grown_on` receives the filling the kept forests learned from.
void fit_keeping_grown_on(MissForest& self, MatrixView data, const std::optional<ColumnList>& categorical,
                          GrownOn& grown_on);

/// A new row-major table. A row holding the cells of a fitted row gets the
/// fit's own filling of that row (identical rows are filled alike by the fit);
/// any other row keeps its observed cells, and its gaps are filled first and
/// then refilled `passes` times by the forests.
Matrix impute(const MissForest& self, MatrixView data);

}  // namespace mervo::missforest
