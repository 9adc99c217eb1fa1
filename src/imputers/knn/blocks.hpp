// The distance routines rewritten to measure one row against a block of donor
// rows at once, over the fitted table by columns, so the inner
// loops run vectorised over contiguous donors. Each term the routine skips is
// added here as +0.0, which changes no sum, so every distance has the same
// bits as its routine's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/lanes.hpp"
#include "imputers/knn/distance.hpp"
#include "imputers/knn/knn.hpp"

// Four-lane values only pass between functions inlined into AVX2 code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace mervo::knn {

/// Donors measured together: four independent accumulators of the widest lanes.
inline constexpr std::size_t donor_group = 4 * width<Wide>;

/// The donors one call measures at most (a multiple of donor_group).
inline constexpr std::size_t donor_block = 128;

/// For the donor_group donors from y: adds (a - y)^2 to sum where the donor
/// has a value, and counts those donors in shared (by subtracting all-ones masks).
template <class V>
[[gnu::always_inline]] inline void add_squares(const V& a, const double* y, V* sum, MaskOf<V>* shared) {
    constexpr std::size_t w = width<V>;
    for (std::size_t k = 0; k < donor_group / w; ++k) {
        const V b = load<V>(y + k * w), d = a - b;
        const auto present = b == b;
        sum[k] += keep(present, d * d);
        shared[k] -= present;
    }
}

/// A table by columns: column j's cells are contiguous. A column-major table
/// is read where it lies (the fitted table is kept that way, so the search
/// needs no copy of it); any other is copied. The last partial group of rows
/// is also copied, padded with gaps to a whole donor group, so blocks never
/// need a scalar tail.
class Columns {
public:
    /// Views `m` when it is column-major and contiguous, copies it otherwise or
    /// when `own` (for a copy to rewrite with divide).
    explicit Columns(MatrixView m, bool own = false);
    Columns(const Columns&) = delete;
    Columns& operator=(const Columns&) = delete;

    std::size_t rows() const noexcept { return rows_; }
    std::size_t cols() const noexcept { return cols_; }
    /// Column j's rows() cells.
    const double* column(std::size_t j) const noexcept { return cells_ + j * rows_; }
    /// Column j's donor_group cells from row g, a multiple of donor_group below
    /// rows(); past the last row they are gaps.
    const double* block(std::size_t j, std::size_t g) const noexcept {
        return g < whole_ ? cells_ + j * rows_ + g : tail_.data() + j * donor_group;
    }
    MatrixView view() const noexcept { return MatrixView(cells_, rows_, cols_, 1, rows_); }
    /// Divides column j by s; only on a copy.
    void divide(std::size_t j, double s);

private:
    std::size_t rows_, cols_, whole_;  // whole_: the rows in whole donor groups
    std::vector<double> owned_;        // the copied cells; empty when viewing
    const double* cells_;
    std::vector<double> tail_;  // per column, rows [whole_, rows_) and then gaps
};

/// For blocks that read the donors where they lie: the pairwise search's tasks
/// need no window of their own on them (see GowerBlocks::Window), and the
/// row-by-row search nothing more.
struct DonorsInPlace {
    struct Window {};
    void open(std::size_t, std::size_t, Window&) const {}
    void open_all() {}
};

/// nan_euclid against a block.
class NanEuclidBlocks : public DonorsInPlace {
public:
    struct Receiver {
        std::vector<std::size_t> cols;  // the positions present in the row, ascending
        std::vector<double> values;
        std::size_t positions = 0;
        std::uint64_t mask = 0;  // bit j: position j present (up to 64 positions)
        bool finite = true;      // no infinite value: no (inf - inf) can arise
    };

    NanEuclidBlocks(const KnnImputer&, const Columns& donors);

    /// The routine walks every position of x, so x may not be wider than the donors.
    void check_width(std::size_t x_cols) const {
        if (x_cols > donors_.cols()) index_fault(donors_.cols(), donors_.cols());
    }

    void prepare(MatrixView x, Receiver& r) const {
        r.cols.clear();
        r.values.clear();
        r.positions = x.cols();
        r.mask = 0;
        r.finite = true;
        for (std::size_t j = 0; j < x.cols(); ++j)
            if (!is_missing(x(0, j))) {
                r.cols.push_back(j);
                r.values.push_back(x(0, j));
                if (j < 64) r.mask |= std::uint64_t{1} << j;
                r.finite = r.finite && std::isfinite(x(0, j));
            }
    }

