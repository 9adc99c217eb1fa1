// Mice's payload: the passes (a list of passes, each a list of one optional
// solver per column, a PMM referring to the donors of its column's PMM in the
// pass before), the modelled columns (list), the column count, the mean
// imputer (SimpleImputer's fields), the categorical columns (optional list),
// the back-end and classifier prototypes (solvers), normal_equations,
// max_iter, encoding, fitted, the fitted table's columns.
// The companion's single chain writes the same fields under its own class,
// with its options between max_iter and encoding: the lower and upper bounds
// (lists), the initial fill (u8), the constant fill (f64), the visiting order
// (u8), skip_complete, tol, the seed (optional u64), the columns each pass
// visited (list of lists) and whether the fit stopped early.
#include "imputers/mice/mice_state.hpp"

#include <algorithm>

#include "imputers/mice/solvers/solver_state.hpp"
#include "imputers/simple/simple_state.hpp"
#include "state/common_fields.hpp"

namespace mervo::state {

namespace {

// Transform indexes each pass by the modelled columns and gathers those
// columns, so a record whose passes and lists disagree is refused here, and
// so is a solver that could not predict from them. (The
// categorical columns are left alone: only fit reads them, and a failed fit
// may leave them from a table of another width.)
void check_options(const mice::Mice& self) {
    const mice::Options& o = self.options;
    if (o.lower.size() != o.upper.size()) bad_record("bounds for different columns");
    for (std::size_t j = 0; j < o.lower.size(); ++j)
        if (!(o.lower[j] < o.upper[j])) bad_record("a lower bound not below its upper bound");
    if (!self.passes.empty() && !o.lower.empty() && o.lower.size() != self.n_columns)
        bad_record("bounds of another width");
    if (!(o.tol >= 0.0)) bad_record("a negative tol");
    if (!self.visits.empty() && self.visits.size() != self.passes.size()) bad_record("visits for other passes");
    for (const ColumnList& visit : self.visits) {
        std::vector<bool> seen(self.n_columns, false);
        for (std::size_t j : visit) {
            if (j >= self.n_columns || seen[j] ||
                !std::binary_search(self.modelled.begin(), self.modelled.end(), j))
                bad_record("a pass visiting a column twice or one not modelled");
            seen[j] = true;
        }
    }
}

void check(const mice::Mice& self) {
    check_columns(self.modelled, self.n_columns, true, "the modelled columns");
    check_options(self);
    for (std::size_t k = 0; k < self.passes.size(); ++k) {
        const auto& pass = self.passes[k];
        if (pass.size() != self.n_columns) bad_record("a pass does not hold one slot per column");
        std::vector<bool> visited(self.n_columns, false);
        for (std::size_t j : mice::visited(self, k)) visited[j] = true;
        for (std::size_t j = 0; j < pass.size(); ++j) {
            if (visited[j] != (pass[j] != nullptr)) bad_record("a pass's solvers do not match the modelled columns");
            // Each predicts from the other modelled columns.
            if (visited[j]) check_fitted(*pass[j], self.modelled.size() - 1);
        }
    }
    if (!self.fitted) return;
    check_mean_fill(self.mean_imputer, self.n_columns);
    check_fitted_columns(self.fitted_columns, self.n_columns);
}

// Column j's solver in the pass before pass k: a PMM there may hold the same donors.
const mice::Solver* before(const std::vector<std::vector<mice::SolverPtr>>& passes, std::size_t k, std::size_t j) {
    return k > 0 && j < passes[k - 1].size() ? passes[k - 1][j].get() : nullptr;
}

}  // namespace

namespace {

void write_fields(Writer& out, const mice::Mice& self) {
    out.u64(self.passes.size());
    for (std::size_t k = 0; k < self.passes.size(); ++k) {
        const auto& pass = self.passes[k];
        out.u64(pass.size());
        for (std::size_t j = 0; j < pass.size(); ++j) {
            out.boolean(pass[j] != nullptr);
            if (pass[j]) write(out, *pass[j], before(self.passes, k, j));
        }
    }
    std::vector<std::uint64_t> modelled(self.modelled.begin(), self.modelled.end());
    out.u64_list(modelled);
    out.u64(self.n_columns);
    write(out, self.mean_imputer);
    out.optional_u64_list(self.categorical_columns);
    write(out, *self.backend);
    write(out, *self.classifier);
    out.boolean(self.normal_equations);
    out.u64(self.max_iter);
}

void read_fields(Reader& in, mice::Mice& self) {
    self.passes.resize(in.count(8));
    for (std::size_t k = 0; k < self.passes.size(); ++k) {
        auto& pass = self.passes[k];
        pass.resize(in.count(1));
        for (std::size_t j = 0; j < pass.size(); ++j)
            if (in.boolean()) pass[j] = read_solver(in, before(self.passes, k, j));
    }
    const std::vector<std::uint64_t> modelled = in.u64_list();
    self.modelled.assign(modelled.begin(), modelled.end());
    self.n_columns = in.u64();
    self.mean_imputer = read_simple_imputer(in);
    self.categorical_columns = in.optional_u64_list();
    self.backend = read_solver(in);
    self.classifier = read_solver(in);
    self.normal_equations = in.boolean();
    self.max_iter = in.u64();
}

void write_options(Writer& out, const mice::Mice& self) {
    const mice::Options& o = self.options;
    out.f64_list(o.lower);
    out.f64_list(o.upper);
    out.u8(static_cast<std::uint8_t>(o.initial));
    out.f64(o.fill_value);
    out.u8(static_cast<std::uint8_t>(o.order));
    out.boolean(o.skip_complete);
    out.f64(o.tol);
    out.optional(o.seed, [&](std::uint64_t seed) { out.u64(seed); });
    out.u64(self.visits.size());
    for (const ColumnList& visit : self.visits) {
        const std::vector<std::uint64_t> columns(visit.begin(), visit.end());
        out.u64_list(columns);
    }
    out.boolean(self.converged);
}

template <class Enum>
Enum read_enum(Reader& in, Enum last) {
    const std::uint8_t v = in.u8();
    if (v > static_cast<std::uint8_t>(last)) bad_record("an unknown option value");
    return static_cast<Enum>(v);
}

void read_options(Reader& in, mice::Mice& self) {
    mice::Options& o = self.options;
    o.lower = in.f64_list();
    o.upper = in.f64_list();
    o.initial = read_enum(in, mice::InitialFill::Constant);
    o.fill_value = in.f64();
    o.order = read_enum(in, mice::VisitOrder::Random);
    o.skip_complete = in.boolean();
    o.tol = in.f64();
    o.seed = in.optional([&] { return in.u64(); });
    self.visits.resize(in.count(8));
    for (ColumnList& visit : self.visits) {
        const std::vector<std::uint64_t> columns = in.u64_list();
        visit.assign(columns.begin(), columns.end());
    }
    self.converged = in.boolean();
}

}  // namespace

std::vector<std::byte> save_state(const mice::Mice& self) {
    return seal_record(StateClass::Mice, self, [&](Writer& out) { write_fields(out, self); });
}

mice::Mice load_state(std::span<const std::byte> record, std::type_identity<mice::Mice>) {
    mice::Mice self = open_record<mice::Mice>(record, StateClass::Mice, read_fields);
    check(self);
    return self;
}

std::vector<std::byte> save_chained_state(const mice::Mice& self) {
    return seal_record(StateClass::ChainedMice, self, [&](Writer& out) {
        write_fields(out, self);
        write_options(out, self);
    });
}

mice::Mice load_chained_state(std::span<const std::byte> record, std::type_identity<mice::Mice>) {
    mice::Mice self = open_record<mice::Mice>(record, StateClass::ChainedMice, [](Reader& in, mice::Mice& self) {
        read_fields(in, self);
        read_options(in, self);
    });
    check(self);
    return self;
}

}  // namespace mervo::state
