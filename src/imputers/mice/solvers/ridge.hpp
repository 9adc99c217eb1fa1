// Least squares with an L2 penalty on the weights, solved on centred data.
#pragma once

#include "imputers/mice/solvers/linear_model.hpp"
#include "state/access.hpp"

namespace mervo::mice {

class Ridge final : public LinearModel {
public:
    explicit Ridge(double alpha, bool bias = true) : LinearModel(bias, "Ridge"), alpha_(alpha) {}

    void fit(MatrixView x, const Vector& y) override;
    /// A short, wide system with a positive penalty solves (Xc Xc' + alpha I) a = y
    /// for a in the rows' space, the weights Xc' a; any other takes fit.
    void fit_with_row_products(MatrixView x, const Vector& y, Matrix row_products) override;
    std::unique_ptr<Solver> clone() const override;

    double alpha() const noexcept { return alpha_; }

    friend struct state::Access<Ridge>;

private:
    double alpha_;
};

}  // namespace mervo::mice
