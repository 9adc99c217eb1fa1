// Chained equations: columns imputed one after another within a pass (in
// column order unless the options name another), each seeing what the columns
// before it wrote; parallel inside a column.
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
#include "core/random/chacha.hpp"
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

namespace {

Options options_of(const Settings& settings) {
    Options out;
    const std::string initial = lower(settings.initial_strategy);
    if (initial == "mean") out.initial = InitialFill::Mean;
    else if (initial == "median") out.initial = InitialFill::Median;
    else if (initial == "most_frequent") out.initial = InitialFill::MostFrequent;
    else if (initial == "constant") out.initial = InitialFill::Constant;
    else fault("unknown initial_strategy: " + settings.initial_strategy);
    const std::string order = lower(settings.imputation_order);
    if (order == "roman") out.order = VisitOrder::Roman;
    else if (order == "arabic") out.order = VisitOrder::Arabic;
    else if (order == "ascending") out.order = VisitOrder::Ascending;
    else if (order == "descending") out.order = VisitOrder::Descending;
    else if (order == "random") out.order = VisitOrder::Random;
    else fault("unknown imputation_order: " + settings.imputation_order);
    if (!(settings.tol >= 0.0)) fault("tol must be at least 0, not " + std::to_string(settings.tol));
    check_bounds(settings.min_value, settings.max_value);
    out.lower = settings.min_value;
    out.upper = settings.max_value;
    out.fill_value = settings.fill_value;
    out.skip_complete = settings.skip_complete != 0;
    out.tol = settings.tol;
    out.seed = settings.seed;
    return out;
}

}  // namespace

void check_bounds(const Vector& lower, const Vector& upper) {
    if (lower.size() != upper.size()) fault("min_value and max_value must bound the same columns");
    for (std::size_t j = 0; j < lower.size(); ++j)
        if (!(lower[j] < upper[j]))
            fault("min_value must lie below max_value, column " + std::to_string(j) + " has " +
                  std::to_string(lower[j]) + " and " + std::to_string(upper[j]));
}

Mice make(const Settings& settings) {
    Mice out;
    out.options = options_of(settings);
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

    const Options& options;

    bool is_categorical(std::size_t j) const {
        return categorical && std::find(categorical->begin(), categorical->end(), j) != categorical->end();
    }
};

// np.clip's rule: NaN stays NaN. Codes of text columns are never bounded.
void clip(Vector& values, const Options& options, std::size_t j) {
    if (options.lower.empty()) return;
    const double lo = options.lower[j], hi = options.upper[j];
    for (double& v : values) {
        if (v < lo) v = lo;
        if (v > hi) v = hi;
    }
}

