// The solvers' part of a state record: a kind byte, then the kind's fields.
#pragma once

#include "imputers/mice/solvers/solver.hpp"
#include "state/record.hpp"

namespace mervo::state {

/// Writes any solver of the MICE back-ends; an unknown kind is a fault. A PMM
/// whose donors are those of `previous` (the same column's solver in the pass
/// before) refers to them instead of writing them again.
void write(Writer& out, const mice::Solver& solver, const mice::Solver* previous = nullptr);
/// Reads what write wrote, with the same `previous`; a PMM whose donors equal
/// those of `previous` shares them.
mice::SolverPtr read_solver(Reader& in, const mice::Solver* previous = nullptr);

/// Refuses a solver that cannot predict from `features` columns as a fit leaves
/// it: no coefficients, or as many as another design has; a classifier without
/// classes or with a NaN weight; a PMM without donors, or with a NaN donor.
void check_fitted(const mice::Solver& solver, std::size_t features);

}  // namespace mervo::state
