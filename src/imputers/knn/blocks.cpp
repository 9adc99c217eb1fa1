// The column-major donor copy and the gower block kernel's preparation.
#include "imputers/knn/blocks.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/grain.hpp"
#include "core/messages.hpp"
#include "core/parallel.hpp"

// Four-lane values only pass between functions inlined into AVX2 code, so the
// warning about their out-of-line calling convention, which GCC gives where
// this unit's templates are instantiated, does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace mervo::knn {

namespace {
// The gower state a fitted gower imputer holds, checked in the routine's order.
const KnnImputer& gower_state(const KnnImputer& self) {
    // The checks run in this order, so a non-gower metric faults before any missing field is
    // reported.
    if (self.metric.kind != MetricKind::Gower) fault(messages::not_gower);
    if (!self.metric.spans) absent_fault("spans");
    if (!self.categorical_columns) absent_fault("categorical_columns");
    if (!self.numerical_columns) absent_fault("numerical_columns");
    return self;
}
}  // namespace

// whole_ rounds the rows down to a multiple of donor_group; for example, with 16 donors to a
// group, 37 rows give 32, and the tail holds rows 32 to 36 of each column followed by 11 NaN gaps.
Columns::Columns(MatrixView m, bool own)
    : rows_(m.rows()), cols_(m.cols()), whole_(m.rows() / donor_group * donor_group), cells_(m.data()),
      tail_(donor_group * m.cols(), std::numeric_limits<double>::quiet_NaN()) {
    // A copy is laid out column by column; each task writes only its own column, so the tasks
    // never overlap.
    if (own || !m.contiguous_in(Layout::ColMajor)) {
        owned_.resize(rows_ * cols_);
        par::for_each_index(cols_, [&](std::size_t j) {
            double* out = owned_.data() + j * rows_;
            for (std::size_t i = 0; i < rows_; ++i) out[i] = m(i, j);
        });
        cells_ = owned_.data();
    }
    // The tail is filled after cells_ is final, so it copies from the same cells that column() and
    // block() read.
    for (std::size_t j = 0; j < cols_; ++j)
        std::copy(column(j) + whole_, column(j) + rows_, tail_.data() + j * donor_group);
}

void Columns::divide(std::size_t j, double s) {
    double* to = owned_.data() + j * rows_;
    for (std::size_t i = 0; i < rows_; ++i) to[i] /= s;
    // The tail is divided as well, because block() reads the last partial group from the tail and
    // not from owned_; gaps stay NaN.
    for (std::size_t i = 0; i < rows_ - whole_; ++i) tail_[j * donor_group + i] /= s;
}

NanEuclidBlocks::NanEuclidBlocks(const KnnImputer&, const Columns& donors) : donors_(donors) {
    // Past 64 columns the masks cannot hold every position, so present_ stays empty and measure
    // takes the general path.
    if (donors.cols() > 64) return;
    // Padded like the columns, with no position present.
    present_.assign((donors.rows() + donor_group - 1) / donor_group * donor_group, 0);
    // With 37 donors, present_ has 48 entries; the 11 extra entries stay 0, so padded donors share
    // no position and get an infinite distance.
    par::for_blocks(donors.rows(), grain::mask_rows, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t j = 0; j < donors.cols(); ++j) {
            const double* y = donors.column(j);
            for (std::size_t i = lo; i < hi; ++i)
                if (!is_missing(y[i])) present_[i] |= std::uint64_t{1} << j;
        }
    });
}

