// Least squares by dgelsd, ridge by dgesvd, and the normal-equation road for
// tall, well-conditioned systems (a Gram matrix costs a fraction of a QR).
#include "imputers/mice/solvers/least_squares.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "core/grain.hpp"
#include "core/lapack.hpp"
#include "core/parallel.hpp"

namespace mervo::mice {

namespace {

// The upper triangle of Z'Z (k x k, row-major) for rows lo..hi of Z = (x | y)
// centred on their means m (when `center`), from a centred copy of the rows.
void centred_copy(MatrixView x, MatrixView y, std::size_t lo, std::size_t hi, bool center, double* m,
                  double* out) {
    const std::size_t p = x.cols(), r = y.cols(), k = p + r, rows = hi - lo;
    const auto cells = std::make_unique_for_overwrite<double[]>(rows * k);
    double* __restrict const z = cells.get();
    std::fill(m, m + k, 0.0);
    for (std::size_t i = lo; i < hi; ++i) {
        double* dst = z + (i - lo) * k;
        for (std::size_t c = 0; c < p; ++c) dst[c] = x(i, c);
        for (std::size_t t = 0; t < r; ++t) dst[p + t] = y(i, t);
    }
    if (center) {
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t c = 0; c < k; ++c) m[c] += z[i * k + c];
        for (std::size_t c = 0; c < k; ++c) m[c] /= static_cast<double>(rows);
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t c = 0; c < k; ++c) z[i * k + c] -= m[c];
    }
    blas::syrk_upper_ata(rows, k, z, k, 0.0, out, k);
}

// The same from the row-major tables where they lie, without a copy: the raw
// products less rows * m m'. False when that subtraction cancels more than six
// digits of a diagonal entry (a column whose mean dwarfs its spread), so the
// caller takes the copy instead.
bool centred_in_place(MatrixView x, MatrixView y, std::size_t lo, std::size_t hi, double* m, double* out) {
    const std::size_t p = x.cols(), r = y.cols(), k = p + r, rows = hi - lo;
    const double* __restrict xs = x.data() + lo * p;
    const double* __restrict ys = y.data() + lo * r;
    double* __restrict sums = m;
    std::fill(sums, sums + k, 0.0);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t c = 0; c < p; ++c) sums[c] += xs[i * p + c];
        for (std::size_t t = 0; t < r; ++t) sums[p + t] += ys[i * r + t];
    }
    for (std::size_t c = 0; c < k; ++c) m[c] /= static_cast<double>(rows);
    blas::syrk_upper_ata(rows, p, xs, p, 0.0, out, k);
    if (r == 1) {  // one target: products with a vector, not a packed matrix
        blas::gemv_rows_t(rows, p, xs, p, ys, out + p, k);
        out[p * k + p] = blas::dot(rows, ys, ys);
    } else {
        blas::gemm_atb(rows, p, r, xs, p, ys, r, out + p, k);
        blas::syrk_upper_ata(rows, r, ys, r, 0.0, out + p * k + p, k);
    }
    const double n_rows = static_cast<double>(rows);
    for (std::size_t a = 0; a < k; ++a) {
        const double raw = out[a * k + a];
        for (std::size_t c = a; c < k; ++c) out[a * k + c] -= n_rows * m[a] * m[c];
        if (out[a * k + a] < 1e-6 * raw) return false;
    }
    return true;
}

}  // namespace

Matrix column_of(const Vector& y) {
    Matrix out(y.size(), 1);
    std::copy(y.begin(), y.end(), out.data());
    return out;
}

