// The penalised softmax objective on a standardised design: the summed log-loss
// of the classes' scores plus an L2 penalty on the weights (not the intercepts),
// with its gradient, and its Hessian for the Newton fit.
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

/// The objective of one design, with room for its evaluations made once. Theta
/// is k x q row-major, one row per class.
class SoftmaxObjective {
public:
    explicit SoftmaxObjective(const SoftmaxDesign& d);

    /// The objective at theta, its gradient written into `gradient` (k q entries).
    double operator()(std::span<const double> theta, std::span<double> gradient);

    /// The Hessian at the theta of the last evaluation, written into `out`
    /// (k q x k q, symmetric, row-major: entry ((c, a), (e, b)) at (c q + a) k q + e q + b).
    void hessian(std::span<double> out);

private:
    const SoftmaxDesign& d_;
    Matrix residual_;  // per row and class: probability, less 1 for the row's own class
    Vector loss_;      // per block of rows
    std::vector<Vector> gradient_;  // per block of rows
    std::size_t derived_ = 0;  // the class whose Hessian blocks follow from the others
    Vector triangles_;         // per row, the upper triangle of z z', once the Hessian is asked for
};

/// One evaluation of the objective, for callers that make one.
double softmax_loss(const SoftmaxDesign& d, std::span<const double> theta, std::span<double> gradient);

}  // namespace mervo::mice
