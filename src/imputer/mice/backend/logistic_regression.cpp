// One-versus-rest scores fitted as least squares on 0/1 indicators.
#include "imputer/mice/backend/logistic_regression.hpp"

#include <algorithm>
#include <string>

#include "imputer/mice/backend/argmax.hpp"
#include "imputer/mice/backend/least_squares.hpp"
#include "utils/codes.hpp"
#include "utils/lapack.hpp"
#include "utils/parallel.hpp"

namespace mervo::mice {

namespace {
constexpr std::size_t score_block = 1024;  // rows per task in predict
}

// Returns a span of cols() doubles starting at the matrix data. A fitted matrix with no class rows
// ends in index_fault(0, 0).
std::optional<std::span<const double>> LogisticRegression::coefficients() const {
    if (!class_coefficients_) return std::nullopt;
    if (class_coefficients_->rows() == 0) index_fault(0, 0);
    return std::span<const double>(class_coefficients_->data(), class_coefficients_->cols());
}

void LogisticRegression::fit(const Matrix& x, const Vector& y) {
    const std::size_t n = x.rows();
    if (y.size() != n)
        fault("LogisticRegression: x has " + std::to_string(n) + " rows but y has " + std::to_string(y.size()) +
              " values");
    // Each target is mapped to an integer code with code_of, and that code is used directly as a
    // column index.
    const std::vector<std::uint64_t> labels = par::map(n, [&](std::size_t i) { return code_of(y[i]); });
    std::vector<std::uint64_t> distinct = labels;
    std::sort(distinct.begin(), distinct.end());
    // c is the number of distinct codes. With codes {0, 2}, for example, c = 2: code 0 gets column
    // 0, while rows with code 2 have no column and stay all zero.
    const std::size_t c = static_cast<std::size_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
    n_classes_ = c;
    // A label of c or more belongs to no class: its rows are 0 in every indicator.
    Matrix indicators(n, c, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        if (labels[i] < c) indicators(i, labels[i]) = 1.0;
    // c is 0 only when there are no rows. The result then has no class rows but the full
    // coefficient width, so predict's shape check still holds.
    class_coefficients_ = c == 0 ? Matrix(0, x.cols() + (bias_ ? 1 : 0)) : least_squares(x, indicators, bias_);
}

Vector LogisticRegression::predict(const Matrix& x_in) const {
    if (!class_coefficients_) fault("Call fit first!");
    const Matrix& coef = *class_coefficients_;
    const std::size_t lead = bias_ ? 1 : 0, m = x_in.rows(), p = x_in.cols(), c = coef.rows();
    // The design width plus the intercept column must equal each class's coefficient count.
    if (p + lead != coef.cols())
        fault("shape mismatch in the matrix product: the design has " + std::to_string(p + lead) +
              " columns but the classes have " + std::to_string(coef.cols()) + " coefficients");
    std::optional<Matrix> row_major;  // the scores need rows contiguous
    // A copy is made only when the layout differs; a row-major input is used in place.
    if (x_in.layout() != Layout::RowMajor) row_major = copy_as(x_in, Layout::RowMajor);
    const Matrix& x = row_major ? *row_major : x_in;
    Vector out(m);
    // Each block owns its scores and writes only out[lo..hi), so the blocks never share written
    // memory.
    par::for_fixed_blocks(m, score_block, [&](std::size_t, std::size_t lo, std::size_t hi) {
        // Scores of the block: intercepts, plus the rows times the class weights.
        Matrix scores(hi - lo, c);
        for (std::size_t i = 0; i < hi - lo; ++i)
            for (std::size_t k = 0; k < c; ++k) scores(i, k) = bias_ ? coef(k, 0) : 0.0;
        if (p > 0 && c > 0)
            blas::gemm_abt(hi - lo, c, p, 1.0, x.data() + lo * p, p, coef.data() + lead, coef.cols(), 1.0, scores.data(), c);
        for (std::size_t i = 0; i < hi - lo; ++i)
            out[lo + i] = c == 1 ? 0.0 : static_cast<double>(argmax(std::span<const double>(&scores(i, 0), c)));
    });
    return out;
}

std::unique_ptr<Solver> LogisticRegression::clone() const {
    // The copy keeps bias, coefficients and class count, so it predicts exactly as this one does.
    auto out = std::make_unique<LogisticRegression>(bias_);
    out->class_coefficients_ = class_coefficients_;
    out->n_classes_ = n_classes_;
    return out;
}

}  // namespace mervo::mice
