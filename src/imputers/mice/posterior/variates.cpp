// Uniform, normal, gamma and categorical draws from the chain's ChaCha12 stream.
#include "imputers/mice/posterior/variates.hpp"

#include <cmath>

namespace mervo::mice::posterior {

// Shifting right by 11 keeps 53 bits, and the half step puts results between 2^-54 and 1 - 2^-54,
// so log(u) in gamma stays finite.
double Variates::uniform() noexcept {
    // The top 53 bits, moved half a step off zero: never 0, never 1.
    return (static_cast<double>(g_.next_u64() >> 11) + 0.5) * 0x1p-53;
}

double Variates::normal() noexcept {
    if (has_spare_) {
        has_spare_ = false;
        return spare_;
    }
    double u, v, s;
    // Rejects points outside the unit disc or at its centre, where log(s) / s fails; about pi/4 of
    // pairs are kept.
    do {
        u = 2.0 * uniform() - 1.0;
        v = 2.0 * uniform() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double factor = std::sqrt(-2.0 * std::log(s) / s);
    // The pair's second variate is cached, so every other call draws no uniforms.
    spare_ = v * factor;
    has_spare_ = true;
    return u * factor;
}

double Variates::gamma(double shape) noexcept {
    if (shape < 1.0) {
        // Gamma(a) = Gamma(a + 1) * U^(1/a), which keeps the squeeze below valid.
        const double boost = std::pow(uniform(), 1.0 / shape);
        return gamma(shape + 1.0) * boost;
    }
    const double d = shape - 1.0 / 3.0, c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
        double x, v;
        do {
            x = normal();
            v = 1.0 + c * x;
        } while (v <= 0.0);
        v = v * v * v;
        const double u = uniform();
        // A cheap squeeze that accepts most draws before the logarithm test below.
        if (u < 1.0 - 0.0331 * x * x * x * x) return d * v;
        if (std::log(u) < 0.5 * x * x + d * (1.0 - v + std::log(v))) return d * v;
    }
}

std::size_t Variates::category(std::span<const double> weights) noexcept {
    double total = 0.0;
    for (double w : weights) total += w;
    const double at = uniform() * total;
    double running = 0.0;
    std::size_t last = 0;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        // Zero, negative and NaN weights are never returned, unless none is positive, when index 0
        // is.
        if (!(weights[k] > 0.0)) continue;
        running += weights[k];
        last = k;
        if (at < running) return k;
    }
    return last;
}

}  // namespace mervo::mice::posterior
