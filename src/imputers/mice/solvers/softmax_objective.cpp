// The log-loss by fixed row blocks, each summed alone and the blocks added up
// in order, so the sums never depend on the pool.
#include "imputers/mice/solvers/softmax_objective.hpp"

#include <algorithm>
#include <cmath>

#include "core/lapack.hpp"
#include "core/parallel.hpp"

namespace mervo::mice {

namespace {

constexpr std::size_t loss_block = 256;      // rows per task in the log-loss
constexpr std::size_t serial_blocks = 4;     // at most this many blocks run on the calling thread
constexpr std::size_t hessian_blocks = 64;   // at most this many partial Hessians per evaluation

// Runs add_block over the blocks of `block` rows: a small table's few blocks
// cost less than handing them out, and a fit evaluates its loss many times.
template <class F>
void over_blocks(std::size_t m, std::size_t block, F&& add_block) {
    const std::size_t blocks = (m + block - 1) / block;
    if (blocks <= serial_blocks) {
        for (std::size_t b = 0; b < blocks; ++b) add_block(b, b * block, std::min(m, (b + 1) * block));
    } else {
        par::for_fixed_blocks(m, block, add_block);
    }
}

// Adds the penalty on the weights to the loss and gradient.
double add_penalty(const SoftmaxDesign& d, std::span<const double> theta, std::span<double> gradient, double f) {
    const std::size_t q = d.z.cols(), lead = d.bias ? 1 : 0;
    for (std::size_t c = 0; c < d.k; ++c)
        for (std::size_t a = lead; a < q; ++a) {
            const double w = theta[c * q + a];
            f += 0.5 * d.penalty * w * w;
            gradient[c * q + a] += d.penalty * w;
        }
    return f;
}

}  // namespace

double softmax_loss(const SoftmaxDesign& d, std::span<const double> theta, std::span<double> gradient) {
    const std::size_t m = d.z.rows(), q = d.z.cols(), k = d.k;
    const std::size_t blocks = (m + loss_block - 1) / loss_block;
    std::vector<Vector> partial(blocks);
    Vector loss(blocks, 0.0);
    over_blocks(m, loss_block, [&](std::size_t b, std::size_t lo, std::size_t hi) {
        const std::size_t rows = hi - lo;
        Vector s(rows * k);
        blas::gemm_abt(rows, k, q, 1.0, d.z.data() + lo * q, q, theta.data(), q, 0.0, s.data(), k);
        double sum_loss = 0.0;
        for (std::size_t i = 0; i < rows; ++i) {
            double* row = s.data() + i * k;
            const double top = *std::max_element(row, row + k);
            const std::size_t own = d.slot[lo + i];
            const double own_score = row[own] - top;
            double total = 0.0;
            for (std::size_t c = 0; c < k; ++c) total += (row[c] = std::exp(row[c] - top));
            sum_loss += std::log(total) - own_score;
            for (std::size_t c = 0; c < k; ++c) row[c] /= total;
            row[own] -= 1.0;
        }
        loss[b] = sum_loss;
        partial[b].assign(k * q, 0.0);
        blas::gemm_atb(rows, k, q, s.data(), k, d.z.data() + lo * q, q, partial[b].data(), q);
    });
    double f = 0.0;
    std::fill(gradient.begin(), gradient.end(), 0.0);
    for (std::size_t b = 0; b < blocks; ++b) {
        f += loss[b];
        for (std::size_t i = 0; i < k * q; ++i) gradient[i] += partial[b][i];
    }
    return add_penalty(d, theta, gradient, f);
}

// Every row adds (diag(p) - p p') (x) z z' to the Hessian: per pair of classes
// c <= e the weight p_c (1 - p_c) or -p_c p_e times the upper triangle of z z',
// kept packed while summing and unfolded at the end.
double softmax_loss_hessian(const SoftmaxDesign& d, std::span<const double> theta, std::span<double> gradient,
                            std::span<double> hessian) {
    const std::size_t m = d.z.rows(), q = d.z.cols(), k = d.k, n = k * q;
    const std::size_t pairs = k * (k + 1) / 2, packed = q * (q + 1) / 2;
    const std::size_t width = 1 + n + pairs * packed;  // loss, gradient, packed Hessian
    const std::size_t block = std::max(loss_block, (m + hessian_blocks - 1) / hessian_blocks);
    const std::size_t blocks = (m + block - 1) / block;
    std::vector<double> partial(blocks * width, 0.0);
    over_blocks(m, block, [&](std::size_t b, std::size_t lo, std::size_t hi) {
        double* acc = partial.data() + b * width;
        double* grad = acc + 1;
        double* hess = grad + n;
        std::vector<double> p(k), w(pairs), zz(packed);
        for (std::size_t i = lo; i < hi; ++i) {
            const double* z = d.z.data() + i * q;
            for (std::size_t c = 0; c < k; ++c) {
                double s = 0.0;
                for (std::size_t a = 0; a < q; ++a) s += z[a] * theta[c * q + a];
                p[c] = s;
            }
            const double top = *std::max_element(p.begin(), p.end());
            const std::size_t own = d.slot[i];
            const double own_score = p[own] - top;
            double total = 0.0;
            for (std::size_t c = 0; c < k; ++c) total += (p[c] = std::exp(p[c] - top));
            acc[0] += std::log(total) - own_score;
            for (std::size_t c = 0; c < k; ++c) p[c] /= total;
            for (std::size_t c = 0; c < k; ++c) {
                const double r = p[c] - (c == own ? 1.0 : 0.0);
                for (std::size_t a = 0; a < q; ++a) grad[c * q + a] += r * z[a];
            }
            for (std::size_t c = 0, t = 0; c < k; ++c)
                for (std::size_t e = c; e < k; ++e, ++t) w[t] = c == e ? p[c] * (1.0 - p[c]) : -p[c] * p[e];
            for (std::size_t a = 0, t = 0; a < q; ++a)
                for (std::size_t b2 = a; b2 < q; ++b2, ++t) zz[t] = z[a] * z[b2];
            for (std::size_t t = 0; t < pairs; ++t) {
                double* out = hess + t * packed;
                const double wt = w[t];
                for (std::size_t u = 0; u < packed; ++u) out[u] += wt * zz[u];
            }
        }
    });
    for (std::size_t b = 1; b < blocks; ++b)
        for (std::size_t u = 0; u < width; ++u) partial[u] += partial[b * width + u];
    const double f = blocks > 0 ? partial[0] : 0.0;
    std::fill(gradient.begin(), gradient.end(), 0.0);
    std::fill(hessian.begin(), hessian.end(), 0.0);
    if (blocks > 0) {
        std::copy(partial.begin() + 1, partial.begin() + 1 + static_cast<std::ptrdiff_t>(n), gradient.begin());
        const double* hess = partial.data() + 1 + n;
        for (std::size_t c = 0, t = 0; c < k; ++c)
            for (std::size_t e = c; e < k; ++e, ++t)
                for (std::size_t a = 0, u = 0; a < q; ++a)
                    for (std::size_t b = a; b < q; ++b, ++u) {
                        const double v = hess[t * packed + u];
                        const std::size_t ca = c * q + a, cb = c * q + b, ea = e * q + a, eb = e * q + b;
                        hessian[ca * n + eb] = hessian[eb * n + ca] = v;
                        hessian[cb * n + ea] = hessian[ea * n + cb] = v;
                    }
    }
    const std::size_t lead = d.bias ? 1 : 0;
    for (std::size_t c = 0; c < k; ++c)
        for (std::size_t a = lead; a < q; ++a) hessian[(c * q + a) * n + c * q + a] += d.penalty;
    return add_penalty(d, theta, gradient, f);
}

}  // namespace mervo::mice
