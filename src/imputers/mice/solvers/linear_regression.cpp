// Ordinary least squares through the shared least-squares kernel.
#include "imputers/mice/solvers/linear_regression.hpp"

#include "imputers/mice/solvers/least_squares.hpp"

namespace mervo::mice {

void LinearRegression::fit(MatrixView x, const Vector& y) {
    const Matrix rows = least_squares(x, column_of(y), bias_);
    coefficients_ = Vector(rows.data(), rows.data() + rows.cols());
}

std::unique_ptr<Solver> LinearRegression::clone() const {
    auto out = std::make_unique<LinearRegression>(bias_);
    out->coefficients_ = coefficients_;
    return out;
}

}  // namespace mervo::mice
