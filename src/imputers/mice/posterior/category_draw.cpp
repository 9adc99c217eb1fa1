// The softmax fit by the MICE classifier, its Hessian by class pairs, one
// Gaussian draw through its Cholesky factor, and the category draws.
#include "imputers/mice/posterior/category_draw.hpp"

#include <algorithm>
#include <cmath>

#include "core/codes.hpp"
#include "core/lapack.hpp"
#include "imputers/mice/solvers/logistic_regression.hpp"

namespace mervo::mice::posterior {

namespace {

// Row-wise softmax of the scores [1, x] coef' of one row, into `p` (k values).
void probabilities(const Matrix& coef, const double* x, std::size_t p, double* out) {
    const std::size_t k = coef.rows();
    double top = -INFINITY;
    for (std::size_t c = 0; c < k; ++c) {
        double s = coef(c, 0);
        for (std::size_t a = 0; a < p; ++a) s += coef(c, a + 1) * x[a];
        out[c] = s;
        top = std::max(top, s);
    }
    double total = 0.0;
    for (std::size_t c = 0; c < k; ++c) total += (out[c] = std::exp(out[c] - top));
    for (std::size_t c = 0; c < k; ++c) out[c] /= total;
}

// The coefficients moved by one draw of N(0, H^-1), H the Hessian at `coef` of
// the penalised log-loss over the rows of the fitted classes, on features
// standardised as the classifier standardises them.
void perturb(Matrix& coef, const std::vector<std::uint64_t>& classes, MatrixView x, const Vector& y, Variates& v) {
    const std::size_t k = coef.rows(), p = x.cols(), q = p + 1, d = k * q;
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < x.rows(); ++i)
        if (std::binary_search(classes.begin(), classes.end(), code_of(y[i]))) rows.push_back(i);
    const std::size_t m = rows.size();
    Vector mean(p, 0.0), scale(p, 1.0);
    for (std::size_t a = 0; a < p; ++a) {
        for (std::size_t r : rows) mean[a] += x(r, a);
        mean[a] /= static_cast<double>(std::max<std::size_t>(m, 1));
        double square = 0.0;
        for (std::size_t r : rows) square += (x(r, a) - mean[a]) * (x(r, a) - mean[a]);
        const double s = std::sqrt(square / static_cast<double>(std::max<std::size_t>(m, 1)));
        if (s > 0.0 && std::isfinite(s)) scale[a] = s;
    }
    // Standardised rows z = [1, (x - mean) / scale] and their probabilities.
    Matrix z(m, q), prob(m, k);
    Vector raw(p);
    for (std::size_t i = 0; i < m; ++i) {
        z(i, 0) = 1.0;
        for (std::size_t a = 0; a < p; ++a) {
            raw[a] = x(rows[i], a);
            z(i, a + 1) = (raw[a] - mean[a]) / scale[a];
        }
        probabilities(coef, raw.data(), p, &prob(i, 0));
    }
    // H[(c, a), (e, b)] = sum_i (p_ic [c = e] - p_ic p_ie) z_ia z_ib, one class pair at a time.
    Matrix h(d, d, Layout::ColMajor);
    Matrix weighted(m, q), block(q, q);
    for (std::size_t c = 0; c < k; ++c)
        for (std::size_t e = c; e < k; ++e) {
            for (std::size_t i = 0; i < m; ++i) {
                const double w = prob(i, c) * ((c == e ? 1.0 : 0.0) - prob(i, e));
                for (std::size_t a = 0; a < q; ++a) weighted(i, a) = w * z(i, a);
            }
            blas::gemm_atb(m, q, q, weighted.data(), q, z.data(), q, block.data(), q);
            for (std::size_t a = 0; a < q; ++a)
                for (std::size_t b = 0; b < q; ++b) h(c * q + a, e * q + b) = h(e * q + b, c * q + a) = block(a, b);
        }
    for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t a = 1; a < q; ++a) h(c * q + a, c * q + a) += softmax_penalty;
        // Moving every intercept alike changes no probability: unit curvature there.
        for (std::size_t e = 0; e < k; ++e) h(c * q, e * q) += 1.0 / static_cast<double>(k);
    }
    if (!lapack::potrf_upper(d, h.data(), d)) return;  // no curvature to draw from: keep the optimum
    Vector step(d);
    for (double& s : step) s = v.normal();
    blas::trsv_upper(d, h.data(), d, step.data());
    // The step is on the standardised scale: weights divide by the scale, and the
    // centring moves into the intercept.
    for (std::size_t c = 0; c < k; ++c) {
        double intercept = step[c * q];
        for (std::size_t a = 0; a < p; ++a) {
            const double w = step[c * q + a + 1] / scale[a];
            coef(c, a + 1) += w;
            intercept -= w * mean[a];
        }
        coef(c, 0) += intercept;
    }
}

}  // namespace

ClassDraw draw_classifier(MatrixView x, const Vector& y, Variates& v) {
    LogisticRegression fitted(true);
    fitted.fit(x, y);
    ClassDraw out{*fitted.class_coefficients(), fitted.classes(), 0.0};
    const std::size_t k = out.coef.rows();
    if (fitted.n_classes() == 1) out.constant = 0.0;
    else if (k == 1) out.constant = static_cast<double>(out.classes[0]);
    else if (k == 0) out.constant = static_cast<double>(fitted.n_classes()) - 1.0;
    if (k >= 2 && fitted.n_classes() > 1 && k * (x.cols() + 1) <= max_drawn_coefficients)
        perturb(out.coef, out.classes, x, y, v);
    if (fitted.n_classes() <= 1) out.coef = Matrix(0, x.cols() + 1);  // one class: nothing to choose
    return out;
}

Vector draw_categories(const ClassDraw& model, MatrixView x, Variates& v) {
    const std::size_t m = x.rows(), p = x.cols(), k = model.coef.rows();
    if (k >= 2 && model.coef.cols() != p + 1)
        fault("shape mismatch: the classifier has " + std::to_string(model.coef.cols()) +
              " coefficients per class but the rows have " + std::to_string(p) + " features");
    if (k < 2) return Vector(m, model.constant);
    Vector out(m), prob(k), row(p);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t a = 0; a < p; ++a) row[a] = x(i, a);
        probabilities(model.coef, row.data(), p, prob.data());
        out[i] = static_cast<double>(model.classes[v.category(prob)]);
    }
    return out;
}

}  // namespace mervo::mice::posterior
