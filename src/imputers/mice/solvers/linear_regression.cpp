// Ordinary least squares through the shared least-squares kernel.
#include "imputers/mice/solvers/linear_regression.hpp"

#include "imputers/mice/solvers/least_squares.hpp"

namespace mervo::mice {

void LinearRegression::fit(MatrixView x, const Vector& y) {
    const Matrix rows = least_squares(x, column_of(y), bias_);
    coefficients_ = Vector(rows.data(), rows.data() + rows.cols());
}

void LinearRegression::fit_with_row_products(MatrixView x, const Vector& y, Matrix row_products) {
    // Only a short, wide system takes the rows' space: the others keep their own road.
    if (!short_and_wide(x.rows(), x.cols() + (bias_ ? 1 : 0))) return fit(x, y);
    const Matrix rows = lstsq_rows(x, std::move(row_products), column_of(y).view(), bias_);
    coefficients_ = Vector(rows.data(), rows.data() + rows.cols());
}

std::unique_ptr<Solver> LinearRegression::clone() const {
    auto out = std::make_unique<LinearRegression>(bias_);
    out->coefficients_ = coefficients_;
    return out;
}

}  // namespace mervo::mice
