// The default prediction of linear solvers and the intercept column.
#include "imputers/mice/solvers/solver.hpp"

#include <string>

#include "core/lapack.hpp"
#include "core/parallel.hpp"

namespace mervo::mice {

namespace {
constexpr std::size_t predict_block = 2048;  // rows per task; fixed, so sums never depend on the pool
}

// Faults when coefficients() reports none; otherwise bias() tells linear_predict whether the first
// coefficient is the intercept.
Vector Solver::predict(MatrixView x) const {
    const auto coef = coefficients();
    if (!coef) absent_fault("coefficients of an unfitted solver");
    return linear_predict(x, *coef, bias());
}

// With zero columns in x the result is a single column of ones, one per row.
Matrix add_bias_column(MatrixView x) {
    Matrix out(x.rows(), x.cols() + 1);
    for (std::size_t i = 0; i < x.rows(); ++i) {
        out(i, 0) = 1.0;
        for (std::size_t j = 0; j < x.cols(); ++j) out(i, j + 1) = x(i, j);
    }
    return out;
}

Vector linear_predict(MatrixView x, std::span<const double> coefficients, bool bias) {
    const std::size_t lead = bias ? 1 : 0;
    // The intercept counts as a design column: three features with bias need four coefficients.
    if (x.cols() + lead != coefficients.size())
        fault("shape mismatch in the matrix product: the design has " + std::to_string(x.cols() + lead) +
              " columns but there are " + std::to_string(coefficients.size()) + " coefficients");
    const std::size_t m = x.rows(), p = x.cols();
    const double intercept = bias ? coefficients[0] : 0.0;
    const double* w = coefficients.data() + lead;
    // Every row starts at the intercept, or 0 without one, so a design with no columns predicts
    // just that.
    Vector out(m, intercept);
    // Contiguous row-major rows go to gemv block by block with stride p; the final 1.0 scales what
    // out already holds, so the product adds onto the intercepts.
    if (x.contiguous_in(Layout::RowMajor) && p > 0) {
        par::for_fixed_blocks(m, predict_block, [&](std::size_t, std::size_t lo, std::size_t hi) {
            blas::gemv_rows(hi - lo, p, 1.0, x.data() + lo * p, p, w, 1.0, out.data() + lo);
        });
    } else {
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < p; ++j) out[i] += x(i, j) * w[j];
    }
    return out;
}

}  // namespace mervo::mice