CrossProducts cross_products(MatrixView x, MatrixView y, bool center) {
    const std::size_t n = x.rows(), p = x.cols(), r = y.cols(), k = p + r;
    if (y.rows() != n) fault("cross products: x has " + std::to_string(n) + " rows but y has " + std::to_string(y.rows()));
    const std::size_t block = grain::gram_block(n, k);
    const std::size_t blocks = (n + block - 1) / block;

    // Each block adds up its rows into a partial centred on the block's own means;
    // the partials are then merged in block order, each moved to the overall means
    // by the parallel-axis term n_b (m_b - m)(m_b - m)', which keeps the sums
    // accurate for columns far from zero.
    std::vector<Vector> partial(blocks, Vector(k * k, 0.0));
    std::vector<Vector> block_mean(blocks, Vector(k, 0.0));
    const bool contiguous = x.contiguous_in(Layout::RowMajor) && y.contiguous_in(Layout::RowMajor);
    par::for_fixed_blocks(n, block, [&](std::size_t b, std::size_t lo, std::size_t hi) {
        if (center && contiguous && centred_in_place(x, y, lo, hi, block_mean[b].data(), partial[b].data())) return;
        centred_copy(x, y, lo, hi, center, block_mean[b].data(), partial[b].data());
    });
    Vector mean(k, 0.0);
    if (center && n > 0) {
        for (std::size_t b = 0; b < blocks; ++b) {
            const double rows = static_cast<double>(std::min(n, (b + 1) * block) - b * block);
            for (std::size_t c = 0; c < k; ++c) mean[c] += rows * block_mean[b][c];
        }
        for (double& v : mean) v /= static_cast<double>(n);
    }
    Vector gram(k * k, 0.0);
    Vector shift(k);
    for (std::size_t b = 0; b < blocks; ++b) {
        const Vector& g = partial[b];
        const double rows = static_cast<double>(std::min(n, (b + 1) * block) - b * block);
        for (std::size_t c = 0; c < k; ++c) shift[c] = block_mean[b][c] - mean[c];
        for (std::size_t a = 0; a < k; ++a)
            for (std::size_t c = a; c < k; ++c) gram[a * k + c] += g[a * k + c] + rows * shift[a] * shift[c];
    }

    CrossProducts out{Vector(mean.begin(), mean.begin() + p), Vector(mean.begin() + p, mean.end()),
                      Matrix(p, p, Layout::ColMajor), Matrix(p, r, Layout::ColMajor)};
    for (std::size_t a = 0; a < p; ++a)
        for (std::size_t c = a; c < p; ++c) out.xx(a, c) = out.xx(c, a) = gram[a * k + c];
    for (std::size_t a = 0; a < p; ++a)
        for (std::size_t t = 0; t < r; ++t) out.xy(a, t) = gram[a * k + p + t];
    return out;
}

Vector column_means(MatrixView x, std::size_t targets) {
    const std::size_t n = x.rows(), p = x.cols();
    const std::size_t block = grain::gram_block(n, p + targets);
    Vector mean(p, 0.0), sums(p);
    // The same sums in the same order as the blocks of cross_products.
    for (std::size_t lo = 0; lo < n; lo += block) {
        const std::size_t hi = std::min(n, lo + block);
        const double rows = static_cast<double>(hi - lo);
        std::fill(sums.begin(), sums.end(), 0.0);
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t c = 0; c < p; ++c) sums[c] += x(i, c);
        for (std::size_t c = 0; c < p; ++c) mean[c] += rows * (sums[c] / rows);
    }
    if (n > 0)
        for (double& v : mean) v /= static_cast<double>(n);
    return mean;
}

std::optional<Matrix> solve_normal(const CrossProducts& products, double alpha) {
    const std::size_t p = products.xx.rows(), r = products.xy.cols();
    Matrix s = products.xx;  // column-major copy, factored in place
    Vector scale(p);
    for (std::size_t a = 0; a < p; ++a) {
        s(a, a) += alpha;
        scale[a] = std::sqrt(s(a, a));
        if (!(scale[a] > 0.0) || !std::isfinite(scale[a])) return std::nullopt;
    }
    double anorm = 0.0;  // 1-norm of the equilibrated matrix, for the condition estimate
    for (std::size_t c = 0; c < p; ++c) {
        double column = 0.0;
        for (std::size_t a = 0; a < p; ++a) {
            s(a, c) /= scale[a] * scale[c];
            if (!std::isfinite(s(a, c))) return std::nullopt;
            column += std::abs(s(a, c));
        }
        anorm = std::max(anorm, column);
    }
    Matrix rhs(p, r, Layout::ColMajor);
    for (std::size_t t = 0; t < r; ++t)
        for (std::size_t a = 0; a < p; ++a) {
            rhs(a, t) = products.xy(a, t) / scale[a];
            if (!std::isfinite(rhs(a, t))) return std::nullopt;
        }
    if (p > 0) {
        if (!lapack::potrf_upper(p, s.data(), p)) return std::nullopt;
        if (lapack::pocon_upper(p, s.data(), p, anorm) < min_gram_rcond) return std::nullopt;
        lapack::potrs_upper(p, r, s.data(), p, rhs.data(), p);
    }
    Matrix w(r, p);
    for (std::size_t t = 0; t < r; ++t)
        for (std::size_t a = 0; a < p; ++a) w(t, a) = rhs(a, t) / scale[a];
    return w;
}

