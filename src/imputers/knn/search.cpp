// Neighbour search: each task measures a few rows against the fitted table in
// cache-sized donor blocks, then picks each gap's donors by partial selection.
// The fitted table itself goes to the pairwise search, which measures each pair
// of rows once.
#include "imputers/knn/search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/codes.hpp"
#include "core/grain.hpp"
#include "core/lanes.hpp"
#include "core/parallel.hpp"
#include "core/same_cells.hpp"
#include "imputers/knn/blocks.hpp"
#include "imputers/knn/candidates.hpp"
#include "imputers/knn/distance.hpp"
#include "imputers/knn/search_pairs.hpp"

// Four-lane values only pass between functions inlined into AVX2 code, so the
// warning about their out-of-line calling convention, which GCC gives where
// this unit's templates are instantiated, does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace mervo::knn {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Rows measured together, so each donor block is read once for all of them.
constexpr std::size_t tile_rows = 16;
// Above this many gaps in one row, its gaps are filled in parallel.
constexpr std::size_t parallel_gaps = 100;

// Fitted rows a task measures at once, over all its rows: their keys bound its
// working memory whatever the size of the fitted table.
constexpr std::size_t keys_per_task = std::size_t{1} << 15;

// The best candidates of some gaps of one row, kept from one span of fitted
// rows to the next.
struct Selection {
    std::vector<std::vector<Candidate>> kept;  // per gap column, its best candidates; a max-heap once full
    std::vector<std::int64_t> worst;           // per gap column, the largest key kept
    std::vector<std::size_t> next;             // per gap column, the first row not yet visited
};

// Advances, for each column in `gaps`, the `cap` smallest candidates among the
// fitted rows with a value there, over rows [lo, hi), whose keys start at
// `keys`; spans come in order, from 0. Rows are visited in index order, so a
// later row with an equal key never displaces. Most rows beat no column's
// worst, so whole chunks of keys are ruled out at once against the largest of
// those worsts.
template <class V>
[[gnu::always_inline]] inline void nearest_body(const std::int64_t* keys, const Columns& donors,
                                                std::span<const std::size_t> gaps, std::size_t cap, Selection& sel,
                                                std::size_t lo, std::size_t hi) {
    const std::size_t count = gaps.size();
    auto& [kept, worst, next] = sel;
    if (lo == 0) {
        kept.resize(count);
        for (auto& best : kept) best.clear();
        next.assign(count, 0);
    }
    worst.assign(count, std::numeric_limits<std::int64_t>::min());  // a heap not full takes nothing more

    // Each heap takes the first `cap` rows with a value; scanning starts once all are full.
    std::size_t start = lo;
    for (std::size_t s = 0; s < count; ++s) {
        std::vector<Candidate>& best = kept[s];
        if (best.size() < cap) {
            const double* column = donors.column(gaps[s]);
            std::size_t i = next[s];
            for (; i < hi && best.size() < cap; ++i)
                if (!is_missing(column[i])) best.emplace_back(keys[i - lo], i);
            if (best.size() == cap) std::make_heap(best.begin(), best.end());
            next[s] = i;
        }
        start = std::max(start, next[s]);
    }
    const auto visit = [&](std::size_t s, std::size_t at) {
        if (keys[at - lo] < worst[s] && !is_missing(donors.column(gaps[s])[at]))
            worst[s] = displace(kept[s].data(), kept[s].size(), Candidate(keys[at - lo], at));
    };
    std::int64_t limit = std::numeric_limits<std::int64_t>::min();
    for (std::size_t s = 0; s < count; ++s) {
        if (kept[s].size() < cap) continue;  // it has seen every row up to hi
        worst[s] = kept[s].front().first;
        for (std::size_t i = next[s]; i < start; ++i) visit(s, i);
        limit = std::max(limit, worst[s]);
    }
    const auto visit_all = [&](std::size_t at) {
        for (std::size_t s = 0; s < count; ++s) visit(s, at);
        limit = std::numeric_limits<std::int64_t>::min();
        for (std::size_t s = 0; s < count; ++s) limit = std::max(limit, worst[s]);
    };
    std::size_t i = start;
    for (; i < hi && i % scan_chunk != 0; ++i) visit_all(i);
    for (; i + scan_chunk <= hi; i += scan_chunk)
        if (any_below<V>(keys + (i - lo), limit))
            // Only the keys under the limit as it stood; visit checks each column anew.
            for (std::uint32_t bits = bits_below<V>(keys + (i - lo), limit); bits != 0; bits &= bits - 1)
                visit_all(i + static_cast<std::size_t>(std::countr_zero(bits)));
    for (; i < hi; ++i) visit_all(i);
    next.assign(count, hi);
}

