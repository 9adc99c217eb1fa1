// Quantile bins: walking each column in value order, a run of equal values
// goes to the bin its first row's rank falls in, so no value spans two bins.
#include "imputers/missforest/trees/bins.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include "core/fault.hpp"
#include "core/parallel.hpp"

namespace mervo::missforest {

namespace {

struct BinnedColumn {
    std::vector<std::uint8_t> code;
    std::vector<double> low, high;
};

BinnedColumn bin_column(const double* x, std::size_t n) {
    // The rows in value order: each row's bin is then set in one walk, not searched for.
    std::vector<std::pair<double, std::uint32_t>> by_value(n);
    for (std::size_t i = 0; i < n; ++i) by_value[i] = {x[i], static_cast<std::uint32_t>(i)};
    std::sort(by_value.begin(), by_value.end());
    std::vector<double> sorted(n);
    for (std::size_t k = 0; k < n; ++k) sorted[k] = by_value[k].first;
    // The distinct values, and the rank of the first row of each.
    std::vector<double> values;
    std::vector<std::size_t> first;
    for (std::size_t k = 0; k < n; ++k)
        if (k == 0 || sorted[k - 1] < sorted[k]) {
            values.push_back(sorted[k]);
            first.push_back(k);
        }
    BinnedColumn out;
    std::vector<std::uint8_t> bin_of(values.size());
    if (values.size() <= max_bins) {
        std::iota(bin_of.begin(), bin_of.end(), std::uint8_t{0});
    } else {
        // Rank r falls in bin floor(r * 256 / n); empty bins are skipped, so codes stay dense.
        std::size_t last = 0;
        std::uint8_t next = 0;
        for (std::size_t v = 0; v < values.size(); ++v) {
            const std::size_t want = first[v] * max_bins / n;
            if (v > 0 && want != last) ++next;
            last = want;
            bin_of[v] = next;
        }
    }
    const std::size_t bins = values.empty() ? 0 : std::size_t{bin_of.back()} + 1;
    out.low.assign(bins, 0.0);
    out.high.assign(bins, 0.0);
    for (std::size_t v = values.size(); v-- > 0;) out.low[bin_of[v]] = values[v];
    for (std::size_t v = 0; v < values.size(); ++v) out.high[bin_of[v]] = values[v];
    out.code.resize(n);
    for (std::size_t k = 0, v = 0; k < n; ++k) {
        if (k > 0 && sorted[k - 1] < sorted[k]) ++v;
        out.code[by_value[k].second] = bin_of[v];
    }
    return out;
}

}  // namespace

BinnedTable bin_columns(MatrixView table) {
    const std::size_t n = table.rows(), c = table.cols();
    if (n > std::numeric_limits<std::uint32_t>::max()) fault("a table for trees has too many rows");
    std::vector<BinnedColumn> columns =
        par::map(c, [&](std::size_t j) { return bin_column(table.data() + j * table.col_stride(), n); });
    BinnedTable out;
    out.rows = n;
    out.cols = c;
    out.codes.resize(n * c);
    par::for_blocks(n, 4096, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t j = 0; j < c; ++j) out.codes[i * c + j] = columns[j].code[i];
    });
    for (BinnedColumn& column : columns) {
        out.low.push_back(std::move(column.low));
        out.high.push_back(std::move(column.high));
    }
    return out;
}

}  // namespace mervo::missforest