Matrix lstsq_dgelsd(MatrixView x, MatrixView targets, bool bias) {
    const std::size_t n = x.rows(), p = x.cols(), r = targets.cols();
    const std::size_t lead = bias ? 1 : 0, q = p + lead;
    const std::size_t ldb = std::max<std::size_t>({1, n, q});
    Matrix out(r, q);
    par::for_each_index(r, [&](std::size_t t) {
        // dgelsd overwrites its matrix, so every target gets its own design.
        Matrix a(n, q, Layout::ColMajor);
        for (std::size_t i = 0; i < n; ++i) {
            if (bias) a(i, 0) = 1.0;
            for (std::size_t j = 0; j < p; ++j) a(i, j + lead) = x(i, j);
        }
        Vector b(ldb, 0.0);  // padded with zeros when there are fewer rows than unknowns
        for (std::size_t i = 0; i < n; ++i) b[i] = targets(i, t);
        try {
            lapack::gelsd(n, q, 1, a.data(), n, b.data(), ldb, -1.0);
        } catch (const Fault& e) {
            fault(std::string("No least squares solution possible: ") + e.what());
        }
        for (std::size_t c = 0; c < q; ++c) out(t, c) = b[c];
    });
    return out;
}

namespace {

// Reciprocal condition number of the rows' Gram matrix above which no singular
// value comes near the pseudo-inverse's cutoff (max(n, q) eps of the largest),
// so its Cholesky factor solves the system as the SVD would, at a tenth of the cost.
constexpr double min_rows_rcond = 1e-8;

// alpha = (A A')^+ t for every target (n x r, column-major), from the Gram
// matrix of the rows (intercept included) of a design with q unknowns.
Matrix row_space_solution(Matrix gram, MatrixView targets, std::size_t q) {
    const std::size_t n = gram.rows(), r = targets.cols();
    Matrix alphas(n, r, Layout::ColMajor);
    for (std::size_t t = 0; t < r; ++t)
        for (std::size_t i = 0; i < n; ++i) alphas(i, t) = targets(i, t);
    Matrix factor = gram;
    double anorm = 0.0;  // 1-norm, for the condition estimate
    for (std::size_t c = 0; c < n; ++c) {
        double column = 0.0;
        for (std::size_t a = 0; a < n; ++a) column += std::abs(gram(a, c));
        anorm = std::max(anorm, column);
    }
    if (std::isfinite(anorm) && lapack::potrf_upper(n, factor.data(), n) &&
        lapack::pocon_upper(n, factor.data(), n, anorm) >= min_rows_rcond) {
        lapack::potrs_upper(n, r, factor.data(), n, alphas.data(), n);
        return alphas;
    }
    Vector s(n);
    Matrix u(n, n, Layout::ColMajor), vt(n, n, Layout::ColMajor);
    try {
        lapack::gesvd_thin(n, n, gram.data(), n, s.data(), u.data(), n, vt.data(), n);
    } catch (const Fault& e) {
        fault(std::string("No least squares solution possible: ") + e.what());
    }
    // The Gram's singular values are the squares of the design's, so rounding
    // leaves those below about eps * the largest as noise: they count as zero.
    const double cutoff = s[0] * static_cast<double>(std::max(n, q)) * std::numeric_limits<double>::epsilon();
    Vector c(n);
    for (std::size_t t = 0; t < r; ++t) {
        double* alpha = alphas.data() + t * n;
        blas::gemv_cols_t(n, n, 1.0, u.data(), n, alpha, 0.0, c.data());
        for (std::size_t i = 0; i < n; ++i) c[i] = s[i] > cutoff ? c[i] / s[i] : 0.0;
        blas::gemv_cols_t(n, n, 1.0, vt.data(), n, c.data(), 0.0, alpha);
    }
    return alphas;
}

// x itself when its rows are contiguous, else a row-major copy held in `copy`.
MatrixView rows_contiguous(MatrixView x, std::optional<Matrix>& copy) {
    if (x.contiguous_in(Layout::RowMajor)) return x;
    copy = copy_as(x, Layout::RowMajor);
    return copy->view();
}

}  // namespace

Matrix lstsq_rows(MatrixView x_in, MatrixView targets, bool bias) {
    const std::size_t n = x_in.rows(), p = x_in.cols();
    std::optional<Matrix> row_major;  // the Gram product needs rows contiguous
    const MatrixView x = rows_contiguous(x_in, row_major);
    Matrix products(n, n, Layout::ColMajor);
    if (p > 0 && n > 0) blas::gemm_abt(n, n, p, 1.0, x.data(), p, x.data(), p, 0.0, products.data(), n);
    else std::fill_n(products.data(), n * n, 0.0);
    return lstsq_rows(x, std::move(products), targets, bias);
}

