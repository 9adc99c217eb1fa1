// Bayesian linear regression, the `norm` method of multiple imputation: the
// coefficients and the residual spread drawn from their posterior given the
// training rows, through the centred normal equations.
#pragma once

#include <optional>

#include "core/matrix.hpp"
#include "imputers/mice/moments.hpp"
#include "imputers/mice/posterior/variates.hpp"

namespace mervo::mice::posterior {

/// The centred normal equations of one regression: n training rows, the
/// feature and target means, the centred cross products of the features (xx,
/// p x p column-major), of the features with the target (xy) and of the target
/// with itself (yy).
struct NormalEquations {
    std::size_t n = 0;
    Vector x_mean;
    double y_mean = 0.0;
    Matrix xx;
    Vector xy;
    double yy = 0.0;
};

/// From the training rows x (n x p) and their targets y.
NormalEquations normal_equations(MatrixView x, const Vector& y);

/// From running moments: the rows counted in `total` but not in `part`, the
/// target being column `target` and the features every other column, in order.
/// Absent when a centred sum of squares loses more than nine digits to
/// cancellation or a value is not finite: the caller then takes the rows.
std::optional<NormalEquations> normal_equations(const Moments& total, const Moments& part, const Vector& shift,
                                                std::size_t target);

/// [intercept, weights...]: the posterior mode and one draw, with the drawn spread.
struct CoefficientDraw {
    Vector fitted;
    Vector drawn;
    double sigma = 0.0;
};

/// One draw of the posterior of y = b0 + x w + N(0, sigma^2) under a flat prior
/// (with `penalty` > 0, ridge: the penalty joins the normal equations):
/// sigma^2 = RSS / chi2(max(n - p - 1, 1)), then w ~ N(w_hat, sigma^2 (xx + penalty I)^-1)
/// through the Cholesky factor, and the intercept of the centred features
/// ~ N(y_mean, sigma^2 / n). Draws in that order: the chi-square, the p weights,
/// the intercept. Without a penalty, normal equations that are singular or badly
/// conditioned take a ridge of 1e-5 times their diagonal; a feature without
/// spread in the training rows always gets a unit penalty (its weight is not
/// identified).
CoefficientDraw draw_coefficients(const NormalEquations& eq, double penalty, Variates& v);

}  // namespace mervo::mice::posterior