    /// keys[i - lo] = order_key(distance to donor i), for donors [lo, hi), lo a
    /// multiple of donor_group.
    template <class V>
    [[gnu::always_inline]] void measure(const Receiver& r, std::size_t lo, std::size_t hi,
                                        std::int64_t* keys) const {
        if constexpr (std::is_same_v<V, Wide>)
            if (!present_.empty() && r.finite) return measure_by_masks(r, lo, hi, keys);
        constexpr std::size_t w = width<V>, u = donor_group / w;
        const V n = splat<V>(static_cast<double>(r.positions)), inf = splat<V>(std::numeric_limits<double>::infinity());
        for (std::size_t g = lo; g < hi; g += donor_group) {
            V sum[u] = {};
            MaskOf<V> shared[u] = {};  // counts up by subtracting the all-ones masks
            for (std::size_t p = 0; p < r.cols.size(); ++p) {
                const V a = splat<V>(r.values[p]);
                add_squares<V>(a, donors_.block(r.cols[p], g), sum, shared);
            }
            for (std::size_t k = 0; k < u && g + k * w < hi; ++k) {
                const V d = pick<V>(shared[k] == 0, inf, sum[k] * (n / count_to_double<V>(shared[k])));
                store_keys<V>(keys + (g + k * w - lo), order_keys(d), hi - (g + k * w));
            }
        }
    }

private:
    /// The wide form for rows with finite values over at most 64 positions: a
    /// gap in the donor makes its squared difference NaN, which a maximum with
    /// 0 turns into the +0.0 to add, and the shared positions are counted from
    /// bit masks.
    [[gnu::target("avx2,popcnt")]] void measure_by_masks(const Receiver& r, std::size_t lo, std::size_t hi,
                                                         std::int64_t* keys) const;

    const Columns& donors_;
    std::vector<std::uint64_t> present_;  // per donor, bit j: position j present; empty beyond 64 positions
};

/// expected_distance against a block, position by position in the routine's order.
class ExpectedBlocks : public DonorsInPlace {
public:
    struct Receiver {
        std::vector<double> values;     // every position of x, gaps included
        std::vector<double> penalties;  // max(x, 1 - x) where x is present
    };

    ExpectedBlocks(const KnnImputer&, const Columns& donors) : donors_(donors) {}

    void check_width(std::size_t x_cols) const {
        if (x_cols > donors_.cols()) index_fault(donors_.cols(), donors_.cols());
    }

    void prepare(MatrixView x, Receiver& r) const {
        r.values.resize(x.cols());
        r.penalties.resize(x.cols());
        for (std::size_t j = 0; j < x.cols(); ++j) {
            r.values[j] = x(0, j);
            r.penalties[j] = std::max(x(0, j), 1.0 - x(0, j));
        }
    }

    template <class V>
    [[gnu::always_inline]] void measure(const Receiver& r, std::size_t lo, std::size_t hi,
                                        std::int64_t* keys) const {
        constexpr std::size_t w = width<V>, u = donor_group / w;
        const V one = splat<V>(1.0), both = splat<V>(both_missing_penalty);
        for (std::size_t g = lo; g < hi; g += donor_group) {
            V penalty[u] = {}, squares[u] = {};
            for (std::size_t j = 0; j < r.values.size(); ++j) {
                const double* y = donors_.block(j, g);
                if (is_missing(r.values[j])) {
                    for (std::size_t k = 0; k < u; ++k) {
                        const V b = load<V>(y + k * w), flipped = one - b;
                        const V larger = pick<V>(b < flipped, flipped, b);  // std::max(b, 1 - b)
                        penalty[k] += pick<V>(b == b, larger, both);
                    }
                } else {
                    const V a = splat<V>(r.values[j]), own = splat<V>(r.penalties[j]);
                    for (std::size_t k = 0; k < u; ++k) {
                        const V b = load<V>(y + k * w), d = a - b;
                        const auto present = b == b;
                        squares[k] += keep(present, d * d);
                        penalty[k] += keep<V>(~present, own);
                    }
                }
            }
            for (std::size_t k = 0; k < u && g + k * w < hi; ++k) {
                V q = squares[k];
                for (std::size_t c = 0; c < w; ++c) q[c] = std::sqrt(q[c]);  // becomes one vector square root
                const V d = r.values.empty() ? V{} : penalty[k] + q;
                store_keys<V>(keys + (g + k * w - lo), order_keys(d), hi - (g + k * w));
            }
        }
    }

private:
    const Columns& donors_;
};

/// gower against a block, over donors whose scalable numerical columns are
/// already divided by their spans (the same quotients the routine forms): a
/// task's window on some of them in the pairwise search, a copy of them all in
/// the row-by-row search.
class GowerBlocks {
public:
    enum class Term { Category, Scaled, Unscaled };
    struct Receiver {
        std::vector<std::size_t> cols;  // listed columns present in x: categorical first, then numerical
        std::vector<double> values;     // x, divided by the span in Scaled columns
        std::vector<Term> terms;
    };
    /// The listed columns of donors [lo, lo + stride), scaled and padded with
    /// gaps, so a copy of the table is never needed at once.
    struct Window {
        std::size_t lo = 0, stride = 0;
        std::vector<double> cells;
        const double* block(std::size_t j, std::size_t g) const noexcept { return cells.data() + j * stride + (g - lo); }
    };

