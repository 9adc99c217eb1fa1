// The column-major donor copy and the gower block kernel's preparation.
#include "imputer/knn/blocks.hpp"

#include <limits>

#include "utils/parallel.hpp"

namespace mervo {

namespace {
// The gower state a fitted gower imputer holds, checked in the routine's order.
const KnnImputer& gower_state(const KnnImputer& self) {
    // The checks run in this order and the first failure faults: the metric kind, then spans, then
    // categorical_columns, then numerical_columns.
    if (self.metric.kind != MetricKind::Gower) fault("Set distance to gower when calling gower!");
    if (!self.metric.spans) absent_fault("spans");
    if (!self.categorical_columns) absent_fault("categorical_columns");
    if (!self.numerical_columns) absent_fault("numerical_columns");
    // Returning self lets the check run inline inside an initialiser, ahead of the optionals being
    // dereferenced.
    return self;
}
}  // namespace

// stride_ rounds the row count up to a multiple of donor_group. If donor_group were 4, 10 rows
// would give a stride of 12, and cells 10 and 11 of each column would stay NaN.
Columns::Columns(const Matrix& m)
    : rows_(m.rows()), cols_(m.cols()), stride_((m.rows() + donor_group - 1) / donor_group * donor_group),
      cells_(stride_ * m.cols(), std::numeric_limits<double>::quiet_NaN()) {
    // Each task writes only its own column, so no two tasks touch the same cells.
    par::for_each_index(cols_, [&](std::size_t j) {
        double* out = column(j);
        for (std::size_t i = 0; i < rows_; ++i) out[i] = m(i, j);
    });
}

GowerBlocks::GowerBlocks(const KnnImputer& self, const Columns& donors)
    : categorical_(*gower_state(self).categorical_columns),
      numerical_(*self.numerical_columns),
      spans_(*self.metric.spans),
      scaled_(donors) {
    // Every column index is checked against the donor width before any cell is read. Numerical
    // indices are also checked against spans_, because each one is used to look up a span.
    for (std::uint64_t h : categorical_)
        if (h >= donors.cols()) index_fault(h, donors.cols());
    for (std::uint64_t g : numerical_) {
        if (g >= donors.cols()) index_fault(g, donors.cols());
        if (g >= spans_.size()) index_fault(g, spans_.size());
    }
    // Dividing the donors once gives the same quotients the routine forms per pair.
    par::for_each_index(numerical_.size(), [&](std::size_t p) {
        const std::uint64_t g = numerical_[p];
        const double s = spans_[g];
        // A column whose span is zero, infinite or NaN keeps the unscaled copy that scaled_
        // started with.
        if (!usable_span(s)) return;
        const double* from = donors.column(g);
        double* to = scaled_.column(g);
        // The loop stops at the real row count, so the NaN padding below each column is never
        // divided.
        for (std::size_t i = 0; i < scaled_.rows(); ++i) to[i] = from[i] / s;
    });
}

// The receiver is cleared on each call so it can be reused across rows. It lists x's present
// cells, categorical columns first and then numerical ones, and each cell's term tells the kernel
// how to compare it.
void GowerBlocks::prepare(Row x, Receiver& r) const {
    r.cols.clear();
    r.values.clear();
    r.terms.clear();
    for (std::uint64_t h : categorical_)
        if (!is_missing(x[h])) {
            r.cols.push_back(h);
            r.values.push_back(x[h]);
            r.terms.push_back(Term::Category);
        }
    for (std::uint64_t g : numerical_)
        if (!is_missing(x[g])) {
            const double s = spans_[g];
            const bool scaled = usable_span(s);
            r.cols.push_back(g);
            // x is scaled exactly as the donors were. With a span of 4, for example, x = 10
            // becomes 2.5 and is compared against donor values that were also divided by 4.
            r.values.push_back(scaled ? x[g] / s : x[g]);
            r.terms.push_back(scaled ? Term::Scaled : Term::Unscaled);
        }
}

}  // namespace mervo
