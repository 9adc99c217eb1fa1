// Least-squares kernels shared by the linear, ridge and one-versus-rest solvers:
// the minimum-norm solve by dgelsd, the ridge solve by SVD, and the faster
// normal-equation road they take when a system is tall and well conditioned.
#pragma once

#include <optional>

#include "core/matrix.hpp"

namespace mervo::mice {

/// Reciprocal condition number of the equilibrated Gram matrix below which the
/// normal equations are not trusted (condition number of the data above 1e5).
inline constexpr double min_gram_rcond = 1e-10;

/// Column means and cross products of x (n x p) and y (n x r), centred on the
/// means when `center`: xx is p x p, xy is p x r, both column-major. Sums run
/// over fixed blocks of rows added in block order, so they never depend on the pool.
struct CrossProducts {
    Vector x_mean;
    Vector y_mean;
    Matrix xx;
    Matrix xy;
};
CrossProducts cross_products(MatrixView x, MatrixView y, bool center);

/// The x_mean of cross_products(x, y, true) for a y of `targets` columns, bit for
/// bit, without the products (p x p, the bulk of the work when p is large).
Vector column_means(MatrixView x, std::size_t targets);

/// The weights w (r x p, row k for target column k) solving (xx + alpha I) w = xy by
/// Cholesky on the equilibrated matrix; absent when that matrix is not positive
/// definite, holds a non-finite value or is worse conditioned than min_gram_rcond.
std::optional<Matrix> solve_normal(const CrossProducts& products, double alpha);

/// Minimum-norm least squares of every column of `targets` (n x r) on x, with a
/// leading intercept when `bias`: row k of the result holds the q coefficients
/// of target k. dgelsd with RCOND -1 on the whole design, one target per task.
Matrix lstsq_dgelsd(MatrixView x, MatrixView targets, bool bias);

/// Rows per unknown at or below which a system counts as short and wide.
inline constexpr std::size_t short_rows = 4;

/// Whether a system of n rows and q unknowns counts as short and wide.
inline bool short_and_wide(std::size_t n, std::size_t q) { return n > 0 && short_rows * n <= q; }

/// The minimum-norm solution of a short, wide system from the n x n Gram matrix
/// of its rows: A' (A A')^+ t, the pseudo-inverse by SVD with singular values of
/// the Gram below max(n, q) * eps * the largest taken as zero.
Matrix lstsq_rows(MatrixView x, MatrixView targets, bool bias);

/// The same from x x' (n x n, column-major), known already: the intercept's ones
/// are added here. A caller that keeps the products of a changing table up to
/// date pays n^2 for them, where forming them costs n^2 p.
Matrix lstsq_rows(MatrixView x, Matrix row_products, MatrixView targets, bool bias);

/// The same solution, taken through the normal equations of the centred data
/// when the system is tall and well conditioned, through the rows' Gram matrix
/// when it is short and wide, else through lstsq_dgelsd.
Matrix least_squares(MatrixView x, MatrixView targets, bool bias);

/// Ridge weights on centred data by thin SVD (dgesvd): w = V diag(s / (s^2 + alpha)) U' y.
Vector ridge_svd(MatrixView x, const Vector& x_mean, const Vector& y, double alpha);

/// `y` as an n x 1 matrix.
Matrix column_of(const Vector& y);

}  // namespace mervo::mice
