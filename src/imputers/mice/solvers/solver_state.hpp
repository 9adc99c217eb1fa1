// The solvers' part of a state record: a kind byte, then the kind's fields.
#pragma once

#include "imputers/mice/solvers/solver.hpp"
#include "state/record.hpp"

namespace mervo::state {

/// Writes any solver of the MICE back-ends; an unknown kind is a fault.
void write(Writer& out, const mice::Solver& solver);
mice::SolverPtr read_solver(Reader& in);

/// Refuses a solver that cannot predict from `features` columns as a fit leaves
/// it: no coefficients, or as many as another design has; a classifier without
/// classes or with a NaN weight; a PMM without donors, or with a NaN donor.
void check_fitted(const mice::Solver& solver, std::size_t features);

}  // namespace mervo::state