    GowerBlocks(const KnnImputer& self, const Columns& donors);

    /// Gower reads only the listed columns, all within the donors' width, so
    /// extra columns of x are never read.
    void check_width(std::size_t) const {}

    void prepare(MatrixView x, Receiver& r) const;

    /// Fills `window` with donors [lo, hi), lo a multiple of donor_group.
    void open(std::size_t lo, std::size_t hi, Window& window) const;
    /// Scales every donor, for the row-by-row search, whose tasks each read them all.
    void open_all();

    /// keys[i - lo] = order_key(distance to donor i), for donors [lo, hi); after open_all.
    template <class V>
    [[gnu::always_inline]] void measure(const Receiver& r, std::size_t lo, std::size_t hi,
                                        std::int64_t* keys) const {
        measure_from<V>(*scaled_, r, lo, hi, keys);
    }
    /// The same for donors [lo, hi) within `window`.
    template <class V>
    [[gnu::always_inline]] void measure(const Receiver& r, const Window& window, std::size_t lo, std::size_t hi,
                                        std::int64_t* keys) const {
        measure_from<V>(window, r, lo, hi, keys);
    }

private:
    template <class V, class Scaled>
    [[gnu::always_inline]] void measure_from(const Scaled& scaled, const Receiver& r, std::size_t lo, std::size_t hi,
                                             std::int64_t* keys) const {
        constexpr std::size_t w = width<V>, u = donor_group / w;
        const V one = splat<V>(1.0), inf = splat<V>(std::numeric_limits<double>::infinity());
        for (std::size_t g = lo; g < hi; g += donor_group) {
            V sum[u] = {};
            MaskOf<V> shared[u] = {};  // counts up by subtracting the all-ones masks
            for (std::size_t p = 0; p < r.cols.size(); ++p) {
                const V a = splat<V>(r.values[p]);
                const double* y = scaled.block(r.cols[p], g);
                switch (r.terms[p]) {
                case Term::Category:
                    for (std::size_t k = 0; k < u; ++k) {
                        const V b = load<V>(y + k * w), d = abs_lanes(a - b);
                        const auto present = b == b;
                        sum[k] += keep(present, pick<V>(one < d, one, d));  // std::min(|a - b|, 1)
                        shared[k] -= present;
                    }
                    break;
                case Term::Scaled:
                    add_squares<V>(a, y, sum, shared);
                    break;
                case Term::Unscaled:
                    for (std::size_t k = 0; k < u; ++k) {
                        const V b = load<V>(y + k * w);
                        shared[k] -= b == b;
                    }
                    break;
                }
            }
            for (std::size_t k = 0; k < u && g + k * w < hi; ++k) {
                const V d = pick<V>(shared[k] == 0, inf, sum[k]);
                store_keys<V>(keys + (g + k * w - lo), order_keys(d), hi - (g + k * w));
            }
        }
    }

    const ColumnList& categorical_;
    const ColumnList& numerical_;
    const Vector& spans_;
    const Columns& donors_;
    std::optional<Columns> scaled_;
};

/// blocks.measure through a task's window of the pairwise search.
template <class V, class Blocks>
[[gnu::always_inline]] inline void measure_through(const Blocks& blocks, const typename Blocks::Receiver& r,
                                                   const typename Blocks::Window& window, std::size_t lo,
                                                   std::size_t hi, std::int64_t* keys) {
    if constexpr (std::is_same_v<typename Blocks::Window, DonorsInPlace::Window>)
        blocks.template measure<V>(r, lo, hi, keys);
    else
        blocks.template measure<V>(r, window, lo, hi, keys);
}

/// blocks.measure with two lanes, for any x86-64.
template <class Blocks>
void measure_narrow(const Blocks& blocks, const typename Blocks::Receiver& r, std::size_t lo, std::size_t hi,
                    std::int64_t* keys) {
    blocks.template measure<Narrow>(r, lo, hi, keys);
}

/// blocks.measure with four lanes; only where has_wide_lanes(). AVX2 alone
/// brings no fused multiply-add, so the sums round exactly as the narrow ones.
template <class Blocks>
[[gnu::target("avx2")]] void measure_wide(const Blocks& blocks, const typename Blocks::Receiver& r,
                                          std::size_t lo, std::size_t hi, std::int64_t* keys) {
    blocks.template measure<Wide>(r, lo, hi, keys);
}

}  // namespace mervo::knn

#pragma GCC diagnostic pop
