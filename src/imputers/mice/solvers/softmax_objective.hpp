// The penalised softmax objective on a standardised design: the summed log-loss
// of the classes' scores plus an L2 penalty on the weights (not the intercepts),
// with its gradient, and with its Hessian for the Newton fit.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/matrix.hpp"

namespace mervo::mice {

/// The training rows as a row-major design (a leading ones column when `bias`),
/// with the class slot (0 .. k - 1) of every row.
struct SoftmaxDesign {
    Matrix z;
    std::vector<std::size_t> slot;
    std::size_t k = 0;
    bool bias = true;
    double penalty = 1.0;
};

/// The objective at theta (k x q row-major, one row per class), its gradient
/// written into `gradient` (k * q entries).
double softmax_loss(const SoftmaxDesign& d, std::span<const double> theta, std::span<double> gradient);

/// As softmax_loss, and the Hessian written into `hessian` (k q x k q, symmetric,
/// row-major, entry ((c, a), (e, b)) at (c q + a) (k q) + e q + b).
double softmax_loss_hessian(const SoftmaxDesign& d, std::span<const double> theta, std::span<double> gradient,
                            std::span<double> hessian);

}  // namespace mervo::mice
