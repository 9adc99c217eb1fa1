// Chained equations: columns imputed one after another in column order within
// a pass, each seeing what the columns before it wrote; parallel inside a column.
#include "imputers/mice/mice.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <numeric>

#include "core/cancel.hpp"
#include "core/column_lists.hpp"
#include "core/fault.hpp"
#include "core/grain.hpp"
#include "core/messages.hpp"
#include "core/parallel.hpp"
#include "imputers/mice/moments.hpp"
#include "imputers/mice/solvers/linear_regression.hpp"
#include "imputers/mice/solvers/logistic_regression.hpp"
#include "imputers/mice/solvers/pmm.hpp"
#include "imputers/mice/solvers/ridge.hpp"

namespace mervo::mice {

namespace {

constexpr std::size_t sketch_rows_per_column = 16;  // rows per modelled column below which sketches are not kept

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Fits on the training part of a split and predicts its gap rows.
Vector fit_and_predict(Solver& solver, const Split& s) {
    solver.fit(s.train, s.targets);
    return s.missing.empty() ? Vector{} : solver.predict(s.predict);
}

}  // namespace

SolverPtr make_backend(const std::string& backend, double alpha, const std::string& pmm_backend) {
    const std::string name = lower(backend);
    if (name == "linear") return std::make_unique<LinearRegression>(true);
    if (name == "ridge") return std::make_unique<Ridge>(alpha, true);
    if (name == "pmm") {
        const std::string inner = lower(pmm_backend);
        if (inner == "linear") return std::make_unique<PMM>(std::make_unique<LinearRegression>(true));
        if (inner == "ridge") return std::make_unique<PMM>(std::make_unique<Ridge>(alpha, true));
        fault(messages::unknown_pmm_backend(pmm_backend));
    }
    fault(messages::unknown_backend(backend));
}

Mice make(const Settings& settings) {
    Mice out;
    out.backend = make_backend(settings.backend, settings.alpha, settings.pmm_backend);
    out.normal_equations = true;
    out.classifier = std::make_unique<LogisticRegression>(true);
    out.mean_imputer = simple::make({.encoding = settings.encoding});
    out.max_iter = settings.max_iter;
    out.encoding = settings.encoding;
    return out;
}

Split split(MatrixView w, MatrixView x, std::size_t j, const ColumnList& features) {
    const MatrixView column(x.data() + j * x.col_stride(), x.rows(), 1, x.row_stride(), 1);
    return split(w, x, j, features, present_rows(column)[0], gap_rows(column)[0]);
}

Split split(MatrixView w, MatrixView x, std::size_t j, const ColumnList& features, const RowList& present,
            RowList missing) {
    Vector targets = column_values(x, j, present);
    Matrix train = gather_rows(w, present, features);
    Matrix predict = gather_rows(w, missing, features);
    return Split{std::move(train), std::move(predict), std::move(targets), std::move(missing)};
}

namespace {

// What a fit knows of the table before its first pass.
struct FitPlan {
    MatrixView x;
    std::vector<RowList> gaps, present;
    ColumnList modelled;
    const std::optional<ColumnList>& categorical;
    // Least squares and ridge need only the means and centred cross products of
    // their training rows. Those are kept for the whole table, less the gap rows
    // of the column at hand, and updated as each column changes; the solver is
    // then fitted on a small table with the same normal equations instead of
    // copying every training row, which saves most of the work of a pass.
    bool sketches = false;
    Vector shift;  // the fill means of the modelled columns: keeps the sums small
    RowList every_row;  // for the sketches' moments when some columns are not modelled

