// BLAS and LAPACK calls through their C interfaces, each LAPACK status checked.
#include "core/lapack.hpp"

#include <cmath>

#include <cblas.h>
#include <lapacke.h>

// OpenBLAS from PyPI exports every routine under a prefix (scipy_cblas_dgemm,
// scipy_LAPACKE_dgelsd) so that it cannot clash with another copy loaded by
// NumPy; the build names the prefix, and the system's OpenBLAS has none.
#ifndef MERVO_BLAS_PREFIX
#define MERVO_BLAS_PREFIX
#endif
// JOIN pastes its two arguments; EXPAND goes through it so MERVO_BLAS_PREFIX is replaced by its
// value before pasting. With an empty prefix, BLAS(cblas_ddot) is plain cblas_ddot.
#define MERVO_BLAS_JOIN(prefix, name) prefix##name
#define MERVO_BLAS_EXPAND(prefix, name) MERVO_BLAS_JOIN(prefix, name)
#define BLAS(name) MERVO_BLAS_EXPAND(MERVO_BLAS_PREFIX, name)

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/fault.hpp"

namespace mervo {

namespace {

// OpenBLAS and LAPACKE use 32-bit indices here; larger tables are a fault, not a wrap.
lapack_int idx(std::size_t n) {
    // The comparison is done in size_t, so a dimension above the lapack_int maximum faults here
    // instead of turning into a negative or wrapped count.
    if (n > static_cast<std::size_t>(std::numeric_limits<lapack_int>::max()))
        fault("BLAS/LAPACK: dimension " + std::to_string(n) + " is too large");
    return static_cast<lapack_int>(n);
}

// BLAS and LAPACK require a leading dimension of at least 1 even for an empty matrix, so a stride
// of 0 is passed as 1.
lapack_int ld(std::size_t n) { return std::max<lapack_int>(1, idx(n)); }

std::string describe(lapack_int info) {
    // The LAPACKE memory codes are negative too, so they are tested before the generic
    // illegal-argument case below.
    if (info == LAPACK_WORK_MEMORY_ERROR || info == LAPACK_TRANSPOSE_MEMORY_ERROR)
        return "out of memory for the workspace";
    if (info < 0) return "argument " + std::to_string(-info) + " had an illegal value or held NaN";
    // A positive info from the SVD routines means some singular values did not converge.
    return "the algorithm failed to converge (info = " + std::to_string(info) + ")";
}

void check(const char* routine, lapack_int info) {
    if (info != 0) fault(std::string(routine) + ": " + describe(info));
}

/// LAPACK reports a non-finite input by printing through its error handler;
/// refuse such input here instead, as a fault naming the argument.
void require_finite(const char* routine, int argument, const double* a, std::size_t rows, std::size_t cols,
                    std::size_t lda) {
    // Column-major: cell (i, j) sits at a[i + j * lda], and only the rows x cols part is checked,
    // never the padding up to lda.
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t i = 0; i < rows; ++i)
            if (!std::isfinite(a[i + j * lda]))
                fault(std::string(routine) + ": argument " + std::to_string(argument) +
                      " held an infinity or NaN");
}

}  // namespace

namespace blas {

void single_threaded() {
    static std::once_flag once;
    // call_once makes first calls that race in from several pool threads set the thread count
    // exactly once.
    std::call_once(once, [] { BLAS(openblas_set_num_threads)(1); });
}

void gemv_rows(std::size_t m, std::size_t n, double alpha, const double* a, std::size_t lda, const double* x,
               double beta, double* y) {
    // With m = 0 y is empty, so BLAS is skipped; n = 0 still reaches BLAS, which then only scales
    // y by beta.
    if (m == 0) return;
    single_threaded();
    BLAS(cblas_dgemv)(CblasRowMajor, CblasNoTrans, idx(m), idx(n), alpha, a, ld(lda), x, 1, beta, y, 1);
}

void gemv_cols_t(std::size_t m, std::size_t n, double alpha, const double* a, std::size_t lda, const double* x,
                 double beta, double* y) {
    // Here y has n entries, so n = 0 leaves nothing to write.
    if (n == 0) return;
    single_threaded();
    BLAS(cblas_dgemv)(CblasColMajor, CblasTrans, idx(m), idx(n), alpha, a, ld(lda), x, 1, beta, y, 1);
}

void gemm_abt(std::size_t m, std::size_t n, std::size_t k, double alpha, const double* a, std::size_t lda,
              const double* b, std::size_t ldb, double beta, double* c, std::size_t ldc) {
    // C is m x n; k = 0 still reaches dgemm, which then leaves beta * C.
    if (m == 0 || n == 0) return;
    single_threaded();
    BLAS(cblas_dgemm)(CblasRowMajor, CblasNoTrans, CblasTrans, idx(m), idx(n), idx(k), alpha, a, ld(lda), b,
                      ld(ldb), beta, c, ld(ldc));
}

void gemv_rows_t(std::size_t m, std::size_t n, const double* a, std::size_t lda, const double* x, double* y,
                 std::size_t incy) {
    if (n == 0) return;
    single_threaded();
    // incy lets y be a strided line, such as one column of a row-major table.
    BLAS(cblas_dgemv)(CblasRowMajor, CblasTrans, idx(m), idx(n), 1.0, a, ld(lda), x, 1, 0.0, y, idx(incy));
}

void gemm_atb(std::size_t n, std::size_t m, std::size_t k, const double* a, std::size_t lda, const double* b,
              std::size_t ldb, double* c, std::size_t ldc) {
    // With n = 0, dgemm still runs and, since beta is 0, sets C to zero.
    if (m == 0 || k == 0) return;
    single_threaded();
    // BLAS counts C's rows and columns first and the summed dimension last, so n rows of A and B
    // are passed as K.
    BLAS(cblas_dgemm)(CblasRowMajor, CblasTrans, CblasNoTrans, idx(m), idx(k), idx(n), 1.0, a, ld(lda), b,
                      ld(ldb), 0.0, c, ld(ldc));
}

void syrk_upper_ata(std::size_t n, std::size_t k, const double* a, std::size_t lda, double beta, double* c,
                    std::size_t ldc) {
    // Only the upper triangle of C is written; the lower one keeps whatever it held.
    if (k == 0) return;
    single_threaded();
    BLAS(cblas_dsyrk)(CblasRowMajor, CblasUpper, CblasTrans, idx(k), idx(n), 1.0, a, ld(lda), beta, c, ld(ldc));
}

double dot(std::size_t n, const double* x, const double* y) {
    // An empty dot product is 0 without calling BLAS.
    if (n == 0) return 0.0;
    single_threaded();
    return BLAS(cblas_ddot)(idx(n), x, 1, y, 1);
}

void trsv_upper(std::size_t n, const double* r, std::size_t ldr, double* x) {
    single_threaded();
    if (n == 0) return;
    BLAS(cblas_dtrsv)(CblasColMajor, CblasUpper, CblasNoTrans, CblasNonUnit, idx(n), r, ld(ldr), x, 1);
}

}  // namespace blas

