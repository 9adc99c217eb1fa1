// Ordinary least squares, minimum-norm, with an optional intercept.
#pragma once

#include "imputers/mice/solvers/linear_model.hpp"
#include "state/access.hpp"

namespace mervo::mice {

class LinearRegression final : public LinearModel {
public:
    explicit LinearRegression(bool bias = true) : LinearModel(bias, "LinearRegression") {}

    void fit(MatrixView x, const Vector& y) override;
    // Uses the given x x' only when the system is short and wide (4 n at most q unknowns);
    // otherwise the products are ignored and fit solves afresh.
    void fit_with_row_products(MatrixView x, const Vector& y, Matrix row_products) override;
    // The copy keeps the intercept setting and any fitted coefficients.
    std::unique_ptr<Solver> clone() const override;

    friend struct state::Access<LinearRegression>;
};

}  // namespace mervo::mice
