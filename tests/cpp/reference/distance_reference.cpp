// The distance routines, one pass over the positions each.
#include "distance_reference.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/messages.hpp"

namespace mervo::knn {

namespace {
// The result whenever two rows share no present position.
constexpr double inf = std::numeric_limits<double>::infinity();

// The routines walk the positions of x (one-row views), so y must have as many.
void need_positions(MatrixView x, MatrixView y) {
    if (y.cols() < x.cols()) index_fault(y.cols(), y.cols());
}

// Each listed column must lie in both rows.
void need_columns(const ColumnList& columns, MatrixView x, MatrixView y) {
    for (std::uint64_t h : columns) {
        if (h >= x.cols()) index_fault(h, x.cols());
        if (h >= y.cols()) index_fault(h, y.cols());
    }
}
}  // namespace

double nan_euclid(const KnnImputer&, MatrixView x, MatrixView y) {
    const std::size_t n = x.cols();
    // An empty row shares nothing with any other, so it is as far away as possible.
    if (n == 0) return inf;
    need_positions(x, y);
    double sum = 0.0;
    std::size_t shared = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const double a = x(0, j), b = y(0, j);
        // A gap in either row drops that position from both the sum and the shared count.
        if (is_missing(a) || is_missing(b)) continue;
        const double d = a - b;
        sum += d * d;
        ++shared;
    }
    if (shared == 0) return inf;
    // The squared sum is scaled up, not rooted: n = 4, shared = 2 and sum = 3 give 3 * (4 / 2) =
    // 6.
    return sum * (static_cast<double>(n) / static_cast<double>(shared));
}

double expected_distance(const KnnImputer&, MatrixView x, MatrixView y) {
    const std::size_t n = x.cols();
    // Unlike nan_euclid, an empty row gives zero.
    if (n == 0) return 0.0;
    need_positions(x, y);
    double penalty = 0.0, squares = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double a = x(0, j), b = y(0, j);
        const bool a_gap = is_missing(a), b_gap = is_missing(b);
        if (a_gap && b_gap) penalty += both_missing_penalty;
        else if (a_gap) penalty += std::max(b, 1.0 - b);
        else if (b_gap) penalty += std::max(a, 1.0 - a);
        else {
            const double d = a - b;
            squares += d * d;
        }
    }
    // Only the squared differences are rooted; the penalty is added as summed.
    return penalty + std::sqrt(squares);
}

double gower(const KnnImputer& self, MatrixView x, MatrixView y) {
    if (self.metric.kind != MetricKind::Gower) fault(messages::not_gower);
    if (!self.metric.spans) absent_fault("spans");
    if (!self.categorical_columns) absent_fault("categorical_columns");
    if (!self.numerical_columns) absent_fault("numerical_columns");
    const Vector& spans = *self.metric.spans;
    // Every listed column must lie in both rows, and every numerical column must have a span.
    need_columns(*self.categorical_columns, x, y);
    need_columns(*self.numerical_columns, x, y);
    for (std::uint64_t g : *self.numerical_columns)
        if (g >= spans.size()) index_fault(g, spans.size());

    double sum = 0.0;
    std::size_t shared = 0;
    for (std::uint64_t h : *self.categorical_columns) {
        const double a = x(0, h), b = y(0, h);
        if (is_missing(a) || is_missing(b)) continue;
        // A categorical mismatch counts at most 1: codes 2 and 5 add 1, equal codes add 0.
        sum += std::min(std::abs(a - b), 1.0);
        ++shared;
    }
    for (std::uint64_t g : *self.numerical_columns) {
        const double s = spans[g];
        if (is_missing(x(0, g)) || is_missing(y(0, g))) continue;
        ++shared;
        // A constant or empty column cannot be scaled; it only counts as shared.
        if (!usable_span(s)) continue;
        // Each value is divided by its column's span before subtracting: 10 and 4 with span 12 add
        // 0.5^2 = 0.25.
        const double d = x(0, g) / s - y(0, g) / s;
        sum += d * d;
    }
    if (shared == 0) return inf;
    // Unlike nan_euclid, the sum is returned without scaling by the shared count.
    return sum;
}

}  // namespace mervo::knn