    bool is_categorical(std::size_t j) const {
        return categorical && std::find(categorical->begin(), categorical->end(), j) != categorical->end();
    }
};

FitPlan plan_fit(const Mice& self, MatrixView x, const std::optional<ColumnList>& categorical,
                 const simple::SimpleImputer& means) {
    FitPlan plan{.x = x, .gaps = gap_rows(x), .present = present_rows(x), .modelled = {}, .categorical = categorical};
    for (std::size_t j = 0; j < x.cols(); ++j)
        if (plan.gaps[j].size() < x.rows()) plan.modelled.push_back(j);
    for (std::size_t j : plan.modelled) plan.shift.push_back((*means.fill_values)[j]);
    // A sketch has four rows per modelled column and costs the square of their
    // number to keep up: it pays only on tables much taller than wide.
    plan.sketches = self.normal_equations && x.rows() >= sketch_rows_per_column * plan.modelled.size() &&
                    std::all_of(plan.shift.begin(), plan.shift.end(), [](double v) { return std::isfinite(v); });
    if (plan.sketches && plan.modelled.size() != x.cols()) {
        plan.every_row.resize(x.rows());
        std::iota(plan.every_row.begin(), plan.every_row.end(), std::size_t{0});
    }
    return plan;
}

// Refits the jj-th modelled column on the table as it stands and returns its
// gap rows' new values; with sketches, `total` follows the change.
Vector refit_column(const FitPlan& plan, Solver& solver, const Matrix& w, Moments& total, std::size_t jj) {
    const std::size_t j = plan.modelled[jj];
    const auto fit_on_rows = [&] {
        return fit_and_predict(solver, split(w, plan.x, j, all_but(plan.modelled, j), plan.present[j], plan.gaps[j]));
    };
    if (!plan.sketches) return fit_on_rows();
    // The gap rows as they stand, all modelled columns, and without column j to
    // predict from; both gathered in the pass that sums their moments.
    const RowList& gaps = plan.gaps[j];
    const ColumnList features = all_but(plan.modelled, j);
    Matrix old(gaps.size(), plan.modelled.size()), predictors(gaps.size(), features.size());
    const auto gather = [&](std::size_t lo, std::size_t hi) {
        gather_rows_into(w, gaps, plan.modelled, lo, hi, old);
        gather_rows_into(w, gaps, features, lo, hi, predictors);
    };
    std::optional<Sketch> sketch;
    if (!plan.is_categorical(j)) sketch = sketch_rest(total, shifted_moments(old, plan.shift, gather), plan.shift, jj);
    else par::for_blocks(gaps.size(), grain::rows_for(grain::gather_cells, old.cols()), gather);
    Vector fresh;
    if (sketch) {
        // PMM draws its donors from the training rows, which the sketch stands in
        // for; they were prepared before the first pass.
        if (auto* pmm = dynamic_cast<PMM*>(&solver))
            pmm->fit_standing_in(sketch->x, sketch->y);
        else
            solver.fit(sketch->x, sketch->y);
        if (!gaps.empty()) fresh = solver.predict(predictors);
    } else {
        fresh = fit_on_rows();
    }
    replace_column(total, old, plan.shift, jj, fresh);
    return fresh;
}

// The moments of every row of the modelled columns, summed afresh every pass so
// rounding from the updates never piles up.
Moments pass_moments(const FitPlan& plan, const Matrix& w) {
    if (!plan.sketches) return {};
    if (plan.modelled.size() == plan.x.cols()) return shifted_moments(w, plan.shift);
    return shifted_moments(gather_rows(w, plan.every_row, plan.modelled), plan.shift);
}

}  // namespace

void fit_impl(Mice& self, MatrixView x, std::optional<ColumnList> categorical) {
    // A table read with encoding on carries its encoding; a float64 array, read as it is, carries none.
    if (self.encoding && !categorical) absent_fault("the encoding of a table read with encoding on");
    const std::size_t p = x.cols();
    // The record changes only at the end, so a fit that stops early leaves it as it was.
    simple::SimpleImputer means = self.mean_imputer;
    // Means of every column, label-encoded ones included.
    simple::fit_impl(means, x, std::nullopt);
    Matrix w = simple::impute(means, x);
    const FitPlan plan = plan_fit(self, x, categorical, means);

    std::vector<SolverPtr> solvers(p);
    for (std::size_t j : plan.modelled) solvers[j] = (plan.is_categorical(j) ? self.classifier : self.backend)->clone();
    // PMM's donors are each column's observed values, the same on every pass:
    // taken once, all columns at a time, and shared by the passes' clones.
    par::for_each_index(self.max_iter > 0 ? plan.modelled.size() : 0, [&](std::size_t jj) {
        const std::size_t j = plan.modelled[jj];
        if (auto* pmm = dynamic_cast<PMM*>(solvers[j].get())) pmm->prepare(column_values(x, j, plan.present[j]));
    });
    std::vector<std::vector<SolverPtr>> passes;
    passes.reserve(self.max_iter < 1024 ? self.max_iter : 1024);
    for (std::uint64_t pass = 0; pass < self.max_iter; ++pass) {
        Moments total = pass_moments(plan, w);
        for (std::size_t jj = 0; jj < plan.modelled.size(); ++jj) {
            check_cancelled();  // a column's solver may run long without a parallel loop
            const std::size_t j = plan.modelled[jj];
            scatter_column(w, j, plan.gaps[j], refit_column(plan, *solvers[j], w, total, jj));
        }
        // Transform replays this pass with the solvers exactly as they stand now.
        std::vector<SolverPtr> kept(p);
        for (std::size_t j : plan.modelled) kept[j] = solvers[j]->clone();
        passes.push_back(std::move(kept));
    }
    self.modelled = plan.modelled;
    self.categorical_columns = std::move(categorical);
    self.mean_imputer = std::move(means);
    self.passes = std::move(passes);
    self.n_columns = p;
}

void check_width(std::size_t cols, std::size_t fitted) {
    if (cols > fitted) index_fault(fitted, fitted);
    if (cols < fitted)
        fault("shape mismatch: the table has " + std::to_string(cols) + " columns but the model was fitted on " +
              std::to_string(fitted));
}

Matrix impute(const Mice& self, MatrixView x) {
    Matrix w = simple::impute(self.mean_imputer, x);
    if (self.passes.empty()) return w;
    check_width(x.cols(), self.n_columns);
    const auto gaps = gap_rows(x);
    // A transform that stops early puts back the generators it drew from.
    std::vector<std::pair<const PMM*, Xoshiro256pp::State>> drawn;
    for (const auto& solvers : self.passes)
        for (std::size_t j : self.modelled)
            if (const auto* pmm = dynamic_cast<const PMM*>(solvers[j].get()); pmm && !gaps[j].empty())
                drawn.emplace_back(pmm, pmm->generator_state());
    try {
        for (const auto& solvers : self.passes) {
            for (std::size_t j : self.modelled) {
                if (gaps[j].empty()) continue;
                const Matrix features = gather_rows(w, gaps[j], all_but(self.modelled, j));
                scatter_column(w, j, gaps[j], solvers[j]->predict(features));
            }
        }
    } catch (const Cancelled&) {
        for (const auto& [pmm, state] : drawn) pmm->restore_generator(state);
        throw;
    }
    return w;
}

}  // namespace mervo::mice
