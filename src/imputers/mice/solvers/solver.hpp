// The regression back-end interface of the MICE imputer, with the intercept
// column helper and the linear prediction the least-squares solvers share.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "core/matrix.hpp"

namespace mervo::mice {

class Solver {
public:
    Solver() = default;
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    /// True when the coefficients begin with an intercept.
    virtual bool bias() const = 0;
    /// The fitted coefficient vector; absent when the solver reports none yet.
    virtual std::optional<std::span<const double>> coefficients() const = 0;
    /// Learns from training rows `x` (n x p) and targets `y` (n values).
    virtual void fit(MatrixView x, const Vector& y) = 0;
    /// fit, given the products of x's rows x x' (n x n, column-major). A solver
    /// that solves short, wide systems in the rows' space takes them instead of
    /// forming them; by default they are not needed.
    virtual void fit_with_row_products(MatrixView x, const Vector& y, Matrix row_products) {
        (void)row_products;
        fit(x, y);
    }
    /// One value per row of `x`; by default the linear model of `coefficients`.
    virtual Vector predict(MatrixView x) const;
    /// An independent solver of the same kind and state.
    virtual std::unique_ptr<Solver> clone() const = 0;

    virtual ~Solver() = default;
};

using SolverPtr = std::unique_ptr<Solver>;

/// A copy of `x` with a column of 1.0 put in front.
Matrix add_bias_column(MatrixView x);

/// intercept + x * weights for every row of `x`, where `coefficients` is
/// [intercept, weights...] when `bias` and [weights...] otherwise.
Vector linear_predict(MatrixView x, std::span<const double> coefficients, bool bias);

}  // namespace mervo::mice
