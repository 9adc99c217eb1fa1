// The column spans of a table, one column per task.
#include "imputers/knn/distance.hpp"

#include <cmath>
#include <limits>

#include "core/parallel.hpp"

namespace mervo::knn {

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
}  // namespace

Vector span(MatrixView data) {
    return par::map(data.cols(), [&](std::size_t c) {
        double hi = -inf, lo = inf;
        for (std::size_t i = 0; i < data.rows(); ++i) {
            const double v = data(i, c);
            if (v > hi) hi = v;
            if (v < lo) lo = v;
        }
        return hi - lo;
    });
}

}  // namespace mervo::knn
