// The tallies run a few rows at a time, lane group by lane group, with the
// running values in registers: the rows of a tile are read from memory once
// and then from cache. Two lanes on every x86-64, four with AVX2.
#include "imputers/simple/row_scans.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/branch_free.hpp"
#include "core/lanes.hpp"

// Four-lane values only pass between functions inlined into AVX2 code.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace mervo::simple {

namespace {

// Cells of one tile: it stays in the first-level cache while its lane groups pass over it.
constexpr std::size_t tile_cells = 4096;

template <class V>
[[gnu::always_inline]] inline void store(double* p, V v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// Columns c .. c + width<V> over `rows` rows. A gap compares false both ways,
// so it keeps the least and the greatest as they are.
template <class V>
[[gnu::always_inline]] inline void tally_lanes(const double* cells, std::size_t row_step, std::size_t rows,
                                               std::size_t c, const ColumnTally& t) noexcept {
    V sum = load<V>(t.sum + c), present = load<V>(t.present + c);
    V least = load<V>(t.least + c), greatest = load<V>(t.greatest + c);
    const V gap_sum = splat<V>(-0.0), one = splat<V>(1.0);
    for (std::size_t i = 0; i < rows; ++i) {
        const V v = load<V>(cells + i * row_step + c);
        const auto here = v == v;
        sum += pick<V>(here, v, gap_sum);
        present += keep<V>(here, one);
        least = pick<V>(v < least, v, least);
        greatest = pick<V>(v > greatest, v, greatest);
    }
    store(t.sum + c, sum);
    store(t.present + c, present);
    store(t.least + c, least);
    store(t.greatest + c, greatest);
}

template <class V>
[[gnu::always_inline]] inline void tally_body(const double* cells, std::size_t row_step, std::size_t rows,
                                              std::size_t cols, const ColumnTally& t) noexcept {
    const std::size_t tile = std::max<std::size_t>(8, tile_cells / std::max<std::size_t>(cols, 1));
    for (std::size_t lo = 0; lo < rows; lo += tile) {
        const std::size_t count = std::min(tile, rows - lo);
        const double* block = cells + lo * row_step;
        std::size_t c = 0;
        for (; c + width<V> <= cols; c += width<V>) tally_lanes<V>(block, row_step, count, c, t);
        for (; c < cols; ++c)
            for (std::size_t i = 0; i < count; ++i) tally_cell(block[i * row_step + c], c, t);
    }
}

void tally_narrow(const double* cells, std::size_t row_step, std::size_t rows, std::size_t cols,
                  const ColumnTally& t) {
    tally_body<Narrow>(cells, row_step, rows, cols, t);
}

[[gnu::target("avx2")]] void tally_wide(const double* cells, std::size_t row_step, std::size_t rows,
                                        std::size_t cols, const ColumnTally& t) {
    tally_body<Wide>(cells, row_step, rows, cols, t);
}

template <class V>
[[gnu::always_inline]] inline void fill_body(const double* from, std::size_t from_step, double* to,
                                             std::size_t to_step, std::size_t rows, std::size_t cols,
                                             const double* fill) noexcept {
    for (std::size_t i = 0; i < rows; ++i) {
        const double* __restrict src = from + i * from_step;
        double* __restrict dst = to + i * to_step;
        std::size_t j = 0;
        for (; j + width<V> <= cols; j += width<V>) {
            const V v = load<V>(src + j);
            store(dst + j, pick<V>(v == v, v, load<V>(fill + j)));
        }
        for (; j < cols; ++j) dst[j] = present_or(src[j], fill[j]);
    }
}

void fill_narrow(const double* from, std::size_t from_step, double* to, std::size_t to_step, std::size_t rows,
                 std::size_t cols, const double* fill) {
    fill_body<Narrow>(from, from_step, to, to_step, rows, cols, fill);
}

[[gnu::target("avx2")]] void fill_wide(const double* from, std::size_t from_step, double* to, std::size_t to_step,
                                       std::size_t rows, std::size_t cols, const double* fill) {
    fill_body<Wide>(from, from_step, to, to_step, rows, cols, fill);
}

}  // namespace

void tally_rows(const double* cells, std::size_t row_step, std::size_t rows, std::size_t cols,
                const ColumnTally& tally, bool wide) {
    if (wide && has_wide_lanes()) tally_wide(cells, row_step, rows, cols, tally);
    else tally_narrow(cells, row_step, rows, cols, tally);
}

void fill_rows(const double* from, std::size_t from_step, double* to, std::size_t to_step, std::size_t rows,
               std::size_t cols, const double* fill, bool wide) {
    if (wide && has_wide_lanes()) fill_wide(from, from_step, to, to_step, rows, cols, fill);
    else fill_narrow(from, from_step, to, to_step, rows, cols, fill);
}

}  // namespace mervo::simple
