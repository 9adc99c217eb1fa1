// Newton's method on the penalised softmax objective, for fits whose classes
// times coefficients are few: a handful of exact steps where L-BFGS takes hundreds.
#pragma once

#include <cstddef>

#include "core/matrix.hpp"
#include "imputers/mice/solvers/softmax_objective.hpp"

namespace mervo::mice {

/// Up to this many classes times coefficients the fit takes Newton steps; the
/// Hessian is their square, so wider fits stay with L-BFGS.
inline constexpr std::size_t softmax_newton_size = 64;

/// Minimises the objective from theta, updated in place, by Newton steps with a
/// halving line search. With intercepts the objective is flat along adding the
/// same constant to every intercept: the steps never move that way, so the
/// intercepts keep the mean they start with. True once every gradient entry is
/// at most `tolerance`; false when the steps stall before, theta then being the
/// best point reached.
bool minimise_softmax_newton(const SoftmaxDesign& d, Vector& theta, double tolerance);

/// The fit: Newton steps when they are few enough, going on with L-BFGS should
/// they stall; L-BFGS alone for wide fits.
void minimise_softmax(const SoftmaxDesign& d, Vector& theta, double tolerance);

}  // namespace mervo::mice
