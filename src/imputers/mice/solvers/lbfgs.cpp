// The two-loop recursion over the last few steps, and a halving line search.
#include "imputers/mice/solvers/lbfgs.hpp"

#include <cmath>
#include <deque>

namespace mervo::mice {

namespace {

double dot(const Vector& a, const Vector& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

double max_abs(const Vector& a) {
    double m = 0.0;
    for (double v : a) m = std::max(m, std::abs(v));
    return m;
}

struct Pair {
    Vector s, y;
    double rho;  // 1 / s'y
};

// -H g, H the inverse Hessian estimate from the pairs, scaled by the newest pair.
Vector direction(const std::deque<Pair>& pairs, const Vector& g) {
    Vector q(g.size());
    for (std::size_t i = 0; i < g.size(); ++i) q[i] = -g[i];
    std::vector<double> a(pairs.size());
    for (std::size_t k = pairs.size(); k-- > 0;) {
        a[k] = pairs[k].rho * dot(pairs[k].s, q);
        for (std::size_t i = 0; i < q.size(); ++i) q[i] -= a[k] * pairs[k].y[i];
    }
    if (!pairs.empty()) {
        const Pair& last = pairs.back();
        const double gamma = 1.0 / (last.rho * dot(last.y, last.y));
        for (double& v : q) v *= gamma;
    }
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const double b = pairs[k].rho * dot(pairs[k].y, q);
        for (std::size_t i = 0; i < q.size(); ++i) q[i] += (a[k] - b) * pairs[k].s[i];
    }
    return q;
}

}  // namespace

std::size_t minimise_lbfgs(const Objective& objective, Vector& x, const LbfgsSettings& settings) {
    const std::size_t n = x.size();
    Vector g(n), next(n), g_next(n);
    double f = objective(x, g);
    std::deque<Pair> pairs;
    std::size_t steps = 0;
    constexpr double armijo = 1e-4;
    constexpr std::size_t max_halvings = 60;
    while (steps < settings.max_steps && std::isfinite(f) && max_abs(g) > settings.gradient_tolerance) {
        Vector d = direction(pairs, g);
        double slope = dot(d, g);
        if (!(slope < 0.0)) {  // not a descent direction: forget the curvature seen so far
            pairs.clear();
            d = direction(pairs, g);
            slope = dot(d, g);
        }
        // The first step has no curvature to scale it: a unit move in the largest entry.
        double t = pairs.empty() ? 1.0 / std::max(1.0, max_abs(g)) : 1.0;
        double f_next = 0.0;
        bool accepted = false;
        for (std::size_t h = 0; h < max_halvings; ++h, t *= 0.5) {
            for (std::size_t i = 0; i < n; ++i) next[i] = x[i] + t * d[i];
            f_next = objective(next, g_next);
            if (std::isfinite(f_next) && f_next <= f + armijo * t * slope) {
                accepted = true;
                break;
            }
        }
        if (!accepted) break;  // no decrease left at this precision
        Pair pair{Vector(n), Vector(n), 0.0};
        for (std::size_t i = 0; i < n; ++i) {
            pair.s[i] = next[i] - x[i];
            pair.y[i] = g_next[i] - g[i];
        }
        const double sy = dot(pair.s, pair.y);
        if (sy > 1e-12 * dot(pair.y, pair.y)) {  // keeps the estimate positive definite
            pair.rho = 1.0 / sy;
            pairs.push_back(std::move(pair));
            if (pairs.size() > settings.memory) pairs.pop_front();
        }
        const double decrease = f - f_next;
        x.swap(next);
        g.swap(g_next);
        f = f_next;
        ++steps;
        if (decrease <= 1e-16 * std::abs(f)) break;  // rounding noise: no progress to make
    }
    return steps;
}

}  // namespace mervo::mice
