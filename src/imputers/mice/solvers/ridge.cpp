// Ridge: weights from the penalised system of the centred data, intercept after.
#include "imputers/mice/solvers/ridge.hpp"

#include "core/grain.hpp"
#include "core/lapack.hpp"
#include "imputers/mice/solvers/least_squares.hpp"

namespace mervo::mice {

namespace {

// [mean(y) - x_mean . w, w...] with an intercept, w alone without.
Vector with_intercept(const Vector& y, const Vector& x_mean, const Vector& w, bool bias) {
    Vector out;
    out.reserve(w.size() + 1);
    if (bias) {
        double sum = 0.0;
        for (double v : y) sum += v;
        out.push_back(sum / static_cast<double>(y.size()) - blas::dot(w.size(), x_mean.data(), w.data()));
    }
    out.insert(out.end(), w.begin(), w.end());
    return out;
}

}  // namespace

void Ridge::fit(MatrixView x, const Vector& y) {
    const std::size_t n = x.rows(), p = x.cols();
    if (n == 0) absent_fault("column means of a Ridge fit without rows");
    if (y.size() != n)
        fault("Ridge: x has " + std::to_string(n) + " rows but y has " + std::to_string(y.size()) + " values");
    // The penalised normal equations (X'X + alpha I) w = X'y of the centred data
    // equal V diag(s / (s^2 + alpha)) U'y; a tall, well-conditioned system takes
    // them by Cholesky, anything else the SVD itself.
    // Only a tall system needs the p x p cross products; the others take the means alone.
    std::optional<Matrix> normal;
    Vector x_mean;
    if (grain::normal_equations_pay_off(n, p + 1)) {
        CrossProducts products = cross_products(x, column_of(y), true);
        normal = solve_normal(products, alpha_);
        x_mean = std::move(products.x_mean);
    } else {
        x_mean = column_means(x, 1);
    }
    Vector w = normal ? Vector(normal->data(), normal->data() + p) : ridge_svd(x, x_mean, y, alpha_);
    coefficients_ = with_intercept(y, x_mean, w, bias_);
}

void Ridge::fit_with_row_products(MatrixView x, const Vector& y, Matrix g) {
    const std::size_t n = x.rows(), p = x.cols();
    if (!(alpha_ > 0.0) || !short_and_wide(n, p + 1) || y.size() != n || g.rows() != n) return fit(x, y);
    // The centred rows' products H G H (H = I - 1 1' / n) from the raw ones:
    // each entry less its row's and its column's mean, plus the grand mean.
    Vector row_mean(n, 0.0);
    double grand = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = 0; i < n; ++i) row_mean[i] += g(i, k);
    for (double& v : row_mean) {
        v /= static_cast<double>(n);
        grand += v;
    }
    grand /= static_cast<double>(n);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = 0; i < n; ++i) {
            const double raw = g(i, k);
            g(i, k) = raw - row_mean[i] - row_mean[k] + grand;
            // Means that dwarf the spread leave too little once taken away: the SVD of the centred rows instead.
            if (i == k && !(g(i, i) >= 1e-6 * raw)) return fit(x, y);
        }
    for (std::size_t i = 0; i < n; ++i) g(i, i) += alpha_;
    // The target centred too: its mean lies along the ones, which the centred rows never reach.
    double y_sum = 0.0;
    for (double v : y) y_sum += v;
    Vector a(n);
    for (std::size_t i = 0; i < n; ++i) a[i] = y[i] - y_sum / static_cast<double>(n);
    if (!lapack::potrf_upper(n, g.data(), n)) return fit(x, y);
    lapack::potrs_upper(n, 1, g.data(), n, a.data(), n);
    // The weights Xc' a = X' a - x_mean (1' a).
    std::optional<Matrix> row_major;
    const MatrixView xr = x.contiguous_in(Layout::RowMajor) ? x : (row_major = copy_as(x, Layout::RowMajor))->view();
    const Vector x_mean = column_means(xr, 1);
    double total = 0.0;
    for (double v : a) total += v;
    Vector w(p, 0.0);
    if (p > 0) blas::gemv_rows_t(n, p, xr.data(), p, a.data(), w.data(), 1);
    for (std::size_t c = 0; c < p; ++c) w[c] -= x_mean[c] * total;
    coefficients_ = with_intercept(y, x_mean, w, bias_);
}

std::unique_ptr<Solver> Ridge::clone() const {
    auto out = std::make_unique<Ridge>(alpha_, bias_);
    out->coefficients_ = coefficients_;
    return out;
}

}  // namespace mervo::mice
