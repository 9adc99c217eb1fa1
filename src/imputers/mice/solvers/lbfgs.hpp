// Limited-memory BFGS for smooth convex objectives: deterministic, sequential
// vector algebra, so the same start gives the same iterates on any pool.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "core/matrix.hpp"

namespace mervo::mice {

struct LbfgsSettings {
    std::size_t memory = 10;       // correction pairs kept
    std::size_t max_steps = 500;   // accepted steps at most
    double gradient_tolerance = 0;  // stop once every gradient entry is at most this
};

/// f(x), with its gradient written into `gradient` (same length as x).
using Objective = std::function<double(std::span<const double> x, std::span<double> gradient)>;

/// Minimises `objective` from `x`, updated in place; backtracking (Armijo) line
/// search on the two-loop direction. Returns the number of accepted steps.
std::size_t minimise_lbfgs(const Objective& objective, Vector& x, const LbfgsSettings& settings);

}  // namespace mervo::mice
