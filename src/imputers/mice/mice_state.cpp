// Mice's payload: the passes (a list of passes, each a list of one optional
// solver per column, a PMM referring to the donors of its column's PMM in the
// pass before), the modelled columns (list), the column count, the mean
// imputer (SimpleImputer's fields), the categorical columns (optional list),
// the back-end and classifier prototypes (solvers), normal_equations,
// max_iter, encoding, fitted, the fitted table's columns.
#include "imputers/mice/mice_state.hpp"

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
void check(const mice::Mice& self) {
    check_columns(self.modelled, self.n_columns, true, "the modelled columns");
    for (const auto& pass : self.passes) {
        if (pass.size() != self.n_columns) bad_record("a pass does not hold one slot per column");
        std::size_t next = 0;  // the next modelled column
        for (std::size_t j = 0; j < pass.size(); ++j) {
            const bool modelled = next < self.modelled.size() && self.modelled[next] == j;
            if (modelled) ++next;
            if (modelled != (pass[j] != nullptr)) bad_record("a pass's solvers do not match the modelled columns");
            // Each predicts from the other modelled columns.
            if (modelled) check_fitted(*pass[j], self.modelled.size() - 1);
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

std::vector<std::byte> save_state(const mice::Mice& self) {
    return seal_record(StateClass::Mice, self, [&](Writer& out) {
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
    });
}

mice::Mice load_state(std::span<const std::byte> record, std::type_identity<mice::Mice>) {
    mice::Mice self = open_record<mice::Mice>(record, StateClass::Mice, [](Reader& in, mice::Mice& self) {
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
    });
    check(self);
    return self;
}

}  // namespace mervo::state