void nearest_narrow(const std::int64_t* keys, const Columns& donors, std::span<const std::size_t> gaps,
                    std::size_t cap, Selection& sel, std::size_t lo, std::size_t hi) {
    nearest_body<Narrow>(keys, donors, gaps, cap, sel, lo, hi);
}

[[gnu::target("avx2")]] void nearest_wide(const std::int64_t* keys, const Columns& donors,
                                          std::span<const std::size_t> gaps, std::size_t cap, Selection& sel,
                                          std::size_t lo, std::size_t hi) {
    nearest_body<Wide>(keys, donors, gaps, cap, sel, lo, hi);
}

// One row of a task: its gaps and their selections, one for all gaps, or one
// per gap when there are so many that they advance in parallel.
struct TileRow {
    std::vector<std::size_t> gaps;
    std::vector<Selection> parts;
};

// Row i's gaps filled from the candidates its selections kept.
void fill_row(const GapFill& fill, const Columns& donors, std::size_t i, TileRow& row, std::vector<Donor>& taken,
              Matrix& table) {
    for (std::size_t s = 0; s < row.gaps.size(); ++s) {
        const bool alone = row.parts.size() > 1;
        std::vector<Candidate>& best = row.parts[alone ? s : 0].kept[alone ? 0 : s];
        std::sort(best.begin(), best.end());
        const double* column = donors.column(row.gaps[s]);
        taken.clear();
        for (const auto& [key, j] : best) taken.push_back(Donor{from_order_key(key), column[j]});
        table(i, row.gaps[s]) = fill(row.gaps[s], taken);
    }
}

// The rows of `table` with a gap in one of its first c columns.
RowList receivers_of(MatrixView table, std::size_t c) {
    RowList receivers;
    for (std::size_t i = 0; i < table.rows(); ++i)
        for (std::size_t j = 0; j < c; ++j)
            if (is_missing(table(i, j))) {
                receivers.push_back(i);
                break;
            }
    return receivers;
}

