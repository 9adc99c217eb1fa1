// The one thin layer over BLAS and LAPACK: column-major or row-major raw
// storage in, every LAPACK `info` checked and turned into a Fault naming the routine.
#pragma once

#include <cstddef>

namespace mervo::blas {

/// BLAS runs on one thread of its own: mervo's parallelism comes from the worker
/// pool, and a BLAS call made inside a pool task must not start more threads.
/// Called by every entry point below; cheap after the first call.
void single_threaded();

/// y := alpha * A * x + beta * y, A row-major (m x n, leading dimension lda).
void gemv_rows(std::size_t m, std::size_t n, double alpha, const double* a, std::size_t lda,
               const double* x, double beta, double* y);

/// y := alpha * A' * x + beta * y, A column-major (m x n), so y has n entries.
void gemv_cols_t(std::size_t m, std::size_t n, double alpha, const double* a, std::size_t lda,
                 const double* x, double beta, double* y);

/// C := alpha * A * B' + beta * C, all row-major: A is m x k, B is n x k, C is m x n.
void gemm_abt(std::size_t m, std::size_t n, std::size_t k, double alpha, const double* a, std::size_t lda,
              const double* b, std::size_t ldb, double beta, double* c, std::size_t ldc);

/// y := A' * x, A row-major (m x n); x has m entries, y has n entries spaced by incy.
void gemv_rows_t(std::size_t m, std::size_t n, const double* a, std::size_t lda, const double* x, double* y,
                 std::size_t incy);

/// C := A' * B, all row-major: A is n x m, B is n x k, C is m x k.
void gemm_atb(std::size_t n, std::size_t m, std::size_t k, const double* a, std::size_t lda, const double* b,
              std::size_t ldb, double* c, std::size_t ldc);

/// Upper triangle of C := A' * A + beta * C, A row-major (n x k), C row-major (k x k).
void syrk_upper_ata(std::size_t n, std::size_t k, const double* a, std::size_t lda, double beta, double* c,
                    std::size_t ldc);

double dot(std::size_t n, const double* x, const double* y);

/// x := R^-1 x for R upper triangular, column-major (n x n), non-unit diagonal.
void trsv_upper(std::size_t n, const double* r, std::size_t ldr, double* x);

}  // namespace mervo::blas

namespace mervo::lapack {

/// Minimum-norm least squares by SVD (dgelsd), column-major. `b` has ldb >= max(m, n)
/// rows and holds the solution in its first n rows afterwards. Faults on info != 0.
void gelsd(std::size_t m, std::size_t n, std::size_t nrhs, double* a, std::size_t lda, double* b,
           std::size_t ldb, double rcond);

/// Thin SVD (dgesvd, JOBU = JOBVT = 'S'), column-major: a is m x n and is destroyed;
/// s gets min(m, n) values, u is m x k, vt is k x n. Faults on info != 0.
void gesvd_thin(std::size_t m, std::size_t n, double* a, std::size_t lda, double* s, double* u,
                std::size_t ldu, double* vt, std::size_t ldvt);

/// Cholesky factor (dpotrf, upper) of a symmetric matrix, column-major; false when
/// the matrix is not positive definite. Faults on an illegal argument.
bool potrf_upper(std::size_t n, double* a, std::size_t lda);

/// Reciprocal condition number (dpocon) of the matrix factored by potrf_upper,
/// whose 1-norm before factoring was `anorm`.
double pocon_upper(std::size_t n, const double* a, std::size_t lda, double anorm);

/// Solves with the factor of potrf_upper (dpotrs), column-major right-hand sides.
void potrs_upper(std::size_t n, std::size_t nrhs, const double* a, std::size_t lda, double* b, std::size_t ldb);

}  // namespace mervo::lapack
