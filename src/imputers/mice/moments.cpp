// Shifted cross products by blocks, their update when a column changes, and sketches.
#include "imputers/mice/moments.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/grain.hpp"
#include "core/lapack.hpp"
#include "core/parallel.hpp"
#include "imputers/mice/solvers/least_squares.hpp"

namespace mervo::mice {

Moments shifted_moments(MatrixView u, const Vector& shift, const RowFill& fill) {
    const std::size_t m = u.rows(), k = u.cols();
    const std::size_t block = grain::gram_block(m, k);
    const std::size_t blocks = (m + block - 1) / block;
    std::vector<Vector> g(blocks, Vector(k * k, 0.0)), sum(blocks, Vector(k, 0.0));
    par::for_fixed_blocks(m, block, [&](std::size_t b, std::size_t lo, std::size_t hi) {
        if (fill) fill(lo, hi);
        const auto cells = std::make_unique_for_overwrite<double[]>((hi - lo) * k);
        double* __restrict z = cells.get();
        double* __restrict s = sum[b].data();
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t c = 0; c < k; ++c) {
                const double v = u(i, c) - shift[c];
                z[(i - lo) * k + c] = v;
                s[c] += v;
            }
        blas::syrk_upper_ata(hi - lo, k, z, k, 0.0, g[b].data(), k);
    });
    Moments out{Vector(k * k, 0.0), Vector(k, 0.0), m};
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::size_t a = 0; a < k; ++a)
            for (std::size_t c = a; c < k; ++c) out.g[a * k + c] += g[b][a * k + c];
        for (std::size_t c = 0; c < k; ++c) out.sum[c] += sum[b][c];
    }
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t c = 0; c < a; ++c) out.g[a * k + c] = out.g[c * k + a];
    return out;
}

void replace_column(Moments& total, MatrixView old, const Vector& shift, std::size_t c, const Vector& fresh) {
    const std::size_t k = old.cols(), m = old.rows();
    Vector cross(k, 0.0);  // sum of (new - old) times each shifted column
    double change = 0.0, square = 0.0;
    // Tasks own runs of columns, and each column's sum runs down the rows in
    // order whichever task owns it: the split never shows in a sum. The task
    // that owns column c also sums the change.
    const std::size_t columns = m * k < grain::fill_cells ? k : (k + 3) / 4;
    par::for_blocks(k, columns, [&](std::size_t lo, std::size_t hi) {
        Vector sums(hi - lo, 0.0);
        double* __restrict s = sums.data();
        const bool owns_c = lo <= c && c < hi;
        double own_change = 0.0, own_square = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            const double was = old(i, c) - shift[c], now = fresh[i] - shift[c], d = now - was;
            if (owns_c) {
                own_change += d;
                own_square += now * now - was * was;
            }
            for (std::size_t a = lo; a < hi; ++a) s[a - lo] += d * (old(i, a) - shift[a]);
        }
        std::copy(sums.begin(), sums.end(), cross.begin() + static_cast<std::ptrdiff_t>(lo));
        if (owns_c) {
            change = own_change;
            square = own_square;
        }
    });
    total.sum[c] += change;
    for (std::size_t a = 0; a < k; ++a) {
        if (a == c) continue;
        total.g[a * k + c] += cross[a];
        total.g[c * k + a] = total.g[a * k + c];
    }
    total.g[c * k + c] += square;
}

std::optional<Sketch> sketch_rest(const Moments& total, const Moments& part, const Vector& shift, std::size_t target) {
    const std::size_t k = shift.size(), n = total.rows - part.rows;
    if (n == 0) return std::nullopt;
    // Features first and the target last, so the last column of R carries the target.
    std::vector<std::size_t> order;
    for (std::size_t c = 0; c < k; ++c)
        if (c != target) order.push_back(c);
    order.push_back(target);
    Vector rest(k), mean(k);
    for (std::size_t c = 0; c < k; ++c) {
        rest[c] = total.sum[c] - part.sum[c];
        mean[c] = shift[c] + rest[c] / static_cast<double>(n);
    }
    // Centred cross products, equilibrated and factored in place. The sketch is
    // refused where the rows themselves would be better: a constant column, or
    // features too close to collinear for the normal equations (the solver then
    // needs the minimum-norm solution of the rows).
    Matrix r(k, k, Layout::ColMajor);
    Vector scale(k);
    for (std::size_t a = 0; a < k; ++a) {
        const std::size_t oa = order[a];
        scale[a] = std::sqrt((total.g[oa * k + oa] - part.g[oa * k + oa]) - rest[oa] * rest[oa] / static_cast<double>(n));
        if (!(scale[a] > 0.0) || !std::isfinite(scale[a])) return std::nullopt;
    }
    double feature_norm = 0.0;  // 1-norm of the features' block, for the condition estimate
    for (std::size_t c = 0; c < k; ++c) {
        double column = 0.0;
        for (std::size_t a = 0; a < k; ++a) {
            const std::size_t oa = order[a], oc = order[c];
            const double v = ((total.g[oa * k + oc] - part.g[oa * k + oc]) - rest[oa] * rest[oc] / static_cast<double>(n)) /
                             (scale[a] * scale[c]);
            if (!std::isfinite(v)) return std::nullopt;
            r(a, c) = v;
            if (a + 1 < k) column += std::abs(v);
        }
        if (c + 1 < k) feature_norm = std::max(feature_norm, column);
    }
    if (!lapack::potrf_upper(k, r.data(), k)) return std::nullopt;
    // The features' leading block of the factor is the factor of their own products.
    if (k > 1 && lapack::pocon_upper(k - 1, r.data(), k, feature_norm) < min_gram_rcond) return std::nullopt;
    for (std::size_t c = 0; c < k; ++c)
        for (std::size_t a = 0; a <= c; ++a) r(a, c) *= scale[c];
    Sketch out{Matrix(4 * k, k - 1), Vector(4 * k)};
    for (std::size_t row = 0; row < k; ++row)
        for (std::size_t copy = 0; copy < 4; ++copy) {
            const double sign = copy % 2 == 0 ? 0.5 : -0.5;
            const std::size_t at = 4 * row + copy;
            for (std::size_t c = 0; c < k; ++c) {
                const double v = mean[order[c]] + (c >= row ? sign * r(row, c) : 0.0);
                if (c + 1 < k) out.x(at, c) = v;
                else out.y[at] = v;
            }
        }
    return out;
}

Matrix drop_column(MatrixView u, std::size_t c) {
    const std::size_t k = u.cols();
    Matrix out(u.rows(), k - 1);
    const bool contiguous = u.contiguous_in(Layout::RowMajor);
    par::for_blocks(u.rows(), grain::rows_for(grain::gather_cells, k), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            double* dst = out.data() + i * (k - 1);
            if (!contiguous) {
                for (std::size_t a = 0, at = 0; a < k; ++a)
                    if (a != c) dst[at++] = u(i, a);
                continue;
            }
            const double* src = u.data() + i * k;
            std::copy(src, src + c, dst);
            std::copy(src + c + 1, src + k, dst + c);
        }
    });
    return out;
}

}  // namespace mervo::mice
