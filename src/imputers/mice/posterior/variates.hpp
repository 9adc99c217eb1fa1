// Random variates of the posterior draws: uniform, standard normal, chi-square
// and a category from its probabilities, all from one ChaCha12 stream, so a
// chain's draws follow from its seed alone.
#pragma once

#include <cstdint>
#include <span>

#include "core/random/chacha.hpp"

namespace mervo::mice::posterior {

class Variates {
public:
    /// The stream `stream` of the generator keyed by `seed`.
    Variates(std::uint64_t seed, std::uint64_t stream) noexcept : g_(seed, stream) {}

    /// Uniform on the open interval (0, 1), 53 random bits.
    double uniform() noexcept;
    /// Standard normal, by the polar method (pairs, the second kept for the next call).
    double normal() noexcept;
    /// Gamma with `shape` > 0 and scale 1, by Marsaglia and Tsang's method.
    double gamma(double shape) noexcept;
    /// Chi-square with `df` > 0 degrees of freedom.
    double chi_square(double df) noexcept { return 2.0 * gamma(0.5 * df); }
    /// A uniform index below n >= 1.
    std::uint64_t below(std::uint64_t n) noexcept { return g_.below(n); }
    /// An index drawn with the given weights (non-negative, summing to about one);
    /// rounding that leaves the draw beyond the last positive weight picks that one.
    std::size_t category(std::span<const double> weights) noexcept;

private:
    ChaCha12 g_;
    double spare_ = 0.0;
    bool has_spare_ = false;
};

}  // namespace mervo::mice::posterior
