// Means and modes on the worker pool, and the gap fill.
#include "imputers/simple/simple.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/branch_free.hpp"
#include "core/cancel.hpp"
#include "core/codes.hpp"
#include "core/grain.hpp"
#include "core/messages.hpp"
#include "core/parallel.hpp"
#include "imputers/simple/row_scans.hpp"

namespace mervo::simple {

namespace {
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Rows of one block between two checkpoints: well under a millisecond of work.
constexpr std::size_t checkpoint_rows = 4096;

// Fill value of column j, or the fault a gap there deserves.
double fill_value_for(const SimpleImputer& self, std::size_t j) {
    if (!self.fill_values) fault(messages::not_fitted);
    if (j >= self.fill_values->size()) index_fault(j, self.fill_values->size());
    return (*self.fill_values)[j];
}

// The mean of column j's present cells when their plain sum overflowed: each
// cell is scaled down by a power of two, so the sum cannot overflow.
double scaled_mean(MatrixView data, std::size_t j, double present) {
    const int shift = std::ilogb(present) + 1;  // 2^shift > present
    double sum = 0.0;
    for (std::size_t i = 0; i < data.rows(); ++i) sum += std::ldexp(present_or(data(i, j), 0.0), -shift);
    return std::ldexp(sum / present, shift);
}
}  // namespace

SimpleImputer make(const Settings& settings) {
    SimpleImputer out;
    out.encoding = settings.encoding;
    return out;
}

Vector get_means(MatrixView data) {
    const std::size_t n = data.rows(), m = data.cols();
    Vector means(m);
    // Each task owns a run of columns and adds each one up in row order, so a
    // mean never depends on how the columns were split. A row-major task reads
    // whole rows of its run: narrow tables are one streaming pass.
    const bool row_major = data.layout() == Layout::RowMajor;
    par::for_blocks(m, row_major ? grain::mean_columns : 1, [&](std::size_t lo, std::size_t hi) {
        const std::size_t width = hi - lo;
        constexpr double inf = std::numeric_limits<double>::infinity();
        std::vector<double> sum(width, 0.0), present(width, 0.0), least(width, inf), greatest(width, -inf);
        const ColumnTally tally{sum.data(), present.data(), least.data(), greatest.data()};
        const std::size_t row_step = data.row_stride(), col_step = data.col_stride();
        const double* cells = data.data() + lo * col_step;
        // A narrow tall table is one block: Ctrl-C is heard between runs of rows.
        for (std::size_t i = 0; i < n; i += checkpoint_rows) {
            check_cancelled();
            const std::size_t rows = std::min(checkpoint_rows, n - i);
            if (col_step == 1) {
                tally_rows(cells + i * row_step, row_step, rows, width, tally);
                continue;
            }
            for (std::size_t r = i; r < i + rows; ++r)
                for (std::size_t j = 0; j < width; ++j) tally_cell(cells[r * row_step + j * col_step], j, tally);
        }
        for (std::size_t j = 0; j < width; ++j) {
            const double low = least[j], high = greatest[j];
            double mean = sum[j] / present[j];
            if (!std::isfinite(mean) && std::isfinite(low) && std::isfinite(high))
                mean = scaled_mean(data, lo + j, present[j]);
            // Rounding alone can leave the range of the values (0.1 three times
            // sums to 0.30000000000000004); the mean stays inside it.
            means[lo + j] = mean < low ? low : mean > high ? high : mean;
        }
    });
    return means;
}

Vector get_modes(MatrixView data, const ColumnList& columns) {
    for (std::uint64_t j : columns)
        if (j >= data.cols()) index_fault(j, data.cols());
    return par::map(columns.size(), [&](std::size_t c) {
        const std::size_t j = columns[c];
        std::unordered_map<std::uint64_t, std::size_t> counts;
        for (std::size_t i = 0; i < data.rows(); ++i) {
            if (i % checkpoint_rows == 0) check_cancelled();
            const double v = data(i, j);
            if (!is_missing(v)) ++counts[code_of(v)];
        }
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

void fit_impl(SimpleImputer& self, MatrixView data, std::optional<ColumnList> categorical) {
    Vector values = get_means(data);
    if (categorical) {
        const Vector modes = get_modes(data, *categorical);
        for (std::size_t c = 0; c < categorical->size(); ++c) values[(*categorical)[c]] = modes[c];
    }
    self.fill_values = std::move(values);
}

Matrix impute(const SimpleImputer& self, MatrixView data) {
    Matrix out(data.rows(), data.cols());
    // A gap may have no fill value: the checked loop finds it and faults.
    const bool checked = !self.fill_values || self.fill_values->size() < data.cols();
    const double* fill = checked ? nullptr : self.fill_values->data();
    const std::size_t cols = data.cols();
    par::for_blocks(data.rows(), grain::rows_for(grain::fill_cells, cols), [&](std::size_t lo, std::size_t hi) {
        if (!checked && data.col_stride() == 1) {
            fill_rows(data.data() + lo * data.row_stride(), data.row_stride(), &out(lo, 0), cols, hi - lo, cols, fill);
            return;
        }
        for (std::size_t i = lo; i < hi; ++i) {
            double* __restrict to = &out(i, 0);
            for (std::size_t j = 0; j < cols; ++j) {
                const double v = data(i, j);
                to[j] = !checked ? present_or(v, fill[j]) : is_missing(v) ? fill_value_for(self, j) : v;
            }
        }
    });
    return out;
}

}  // namespace mervo::simple