Matrix lstsq_rows(MatrixView x_in, Matrix gram, MatrixView targets, bool bias) {
    const std::size_t n = x_in.rows(), p = x_in.cols(), r = targets.cols();
    const std::size_t lead = bias ? 1 : 0, q = p + lead;
    if (gram.rows() != n || gram.cols() != n || targets.rows() != n)
        fault("least squares: the rows' products do not fit a design of " + std::to_string(n) + " rows");
    std::optional<Matrix> row_major;  // the weights' product needs rows contiguous
    const MatrixView x = rows_contiguous(x_in, row_major);
    Matrix out(r, q, 0.0);
    if (n == 0) return out;
    // The Gram matrix of the rows, A A' = 1 1' + X X' with the intercept column.
    if (bias)
        for (std::size_t i = 0; i < n * n; ++i) gram.data()[i] += 1.0;
    const Matrix alphas = row_space_solution(std::move(gram), targets, q);
    // The solution A' alpha: the intercept sums alpha, the weights are X' alpha.
    Vector w(p);
    for (std::size_t t = 0; t < r; ++t) {
        const double* alpha = alphas.data() + t * n;
        if (bias) {
            double sum = 0.0;
            for (std::size_t i = 0; i < n; ++i) sum += alpha[i];
            out(t, 0) = sum;
        }
        if (p > 0) {
            blas::gemv_rows_t(n, p, x.data(), p, alpha, w.data(), 1);
            for (std::size_t a = 0; a < p; ++a) out(t, a + lead) = w[a];
        }
    }
    return out;
}

Matrix least_squares(MatrixView x, MatrixView targets, bool bias) {
    const std::size_t n = x.rows(), q = x.cols() + (bias ? 1 : 0);
    if (targets.rows() != n)
        fault("least squares: x has " + std::to_string(n) + " rows but the targets have " +
              std::to_string(targets.rows()));
    // Far fewer rows than unknowns: the rows' small Gram matrix costs a fraction of dgelsd.
    if (short_and_wide(n, q)) return lstsq_rows(x, targets, bias);
    // Short or small systems, and those the normal equations cannot be trusted
    // with (rank deficient or badly conditioned), take dgelsd on the whole design.
    if (grain::normal_equations_pay_off(n, q)) {
        const CrossProducts products = cross_products(x, targets, bias);
        if (auto w = solve_normal(products, 0.0)) {
            const std::size_t r = targets.cols(), p = x.cols(), lead = bias ? 1 : 0;
            Matrix out(r, q);
            for (std::size_t t = 0; t < r; ++t) {
                double intercept = products.y_mean.empty() ? 0.0 : products.y_mean[t];
                for (std::size_t a = 0; a < p; ++a) {
                    out(t, a + lead) = (*w)(t, a);
                    if (bias) intercept -= products.x_mean[a] * (*w)(t, a);
                }
                if (bias) out(t, 0) = intercept;
            }
            return out;
        }
    }
    return lstsq_dgelsd(x, targets, bias);
}

Vector ridge_svd(MatrixView x, const Vector& x_mean, const Vector& y, double alpha) {
    const std::size_t n = x.rows(), p = x.cols(), k = std::min(n, p);
    if (k == 0) return Vector(p, 0.0);
    Matrix xc(n, p, Layout::ColMajor);
    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t i = 0; i < n; ++i) xc(i, j) = x(i, j) - x_mean[j];
    Vector s(k);
    Matrix u(n, k, Layout::ColMajor), vt(k, p, Layout::ColMajor);
    lapack::gesvd_thin(n, p, xc.data(), n, s.data(), u.data(), n, vt.data(), k);
    Vector uty(k);
    blas::gemv_cols_t(n, k, 1.0, u.data(), n, y.data(), 0.0, uty.data());
    Vector d(k);
    for (std::size_t i = 0; i < k; ++i) d[i] = s[i] * s[i];
    for (std::size_t i = 0; i < k; ++i) d[i] += alpha;
    for (std::size_t i = 0; i < k; ++i) d[i] = s[i] / d[i];  // NaN for s = 0 with alpha = 0, as the formula says
    for (std::size_t i = 0; i < k; ++i) uty[i] *= d[i];
    Vector w(p);
    blas::gemv_cols_t(k, p, 1.0, vt.data(), k, uty.data(), 0.0, w.data());
    return w;
}

}  // namespace mervo::mice
