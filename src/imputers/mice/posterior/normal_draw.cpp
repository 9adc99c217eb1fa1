// The norm draw: equilibrated Cholesky factor of the normal equations, residual
// spread from a chi-square, weights from the factor, intercept from the mean.
#include "imputers/mice/posterior/normal_draw.hpp"

#include <algorithm>
#include <cmath>

#include "core/lapack.hpp"
#include "imputers/mice/solvers/least_squares.hpp"

namespace mervo::mice::posterior {

namespace {

// R mice's ridge for normal equations that cannot be trusted unpenalised.
constexpr double fallback_ridge = 1e-5;
// A centred sum of squares below this share of its raw sum has lost its digits.
constexpr double min_kept_share = 1e-9;

// xx + diag(penalty) = D Rs'Rs D, Rs upper triangular (column-major), D = diag(scale).
struct Factor {
    Matrix rs;
    Vector scale;
};

std::optional<Factor> factor(const Matrix& xx, const Vector& penalty, bool check_condition) {
    const std::size_t p = xx.rows();
    Factor f{xx, Vector(p)};
    for (std::size_t a = 0; a < p; ++a) {
        double d = f.rs(a, a) + penalty[a];
        if (d == 0.0) d = 1.0;  // no spread: a unit penalty
        f.rs(a, a) = d;
        f.scale[a] = std::sqrt(d);
        if (!(f.scale[a] > 0.0) || !std::isfinite(f.scale[a])) return std::nullopt;
    }
    double anorm = 0.0;
    for (std::size_t c = 0; c < p; ++c) {
        double column = 0.0;
        for (std::size_t a = 0; a < p; ++a) {
            f.rs(a, c) /= f.scale[a] * f.scale[c];
            if (!std::isfinite(f.rs(a, c))) return std::nullopt;
            column += std::abs(f.rs(a, c));
        }
        anorm = std::max(anorm, column);
    }
    if (p == 0) return f;
    if (!lapack::potrf_upper(p, f.rs.data(), p)) return std::nullopt;
    if (check_condition && lapack::pocon_upper(p, f.rs.data(), p, anorm) < min_gram_rcond) return std::nullopt;
    return f;
}

}  // namespace

NormalEquations normal_equations(MatrixView x, const Vector& y) {
    const CrossProducts products = cross_products(x, column_of(y), true);
    const std::size_t p = x.cols();
    NormalEquations eq{y.size(), products.x_mean, products.y_mean.empty() ? 0.0 : products.y_mean[0], products.xx,
                       Vector(p), 0.0};
    for (std::size_t a = 0; a < p; ++a) eq.xy[a] = products.xy(a, 0);
    for (double v : y) eq.yy += (v - eq.y_mean) * (v - eq.y_mean);
    return eq;
}

std::optional<NormalEquations> normal_equations(const Moments& total, const Moments& part, const Vector& shift,
                                                std::size_t target) {
    const std::size_t k = shift.size(), n = total.rows - part.rows;
    if (n == 0 || k == 0) return std::nullopt;
    const double rows = static_cast<double>(n);
    Vector rest(k);
    for (std::size_t c = 0; c < k; ++c) rest[c] = total.sum[c] - part.sum[c];
    const auto centred = [&](std::size_t a, std::size_t c) {
        return (total.g[a * k + c] - part.g[a * k + c]) - rest[a] * rest[c] / rows;
    };
    for (std::size_t c = 0; c < k; ++c) {
        const double raw = total.g[c * k + c] - part.g[c * k + c];
        const double kept = centred(c, c);
        if (!std::isfinite(kept) || kept < min_kept_share * raw) return std::nullopt;
    }
    NormalEquations eq{n, Vector(k - 1), shift[target] + rest[target] / rows, Matrix(k - 1, k - 1, Layout::ColMajor),
                       Vector(k - 1), centred(target, target)};
    for (std::size_t a = 0, fa = 0; a < k; ++a) {
        if (a == target) continue;
        eq.x_mean[fa] = shift[a] + rest[a] / rows;
        eq.xy[fa] = centred(a, target);
        for (std::size_t c = 0, fc = 0; c < k; ++c)
            if (c != target) eq.xx(fa, fc++) = centred(a, c);
        ++fa;
    }
    return eq;
}

CoefficientDraw draw_coefficients(const NormalEquations& eq, double penalty, Variates& v) {
    const std::size_t p = eq.xy.size();
    std::optional<Factor> f = factor(eq.xx, Vector(p, penalty), penalty == 0.0);
    if (!f) {
        Vector ridge(p);
        for (std::size_t a = 0; a < p; ++a) ridge[a] = penalty + fallback_ridge * eq.xx(a, a);
        f = factor(eq.xx, ridge, false);
    }
    if (!f) fault("Bayesian regression: the normal equations held a value that is not finite");
    // The weights' mode: (xx + penalty) w = xy, solved on the equilibrated system.
    Vector w(p);
    for (std::size_t a = 0; a < p; ++a) w[a] = eq.xy[a] / f->scale[a];
    if (p > 0) lapack::potrs_upper(p, 1, f->rs.data(), p, w.data(), p);
    for (std::size_t a = 0; a < p; ++a) w[a] /= f->scale[a];
    // Residual sum of squares of that fit, from the same cross products.
    double rss = eq.yy;
    for (std::size_t a = 0; a < p; ++a) {
        double xxw = 0.0;
        for (std::size_t c = 0; c < p; ++c) xxw += eq.xx(a, c) * w[c];
        rss += w[a] * xxw - 2.0 * w[a] * eq.xy[a];
    }
    rss = std::max(rss, 0.0);
    const double df = std::max(static_cast<double>(eq.n) - static_cast<double>(p) - 1.0, 1.0);
    const double sigma = std::sqrt(rss / v.chi_square(df));
    // w + sigma Rs^-1 z / scale has covariance sigma^2 (xx + penalty)^-1.
    Vector z(p);
    for (double& value : z) value = v.normal();
    if (p > 0) blas::trsv_upper(p, f->rs.data(), p, z.data());
    CoefficientDraw out{Vector(p + 1), Vector(p + 1), sigma};
    const double centre_draw = eq.y_mean + sigma * v.normal() / std::sqrt(static_cast<double>(eq.n));
    out.fitted[0] = eq.y_mean;
    out.drawn[0] = centre_draw;
    for (std::size_t a = 0; a < p; ++a) {
        out.fitted[a + 1] = w[a];
        out.drawn[a + 1] = w[a] + sigma * z[a] / f->scale[a];
        out.fitted[0] -= eq.x_mean[a] * out.fitted[a + 1];
        out.drawn[0] -= eq.x_mean[a] * out.drawn[a + 1];
    }
    return out;
}

}  // namespace mervo::mice::posterior
