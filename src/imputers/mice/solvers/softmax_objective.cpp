// The log-loss by fixed row blocks, each summed alone and the blocks added up
// in order, so the sums never depend on the pool.
#include "imputers/mice/solvers/softmax_objective.hpp"

#include <algorithm>
#include <cmath>

#include "core/lapack.hpp"
#include "core/parallel.hpp"

namespace mervo::mice {

namespace {

constexpr std::size_t loss_block = 256;     // rows per task in the log-loss
constexpr std::size_t serial_blocks = 4;    // at most this many blocks run on the calling thread
constexpr std::size_t hessian_blocks = 64;  // at most this many partial Hessians per evaluation
constexpr std::size_t kept_triangles = std::size_t{1} << 20;  // cells of z z' triangles a fit keeps at most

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

}  // namespace

SoftmaxObjective::SoftmaxObjective(const SoftmaxDesign& d)
    : d_(d),
      residual_(d.z.rows(), d.k),
      loss_((d.z.rows() + loss_block - 1) / loss_block, 0.0),
      gradient_(loss_.size(), Vector(d.k * d.z.cols())) {
    std::vector<std::size_t> counts(d.k, 0);
    for (std::size_t s : d.slot) ++counts[s];
    derived_ = static_cast<std::size_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

// The log-loss of rows lo .. hi and its gradient, added into `grad`; the
// residuals of the rows written into `residual`. K > 0 fixes the class count,
// so the loops over the classes of a common small table unroll; 0 reads `k`.
namespace {

template <std::size_t K>
double loss_of_rows(const SoftmaxDesign& d, std::size_t k_any, std::size_t lo, std::size_t hi,
                    std::span<const double> theta, double* residual, double* grad) {
    const std::size_t k = K > 0 ? K : k_any, q = d.z.cols();
    // The logs of the rows' totals (each in [1, k]) are taken of their product,
    // a log every few hundred rows in place of one per row.
    double sum_log = 0.0, product = 1.0, sum_own = 0.0;
    for (std::size_t i = lo; i < hi; ++i) {
        const double* z = d.z.data() + i * q;
        double* row = residual + i * k;
        for (std::size_t c = 0; c < k; ++c) {
            double s = 0.0;
            for (std::size_t a = 0; a < q; ++a) s += z[a] * theta[c * q + a];
            row[c] = s;
        }
        const std::size_t best = static_cast<std::size_t>(std::max_element(row, row + k) - row);
        const double top = row[best];
        const std::size_t own = d.slot[i];
        sum_own += row[own] - top;
        double total = 0.0;
        for (std::size_t c = 0; c < k; ++c) total += (row[c] = c == best ? 1.0 : std::exp(row[c] - top));
        product *= total;
        if (product > 0x1p900) {
            sum_log += std::log(product);
            product = 1.0;
        }
        const double share = 1.0 / total;
        for (std::size_t c = 0; c < k; ++c) row[c] *= share;
        row[own] -= 1.0;
        for (std::size_t c = 0; c < k; ++c) {
            const double r = row[c];
            for (std::size_t a = 0; a < q; ++a) grad[c * q + a] += r * z[a];
        }
    }
    return sum_log + std::log(product) - sum_own;
}

}  // namespace

double SoftmaxObjective::operator()(std::span<const double> theta, std::span<double> gradient) {
    const std::size_t m = d_.z.rows(), q = d_.z.cols(), k = d_.k, n = k * q;
    const auto rows = k == 2   ? &loss_of_rows<2>
                      : k == 3 ? &loss_of_rows<3>
                      : k == 4 ? &loss_of_rows<4>
                               : &loss_of_rows<0>;
    over_blocks(m, loss_block, [&](std::size_t b, std::size_t lo, std::size_t hi) {
        double* grad = gradient_[b].data();
        std::fill(grad, grad + n, 0.0);
        loss_[b] = rows(d_, k, lo, hi, theta, residual_.data(), grad);
    });
    double f = 0.0;
    std::fill(gradient.begin(), gradient.end(), 0.0);
    for (std::size_t b = 0; b < loss_.size(); ++b) {
        f += loss_[b];
        for (std::size_t i = 0; i < n; ++i) gradient[i] += gradient_[b][i];
    }
    const std::size_t lead = d_.bias ? 1 : 0;
    for (std::size_t c = 0; c < k; ++c)
        for (std::size_t a = lead; a < q; ++a) {
            const double w = theta[c * q + a];
            f += 0.5 * d_.penalty * w * w;
            gradient[c * q + a] += d_.penalty * w;
        }
    return f;
}

// Every row adds (diag(p) - p p') (x) z z': per pair of classes c <= e the
// weight p_c (1 - p_c) or -p_c p_e times the upper triangle of z z'. A row's
// weights of one class sum to zero over all classes, so the blocks of one class,
// `derived`, follow from the others: only the pairs without it are summed, as
// one product of the rows' weights (rows x pairs) and triangles (rows x
// entries). The derived class is the most frequent, whose probabilities are the
// largest, so no small block comes from cancelling large ones.
void SoftmaxObjective::hessian(std::span<double> out) {
    const std::size_t m = d_.z.rows(), q = d_.z.cols(), k = d_.k, n = k * q;
    std::fill(out.begin(), out.end(), 0.0);
    if (k == 0) return;
    const std::size_t pairs = (k - 1) * k / 2, packed = q * (q + 1) / 2;
    const std::size_t derived = derived_;
    const std::size_t block = std::max(loss_block, (m + hessian_blocks - 1) / hessian_blocks);
    const std::size_t blocks = (m + block - 1) / block;
    // The triangles of z z' stay the same over a fit: a small design keeps them.
    const bool keep = m * packed <= kept_triangles;
    const auto triangles = [&](std::size_t lo, std::size_t hi, double* into) {
        for (std::size_t i = lo; i < hi; ++i) {
            const double* z = d_.z.data() + i * q;
            for (std::size_t a = 0; a < q; ++a)
                for (std::size_t a2 = a; a2 < q; ++a2) *into++ = z[a] * z[a2];
        }
    };
    if (keep && triangles_.empty()) {
        triangles_.resize(m * packed);
        triangles(0, m, triangles_.data());
    }
    std::vector<double> partial(blocks * pairs * packed, 0.0);
    over_blocks(m, block, [&](std::size_t b, std::size_t lo, std::size_t hi) {
        const std::size_t rows = hi - lo;
        std::vector<double> w(rows * pairs), p(k), own_triangles(keep ? 0 : rows * packed);
        for (std::size_t i = lo; i < hi; ++i) {
            const double* r = residual_.data() + i * k;
            const std::size_t own = d_.slot[i];
            for (std::size_t c = 0; c < k; ++c) p[c] = c == own ? r[c] + 1.0 : r[c];
            double* wi = w.data() + (i - lo) * pairs;
            for (std::size_t c = 0; c < k; ++c) {
                if (c == derived) continue;
                // 1 - p_c is -r_c for the own class, exact where p_c is near 1.
                *wi++ = p[c] * (c == own ? -r[c] : 1.0 - p[c]);
                for (std::size_t e = c + 1; e < k; ++e)
                    if (e != derived) *wi++ = -p[c] * p[e];
            }
        }
        if (!keep) triangles(lo, hi, own_triangles.data());
        const double* zz = keep ? triangles_.data() + lo * packed : own_triangles.data();
        blas::gemm_atb(rows, pairs, packed, w.data(), pairs, zz, packed, partial.data() + b * pairs * packed, packed);
    });
    for (std::size_t b = 1; b < blocks; ++b)
        for (std::size_t u = 0; u < pairs * packed; ++u) partial[u] += partial[b * pairs * packed + u];
    // Unfolds block (c, e) of the packed sums, adding `sign` times it to (c, e) and (e, c).
    const auto add = [&](std::size_t c, std::size_t e, const double* sums, double sign) {
        for (std::size_t a = 0, u = 0; a < q; ++a)
            for (std::size_t a2 = a; a2 < q; ++a2, ++u) {
                const double v = sign * sums[u];
                const std::size_t ca = c * q + a, ca2 = c * q + a2, ea = e * q + a, ea2 = e * q + a2;
                out[ca * n + ea2] += v;
                if (a != a2) out[ca2 * n + ea] += v;
                if (c != e) {
                    out[ea2 * n + ca] += v;
                    if (a != a2) out[ea * n + ca2] += v;
                }
            }
    };
    if (blocks > 0)
        for (std::size_t c = 0, t = 0; c < k; ++c) {
            if (c == derived) continue;
            for (std::size_t e = c; e < k; ++e) {
                if (e == derived) continue;
                const double* sums = partial.data() + (t++) * packed;
                add(c, e, sums, 1.0);
                // (c, derived) and (e, derived) lose it; (derived, derived) gains it, twice off the diagonal.
                add(c, derived, sums, -1.0);
                if (c != e) add(e, derived, sums, -1.0);
                add(derived, derived, sums, c == e ? 1.0 : 2.0);
            }
        }
    const std::size_t lead = d_.bias ? 1 : 0;
    for (std::size_t c = 0; c < k; ++c)
        for (std::size_t a = lead; a < q; ++a) out[(c * q + a) * n + c * q + a] += d_.penalty;
}

double softmax_loss(const SoftmaxDesign& d, std::span<const double> theta, std::span<double> gradient) {
    SoftmaxObjective objective(d);
    return objective(theta, gradient);
}

}  // namespace mervo::mice
