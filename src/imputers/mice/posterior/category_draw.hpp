// Text columns under posterior draws: the softmax's coefficients drawn from
// the normal approximation of their posterior, then each category drawn from
// the probabilities they give.
#pragma once

#include <cstdint>
#include <vector>

#include "core/matrix.hpp"
#include "imputers/mice/posterior/variates.hpp"

namespace mervo::mice::posterior {

/// Largest number of coefficients (classes x (features + 1)) whose joint draw
/// is made; beyond it the Hessian would cost more than the rest of a pass, and
/// the categories are drawn from the probabilities at the optimum.
inline constexpr std::size_t max_drawn_coefficients = 256;

/// A drawn classifier: one row of [intercept, weights...] per fitted class on
/// the scale of the features, and the class codes. With fewer than two fitted
/// classes every row gets `constant`.
struct ClassDraw {
    Matrix coef;
    std::vector<std::uint64_t> classes;
    double constant = 0.0;
};

/// Fits the penalised softmax of the MICE classifier on x (n x p) and the codes
/// y, then draws its coefficients from N(optimum, H^-1), H the Hessian of the
/// penalised log-loss at the optimum (on standardised features; the direction
/// that moves every class alike, which changes no probability, gets unit curvature).
ClassDraw draw_classifier(MatrixView x, const Vector& y, Variates& v);

/// For every row of x in order, a class code drawn from the softmax probabilities.
Vector draw_categories(const ClassDraw& model, MatrixView x, Variates& v);

}  // namespace mervo::mice::posterior
