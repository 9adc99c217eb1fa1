// What the least-squares solvers share: the intercept setting and the fitted
// coefficients, which the default linear prediction reads.
#pragma once

#include "imputers/mice/solvers/solver.hpp"

namespace mervo::mice {

class LinearModel : public Solver {
public:
    bool bias() const final { return bias_; }
    /// [intercept, weights...] with bias, [weights...] without; unfitted, a fault.
    std::optional<std::span<const double>> coefficients() const final;

protected:
    /// `kind` names the solver in the fault of an unfitted one.
    LinearModel(bool bias, const char* kind) : kind_(kind), bias_(bias) {}

    const char* kind_;
    std::optional<Vector> coefficients_;
    bool bias_;
};

}  // namespace mervo::mice
