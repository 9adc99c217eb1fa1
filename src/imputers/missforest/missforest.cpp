// MissForest's fit (rounds of growing and refilling) and transform (the same
// number of refilling passes with the kept forests).
#include "imputers/missforest/missforest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/codes.hpp"
#include "core/column_lists.hpp"
#include "core/fault.hpp"
#include "core/grain.hpp"
#include "core/parallel.hpp"
#include "core/same_cells.hpp"
#include "imputers/missforest/trees/grow.hpp"

namespace mervo::missforest {

namespace {

using RowLists = std::vector<RowList>;

/// One refilling pass: every column with trees predicts its gaps from `read`
/// (a table no column writes to) and writes them into `write`.
void refill(const std::vector<RandomForest>& forests, const ColumnList& columns, const RowLists& gaps,
            MatrixView read, Matrix& write, bool counting = false) {
    par::for_each_index(gaps.size(), [&](std::size_t j) {
        if (forests[j].trees.empty() || gaps[j].empty()) return;
        progress::at_column(counting, j);
        progress::advance(counting);
        const Vector p = forests[j].transform(gather_rows(read, gaps[j], all_but(columns, j)));
        for (std::size_t r = 0; r < gaps[j].size(); ++r) write(gaps[j][r], j) = p[r];
    });
}

/// The change between two fillings: the normalised squared difference over the
/// gaps of numeric columns, and the share of changed gaps in text columns.
struct Change {
    double numeric = 0.0;
    double text = 0.0;
};

Change change_between(const Matrix& before, const Matrix& after, const RowLists& gaps,
                      const std::vector<RandomForest>& forests) {
    const auto numeric = [&](std::size_t j) {
        return !forests[j].trees.empty() && forests[j].kind == ForestKind::Regression;
    };
    // Large values are scaled down by a power of two, which leaves the ratio
    // as it is, so that their squares stay finite.
    double top = 0.0;
    for (std::size_t j = 0; j < gaps.size(); ++j)
        if (numeric(j))
            for (std::size_t i : gaps[j]) top = std::max({top, std::abs(before(i, j)), std::abs(after(i, j))});
    const double scale = top > 0x1p400 && std::isfinite(top) ? std::ldexp(1.0, -std::ilogb(top)) : 1.0;
    double diff = 0.0, norm = 0.0, changed = 0.0, cells = 0.0;
    for (std::size_t j = 0; j < gaps.size(); ++j) {
        if (forests[j].trees.empty()) continue;
        for (std::size_t i : gaps[j]) {
            const double a = before(i, j), b = after(i, j);
            if (!numeric(j)) {
                changed += a != b;
                cells += 1.0;
            } else {
                const double d = b * scale - a * scale, c = b * scale;
                diff += d * d;
                norm += c * c;
            }
        }
    }
    Change c;
    c.numeric = norm > 0.0 ? diff / norm : (diff > 0.0 ? std::numeric_limits<double>::infinity() : 0.0);
    c.text = cells > 0.0 ? changed / cells : 0.0;
    return c;
}

/// Column j's targets: values for a numeric column, class indices for a text column.
/// `present` lists the rows where column j has a value.
TrainingSet training_set(MatrixView data, const Matrix& table, const ColumnList& columns, std::size_t j, bool text,
                         RowList present) {
    TrainingSet set;
    set.table = table;
    set.features = all_but(columns, j);
    set.rows = std::move(present);
    if (!text) {
        set.targets.reserve(set.rows.size());
        for (std::size_t i : set.rows) set.targets.push_back(data(i, j));
        return set;
    }
    std::vector<double> codes;
    codes.reserve(set.rows.size());
    for (std::size_t i : set.rows) codes.push_back(static_cast<double>(code_of(data(i, j))));
    set.classes = codes;
    std::sort(set.classes.begin(), set.classes.end());
    set.classes.erase(std::unique(set.classes.begin(), set.classes.end()), set.classes.end());
    set.labels.reserve(codes.size());
    for (double c : codes)
        set.labels.push_back(static_cast<std::uint32_t>(
            std::lower_bound(set.classes.begin(), set.classes.end(), c) - set.classes.begin()));
    return set;
}

/// Per column of a table `c` wide, whether it is label-encoded; a listed index
/// beyond the table is a fault.
std::vector<bool> text_flags(const std::optional<ColumnList>& categorical, std::size_t c) {
    std::vector<bool> text(c, false);
    for (std::size_t j : categorical.value_or(ColumnList{})) {
        if (j >= c) index_fault(j, c);
        text[j] = true;
    }
    return text;
}

/// One forest per column, with the model's settings, the column's seed and its kind, and no trees yet.
std::vector<RandomForest> forests_without_trees(const MissForest& self, const std::vector<std::uint64_t>& seeds,
                                                const std::vector<bool>& text) {
    std::vector<RandomForest> forests(seeds.size());
    for (std::size_t j = 0; j < seeds.size(); ++j) {
        forests[j].n_trees = self.n_trees;
        forests[j].max_depth = self.max_depth;
        forests[j].min_samples_leaf = self.min_samples_leaf;
        forests[j].seed = seeds[j];
        forests[j].kind = text[j] ? ForestKind::Classification : ForestKind::Regression;
    }
    return forests;
}

/// Grows the forest of every column in `columns` (sets[k] for columns[k]) on
/// the filling of the previous round, read column-major for fast gathers.
void grow_round(std::vector<RandomForest>& forests, const Matrix& filled, const ColumnList& columns,
                std::vector<TrainingSet> sets, std::uint64_t round, bool exact, bool counting) {
    const Matrix table = copy_as(filled, Layout::ColMajor);
    // All trees of the round share the value orders, or the bins.
    std::vector<std::vector<std::uint32_t>> order;
    BinnedTable bins;
    if (exact) order = sorted_rows(table);
    else bins = bin_columns(table);
    par::for_each_index(columns.size(), [&](std::size_t k) {
        sets[k].table = table;
        sets[k].order = exact ? &order : nullptr;
        sets[k].bins = exact ? nullptr : &bins;
        progress::at_column(counting, columns[k]);
        grow_forest(forests[columns[k]], sets[k], round);
        progress::advance(counting);
    });
}

/// The forests' filling of `data`: the first filling, refilled `passes` times.
Matrix forest_filling(const MissForest& self, MatrixView data) {
    Matrix filled = simple::impute(self.mean_imputer, data);
    const std::size_t k = std::min(data.cols(), self.forests.size());
    bool grown = false;
    for (std::size_t j = 0; j < k; ++j) grown = grown || !self.forests[j].trees.empty();
    if (!grown || self.passes == 0) return filled;
    if (!self.feature_columns.empty() && self.feature_columns.back() >= data.cols())
        fault("the table has " + std::to_string(data.cols()) + " columns, fewer than the " +
              std::to_string(self.forests.size()) + " the forests were grown on");
    RowLists gaps = gap_rows(data);
    gaps.resize(k);
    std::size_t filling = 0;
    for (std::size_t j = 0; j < k; ++j) filling += !self.forests[j].trees.empty() && !gaps[j].empty();
    const bool counting = progress::claim(self.passes * filling, filling);
    // Each pass reads a copy of the previous filling, so no column sees
    // another column's prediction of the same pass.
    for (std::uint64_t pass = 0; pass < self.passes; ++pass) {
        const Matrix read = filled;
        refill(self.forests, self.feature_columns, gaps, read, filled, counting);
    }
    return filled;
}

}  // namespace

MissForest make(const Settings& settings) {
    return MissForest{.forests = {},
                      .mean_imputer = simple::make({.encoding = settings.encoding}),
                      .n_trees = settings.n_trees,
                      .max_depth = settings.max_depth,
                      .min_samples_leaf = settings.min_samples_leaf,
                      .generator = ChaCha12(settings.seed ? *settings.seed : entropy_u64()),
                      .feature_columns = {},
                      .passes = 0,
                      .fitted_table = {},
                      .fitted_filling = {},
                      .fitted_rows = {},
                      .fitted = false,
                      .encoding = settings.encoding,
                      .exact_split = settings.exact_split,
                      .fitted_columns = {}};
}

namespace {

void fit_rounds(MissForest& self, MatrixView data, const std::optional<ColumnList>& categorical, GrownOn* grown_on) {
    const std::size_t c = data.cols();
    // The record changes only at the end, so a fit that stops early leaves it as it was.
    ChaCha12 generator = self.generator;
    std::vector<std::uint64_t> seeds(c);
    for (auto& s : seeds) s = generator.next_u64();

    simple::SimpleImputer first = self.mean_imputer;
    simple::fit_impl(first, data, categorical);
    Matrix filled = simple::impute(first, data);

    const std::vector<bool> text = text_flags(categorical, c);
    const RowLists gaps = gap_rows(data);
    RowLists present = present_rows(data);
    ColumnList columns;
    for (std::size_t j = 0; j < c; ++j)
        if (gaps[j].size() < data.rows()) columns.push_back(j);
    const auto sets = par::map(columns.size(), [&](std::size_t k) {
        return training_set(data, filled, columns, columns[k], text[columns[k]], std::move(present[columns[k]]));
    });

    const auto empty_forests = [&] { return forests_without_trees(self, seeds, text); };
    bool any_gap = false;
    for (std::size_t j : columns) any_gap = any_gap || !gaps[j].empty();

    std::vector<RandomForest> kept = empty_forests();
    std::uint64_t passes = 0;
    Change last;
    // A round's units are its columns' forests; how many rounds run is known only at the end.
    const bool counting = progress::claim(max_rounds * columns.size(), columns.size());
    std::uint64_t grown = 0;
    for (std::uint64_t round = 1; round <= max_rounds; ++round) {
        std::vector<RandomForest> forests = empty_forests();
        grow_round(forests, filled, columns, sets, round, self.exact_split, counting);
        grown = round;
        Matrix next = filled;
        refill(forests, columns, gaps, filled, next);
        const Change now = change_between(filled, next, gaps, forests);
        if (round > 1 && !(now.numeric < last.numeric || now.text < last.text)) break;
        kept = std::move(forests);
        passes = round;
        if (grown_on) *grown_on = GrownOn{std::move(filled), round};
        filled = std::move(next);
        last = now;
        if (!any_gap) break;  // nothing to refill, so later rounds would learn the same table
    }

    progress::advance(counting, (max_rounds - grown) * columns.size());  // the rounds not needed
    // Before the record changes: copying and indexing may be cancelled.
    Matrix table = copy_as(data, Layout::RowMajor);
    RowIndex rows(table);
    self.generator = generator;
    self.forests = std::move(kept);
    self.mean_imputer = std::move(first);
    self.feature_columns = std::move(columns);
    self.passes = passes;
    self.fitted_table = std::move(table);
    self.fitted_filling = std::move(filled);
    self.fitted_rows = std::move(rows);
}

}  // namespace

void fit_impl(MissForest& self, MatrixView data, const std::optional<ColumnList>& categorical) {
    fit_rounds(self, data, categorical, nullptr);
}

void fit_keeping_grown_on(MissForest& self, MatrixView data, const std::optional<ColumnList>& categorical,
                          GrownOn& grown_on) {
    fit_rounds(self, data, categorical, &grown_on);
}

Matrix impute(const MissForest& self, MatrixView data) {
    if (!self.fitted_table || !self.fitted_filling) return forest_filling(self, data);
    const Matrix& filling = *self.fitted_filling;
    if (same_cells(data, *self.fitted_table)) return copy_as(filling, Layout::RowMajor);
    const std::vector<std::size_t> found = self.fitted_rows.find(*self.fitted_table, data);
    // The forests fill only the rows the fit has not filled; at[i] is row i's place among them.
    RowList others;
    std::vector<std::size_t> at(data.rows());
    for (std::size_t i = 0; i < data.rows(); ++i) {
        at[i] = others.size();
        if (found[i] == RowIndex::none) others.push_back(i);
    }
    if (others.size() == data.rows()) return forest_filling(self, data);
    ColumnList columns(data.cols());
    std::iota(columns.begin(), columns.end(), std::size_t{0});
    const Matrix filled = forest_filling(self, gather_rows(data, others, columns));
    Matrix out(data.rows(), data.cols());
    par::for_blocks(data.rows(), grain::rows_for(grain::fill_cells, data.cols()), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            const bool fitted = found[i] != RowIndex::none;
            for (std::size_t j = 0; j < data.cols(); ++j)
                out(i, j) = fitted ? filling(found[i], j) : filled(at[i], j);
        }
    });
    return out;
}

}  // namespace mervo::missforest