// One task: the rows `tile` of `table` measured against the fitted rows a span
// at a time, each span's keys offered to the rows' selections, then their gaps
// filled. With `split_donors` the donor blocks of a span are shared out too.
template <class Blocks>
void fill_tile(const KnnImputer& self, const GapFill& fill, Matrix& table, const Columns& donors, const Blocks& blocks,
               std::span<const std::size_t> tile, bool split_donors, bool wide) {
    const std::size_t r = donors.rows(), count = tile.size();
    const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(self.k, r));
    std::vector<typename Blocks::Receiver> rows(count);
    std::vector<TileRow> state(count);
    for (std::size_t t = 0; t < count; ++t) {
        blocks.prepare(table.view().row(tile[t]), rows[t]);
        for (std::size_t g = 0; g < donors.cols(); ++g)
            if (is_missing(table(tile[t], g))) state[t].gaps.push_back(g);
        state[t].parts.resize(state[t].gaps.size() > parallel_gaps ? state[t].gaps.size() : 1);
    }

    const std::size_t span = std::max(donor_block, keys_per_task / count / donor_block * donor_block);
    const std::size_t stride = std::min(r, span);
    const auto keys = std::make_unique_for_overwrite<std::int64_t[]>(count * stride);
    for (std::size_t lo = 0; lo < r; lo += span) {
        const std::size_t hi = std::min(r, lo + span);
        const auto measure = [&](std::size_t b) {
            const std::size_t b0 = lo + b * donor_block, b1 = std::min(hi, b0 + donor_block);
            for (std::size_t t = 0; t < count; ++t) {
                std::int64_t* out = keys.get() + t * stride + (b0 - lo);
                if (wide) measure_wide(blocks, rows[t], b0, b1, out);
                else measure_narrow(blocks, rows[t], b0, b1, out);
            }
        };
        const std::size_t block_count = (hi - lo + donor_block - 1) / donor_block;
        if (split_donors) par::for_each_index(block_count, measure);
        else
            for (std::size_t b = 0; b < block_count; ++b) measure(b);

        for (std::size_t t = 0; t < count; ++t) {
            const std::int64_t* row_keys = keys.get() + t * stride;
            const auto nearest = [&](std::span<const std::size_t> gaps, Selection& sel) {
                if (wide) nearest_wide(row_keys, donors, gaps, cap, sel, lo, hi);
                else nearest_narrow(row_keys, donors, gaps, cap, sel, lo, hi);
            };
            TileRow& row = state[t];
            if (row.parts.size() > 1)
                par::for_each_index(row.gaps.size(),
                                    [&](std::size_t p) { nearest(std::span(row.gaps).subspan(p, 1), row.parts[p]); });
            else
                nearest(row.gaps, row.parts[0]);
        }
    }
    std::vector<Donor> taken;
    for (std::size_t t = 0; t < count; ++t) fill_row(fill, donors, tile[t], state[t], taken, table);
}

template <class Blocks>
void search(const KnnImputer& self, Matrix& table, const Columns& donors, Blocks blocks, bool wide) {
    const std::size_t r = donors.rows(), c = donors.cols();
    if (table.rows() == 0) return;
    if (table.cols() < c) index_fault(table.cols(), table.cols());
    if (r > 0) blocks.check_width(table.cols());
    if (r == 0 || self.k == 0) return;  // no donor: every gap stays missing

    if (same_cells(table, *self.fitted_data) && pairs::search(self, table, donors, blocks, wide)) return;
    blocks.open_all();

    const GapFill fill(self, c);
    const RowList receivers = receivers_of(table, c);
    // With few rows the donor blocks are shared out too; with many, the rows
    // alone keep every worker busy.
    const bool split_donors = receivers.size() <= 4 * tile_rows;
    const bool counting = progress::claim(receivers.size());
    par::for_fixed_blocks(receivers.size(), tile_rows, [&](std::size_t, std::size_t lo, std::size_t hi) {
        fill_tile(self, fill, table, donors, blocks, std::span(receivers).subspan(lo, hi - lo), split_donors, wide);
        progress::advance(counting, hi - lo);
    });
}

// Σ w·v / Σ w over the donors with a positive weight, in donor order, kept
// between the least and the greatest of their values, which rounding alone
// could leave.
template <class Weight>
double weighted_mean(std::span<const Donor> donors, Weight weight) {
    double total = 0.0, sum = 0.0;
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const Donor& d : donors) {
        const double w = weight(d);
        if (!(w > 0.0)) continue;
        total += w;
        sum += w * d.value;
        low = std::min(low, d.value);
        high = std::max(high, d.value);
    }
    double mean = sum / total;
    if (!std::isfinite(mean) && std::isfinite(low) && std::isfinite(high)) {
        // The sum overflowed although every value is finite: scale first.
        mean = 0.0;
        for (const Donor& d : donors) {
            const double w = weight(d);
            if (w > 0.0) mean += (w / total) * d.value;
        }
    }
    return mean < low ? low : mean > high ? high : mean;
}

