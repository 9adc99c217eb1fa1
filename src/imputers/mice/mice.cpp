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
#include "core/messages.hpp"
#include "core/parallel.hpp"
#include "imputers/mice/moments.hpp"
#include "imputers/mice/row_products.hpp"
#include "imputers/mice/solvers/least_squares.hpp"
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
    // A table far wider than tall: every column's regression has more unknowns
    // than rows and is solved in the rows' space, from the products of the rows,
    // which are kept up to date like the sketches' moments.
    bool row_space = false;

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
    plan.row_space = self.keep_row_products && short_and_wide(x.rows(), plan.modelled.size());
    if (plan.sketches && plan.modelled.size() != x.cols()) {
        plan.every_row.resize(x.rows());
        std::iota(plan.every_row.begin(), plan.every_row.end(), std::size_t{0});
    }
    return plan;
}

// What a pass keeps up to date as its columns change: the sketches' moments or the rows' products.
struct PassSums {
    Moments total;
    std::optional<RowProducts> rows;
};

// Refits column j from the products of its training rows, taken from the kept
// ones, and has `rows` follow the change.
Vector refit_in_row_space(const FitPlan& plan, Solver& solver, const Matrix& w, RowProducts& rows, std::size_t j) {
    Vector was(w.rows());
    for (std::size_t i = 0; i < w.rows(); ++i) was[i] = w(i, j);
    const Split s = split(w, plan.x, j, all_but(plan.modelled, j), plan.present[j], plan.gaps[j]);
    if (auto products = products_without(rows, plan.present[j], was))
        solver.fit_with_row_products(s.train, s.targets, std::move(*products));
    else
        solver.fit(s.train, s.targets);
    Vector fresh = s.missing.empty() ? Vector{} : solver.predict(s.predict);
    Vector now = was;
    for (std::size_t k = 0; k < s.missing.size(); ++k) now[s.missing[k]] = fresh[k];
    replace_values(rows, s.missing, was, now);
    return fresh;
}

// Refits the jj-th modelled column on the table as it stands and returns its
// gap rows' new values; `sums` follow the change.
Vector refit_column(const FitPlan& plan, Solver& solver, const Matrix& w, PassSums& sums, std::size_t jj) {
    const std::size_t j = plan.modelled[jj];
    const auto fit_on_rows = [&] {
        return fit_and_predict(solver, split(w, plan.x, j, all_but(plan.modelled, j), plan.present[j], plan.gaps[j]));
    };
    if (sums.rows) return refit_in_row_space(plan, solver, w, *sums.rows, j);
    if (!plan.sketches) return fit_on_rows();
    Moments& total = sums.total;
    // The gap rows as they stand, all modelled columns.
    const Matrix old = gather_rows(w, plan.gaps[j], plan.modelled);
    std::optional<Sketch> sketch;
    if (!plan.is_categorical(j)) sketch = sketch_rest(total, shifted_moments(old, plan.shift), plan.shift, jj);
    Vector fresh;
    if (sketch) {
        // PMM draws its donors from the training rows, which the sketch stands in
        // for; they were prepared before the first pass.
        if (auto* pmm = dynamic_cast<PMM*>(&solver))
            pmm->fit_standing_in(sketch->x, sketch->y);
        else
            solver.fit(sketch->x, sketch->y);
        if (!plan.gaps[j].empty()) fresh = solver.predict(drop_column(old, jj));
    } else {
        fresh = fit_on_rows();
    }
    replace_column(total, old, plan.shift, jj, fresh);
    return fresh;
}

// The moments or products of every row of the modelled columns, summed afresh
// every pass so rounding from the updates never piles up.
PassSums pass_sums(const FitPlan& plan, const Matrix& w) {
    if (plan.row_space) return {.total = {}, .rows = form_row_products(w, plan.modelled)};
    if (!plan.sketches) return {};
    if (plan.modelled.size() == plan.x.cols()) return {.total = shifted_moments(w, plan.shift), .rows = {}};
    return {.total = shifted_moments(gather_rows(w, plan.every_row, plan.modelled), plan.shift), .rows = {}};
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
    const bool counting = progress::claim(self.max_iter * plan.modelled.size(), plan.modelled.size());
    for (std::uint64_t pass = 0; pass < self.max_iter; ++pass) {
        PassSums sums = pass_sums(plan, w);
        for (std::size_t jj = 0; jj < plan.modelled.size(); ++jj) {
            const std::size_t j = plan.modelled[jj];
            // Named before the checkpoint, whose poll then sees this column with this pass.
            progress::at_column(counting, j);
            check_cancelled();  // a column's solver may run long without a parallel loop
            scatter_column(w, j, plan.gaps[j], refit_column(plan, *solvers[j], w, sums, jj));
            progress::advance(counting);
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
    const bool counting = progress::claim(self.passes.size() * self.modelled.size(), self.modelled.size());
    try {
        for (const auto& solvers : self.passes) {
            for (std::size_t j : self.modelled) {
                progress::advance(counting);
                if (gaps[j].empty()) continue;
                progress::at_column(counting, j);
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
