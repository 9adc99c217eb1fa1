// Newton's method on the penalised softmax objective, for fits whose classes
// times coefficients are few: a handful of exact steps where L-BFGS takes hundreds.
#pragma once

#include <cstddef>

#include "core/matrix.hpp"
#include "imputers/mice/solvers/softmax_objective.hpp"

namespace mervo::mice {

/// Fits of at most this many coefficients per class, and classes times
/// coefficients, take Newton steps. A step sums per row the pairs of classes
/// times the square of the coefficients: beyond these (measured on 2,000 rows)
/// L-BFGS's many cheap evaluations cost less.
inline constexpr std::size_t softmax_newton_coefficients = 16;
inline constexpr std::size_t softmax_newton_size = 128;

/// Minimises the objective from theta, updated in place, by Newton steps with a
/// halving line search. With intercepts the objective is flat along adding the
/// same constant to every intercept: the steps never move that way, so the
/// intercepts keep the mean they start with. True once every gradient entry is
/// at most `tolerance`; false when the steps stall before, theta then being the
/// best point reached.
bool minimise_softmax_newton(const SoftmaxDesign& d, Vector& theta, double tolerance);

/// The fit: Newton steps when they are few enough, going on with L-BFGS should
/// they stall; L-BFGS alone for wide fits. False when the objective is not
/// finite where it ends: a start no step could leave.
bool minimise_softmax(const SoftmaxDesign& d, Vector& theta, double tolerance);

}  // namespace mervo::mice