namespace lapack {

void gelsd(std::size_t m, std::size_t n, std::size_t nrhs, double* a, std::size_t lda, double* b,
           std::size_t ldb, double rcond) {
    blas::single_threaded();
    const std::size_t k = std::min(m, n);
    // s takes min(m, n) singular values, with at least one slot so data() is valid for an empty
    // matrix; rank is filled in but not used.
    std::vector<double> s(std::max<std::size_t>(k, 1));
    lapack_int rank = 0;
    // 5 and 7 are the positions of a and b among LAPACKE_dgelsd's arguments; only b's first m rows
    // are input, so only they are checked.
    require_finite("dgelsd", 5, a, m, n, lda);
    require_finite("dgelsd", 7, b, m, nrhs, ldb);
    check("dgelsd", BLAS(LAPACKE_dgelsd)(LAPACK_COL_MAJOR, idx(m), idx(n), idx(nrhs), a, ld(lda), b, ld(ldb),
                                         s.data(), rcond, &rank));
}

void gesvd_thin(std::size_t m, std::size_t n, double* a, std::size_t lda, double* s, double* u, std::size_t ldu,
                double* vt, std::size_t ldvt) {
    blas::single_threaded();
    // LAPACKE writes min(m, n) - 1 unconverged superdiagonal values here; the size of at least 2
    // keeps the buffer non-empty.
    std::vector<double> superb(std::max<std::size_t>(std::min(m, n), 2));
    // a is the sixth argument of LAPACKE_dgesvd.
    require_finite("dgesvd", 6, a, m, n, lda);
    check("dgesvd", BLAS(LAPACKE_dgesvd)(LAPACK_COL_MAJOR, 'S', 'S', idx(m), idx(n), a, ld(lda), s, u, ld(ldu),
                                         vt, ld(ldvt), superb.data()));
}

bool potrf_upper(std::size_t n, double* a, std::size_t lda) {
    blas::single_threaded();
    const lapack_int info = BLAS(LAPACKE_dpotrf)(LAPACK_COL_MAJOR, 'U', idx(n), a, ld(lda));
    if (info > 0) return false;  // not positive definite: the caller takes another road
    // Only a negative info, an illegal argument, reaches check and faults.
    check("dpotrf", info);
    return true;
}

double pocon_upper(std::size_t n, const double* a, std::size_t lda, double anorm) {
    blas::single_threaded();
    double rcond = 0.0;
    // The factor no longer holds the original matrix, so its 1-norm must come from the caller.
    check("dpocon", BLAS(LAPACKE_dpocon)(LAPACK_COL_MAJOR, 'U', idx(n), a, ld(lda), anorm, &rcond));
    return rcond;
}

void potrs_upper(std::size_t n, std::size_t nrhs, const double* a, std::size_t lda, double* b, std::size_t ldb) {
    blas::single_threaded();
    // 'U' must match the triangle that potrf_upper factored.
    check("dpotrs", BLAS(LAPACKE_dpotrs)(LAPACK_COL_MAJOR, 'U', idx(n), idx(nrhs), a, ld(lda), b, ld(ldb)));
}

}  // namespace lapack

}  // namespace mervo