double median_of(Vector values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Ties go to the smallest value.
double most_frequent_of(Vector values) {
    std::sort(values.begin(), values.end());
    double best = values.front();
    std::size_t best_count = 0;
    for (std::size_t at = 0; at < values.size();) {
        std::size_t end = at;
        while (end < values.size() && values[end] == values[at]) ++end;
        if (end - at > best_count) best = values[at], best_count = end - at;
        at = end;
    }
    return best;
}

// Replaces the means with the fill `options` names; text columns take their
// most frequent code under any fill but the mean, and a column without a
// present value stays NaN.
void initial_fill(const Options& options, MatrixView x, const std::vector<RowList>& present,
                  const std::optional<ColumnList>& categorical, Vector& fills) {
    if (options.initial == InitialFill::Mean) return;
    for (std::size_t j = 0; j < x.cols(); ++j) {
        if (present[j].empty()) continue;
        const Vector values = column_values(x, j, present[j]);
        const bool text = categorical && std::find(categorical->begin(), categorical->end(), j) != categorical->end();
        if (text || options.initial == InitialFill::MostFrequent) fills[j] = most_frequent_of(values);
        else if (options.initial == InitialFill::Median) fills[j] = median_of(values);
        else fills[j] = options.fill_value;
    }
}

// The columns every pass refits, in the order of `options`; a random order is
// shuffled afresh each pass.
ColumnList visiting_order(const Options& options, const ColumnList& modelled, const std::vector<RowList>& gaps) {
    ColumnList out;
    for (std::size_t j : modelled)
        if (!options.skip_complete || !gaps[j].empty()) out.push_back(j);
    const auto fewer_gaps = [&](std::size_t a, std::size_t b) { return gaps[a].size() < gaps[b].size(); };
    switch (options.order) {
        case VisitOrder::Roman:
        case VisitOrder::Random: break;
        case VisitOrder::Arabic: std::reverse(out.begin(), out.end()); break;
        case VisitOrder::Ascending: std::stable_sort(out.begin(), out.end(), fewer_gaps); break;
        case VisitOrder::Descending:
            std::stable_sort(out.begin(), out.end(), fewer_gaps);
            std::reverse(out.begin(), out.end());
            break;
    }
    return out;
}

// Seeded models draw from streams of their seed: column j's PMM from stream
// j, the random order from the last stream; without a seed, the fixed ones.
constexpr std::uint64_t order_stream = ~std::uint64_t{0};

void shuffle(ColumnList& columns, ChaCha12& generator) {
    for (std::size_t i = columns.size(); i > 1; --i) std::swap(columns[i - 1], columns[generator.below(i)]);
}

Xoshiro256pp::State pmm_state(std::uint64_t seed, std::size_t j) {
    ChaCha12 generator(seed, j);
    return {generator.next_u64(), generator.next_u64(), generator.next_u64(), generator.next_u64()};
}

// The largest magnitude of a present cell: the scale of the stopping rule.
double largest_present(MatrixView x) {
    double out = 0.0;
    for (std::size_t i = 0; i < x.rows(); ++i)
        for (std::size_t j = 0; j < x.cols(); ++j)
            if (!std::isnan(x(i, j))) out = std::max(out, std::abs(x(i, j)));
    return out;
}

FitPlan plan_fit(const Mice& self, MatrixView x, const std::optional<ColumnList>& categorical,
                 const simple::SimpleImputer& means, std::vector<RowList> gaps, std::vector<RowList> present) {
    FitPlan plan{.x = x, .gaps = std::move(gaps), .present = std::move(present), .modelled = {},
                 .categorical = categorical, .sketches = false, .shift = {}, .every_row = {},
                 .options = self.options};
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
Vector refit_in_row_space(const FitPlan& plan, Solver& solver, const Matrix& w, RowProducts& rows, std::size_t j,
                          bool bounded) {
    Vector was(w.rows());
    for (std::size_t i = 0; i < w.rows(); ++i) was[i] = w(i, j);
    const Split s = split(w, plan.x, j, all_but(plan.modelled, j), plan.present[j], plan.gaps[j]);
    if (auto products = products_without(rows, plan.present[j], was))
        solver.fit_with_row_products(s.train, s.targets, std::move(*products));
    else
        solver.fit(s.train, s.targets);
    Vector fresh = s.missing.empty() ? Vector{} : solver.predict(s.predict);
    if (bounded) clip(fresh, plan.options, j);
    Vector now = was;
    for (std::size_t k = 0; k < s.missing.size(); ++k) now[s.missing[k]] = fresh[k];
    replace_values(rows, s.missing, was, now);
    return fresh;
}

// Refits the jj-th modelled column on the table as it stands and returns its
// gap rows' new values; `sums` follow the change.
Vector refit_column(const FitPlan& plan, Solver& solver, const Matrix& w, PassSums& sums, std::size_t jj) {
    const std::size_t j = plan.modelled[jj];
    const bool bounded = !plan.is_categorical(j);
    const auto fit_on_rows = [&] {
        Vector fresh =
            fit_and_predict(solver, split(w, plan.x, j, all_but(plan.modelled, j), plan.present[j], plan.gaps[j]));
        if (bounded) clip(fresh, plan.options, j);
        return fresh;
    };
    if (sums.rows) return refit_in_row_space(plan, solver, w, *sums.rows, j, bounded);
    if (!plan.sketches) return fit_on_rows();
    Moments& total = sums.total;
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
        if (bounded) clip(fresh, plan.options, j);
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
    const Options& options = self.options;
    if (!options.lower.empty() && options.lower.size() != p)
        fault("min_value and max_value bound " + std::to_string(options.lower.size()) + " columns, the table has " +
              std::to_string(p));
    // The record changes only at the end, so a fit that stops early leaves it as it was.
    simple::SimpleImputer means = self.mean_imputer;
    // Means of every column, label-encoded ones included.
    simple::fit_impl(means, x, std::nullopt);
    std::vector<RowList> gaps = gap_rows(x), present = present_rows(x);
    initial_fill(options, x, present, categorical, *means.fill_values);
    Matrix w = simple::impute(means, x);
    const FitPlan plan = plan_fit(self, x, categorical, means, std::move(gaps), std::move(present));

    std::vector<std::size_t> position(p);  // of each modelled column in plan.modelled
    for (std::size_t jj = 0; jj < plan.modelled.size(); ++jj) position[plan.modelled[jj]] = jj;
    ColumnList order = visiting_order(options, plan.modelled, plan.gaps);
    std::vector<SolverPtr> solvers(p);
    for (std::size_t j : order) {
        solvers[j] = (plan.is_categorical(j) ? self.classifier : self.backend)->clone();
        if (auto* pmm = dynamic_cast<PMM*>(solvers[j].get()); pmm && options.seed)
            pmm->restore_generator(pmm_state(*options.seed, j));
    }
    // PMM's donors are each column's observed values, the same on every pass:
    // taken once, all columns at a time, and shared by the passes' clones.
    par::for_each_index(self.max_iter > 0 ? order.size() : 0, [&](std::size_t k) {
        const std::size_t j = order[k];
        if (auto* pmm = dynamic_cast<PMM*>(solvers[j].get())) pmm->prepare(column_values(x, j, plan.present[j]));
    });
    ChaCha12 order_generator(options.seed.value_or(0), order_stream);
    // The stopping rule: the largest change of a row's fills over a pass, summed
    // over its columns, against tol times the largest present magnitude.
    const bool stops_early = options.tol > 0.0;
    const double stop_below = stops_early ? options.tol * largest_present(x) : 0.0;
    Vector row_change(stops_early ? x.rows() : 0);
    bool converged = false;
    std::vector<std::vector<SolverPtr>> passes;
    std::vector<ColumnList> visits;
    passes.reserve(self.max_iter < 1024 ? self.max_iter : 1024);
    const bool counting = progress::claim(self.max_iter * order.size(), order.size());
    for (std::uint64_t pass = 0; pass < self.max_iter && !converged; ++pass) {
        if (options.order == VisitOrder::Random) shuffle(order, order_generator);
        std::fill(row_change.begin(), row_change.end(), 0.0);
        PassSums sums = pass_sums(plan, w);
        for (std::size_t j : order) {
            // Named before the checkpoint, whose poll then sees this column with this pass.
            progress::at_column(counting, j);
            check_cancelled();  // a column's solver may run long without a parallel loop
            const Vector fresh = refit_column(plan, *solvers[j], w, sums, position[j]);
            if (stops_early)
                for (std::size_t k = 0; k < fresh.size(); ++k)
                    row_change[plan.gaps[j][k]] += std::abs(fresh[k] - w(plan.gaps[j][k], j));
            scatter_column(w, j, plan.gaps[j], fresh);
            progress::advance(counting);
        }
        // Transform replays this pass with the solvers exactly as they stand now.
        std::vector<SolverPtr> kept(p);
        for (std::size_t j : order) kept[j] = solvers[j]->clone();
        passes.push_back(std::move(kept));
        visits.push_back(order);
        if (stops_early) {
            const double change = row_change.empty() ? 0.0 : *std::max_element(row_change.begin(), row_change.end());
            converged = change < stop_below;
        }
    }
    progress::advance(counting, (self.max_iter - passes.size()) * order.size());  // the passes not needed
    self.modelled = plan.modelled;
    self.categorical_columns = std::move(categorical);
    self.mean_imputer = std::move(means);
    self.passes = std::move(passes);
    self.visits = std::move(visits);
    self.converged = converged;
    self.n_columns = p;
}

const ColumnList& visited(const Mice& self, std::size_t k) {
    if (self.visits.empty()) return self.modelled;
    if (k >= self.visits.size()) index_fault(k, self.visits.size());
    return self.visits[k];
}

void check_width(std::size_t cols, std::size_t fitted) {
    if (cols > fitted) index_fault(fitted, fitted);
    if (cols < fitted)
        fault("shape mismatch: the table has " + std::to_string(cols) + " columns but the model was fitted on " +
              std::to_string(fitted));
}

namespace {

bool is_text(const Mice& self, std::size_t j) {
    const auto& text = self.categorical_columns;
    return text && std::find(text->begin(), text->end(), j) != text->end();
}

}  // namespace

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
    std::uint64_t visits = 0;
    for (std::size_t k = 0; k < self.passes.size(); ++k) visits += visited(self, k).size();
    const bool counting = progress::claim(visits, visited(self, 0).size());
    try {
        for (std::size_t k = 0; k < self.passes.size(); ++k) {
            const auto& solvers = self.passes[k];
            for (std::size_t j : visited(self, k)) {
                progress::advance(counting);
                if (gaps[j].empty()) continue;
                progress::at_column(counting, j);
                const Matrix features = gather_rows(w, gaps[j], all_but(self.modelled, j));
                Vector fresh = solvers[j]->predict(features);
                if (!is_text(self, j)) clip(fresh, self.options, j);
                scatter_column(w, j, gaps[j], fresh);
            }
        }
    } catch (const Cancelled&) {
        for (const auto& [pmm, state] : drawn) pmm->restore_generator(state);
        throw;
    }
    return w;
}

}  // namespace mervo::mice
