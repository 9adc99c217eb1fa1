// Multiple imputation by chained equations: m chains, each drawing its
// regressions and its fills from their posterior, seeded from (seed, chain).
// The record keeps every chain's drawn models, pass by pass, which transform
// replays with fresh noise, and the mean and spread of every pass's fills.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/column_lists.hpp"
#include "core/fitted_columns.hpp"
#include "imputers/mice/posterior/category_draw.hpp"
#include "imputers/simple/simple.hpp"

namespace mervo::mice::posterior {

/// The constructor arguments, with their defaults.
struct Settings {
    std::uint64_t max_iter = 10;
    std::string backend = "linear";
    double alpha = 1.0;
    std::string pmm_backend = "linear";
    std::uint64_t n_imputations = 1;
    std::optional<std::uint64_t> seed;
    bool encoding = false;
};

/// Most chains a model runs: each keeps its drawn models for every pass.
inline constexpr std::uint64_t max_chains = std::uint64_t{1} << 20;

/// One column's model in one pass of one chain.
struct Drawn {
    /// Numeric columns: [intercept, weights...] drawn, and with matching the
    /// fitted ones that key the donors; the drawn residual spread.
    Vector drawn, fitted;
    double sigma = 0.0;
    /// Text columns.
    std::optional<ClassDraw> classifier;
};

struct Chain {
    /// passes[k][jj]: the jj-th modelled column's model in pass k.
    std::vector<std::vector<Drawn>> passes;
    /// With matching: the chain's last fills of fit's gaps, column by column in
    /// row order, which complete the donors' rows for transform.
    Vector fills;
};

struct MultipleMice {
    std::vector<Chain> chains;
    ColumnList modelled;
    std::size_t n_columns = 0;
    simple::SimpleImputer mean_imputer;
    std::optional<ColumnList> categorical_columns;
    /// With matching, fit's table (gaps as NaN, row-major): the donors.
    std::optional<Matrix> donors;
    /// Per chain, pass and modelled column with gaps (`traced`), in that nesting:
    /// the mean and the standard deviation (n - 1) of the cells filled.
    ColumnList traced;
    Vector trace_mean, trace_std;
    bool matching = false;  // numeric columns by predictive mean matching
    double penalty = 0.0;   // ridge penalty of the numeric regressions
    std::uint64_t max_iter = Settings{}.max_iter;
    std::uint64_t n_chains = Settings{}.n_imputations;
    std::optional<std::uint64_t> seed;  // as given
    std::uint64_t seed_used = 0;        // the given seed, or the one drawn at fit
    bool encoding = Settings{}.encoding;
    bool fitted = false;
    FittedColumns fitted_columns;
};

/// A new unfitted record; unknown back-end names, or a number of chains outside
/// [1, max_chains], are faults.
MultipleMice make(const Settings& settings);

/// Runs every chain on X; returns each chain's completed table when `tables`,
/// nothing otherwise. `categorical` lists the label-encoded columns.
std::vector<Matrix> fit_impl(MultipleMice& self, MatrixView x, std::optional<ColumnList> categorical, bool tables);

/// Chain c's completion of X: the mean fill, then its passes replayed with fresh noise.
Matrix impute_chain(const MultipleMice& self, MatrixView x, std::size_t chain);

/// Every chain's completion of X, in chain order.
std::vector<Matrix> impute_all(const MultipleMice& self, MatrixView x);

}  // namespace mervo::mice::posterior
