// Newton's method on the penalised softmax objective against L-BFGS on the
// same objective, and its Hessian against differences of the gradient.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "imputers/mice/solvers/lbfgs.hpp"
#include "imputers/mice/solvers/softmax_newton.hpp"
#include "imputers/mice/solvers/softmax_objective.hpp"

namespace {

using namespace mervo;
using namespace mervo::mice;

struct Problem {
    std::string name;
    std::size_t rows, features, classes;
    bool bias;
    double signal;       // size of the true weights: large makes the classes nearly separable
    bool single_row;     // the last class has one row only
    bool constant;       // the last feature is the same on every row
};

// Standard normal features (a constant one 0 after centring, 1 when only
// scaled), classes drawn from softmax scores of random true weights.
SoftmaxDesign design(const Problem& p, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::extreme_value_distribution<double> gumbel;
    const std::size_t lead = p.bias ? 1 : 0, q = p.features + lead;
    SoftmaxDesign d{Matrix(p.rows, q), std::vector<std::size_t>(p.rows), p.classes, p.bias, 1.0};
    std::vector<double> w(p.classes * p.features);
    for (double& v : w) v = p.signal * normal(rng);
    for (std::size_t i = 0; i < p.rows; ++i) {
        if (p.bias) d.z(i, 0) = 1.0;
        for (std::size_t a = 0; a < p.features; ++a)
            d.z(i, a + lead) = p.constant && a + 1 == p.features ? (p.bias ? 0.0 : 1.0) : normal(rng);
        std::size_t best = 0;
        double top = -INFINITY;
        for (std::size_t c = 0; c < p.classes; ++c) {
            double s = gumbel(rng);
            for (std::size_t a = 0; a < p.features; ++a) s += w[c * p.features + a] * d.z(i, a + lead);
            if (s > top) top = s, best = c;
        }
        d.slot[i] = best;
    }
    for (std::size_t c = 0; c < p.classes; ++c) d.slot[c] = c;  // every class present
    if (p.single_row)
        for (std::size_t i = p.classes; i < p.rows; ++i)
            if (d.slot[i] + 1 == p.classes) d.slot[i] = 0;
    return d;
}

// The start of the fit: intercepts of the class shares, centred; weights 0.
Vector start(const SoftmaxDesign& d) {
    const std::size_t q = d.z.cols();
    Vector theta(d.k * q, 0.0);
    if (!d.bias) return theta;
    std::vector<double> counts(d.k, 0.0);
    for (std::size_t s : d.slot) counts[s] += 1.0;
    double mean = 0.0;
    for (double c : counts) mean += std::log(c) / static_cast<double>(d.k);
    for (std::size_t c = 0; c < d.k; ++c) theta[c * q] = std::log(counts[c]) - mean;
    return theta;
}

double max_abs(const Vector& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

const Problem problems[] = {
    {"three classes", 300, 5, 3, true, 1.0, false, false},
    {"two classes", 120, 3, 2, true, 1.0, false, false},
    {"six classes, few rows", 40, 4, 6, true, 1.0, false, false},
    {"twelve classes", 400, 4, 12, true, 1.0, false, false},
    {"nearly separable", 200, 3, 3, true, 30.0, false, false},
    {"a class with a single row", 150, 4, 3, true, 1.0, true, false},
    {"a constant feature", 200, 4, 3, true, 1.0, false, true},
    {"no bias", 250, 4, 3, false, 1.0, false, false},
    {"no bias, a constant feature", 250, 4, 4, false, 1.0, false, true},
    {"no features", 80, 0, 3, true, 0.0, false, false},
    {"parallel blocks", 5000, 3, 4, true, 1.0, false, false},
};

// Both reach the one optimum: the coefficients agree, and Newton's gradient
// there is within the tolerance of the fit; with intercepts their mean stays.
TEST(SoftmaxNewton, ReachesTheOptimumOfLbfgsOnRandomProblems) {
    for (const Problem& p : problems)
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(p.name + ", seed " + std::to_string(seed));
            const SoftmaxDesign d = design(p, seed);
            const std::size_t q = d.z.cols(), n = d.k * q;
            const double tolerance = 1e-8 * static_cast<double>(p.rows);
            Vector newton = start(d), reference = start(d);
            ASSERT_TRUE(minimise_softmax_newton(d, newton, tolerance));
            LbfgsSettings settings;
            settings.max_steps = 20000;
            settings.gradient_tolerance = 1e-11 * static_cast<double>(p.rows);
            SoftmaxObjective objective(d);
            minimise_lbfgs([&](std::span<const double> t, std::span<double> g) { return objective(t, g); }, reference,
                           settings);
            Vector g(n);
            softmax_loss(d, newton, g);
            EXPECT_LE(max_abs(g), tolerance);
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_NEAR(newton[i], reference[i], 1e-6 * (1.0 + std::abs(reference[i]))) << i;
            if (d.bias) {
                double before = 0.0, after = 0.0;
                const Vector first = start(d);
                for (std::size_t c = 0; c < d.k; ++c) before += first[c * q], after += newton[c * q];
                EXPECT_NEAR(after, before, 1e-12);
            }
        }
}

// The Hessian is the derivative of the gradient: central differences agree,
// over one block of rows and over many shared out, whichever class is the
// most frequent (its blocks follow from the others).
TEST(SoftmaxNewton, HessianMatchesDifferencesOfTheGradient) {
    for (const Problem& p : problems) {
        SCOPED_TRACE(p.name);
        const SoftmaxDesign d = design(p, 7);
        const std::size_t n = d.k * d.z.cols();
        Vector theta(n), g(n), h(n * n), up(n), down(n);
        std::mt19937_64 rng(3);
        std::normal_distribution<double> normal;
        for (double& v : theta) v = 0.5 * normal(rng);
        SoftmaxObjective objective(d);
        objective(theta, g);
        objective.hessian(h);
        const double step = 1e-5;
        for (std::size_t j = 0; j < n; ++j) {
            Vector t = theta;
            t[j] += step;
            softmax_loss(d, t, up);
            t[j] -= 2 * step;
            softmax_loss(d, t, down);
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_NEAR(h[i * n + j], (up[i] - down[i]) / (2 * step), 1e-6 * static_cast<double>(p.rows))
                    << i << ", " << j;
                EXPECT_EQ(h[i * n + j], h[j * n + i]);
            }
        }
    }
}

// A start whose scores overflow, or that is not a number, is one no step can
// leave: the fit says so, for its caller to start afresh; from a far but finite
// start it reaches the optimum.
TEST(SoftmaxNewton, StartsNoStepCanLeaveAreReported) {
    for (const Problem& p : {problems[0], problems[4]}) {
        SCOPED_TRACE(p.name);
        const SoftmaxDesign d = design(p, 5);
        const std::size_t n = d.k * d.z.cols();
        for (double v : {std::nan(""), 1e308}) {
            Vector theta(n, v);
            EXPECT_FALSE(minimise_softmax(d, theta, 1e-8 * static_cast<double>(p.rows)));
        }
        Vector far(n, 1e3), fresh = start(d);
        for (std::size_t c = 0; c < d.k; ++c) far[c * d.z.cols()] = 0.0;  // intercepts' mean as the fresh start's
        EXPECT_TRUE(minimise_softmax(d, far, 1e-8 * static_cast<double>(p.rows)));
        EXPECT_TRUE(minimise_softmax(d, fresh, 1e-8 * static_cast<double>(p.rows)));
        for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(far[i], fresh[i], 1e-6 * (1.0 + std::abs(fresh[i]))) << i;
    }
}

}  // namespace
