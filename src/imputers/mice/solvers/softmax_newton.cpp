// Newton steps solved by Cholesky; the flat direction of the intercepts is
// filled in before factoring and projected out of the step.
#include "imputers/mice/solvers/softmax_newton.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/lapack.hpp"
#include "imputers/mice/solvers/lbfgs.hpp"

namespace mervo::mice {

namespace {

double max_abs(const Vector& a) {
    double m = 0.0;
    for (double v : a) m = std::max(m, std::abs(v));
    return m;
}

// The Newton step -H^-1 g, with H made definite along the intercepts' common
// direction v (every intercept 1) by adding s v v' / k, and the step's mean
// intercept removed. The gradient has no part along v (each row's residuals add
// to zero), so this is the minimum-norm step. False when H is not definite.
bool newton_step(const SoftmaxDesign& d, Vector& hessian, const Vector& gradient, Vector& step) {
    const std::size_t q = d.z.cols(), k = d.k, n = k * q;
    if (d.bias) {
        double s = 1.0;
        for (std::size_t c = 0; c < k; ++c) s = std::max(s, hessian[c * q * n + c * q]);
        for (std::size_t c = 0; c < k; ++c)
            for (std::size_t e = 0; e < k; ++e) hessian[c * q * n + e * q] += s / static_cast<double>(k);
    }
    // Features near the largest doubles overflow the curvature; L-BFGS takes over.
    for (double v : hessian)
        if (!std::isfinite(v)) return false;
    // Symmetric, so its row-major storage is its column-major one.
    if (!lapack::potrf_upper(n, hessian.data(), n)) return false;
    for (std::size_t i = 0; i < n; ++i) step[i] = -gradient[i];
    lapack::potrs_upper(n, 1, hessian.data(), n, step.data(), n);
    if (d.bias) {
        double mean = 0.0;
        for (std::size_t c = 0; c < k; ++c) mean += step[c * q];
        mean /= static_cast<double>(k);
        for (std::size_t c = 0; c < k; ++c) step[c * q] -= mean;
    }
    for (double v : step)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

bool minimise_softmax_newton(const SoftmaxDesign& d, Vector& theta, double tolerance) {
    const std::size_t n = d.k * d.z.cols();
    SoftmaxObjective objective(d);
    Vector g(n), h(n * n), next(n), g_next(n), step(n);
    double f = objective(theta, g);
    constexpr double armijo = 1e-4;
    constexpr std::size_t max_steps = 100, max_halvings = 40;
    // Near the optimum the decrease of a step is below the rounding of the
    // loss: a step that does not raise it beyond that and shrinks the gradient is kept.
    const double noise = 8.0 * std::numeric_limits<double>::epsilon();
    for (std::size_t steps = 0; steps < max_steps; ++steps) {
        const double g_max = max_abs(g);
        if (!std::isfinite(f) || g_max <= tolerance) break;
        objective.hessian(h);  // at theta: the last evaluation was there
        if (!newton_step(d, h, g, step)) return false;
        double slope = 0.0;
        for (std::size_t i = 0; i < n; ++i) slope += g[i] * step[i];
        if (!(slope < 0.0)) return false;
        bool accepted = false;
        double t = 1.0, f_next = 0.0;
        for (std::size_t halving = 0; halving < max_halvings && !accepted; ++halving, t *= 0.5) {
            for (std::size_t i = 0; i < n; ++i) next[i] = theta[i] + t * step[i];
            f_next = objective(next, g_next);
            accepted = std::isfinite(f_next) && (f_next <= f + armijo * t * slope ||
                                                 (f_next <= f + noise * std::abs(f) && max_abs(g_next) < g_max));
        }
        if (!accepted) return false;  // theta stays the best point reached
        theta.swap(next);
        g.swap(g_next);
        f = f_next;
    }
    return std::isfinite(f) && max_abs(g) <= tolerance;
}

bool minimise_softmax(const SoftmaxDesign& d, Vector& theta, double tolerance) {
    const std::size_t q = d.z.cols();
    if (q <= softmax_newton_coefficients && d.k * q <= softmax_newton_size &&
        minimise_softmax_newton(d, theta, tolerance))
        return true;
    SoftmaxObjective objective(d);
    LbfgsSettings settings;
    settings.gradient_tolerance = tolerance;
    minimise_lbfgs([&](std::span<const double> t, std::span<double> g) { return objective(t, g); }, theta, settings);
    Vector g(theta.size());
    return std::isfinite(objective(theta, g));
}

}  // namespace mervo::mice
