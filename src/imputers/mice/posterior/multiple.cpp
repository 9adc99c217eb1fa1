// The chains of multiple imputation: run side by side on the worker pool, each
// on its own generator stream, columns in order within a pass as in Mice.
#include "imputers/mice/posterior/multiple.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "core/random/chacha.hpp"
#include "imputers/mice/mice.hpp"
#include "imputers/mice/moments.hpp"
#include "imputers/mice/posterior/matching.hpp"
#include "imputers/mice/posterior/normal_draw.hpp"
#include "imputers/mice/solvers/pmm.hpp"
#include "imputers/mice/solvers/ridge.hpp"
#include "imputers/mice/solvers/solver.hpp"

namespace mervo::mice::posterior {

namespace {

// The moment path needs at least this many rows per modelled column: with 5 modelled columns, a
// table of 80 rows or more qualifies and one of 79 splits rows afresh for every column.
constexpr std::size_t moment_rows_per_column = 16;  // rows per modelled column below which moments do not pay

// Fit's draws of chain c come from stream 2c, transform's from stream 2c + 1.
Variates fit_stream(const MultipleMice& self, std::size_t chain) { return Variates(self.seed_used, 2 * chain); }
// Chain c's draws depend only on seed_used and c, never on how the worker pool schedules chains;
// fit takes the even stream and transform the odd one, so chain 3 fits on stream 6 and replays on
// stream 7.
Variates transform_stream(const MultipleMice& self, std::size_t chain) {
    return Variates(self.seed_used, 2 * chain + 1);
}

// What every chain of a fit shares.
struct Plan {
    MatrixView x;
    const MultipleMice& self;
    const simple::SimpleImputer& means;
    std::vector<RowList> gaps, present;
    bool moments = false;  // numeric regressions from running moments
    Vector shift;          // fill means of the modelled columns
    RowList every_row;     // when some columns are not modelled
    bool counting = false; // whether this fit counts the call's progress

