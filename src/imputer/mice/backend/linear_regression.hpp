// Ordinary least squares, minimum-norm, with an optional intercept.
#pragma once

#include "imputer/mice/backend/solver.hpp"
#include "utils/state/access.hpp"

namespace mervo::mice {

class LinearRegression final : public Solver {
public:
    // bias defaults to true and has no setter, so it is fixed for the object's lifetime.
    explicit LinearRegression(bool bias = true) : bias_(bias) {}

    bool bias() const override { return bias_; }
    std::optional<std::span<const double>> coefficients() const override;
    void fit(MatrixView x, const Vector& y) override;
    std::unique_ptr<Solver> clone() const override;

    // Gives the state save and load code access to the private fields.
    friend struct state::Access<LinearRegression>;

private:
    // Empty until fit has run.
    std::optional<Vector> coefficients_;
    bool bias_;
};

}  // namespace mervo::mice
