// Chained equations: columns imputed one after another in column order within
// a pass, each seeing what the columns before it wrote; parallel inside a column.
#include "imputer/mice/model/mice.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>

#include "imputer/mice/backend/linear_regression.hpp"
#include "imputer/mice/backend/logistic_regression.hpp"
#include "imputer/mice/backend/pmm.hpp"
#include "imputer/mice/backend/ridge.hpp"
#include "imputer/mice/model/moments.hpp"
#include "utils/fault.hpp"
#include "utils/parallel.hpp"
#include "utils/column_lists.hpp"

namespace mervo {

namespace {

constexpr std::size_t copy_cells = 1 << 16;  // cells per task when gathering rows: small copies stay on one thread
constexpr std::size_t sketch_rows_per_column = 16;  // rows per modelled column below which sketches are not kept

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Copies rows of W, columns `features`, into new row-major matrices, one per
// list of rows, in one parallel loop. The features are copied as runs of
// adjacent columns: for the usual "all but j" that is two block copies per row.
template <std::size_t N>
std::array<Matrix, N> gather(const Matrix& w, const std::array<const std::vector<std::size_t>*, N>& lists,
                             const std::vector<std::size_t>& features) {
    struct Run {
        std::size_t from, to, length;
    };
    std::vector<Run> runs;
    for (std::size_t f = 0; f < features.size(); ++f) {
        if (!runs.empty() && runs.back().from + runs.back().length == features[f]) ++runs.back().length;
        else runs.push_back({features[f], f, 1});
    }
    std::array<Matrix, N> out;
    std::size_t total = 0;
    for (std::size_t l = 0; l < N; ++l) {
        out[l] = Matrix(lists[l]->size(), features.size());
        total += lists[l]->size();
    }
    const bool contiguous = w.layout() == Layout::RowMajor;
    par::for_blocks(total, std::max<std::size_t>(1, copy_cells / std::max<std::size_t>(1, features.size())),
                    [&](std::size_t lo, std::size_t hi) {
        std::size_t l = 0, start = 0;  // the list that holds position lo, and where it starts
        while (lo >= start + lists[l]->size()) start += lists[l++]->size();
        for (std::size_t at = lo; at < hi; ++at) {
            while (at >= start + lists[l]->size()) start += lists[l++]->size();
            const std::size_t r = at - start, row = (*lists[l])[r];
            double* dst = &out[l](r, 0);
            for (const Run& run : runs) {
                if (contiguous) {
                    std::memcpy(dst + run.to, w.data() + row * w.cols() + run.from, run.length * sizeof(double));
                } else {
                    for (std::size_t c = 0; c < run.length; ++c) dst[run.to + c] = w(row, run.from + c);
                }
            }
        }
    });
    return out;
}

// Per column, the rows where X has a value present, or a gap, in increasing order.
std::vector<std::vector<std::size_t>> rows_where(const Matrix& x, bool gap) {
    return par::map(x.cols(), [&](std::size_t j) {
        std::vector<std::size_t> rows;
        for (std::size_t i = 0; i < x.rows(); ++i)
            if (is_missing(x(i, j)) == gap) rows.push_back(i);
        return rows;
    });
}

void write_back(Matrix& w, std::size_t j, const std::vector<std::size_t>& rows, const Vector& values) {
    if (values.size() != rows.size())
        fault("Mice: " + std::to_string(values.size()) + " predictions for " + std::to_string(rows.size()) +
              " gaps");
    for (std::size_t k = 0; k < rows.size(); ++k) w(rows[k], j) = values[k];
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
        fault("Solver " + pmm_backend + " not supported! List of supported backend for PMM [\"linear\", \"ridge\"]");
    }
    fault("Solver " + backend + " not supported!");
}

Mice make_mice(std::uint64_t max_iter, const std::string& backend, double alpha, const std::string& pmm_backend,
               bool encoding) {
    Mice out;
    out.backend = make_backend(backend, alpha, pmm_backend);
    out.normal_equations = lower(backend) != "pmm";
    out.classifier = std::make_unique<LogisticRegression>(true);
    out.mean_imputer.encoding = encoding;
    out.max_iter = max_iter;
    out.encoding = encoding;
    return out;
}

Split split(const Matrix& w, const Matrix& x, std::size_t j, const std::vector<std::size_t>& features) {
    std::vector<std::size_t> present, missing;
    for (std::size_t i = 0; i < x.rows(); ++i) (is_missing(x(i, j)) ? missing : present).push_back(i);
    return split(w, x, j, features, present, std::move(missing));
}

Split split(const Matrix& w, const Matrix& x, std::size_t j, const std::vector<std::size_t>& features,
            const std::vector<std::size_t>& present, std::vector<std::size_t> missing) {
    Vector targets(present.size());
    for (std::size_t r = 0; r < present.size(); ++r) targets[r] = x(present[r], j);
    auto [train, predict] = gather<2>(w, {&present, &missing}, features);
    return Split{std::move(train), std::move(predict), std::move(targets), std::move(missing)};
}

void fit_impl(Mice& self, const Matrix& x, std::optional<ColumnList> categorical) {
    const std::size_t p = x.cols();
    self.categorical_columns = std::move(categorical);
    // Means of every column, label-encoded ones included.
    fit_impl(self.mean_imputer, x, std::nullopt);
    self.mean_imputer.fitted = true;
    Matrix w = impute(self.mean_imputer, x);

    const auto gaps = rows_where(x, true);
    const auto present = rows_where(x, false);
    std::vector<std::size_t> modelled;
    for (std::size_t j = 0; j < p; ++j)
        if (gaps[j].size() < x.rows()) modelled.push_back(j);

    const auto is_categorical = [&](std::size_t j) {
        return self.categorical_columns &&
               std::find(self.categorical_columns->begin(), self.categorical_columns->end(), j) !=
                   self.categorical_columns->end();
    };
    std::vector<SolverPtr> solvers(p);
    for (std::size_t j : modelled) solvers[j] = (is_categorical(j) ? self.classifier : self.backend)->clone();

    // Least squares and ridge need only the means and centred cross products of
    // their training rows. Those are kept for the whole table, less the gap rows
    // of the column at hand, and updated as each column changes; the solver is
    // then fitted on a small table with the same normal equations instead of
    // copying every training row, which saves most of the work of a pass.
    Vector shift;  // the fill means of the modelled columns: keeps the sums small
    for (std::size_t j : modelled) shift.push_back((*self.mean_imputer.fill_values)[j]);
    // A sketch has four rows per modelled column and costs the square of their
    // number to keep up: it pays only on tables much taller than wide.
    const bool sketches = self.normal_equations && x.rows() >= sketch_rows_per_column * modelled.size() &&
                          std::all_of(shift.begin(), shift.end(), [](double v) { return std::isfinite(v); });
    std::vector<std::size_t> every_row(x.rows());
    for (std::size_t i = 0; i < x.rows(); ++i) every_row[i] = i;

    std::vector<std::vector<SolverPtr>> passes;
    passes.reserve(self.max_iter < 1024 ? self.max_iter : 1024);
    for (std::uint64_t pass = 0; pass < self.max_iter; ++pass) {
        // Summed afresh every pass, so rounding from the updates never piles up.
        Moments total;
        if (sketches)
            total = modelled.size() == p ? shifted_moments(w, shift)
                                         : shifted_moments(gather<1>(w, {&every_row}, modelled)[0], shift);
        for (std::size_t jj = 0; jj < modelled.size(); ++jj) {
            const std::size_t j = modelled[jj];
            Vector fresh;
            if (sketches) {
                // The gap rows as they stand, all modelled columns.
                const auto [old] = gather<1>(w, {&gaps[j]}, modelled);
                std::optional<Sketch> sketch;
                if (!is_categorical(j)) sketch = sketch_rest(total, shifted_moments(old, shift), shift, jj);
                if (sketch) {
                    solvers[j]->fit(sketch->x, sketch->y);
                    if (!gaps[j].empty()) fresh = solvers[j]->predict(drop_column(old, jj));
                } else {
                    fresh = fit_and_predict(*solvers[j], split(w, x, j, all_but(modelled, j), present[j], gaps[j]));
                }
                replace_column(total, old, shift, jj, fresh);
            } else {
                fresh = fit_and_predict(*solvers[j], split(w, x, j, all_but(modelled, j), present[j], gaps[j]));
            }
            write_back(w, j, gaps[j], fresh);
        }
        // Transform replays this pass with the solvers exactly as they stand now.
        std::vector<SolverPtr> kept(p);
        for (std::size_t j : modelled) kept[j] = solvers[j]->clone();
        passes.push_back(std::move(kept));
    }
    self.passes = std::move(passes);
    self.modelled = std::move(modelled);
    self.n_columns = p;
}

Matrix impute(const Mice& self, const Matrix& x) {
    Matrix w = impute(self.mean_imputer, x);
    if (self.passes.empty()) return w;
    if (x.cols() > self.n_columns) index_fault(self.n_columns, self.n_columns);
    if (x.cols() < self.n_columns)
        fault("shape mismatch: the table has " + std::to_string(x.cols()) + " columns but the model was fitted on " +
              std::to_string(self.n_columns));
    const auto gaps = rows_where(x, true);
    for (const auto& solvers : self.passes) {
        for (std::size_t j : self.modelled) {
            if (gaps[j].empty()) continue;
            const auto [features] = gather<1>(w, {&gaps[j]}, all_but(self.modelled, j));
            write_back(w, j, gaps[j], solvers[j]->predict(features));
        }
    }
    return w;
}

}  // namespace mervo
