// The penalised softmax fit: classes to fit, the standardised design, the
// minimiser, and the arg-max prediction.
#include "imputers/mice/solvers/logistic_regression.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "core/codes.hpp"
#include "core/lapack.hpp"
#include "core/parallel.hpp"
#include "imputers/mice/solvers/argmax.hpp"
#include "imputers/mice/solvers/softmax_newton.hpp"

namespace mervo::mice {

namespace {

constexpr std::size_t score_block = 1024;  // rows per task in predict

// The classes to fit: the most frequent present ones while the cells allow
// (always at least two), returned in increasing code order.
std::vector<std::uint64_t> classes_to_fit(const std::vector<std::size_t>& counts) {
    std::vector<std::uint64_t> present;
    for (std::uint64_t k = 0; k < counts.size(); ++k)
        if (counts[k] > 0) present.push_back(k);
    std::stable_sort(present.begin(), present.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return counts[a] > counts[b]; });
    std::size_t kept = 0, rows = 0;
    while (kept < present.size()) {
        const std::size_t more = rows + counts[present[kept]];
        if (kept >= 2 && more * (kept + 1) > softmax_cells) break;
        rows = more;
        ++kept;
    }
    present.resize(kept);
    std::sort(present.begin(), present.end());
    return present;
}

// The training rows of the fitted classes as a standardised design, with the
// per-feature centre and scale: z = (x - mean) / scale.
struct Design {
    SoftmaxDesign softmax;
    Vector mean, scale;
};

Design standardise(MatrixView x, const std::vector<std::size_t>& rows, std::vector<std::size_t> slot,
                   std::size_t k, bool bias) {
    const std::size_t m = rows.size(), p = x.cols(), lead = bias ? 1 : 0;
    Design d{SoftmaxDesign{Matrix(m, p + lead), std::move(slot), k, bias, softmax_penalty}, Vector(p, 0.0),
             Vector(p, 1.0)};
    for (std::size_t a = 0; a < p; ++a) {
        double sum = 0.0;
        for (std::size_t r : rows) {
            const double v = x(r, a);
            if (!std::isfinite(v)) fault("LogisticRegression: the features held an infinity or NaN");
            sum += v;
        }
        // Without an intercept the features are only scaled: centring would add one.
        const double mean = bias && m > 0 ? sum / static_cast<double>(m) : 0.0;
        double square = 0.0;
        for (std::size_t r : rows) square += (x(r, a) - mean) * (x(r, a) - mean);
        const double scale = std::sqrt(square / static_cast<double>(std::max<std::size_t>(m, 1)));
        d.mean[a] = mean;
        if (scale > 0.0 && std::isfinite(scale)) d.scale[a] = scale;  // a constant feature stays as it is
    }
    Matrix& z = d.softmax.z;
    par::for_fixed_blocks(m, score_block, [&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            if (bias) z(i, 0) = 1.0;
            for (std::size_t a = 0; a < p; ++a) z(i, a + lead) = (x(rows[i], a) - d.mean[a]) / d.scale[a];
        }
    });
    return d;
}

// The first start: weights 0 and the intercepts that fit the class shares
// exactly, centred.
Vector share_start(const std::vector<std::size_t>& counts, const std::vector<std::uint64_t>& fitted, std::size_t q,
                   bool bias) {
    const std::size_t k = fitted.size();
    Vector theta(k * q, 0.0);
    if (bias) {
        double mean_log = 0.0;
        for (std::uint64_t cls : fitted) mean_log += std::log(static_cast<double>(counts[cls]));
        mean_log /= static_cast<double>(k);
        for (std::size_t s = 0; s < k; ++s) theta[s * q] = std::log(static_cast<double>(counts[fitted[s]])) - mean_log;
    }
    return theta;
}

// A refit of the same classes (Mice's next round) starts from the previous
// coefficients in the new standardisation, intercepts centred as the first
// start's are. The objective has one optimum whatever the start, and when the
// features moved little it is a few steps away.
Vector previous_start(const Matrix& coef, const Design& d, bool bias) {
    const std::size_t k = coef.rows(), q = coef.cols(), lead = bias ? 1 : 0, p = q - lead;
    Vector theta(k * q, 0.0);
    double mean = 0.0;
    for (std::size_t s = 0; s < k; ++s) {
        double intercept = bias ? coef(s, 0) : 0.0;
        for (std::size_t a = 0; a < p; ++a) {
            theta[s * q + a + lead] = coef(s, a + lead) * d.scale[a];
            intercept += coef(s, a + lead) * d.mean[a];
        }
        if (bias) theta[s * q] = intercept;
        mean += intercept / static_cast<double>(k);
    }
    if (bias)
        for (std::size_t s = 0; s < k; ++s) theta[s * q] -= mean;
    return theta;
}

}  // namespace

std::optional<std::span<const double>> LogisticRegression::coefficients() const {
    if (!class_coefficients_) return std::nullopt;
    if (class_coefficients_->rows() == 0) index_fault(0, 0);
    return std::span<const double>(class_coefficients_->data(), class_coefficients_->cols());
}