// The code with the largest total weight, ties to the smallest code. Each
// code's weights add up in donor order, so the tally never depends on scheduling.
template <class Weight>
double weighted_vote(std::span<const Donor> donors, Weight weight) {
    std::vector<std::pair<std::uint64_t, double>> tally;  // codes in order of first appearance
    tally.reserve(donors.size());
    for (const Donor& d : donors) {
        const double w = weight(d);
        if (!(w > 0.0)) continue;
        const std::uint64_t code = code_of(d.value);
        const auto seen = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == code; });
        if (seen == tally.end()) tally.emplace_back(code, w);
        else seen->second += w;
    }
    if (tally.empty()) return nan;
    auto best = tally.front();
    for (const auto& t : tally)
        if (t.second > best.second || (t.second == best.second && t.first < best.first)) best = t;
    return static_cast<double>(best.first);
}

// Calls combine(weight) with the weight of each donor under `weights`. Uniform
// weights are equal. Distance weights are 1/d, scaled by the nearest positive
// distance so that neither they nor their sum overflow; donors at distance 0
// share all the weight, and when every weight would be 0 (infinite or NaN
// distances) the donors count equally.
template <class Combine>
double with_weights(Weights weights, std::span<const Donor> donors, Combine combine) {
    if (donors.empty()) return nan;
    const auto equal = [](const Donor&) { return 1.0; };
    if (weights == Weights::Uniform) return combine(equal);
    bool at_zero = false;
    double nearest = std::numeric_limits<double>::infinity();
    for (const Donor& d : donors) {
        if (d.distance == 0.0) at_zero = true;
        else if (d.distance > 0.0 && d.distance < nearest) nearest = d.distance;
    }
    if (at_zero) return combine([](const Donor& d) { return d.distance == 0.0 ? 1.0 : 0.0; });
    if (std::isinf(nearest)) return combine(equal);
    return combine([nearest](const Donor& d) {
        return d.distance > 0.0 && d.distance < std::numeric_limits<double>::infinity() ? nearest / d.distance : 0.0;
    });
}

}  // namespace

double average(Weights weights, std::span<const Donor> donors) {
    return with_weights(weights, donors, [&](auto weight) { return weighted_mean(donors, weight); });
}

double vote(Weights weights, std::span<const Donor> donors) {
    return with_weights(weights, donors, [&](auto weight) { return weighted_vote(donors, weight); });
}

GapFill::GapFill(const KnnImputer& self, std::size_t cols) : weights_(self.weights), votes_(cols, false) {
    if (self.categorical_columns)
        for (std::uint64_t j : *self.categorical_columns)
            if (j < cols) votes_[j] = true;
}

double GapFill::operator()(std::size_t column, std::span<const Donor> donors) const {
    return column < votes_.size() && votes_[column] ? vote(weights_, donors) : average(weights_, donors);
}

Lanes detected_lanes() noexcept { return has_wide_lanes() ? Lanes::Four : Lanes::Two; }

void impute_in_place(const KnnImputer& self, Matrix& table, Lanes lanes) {
    if (!self.fitted_data) absent_fault("fitted_data");
    const double pairs = static_cast<double>(table.rows()) * static_cast<double>(self.fitted_data->rows()) *
                         static_cast<double>(self.fitted_data->cols());
    const par::SerialIf small(pairs < static_cast<double>(grain::knn_serial_pairs));
    const Columns donors(*self.fitted_data);
    const bool wide = lanes == Lanes::Four && has_wide_lanes();
    switch (self.metric.kind) {
    case MetricKind::NanEuclid: search(self, table, donors, NanEuclidBlocks(self, donors), wide); break;
    case MetricKind::ExpectedDistance: search(self, table, donors, ExpectedBlocks(self, donors), wide); break;
    case MetricKind::Gower: search(self, table, donors, GowerBlocks(self, donors), wide); break;
    }
}

}  // namespace mervo::knn
