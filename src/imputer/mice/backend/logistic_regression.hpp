// One-versus-rest classifier: one least-squares score per class, arg-max to predict.
#pragma once

#include <cstdint>

#include "imputer/mice/backend/solver.hpp"

namespace mervo::mice {

class LogisticRegression final : public Solver {
public:
    explicit LogisticRegression(bool bias = true) : bias_(bias) {}

    bool bias() const override { return bias_; }
    /// Class 0's coefficients; absent before the first fit.
    std::optional<std::span<const double>> coefficients() const override;
    void fit(const Matrix& x, const Vector& y) override;
    /// The class with the highest score for every row, as a code.
    Vector predict(const Matrix& x) const override;
    std::unique_ptr<Solver> clone() const override;

    std::uint64_t n_classes() const noexcept { return n_classes_; }
    const std::optional<Matrix>& class_coefficients() const noexcept { return class_coefficients_; }

private:
    std::optional<Matrix> class_coefficients_;  // c x q, row k for class k
    std::uint64_t n_classes_ = 0;
    bool bias_;
};

}  // namespace mervo::mice
