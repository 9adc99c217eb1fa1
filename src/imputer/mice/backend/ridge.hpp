// Least squares with an L2 penalty on the weights, solved on centred data.
#pragma once

#include "imputer/mice/backend/solver.hpp"
#include "utils/state/access.hpp"

namespace mervo::mice {

class Ridge final : public Solver {
public:
    explicit Ridge(double alpha, bool bias = true) : alpha_(alpha), bias_(bias) {}

    bool bias() const override { return bias_; }
    std::optional<std::span<const double>> coefficients() const override;
    void fit(MatrixView x, const Vector& y) override;
    std::unique_ptr<Solver> clone() const override;

    double alpha() const noexcept { return alpha_; }

    friend struct state::Access<Ridge>;

private:
    double alpha_;
    std::optional<Vector> coefficients_;
    bool bias_;
};

}  // namespace mervo::mice
