// Means and modes on the worker pool, and the gap fill.
#include "imputer/simple/simple.hpp"

#include <limits>
#include <unordered_map>

#include "utils/codes.hpp"
#include "utils/parallel.hpp"

namespace mervo {

namespace {
// This is returned as the mode of a listed column in which every cell is missing.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Fill value of column j, or the fault a gap there deserves.
double fill_value_for(const SimpleImputer& self, std::size_t j) {
    // This fault is raised only when a gap is actually met, so a table with no gaps imputes
    // without a fit.
    if (!self.fill_values) fault("Imputer not fitted, please call fit first");
    if (j >= self.fill_values->size()) index_fault(j, self.fill_values->size());
    return (*self.fill_values)[j];
}
}  // namespace

// A column with no present value ends with a sum of 0 and a count of 0, so its mean is 0.0 / 0,
// which is NaN.
Vector get_means(const Matrix& data) {
    const std::size_t n = data.rows(), m = data.cols();
    Vector means(m);
    // Each task owns a run of columns and adds each one up in row order, so a
    // mean never depends on how the columns were split.
    const std::size_t grain = data.layout() == Layout::RowMajor ? 8 : 1;
    par::for_blocks(m, grain, [&](std::size_t lo, std::size_t hi) {
        std::vector<double> sum(hi - lo, 0.0);
        std::vector<std::size_t> present(hi - lo, 0);
        if (data.layout() == Layout::RowMajor) {
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = lo; j < hi; ++j) {
                    const double v = data(i, j);
                    if (!is_missing(v)) {
                        sum[j - lo] += v;
                        ++present[j - lo];
                    }
                }
        } else {
            for (std::size_t j = lo; j < hi; ++j)
                for (std::size_t i = 0; i < n; ++i) {
                    const double v = data(i, j);
                    if (!is_missing(v)) {
                        sum[j - lo] += v;
                        ++present[j - lo];
                    }
                }
        }
        for (std::size_t j = lo; j < hi; ++j)
            means[j] = sum[j - lo] / static_cast<double>(present[j - lo]);
    });
    return means;
}

Vector get_modes(const Matrix& data, const ColumnList& columns) {
    for (std::uint64_t j : columns)
        if (j >= data.cols()) index_fault(j, data.cols());
    // Every listed index is checked before the parallel work starts, so a bad index faults before
    // any counting is done.
    return par::map(columns.size(), [&](std::size_t c) {
        const std::size_t j = columns[c];
        std::unordered_map<std::uint64_t, std::size_t> counts;
        for (std::size_t i = 0; i < data.rows(); ++i) {
            const double v = data(i, j);
            if (!is_missing(v)) ++counts[code_of(v)];
        }
        // Ties go to the smallest code; for example, counts {3: 2, 1: 2, 5: 1} give 1.
        if (counts.empty()) return nan;
        std::uint64_t best = 0;
        std::size_t best_count = 0;
        for (const auto& [code, count] : counts)
            if (count > best_count || (count == best_count && code < best)) {
                best = code;
                best_count = count;
            }
        return static_cast<double>(best);
    });
}

void fit_impl(SimpleImputer& self, const Matrix& data, std::optional<ColumnList> categorical) {
    Vector values = get_means(data);
    // The modes overwrite the means only at the listed columns; every other column keeps its mean.
    if (categorical) {
        const Vector modes = get_modes(data, *categorical);
        for (std::size_t c = 0; c < categorical->size(); ++c) values[(*categorical)[c]] = modes[c];
    }
    // fill_values is assigned only after all the values are computed, so a fault in get_modes
    // leaves the previous fit untouched.
    self.fill_values = std::move(values);
}

Matrix impute(const SimpleImputer& self, const Matrix& data) {
    // The output is a fresh matrix, and the input is left unchanged.
    Matrix out(data.rows(), data.cols());
    for (std::size_t i = 0; i < data.rows(); ++i)
        for (std::size_t j = 0; j < data.cols(); ++j) {
            const double v = data(i, j);
            out(i, j) = is_missing(v) ? fill_value_for(self, j) : v;
        }
    return out;
}

void impute_in_place(const SimpleImputer& self, Matrix& data) {
    // Rows in parallel: each cell is written once, by the task of its row.
    const std::size_t grain = std::max<std::size_t>(1, (1 << 15) / std::max<std::size_t>(data.cols(), 1));
    par::for_blocks(data.rows(), grain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t j = 0; j < data.cols(); ++j) {
                double& v = data(i, j);
                if (is_missing(v)) v = fill_value_for(self, j);
            }
    });
}

}  // namespace mervo
