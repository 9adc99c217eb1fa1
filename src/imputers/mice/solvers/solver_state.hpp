// The solvers' part of a state record: a kind byte, then the kind's fields.
#pragma once

#include "imputers/mice/solvers/solver.hpp"
#include "state/record.hpp"

namespace mervo::state {

/// Writes any solver of the MICE back-ends; an unknown kind is a fault.
void write(Writer& out, const mice::Solver& solver);
mice::SolverPtr read_solver(Reader& in);

}  // namespace mervo::state
