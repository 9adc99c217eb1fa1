// Multinomial logistic regression (softmax) with a small L2 penalty, fitted by
// Newton steps (L-BFGS when wide) on standardised features; the class with the
// highest score is predicted.
#pragma once

#include <cstdint>
#include <vector>

#include "imputers/mice/solvers/solver.hpp"
#include "state/access.hpp"

namespace mervo::mice {

/// Penalty on the weights (not the intercepts) of the standardised features, against
/// the summed log-loss (the usual C = 1): keeps separable classes finite, and on
/// real tables classifies as well as penalties a hundred times smaller.
inline constexpr double softmax_penalty = 1.0;

/// At most this many (row, class) cells per softmax evaluation. Beyond it only the
/// most frequent classes are fitted (ties to the smaller code), and the rows of
/// the others are left out: a class seen a handful of times among thousands
/// carries no signal a linear score could use, and memory and time stay bounded.
inline constexpr std::size_t softmax_cells = std::size_t{1} << 20;

class LogisticRegression final : public Solver {
public:
    explicit LogisticRegression(bool bias = true) : bias_(bias) {}

    bool bias() const override { return bias_; }
    /// The coefficients of the first fitted class; absent before the first fit.
    std::optional<std::span<const double>> coefficients() const override;
    /// A refit of the same classes and features starts from the coefficients held.
    void fit(MatrixView x, const Vector& y) override;
    /// The fitted class with the highest score for every row, as a code.
    Vector predict(MatrixView x) const override;
    std::unique_ptr<Solver> clone() const override;

    std::uint64_t n_classes() const noexcept { return n_classes_; }
    /// One row per fitted class, in the order of `classes`, on the scale of the features.
    const std::optional<Matrix>& class_coefficients() const noexcept { return class_coefficients_; }
    /// The codes of the fitted classes, increasing.
    const std::vector<std::uint64_t>& classes() const noexcept { return classes_; }

    friend struct state::Access<LogisticRegression>;

private:
    std::optional<Matrix> class_coefficients_;
    std::vector<std::uint64_t> classes_;
    std::uint64_t n_classes_ = 0;
    bool bias_;
};

}  // namespace mervo::mice