void LogisticRegression::fit(MatrixView x, const Vector& y) {
    const std::size_t n = x.rows(), p = x.cols(), lead = bias_ ? 1 : 0, q = p + lead;
    if (y.size() != n)
        fault("LogisticRegression: x has " + std::to_string(n) + " rows but y has " + std::to_string(y.size()) +
              " values");
    // A cast per row: less than handing it out.
    std::vector<std::uint64_t> labels(n);
    for (std::size_t i = 0; i < n; ++i) labels[i] = code_of(y[i]);
    std::vector<std::uint64_t> distinct = labels;
    std::sort(distinct.begin(), distinct.end());
    const std::size_t c = static_cast<std::size_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
    distinct = {};
    n_classes_ = c;
    // The classes are the codes 0 .. c - 1; a label of c or more belongs to none.
    std::vector<std::size_t> counts(c, 0);
    for (std::uint64_t l : labels)
        if (l < c) ++counts[l];
    std::vector<std::uint64_t> fitted = classes_to_fit(counts);
    const std::size_t k = fitted.size();
    Matrix coef(k, q, 0.0);
    if (k >= 2) {
        std::vector<std::size_t> slot_of(c, k);
        for (std::size_t s = 0; s < k; ++s) slot_of[fitted[s]] = s;
        std::vector<std::size_t> rows, slot;
        for (std::size_t i = 0; i < n; ++i)
            if (labels[i] < c && slot_of[labels[i]] < k) {
                rows.push_back(i);
                slot.push_back(slot_of[labels[i]]);
            }
        const Design d = standardise(x, rows, std::move(slot), k, bias_);
        const double tolerance = 1e-8 * static_cast<double>(rows.size());
        const bool refit = class_coefficients_ && classes_ == fitted && class_coefficients_->cols() == q;
        Vector theta = refit ? previous_start(*class_coefficients_, d, bias_) : share_start(counts, fitted, q, bias_);
        // Coefficients no step can leave (an overflowing score) only come from a
        // doctored record: the fit starts afresh.
        if (!minimise_softmax(d.softmax, theta, tolerance) && refit) {
            theta = share_start(counts, fitted, q, bias_);
            minimise_softmax(d.softmax, theta, tolerance);
        }
        // Back to the scale of the features: w / scale, and the centring moved into the intercept.
        for (std::size_t s = 0; s < k; ++s) {
            double intercept = bias_ ? theta[s * q] : 0.0;
            for (std::size_t a = 0; a < p; ++a) {
                coef(s, a + lead) = theta[s * q + a + lead] / d.scale[a];
                intercept -= coef(s, a + lead) * d.mean[a];
            }
            if (bias_) coef(s, 0) = intercept;
        }
    }
    class_coefficients_ = std::move(coef);
    classes_ = std::move(fitted);
}

Vector LogisticRegression::predict(MatrixView x_in) const {
    if (!class_coefficients_) fault("Call fit first!");
    const Matrix& coef = *class_coefficients_;
    const std::size_t lead = bias_ ? 1 : 0, m = x_in.rows(), p = x_in.cols(), k = coef.rows();
    if (p + lead != coef.cols())
        fault("shape mismatch in the matrix product: the design has " + std::to_string(p + lead) +
              " columns but the classes have " + std::to_string(coef.cols()) + " coefficients");
    Vector out(m);
    if (m == 0) return out;
    if (n_classes_ == 1) return Vector(m, 0.0);
    if (n_classes_ == 0) argmax(std::span<const double>());  // nothing to choose from
    if (k <= 1) {
        // One fitted class always wins; with none (every label beyond the classes)
        // all scores tie and the highest class wins.
        return Vector(m, static_cast<double>(k == 1 ? classes_[0] : n_classes_ - 1));
    }
    std::optional<Matrix> row_major;  // the scores need rows contiguous
    if (!x_in.contiguous_in(Layout::RowMajor)) row_major = copy_as(x_in, Layout::RowMajor);
    const MatrixView x = row_major ? row_major->view() : x_in;
    par::for_fixed_blocks(m, score_block, [&](std::size_t, std::size_t lo, std::size_t hi) {
        // Scores of the block: intercepts, plus the rows times the class weights.
        Matrix scores(hi - lo, k);
        for (std::size_t i = 0; i < hi - lo; ++i)
            for (std::size_t s = 0; s < k; ++s) scores(i, s) = bias_ ? coef(s, 0) : 0.0;
        if (p > 0)
            blas::gemm_abt(hi - lo, k, p, 1.0, x.data() + lo * p, p, coef.data() + lead, coef.cols(), 1.0,
                           scores.data(), k);
        for (std::size_t i = 0; i < hi - lo; ++i)
            out[lo + i] = static_cast<double>(classes_[argmax(std::span<const double>(&scores(i, 0), k))]);
    });
    return out;
}

std::unique_ptr<Solver> LogisticRegression::clone() const {
    auto out = std::make_unique<LogisticRegression>(bias_);
    out->class_coefficients_ = class_coefficients_;
    out->classes_ = classes_;
    out->n_classes_ = n_classes_;
    return out;
}

}  // namespace mervo::mice