    // A linear search; with no categorical list every column is numeric.
    bool is_categorical(std::size_t j) const {
        const auto& cat = self.categorical_columns;
        return cat && std::find(cat->begin(), cat->end(), j) != cat->end();
    }
};

// Rebuilt from the current table at the start of each pass; with unmodelled columns only the
// modelled ones are gathered, so the moments line up with plan.shift.
Moments pass_moments(const Plan& plan, const Matrix& w) {
    if (!plan.moments) return {};
    if (plan.every_row.empty()) return shifted_moments(w, plan.shift);
    return shifted_moments(gather_rows(w, plan.every_row, plan.self.modelled), plan.shift);
}

// Draws the model of the jj-th modelled column from the table as it stands and
// returns its gap rows' new values; with moments, `total` follows the change.
Vector draw_column(const Plan& plan, const Matrix& w, Moments& total, std::size_t jj, Variates& v, Drawn& out) {
    const MultipleMice& self = plan.self;
    const std::size_t j = self.modelled[jj];
    const ColumnList features = all_but(self.modelled, j);
    // Gathered before the column is redrawn, so that replace_column can later swap these old
    // values for the fresh ones.
    std::optional<Matrix> old;  // the gap rows as they stand, all modelled columns
    if (plan.moments) old = gather_rows(w, plan.gaps[j], self.modelled);
    std::optional<NormalEquations> eq;
    if (plan.moments && !plan.is_categorical(j) && !self.matching)
        eq = normal_equations(total, shifted_moments(*old, plan.shift), plan.shift, jj);
    // Rows are split only when the moments gave no equations, which is always the case for text
    // columns and for matching.
    std::optional<Split> s;
    if (!eq) s = split(w, plan.x, j, features, plan.present[j], plan.gaps[j]);
    Vector fresh;
    if (plan.is_categorical(j)) {
        out.classifier = draw_classifier(s->train, s->targets, v);
        fresh = draw_categories(*out.classifier, s->predict, v);
    } else {
        if (!eq) eq = normal_equations(s->train, s->targets);
        CoefficientDraw draw = draw_coefficients(*eq, self.penalty, v);
        // Without a split the gap rows' features come from the gathered old rows; jj indexes the
        // modelled columns, which is how `old` was gathered.
        const Matrix gaps_x = s ? std::move(s->predict) : drop_column(*old, jj);
        fresh = linear_predict(gaps_x, draw.drawn, true);
        if (self.matching) {
            // Type 1 matching: donors are keyed by the fitted coefficients on the training rows,
            // the gap rows by the drawn ones.
            const Donors donors(linear_predict(s->train, draw.fitted, true), s->targets);
            fresh = donors.draw(fresh, v);
        } else {
            for (double& value : fresh) value += draw.sigma * v.normal();
        }
        out.drawn = std::move(draw.drawn);
        if (self.matching) out.fitted = std::move(draw.fitted);  // only matching keys donors by them
        out.sigma = draw.sigma;
    }
    // Keeps `total` in step with the table, so the next column of the same pass solves against the
    // updated values.
    if (plan.moments) replace_column(total, *old, plan.shift, jj, fresh);
    return fresh;
}

// Mean and standard deviation (n - 1) of a pass's fills of one column.
std::pair<double, double> spread(const Vector& values) {
    const double n = static_cast<double>(values.size());
    double mean = 0.0;
    for (double x : values) mean += x;
    mean /= n;
    double square = 0.0;
    for (double x : values) square += (x - mean) * (x - mean);
    return {mean, values.size() > 1 ? std::sqrt(square / (n - 1.0)) : NAN};
}

struct ChainRun {
    Chain chain;
    Vector mean, std;  // trace, pass by pass
    Matrix table;
};

// Every chain starts from the mean fill and draws a model for every modelled column, including
// those with no gaps, so each pass holds one Drawn per modelled column.
ChainRun run_chain(const Plan& plan, std::size_t c, bool keep_table) {
    const MultipleMice& self = plan.self;
    Variates v = fit_stream(self, c);
    Matrix w = simple::impute(plan.means, plan.x);
    ChainRun run;
    for (std::uint64_t pass = 0; pass < self.max_iter; ++pass) {
        Moments total = pass_moments(plan, w);
        std::vector<Drawn> models(self.modelled.size());
        for (std::size_t jj = 0; jj < self.modelled.size(); ++jj) {
            const std::size_t j = self.modelled[jj];
            progress::at_column(plan.counting, j);  // before the checkpoint, whose poll shows it
            check_cancelled();
            const Vector fresh = draw_column(plan, w, total, jj, v, models[jj]);
            progress::advance(plan.counting);
            scatter_column(w, j, plan.gaps[j], fresh);
            // Gapless columns add nothing to the trace, which therefore follows `traced`.
            if (plan.gaps[j].empty()) continue;
            const auto [mean, sd] = spread(fresh);
            run.mean.push_back(mean);
            run.std.push_back(sd);
        }
        run.chain.passes.push_back(std::move(models));
    }
    // Recorded column by column in modelled order, then row order; chain_filling reads them back
    // in that same order.
    if (self.matching)
        for (std::size_t j : self.modelled)
            for (std::size_t i : plan.gaps[j]) run.chain.fills.push_back(w(i, j));
    if (keep_table) run.table = std::move(w);
    return run;
}

}  // namespace

MultipleMice make(const Settings& settings) {
    MultipleMice out;
    // Mice's own prototype checks the names; its kind tells the draws apart.
    const SolverPtr prototype = make_backend(settings.backend, settings.alpha, settings.pmm_backend);
    // The numeric draws depend only on whether the back-end is PMM and whether the regression
    // beneath it is Ridge.
    out.matching = dynamic_cast<const PMM*>(prototype.get()) != nullptr;
    // A valid inner name of PMM names the same solver as a back-end.
    const SolverPtr regression =
        out.matching ? make_backend(settings.pmm_backend, settings.alpha, settings.pmm_backend) : nullptr;
    const bool ridge = dynamic_cast<const Ridge*>(out.matching ? regression.get() : prototype.get()) != nullptr;
    // A non-ridge regression takes penalty 0 whatever alpha is, so the check below then passes
    // even for a negative alpha; a NaN alpha with Ridge fails through !(penalty >= 0).
    out.penalty = ridge ? settings.alpha : 0.0;
    if (!(out.penalty >= 0.0) || !std::isfinite(out.penalty))
        fault("alpha must be a finite number of at least 0, not " + std::to_string(settings.alpha));
    if (settings.n_imputations < 1 || settings.n_imputations > max_chains)
        fault("n_imputations must lie in [1, " + std::to_string(max_chains) + "], not " +
              std::to_string(settings.n_imputations));
    out.mean_imputer = simple::make({.encoding = settings.encoding});
    out.max_iter = settings.max_iter;
    out.n_chains = settings.n_imputations;
    out.seed = settings.seed;
    out.encoding = settings.encoding;
    return out;
}

std::vector<Matrix> fit_impl(MultipleMice& self, MatrixView x, std::optional<ColumnList> categorical, bool tables) {
    if (self.encoding && !categorical) absent_fault("the encoding of a table read with encoding on");
    for (std::size_t i = 0; i < x.rows(); ++i)
        for (std::size_t j = 0; j < x.cols(); ++j)
            if (std::isinf(x(i, j))) fault("the table holds an infinity, at row " + std::to_string(i) + ", column " +
                                           std::to_string(j) + ": a regression cannot draw around it");
    // Built on a copy: a fit that stops early leaves the record as it was.
    MultipleMice next;
    next.matching = self.matching;
    next.penalty = self.penalty;
    next.max_iter = self.max_iter;
    next.n_chains = self.n_chains;
    next.seed = self.seed;
    // When no seed is given one is drawn and recorded, so that transform replays the same streams.
    next.seed_used = self.seed ? *self.seed : entropy_u64();
    next.encoding = self.encoding;
    next.categorical_columns = std::move(categorical);
    next.n_columns = x.cols();
    next.mean_imputer = self.mean_imputer;
    simple::fit_impl(next.mean_imputer, x, std::nullopt);

    Plan plan{.x = x, .self = next, .means = next.mean_imputer, .gaps = gap_rows(x), .present = present_rows(x),
              .moments = false, .shift = {}, .every_row = {}};
    for (std::size_t j = 0; j < x.cols(); ++j)
        if (plan.gaps[j].size() < x.rows()) next.modelled.push_back(j);
    for (std::size_t j : next.modelled) {
        plan.shift.push_back((*next.mean_imputer.fill_values)[j]);
        if (!plan.gaps[j].empty()) next.traced.push_back(j);
    }
    // Matching always splits, because it needs the training rows to key the donors.
    plan.moments = !next.matching && x.rows() >= moment_rows_per_column * next.modelled.size();
    // every_row is filled only when some column is unmodelled, which makes pass_moments gather
    // just the modelled columns.
    if (plan.moments && next.modelled.size() != x.cols()) {
        plan.every_row.resize(x.rows());
        std::iota(plan.every_row.begin(), plan.every_row.end(), std::size_t{0});
    }
    const std::size_t per_pass = next.n_chains * next.modelled.size();
    // Progress is counted in units of one chain's model of one column; for example 2 chains, 3
    // modelled columns and 10 passes claim 60 units, 6 per pass.
    plan.counting = progress::claim(next.max_iter * per_pass, per_pass);
    std::vector<ChainRun> runs(next.n_chains);
    // Each chain writes only runs[c] and reads the plan, which is shared.
    par::for_each_index(runs.size(), [&](std::size_t c) { runs[c] = run_chain(plan, c, tables); });

    std::vector<Matrix> out;
    // Merging in chain order gives the trace its chain, pass, traced-column nesting.
    for (ChainRun& run : runs) {
        next.chains.push_back(std::move(run.chain));
        next.trace_mean.insert(next.trace_mean.end(), run.mean.begin(), run.mean.end());
        next.trace_std.insert(next.trace_std.end(), run.std.begin(), run.std.end());
        if (tables) out.push_back(std::move(run.table));
    }
    // The raw table, gaps still NaN; transform completes it with a chain's fills.
    if (next.matching) next.donors = copy_as(x, Layout::RowMajor);
    next.fitted = self.fitted;
    next.fitted_columns = std::move(self.fitted_columns);
    // The record is replaced only here, so a cancelled or faulting fit leaves `self` unchanged.
    self = std::move(next);
    return out;
}

namespace {

// Replays a chain's stored models over X: each gap cell is redrawn from its pass's model in the
// same column order as fit.
Matrix chain_filling(const MultipleMice& self, MatrixView x, std::size_t c, bool counting) {
    if (c >= self.chains.size()) index_fault(c, self.chains.size());
    Matrix w = simple::impute(self.mean_imputer, x);
    const Chain& chain = self.chains[c];
    if (chain.passes.empty()) return w;
    check_width(x.cols(), self.n_columns);
    const auto gaps = gap_rows(x);
    // With matching, the donors are fit's rows completed by this chain's last fills.
    std::optional<Matrix> donors;
    std::vector<RowList> present;
    // The donors are fit's table completed by this chain's last fills, taken in the order
    // run_chain stored them; too few fills is an index fault.
    if (self.matching) {
        if (!self.donors) absent_fault("the donors of a matching model");
        donors = *self.donors;
        const auto fit_gaps = gap_rows(*donors);
        present = present_rows(*donors);
        std::size_t at = 0;
        for (std::size_t j : self.modelled)
            for (std::size_t i : fit_gaps[j]) {
                if (at >= chain.fills.size()) index_fault(at, chain.fills.size());
                (*donors)(i, j) = chain.fills[at++];
            }
    }
    // The stream is rebuilt on each call, so repeated transforms of chain c with the same record
    // draw the same noise.
    Variates v = transform_stream(self, c);
    for (const auto& models : chain.passes) {
        if (models.size() != self.modelled.size()) fault("a pass without one model per modelled column");
        for (std::size_t jj = 0; jj < self.modelled.size(); ++jj) {
            const std::size_t j = self.modelled[jj];
            // Advanced before gapless columns are skipped, so the count reaches what count_chains
            // claimed.
            progress::advance(counting);
            // The gaps are those of X, not of fit's table; a column that was gapless at fit may
            // still be filled here.
            if (gaps[j].empty()) continue;
            progress::at_column(counting, j);
            check_cancelled();
            const ColumnList features = all_but(self.modelled, j);
            const Matrix rows = gather_rows(w, gaps[j], features);
            const Drawn& d = models[jj];
            Vector fresh;
            if (d.classifier) {
                fresh = draw_categories(*d.classifier, rows, v);
            } else if (self.matching) {
                // Donor keys come from the fitted coefficients on the donors' observed rows, and
                // the new rows are keyed by the drawn ones, as at fit.
                const Vector keys = linear_predict(gather_rows(*donors, present[j], features), d.fitted, true);
                fresh = Donors(keys, column_values(*donors, j, present[j])).draw(linear_predict(rows, d.drawn, true), v);
            } else {
                fresh = linear_predict(rows, d.drawn, true);
                for (double& value : fresh) value += d.sigma * v.normal();
            }
            scatter_column(w, j, gaps[j], fresh);
        }
    }
    return w;
}

/// Counts the call's progress in units of one chain's model of one column, when
/// nothing else of the call does.
bool count_chains(const MultipleMice& self, std::size_t chains) {
    const std::size_t per_pass = chains * self.modelled.size();
    // Every chain has the same number of passes, so the first chain stands for all of them.
    const std::size_t passes = self.chains.empty() ? 0 : self.chains[0].passes.size();
    return progress::claim(passes * per_pass, per_pass);
}

}  // namespace

Matrix impute_chain(const MultipleMice& self, MatrixView x, std::size_t c) {
    return chain_filling(self, x, c, count_chains(self, 1));
}

std::vector<Matrix> impute_all(const MultipleMice& self, MatrixView x) {
    std::vector<Matrix> out(self.chains.size());
    const bool counting = count_chains(self, out.size());
    // Chains run in parallel, each writing only out[c].
    par::for_each_index(out.size(), [&](std::size_t c) { out[c] = chain_filling(self, x, c, counting); });
    return out;
}

}  // namespace mervo::mice::posterior