void NanEuclidBlocks::measure_by_masks(const Receiver& r, std::size_t lo, std::size_t hi,
                                       std::int64_t* keys) const {
    // u is the number of Wide accumulators covering one donor group.
    constexpr std::size_t w = width<Wide>, u = donor_group / w;
    const Wide n = splat<Wide>(static_cast<double>(r.positions));
    const Wide inf = splat<Wide>(std::numeric_limits<double>::infinity());
    // The last group may run past hi; its keys are cut at hi when they are stored.
    for (std::size_t g = lo; g < hi; g += donor_group) {
        Wide sum[u] = {};
        for (std::size_t p = 0; p < r.cols.size(); ++p) {
            const Wide a = splat<Wide>(r.values[p]);
            const double* y = donors_.block(r.cols[p], g);
            for (std::size_t k = 0; k < u; ++k) {
                const Wide b = load<Wide>(y + k * w), d = a - b;
                // maxpd gives its second operand when the first is NaN.
                sum[k] += _mm256_max_pd(d * d, Wide{});
            }
        }
        std::int64_t counts[donor_group];
        // For each donor, this counts the positions present both in the row and in that donor.
        for (std::size_t c = 0; c < donor_group; ++c) counts[c] = __builtin_popcountll(r.mask & present_[g + c]);
        for (std::size_t k = 0; k < u && g + k * w < hi; ++k) {
            MaskOf<Wide> shared;
            // The four counts are copied into the lane type so they can be compared with 0 and
            // converted.
            std::memcpy(&shared, counts + k * w, sizeof shared);
            // No shared position gives infinity; otherwise the sum is scaled by positions over
            // shared, so 10 positions, 4 shared and a sum of 2 give 5.
            const Wide d = pick<Wide>(shared == 0, inf, sum[k] * (n / count_to_double<Wide>(shared)));
            store_keys<Wide>(keys + (g + k * w - lo), order_keys(d), hi - (g + k * w));
        }
    }
}

// categorical_ is declared first, so gower_state runs its checks before numerical_ and spans_
// dereference their optionals.
GowerBlocks::GowerBlocks(const KnnImputer& self, const Columns& donors)
    : categorical_(*gower_state(self).categorical_columns),
      numerical_(*self.numerical_columns),
      spans_(*self.metric.spans),
      donors_(donors) {
    for (std::uint64_t h : categorical_)
        if (h >= donors.cols()) index_fault(h, donors.cols());
    for (std::uint64_t g : numerical_) {
        if (g >= donors.cols()) index_fault(g, donors.cols());
        // A numerical column must be within the donors' width and must also have a span.
        if (g >= spans_.size()) index_fault(g, spans_.size());
    }
}

// Dividing the donors once gives the same quotients the routine forms per pair.
void GowerBlocks::open(std::size_t lo, std::size_t hi, Window& window) const {
    window.lo = lo;
    // One group more than the donors need: columns a power of two apart would
    // share the same few cache sets.
    window.stride = (hi - lo + donor_group - 1) / donor_group * donor_group + donor_group;
    // Starting with every cell NaN leaves the unlisted columns and the padding past hi as gaps.
    window.cells.assign(donors_.cols() * window.stride, std::numeric_limits<double>::quiet_NaN());
    const auto to = [&](std::uint64_t j) { return window.cells.data() + j * window.stride; };
    for (std::uint64_t h : categorical_) std::copy(donors_.column(h) + lo, donors_.column(h) + hi, to(h));
    for (std::uint64_t g : numerical_) {
        const double s = spans_[g];
        const double* from = donors_.column(g) + lo;
        // A column whose span is not usable is copied as it is; its Unscaled term only counts
        // whether a value is present.
        if (!usable_span(s)) std::copy(from, from + (hi - lo), to(g));
        else
            for (std::size_t i = 0; i < hi - lo; ++i) to(g)[i] = from[i] / s;
    }
}

void GowerBlocks::open_all() {
    // open_all does its work only once; later calls reuse the scaled copy.
    if (scaled_) return;
    // own is true, so this is a copy that divide may write to, leaving the donors unchanged.
    scaled_.emplace(donors_.view(), true);
    par::for_each_index(numerical_.size(), [&](std::size_t p) {
        const std::uint64_t g = numerical_[p];
        const double s = spans_[g];
        if (usable_span(s)) scaled_->divide(g, s);
    });
}

// Only row 0 of x is read, and missing cells are skipped, so they add no term.
void GowerBlocks::prepare(MatrixView x, Receiver& r) const {
    r.cols.clear();
    r.values.clear();
    r.terms.clear();
    // Categorical columns come first and numerical ones after, in the list order that measure_from
    // walks through.
    for (std::uint64_t h : categorical_)
        if (!is_missing(x(0, h))) {
            r.cols.push_back(h);
            r.values.push_back(x(0, h));
            r.terms.push_back(Term::Category);
        }
    for (std::uint64_t g : numerical_)
        if (!is_missing(x(0, g))) {
            const double s = spans_[g];
            const bool scaled = usable_span(s);
            r.cols.push_back(g);
            // The row's value is divided by the same span as the donors' window, so Scaled terms
            // compare quotients with quotients.
            r.values.push_back(scaled ? x(0, g) / s : x(0, g));
            r.terms.push_back(scaled ? Term::Scaled : Term::Unscaled);
        }
}

}  // namespace mervo::knn
