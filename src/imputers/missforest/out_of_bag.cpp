// Each tree's sample is replayed from its generator, so the estimate needs
// nothing kept from the growing but the table the round learned from.
#include "imputers/missforest/out_of_bag.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "imputers/missforest/trees/bootstrap.hpp"

namespace mervo::missforest {

namespace {

// Marks a result that has no estimate.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

/// The code most votes give, ties to the smallest; NaN without votes.
double majority(std::vector<double>& votes) {
    // Sorting puts equal codes side by side; the strict comparison keeps the first run of a tied
    // count, so {2,1,2,1} sorts to {1,1,2,2} and gives 1. An empty list skips the loop and returns
    // NaN.
    std::sort(votes.begin(), votes.end());
    double best = nan;
    std::size_t best_count = 0;
    for (std::size_t a = 0; a < votes.size();) {
        std::size_t b = a + 1;
        while (b < votes.size() && votes[b] == votes[a]) ++b;
        if (b - a > best_count) {
            best = votes[a];
            best_count = b - a;
        }
        a = b;
    }
    return best;
}

// error and mse stay NaN when the forest has no trees or no row was left out of any tree's sample;
// sum and cells still cover every observed value.
struct ColumnError {
    double error = nan, mse = nan;
    double sum = 0.0, squares = 0.0, cells = 0.0;  // of the observed values, for the pooled variance
};

// Replays each tree's bootstrap from the forest seed, the round and the tree index. Each observed
// row of column j that a tree did not draw gets that tree's prediction from the round's own
// filling. Numeric columns average these predictions, and text columns take a majority vote.
ColumnError column_error(const RandomForest& forest, const GrownOn& grown, const ColumnList& features,
                         MatrixView data, std::size_t j) {
    ColumnError out;
    if (forest.trees.empty()) return out;
    RowList rows;
    for (std::size_t i = 0; i < data.rows(); ++i)
        if (!std::isnan(data(i, j))) rows.push_back(i);
    const Matrix x = gather_rows(grown.table, rows, all_but(features, j));
    const bool text = forest.kind == ForestKind::Classification;
    const std::size_t m = rows.size();
    std::vector<double> sum(m, 0.0);
    std::vector<std::uint32_t> count(m, 0);
    std::vector<std::vector<double>> votes(text ? m : 0);
    // Indexed by row number across the whole table, so it is sized to all rows and cleared again
    // for each tree.
    std::vector<std::uint32_t> weight(data.rows());
    for (std::size_t t = 0; t < forest.trees.size(); ++t) {
        check_cancelled();
        std::fill(weight.begin(), weight.end(), 0);
        ChaCha12 generator = tree_generator(forest.seed, grown.round, t);
        draw_bootstrap(rows, weight, generator);
        for (std::size_t k = 0; k < m; ++k) {
            if (weight[rows[k]] != 0) continue;
            const double p = forest.trees[t].walk(x.data() + k * x.cols(), x.cols());
            if (text) votes[k].push_back(p);
            else sum[k] += p;
            ++count[k];
        }
    }
    double loss = 0.0, judged = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        const double y = data(rows[k], j);
        out.sum += y;
        out.cells += 1.0;
        // A row no tree left out still feeds sum and cells, so the variance uses every observed
        // value.
        if (count[k] == 0) continue;
        judged += 1.0;
        if (text) {
            loss += majority(votes[k]) != y;
        } else {
            const double d = sum[k] / count[k] - y;
            loss += d * d;
        }
    }
    // With no judged row, mse and error stay NaN.
    if (judged == 0.0) return out;
    out.mse = loss / judged;
    if (text) {
        out.error = out.mse;
        return out;
    }
    const double mean = out.sum / out.cells;
    for (std::size_t k = 0; k < m; ++k) {
        const double d = data(rows[k], j) - mean;
        out.squares += d * d;
    }
    const double variance = out.cells > 1.0 ? out.squares / (out.cells - 1.0) : nan;
    // The root of mse over the sample variance: for example, mse 4 and variance 16 give 0.5. A
    // single observed cell gives NaN.
    out.error = std::sqrt(out.mse / variance);
    return out;
}

}  // namespace

OutOfBag out_of_bag(const std::vector<RandomForest>& forests, const GrownOn& grown, const ColumnList& features,
                    MatrixView data) {
    // Only columns that have both a forest and a data column are estimated.
    const std::size_t c = std::min(forests.size(), data.cols());
    const std::vector<ColumnError> columns =
        par::map(c, [&](std::size_t j) { return column_error(forests[j], grown, features, data, j); });
    OutOfBag out;
    out.error.resize(c);
    out.mse.resize(c);
    // Pooled over the numeric columns with gaps: the mean of their errors, and
    // the variance of all their observed cells, from per-column sums.
    double mse = 0.0, numeric = 0.0, pfc = 0.0, text = 0.0, sum = 0.0, cells = 0.0;
    for (std::size_t j = 0; j < c; ++j) {
        out.error[j] = columns[j].error;
        out.mse[j] = columns[j].mse;
        // Skips columns without an estimate and columns with no gap, whose cells equal the row
        // count.
        if (std::isnan(columns[j].mse) || columns[j].cells == static_cast<double>(data.rows())) continue;
        if (forests[j].kind == ForestKind::Classification) {
            pfc += columns[j].mse;
            text += 1.0;
        } else {
            mse += columns[j].mse;
            numeric += 1.0;
            sum += columns[j].sum;
            cells += columns[j].cells;
        }
    }
    double squares = 0.0;
    const double mean = cells > 0.0 ? sum / cells : 0.0;
    for (std::size_t j = 0; j < c; ++j) {
        const ColumnError& e = columns[j];
        if (std::isnan(e.mse) || e.cells == static_cast<double>(data.rows()) ||
            forests[j].kind == ForestKind::Classification)
            continue;
        // Σ (y - mean)² = Σ (y - mean_j)² + n_j (mean_j - mean)².
        const double shift = e.sum / e.cells - mean;
        squares += e.squares + e.cells * shift * shift;
    }
    // Takes the root of the mean numeric mse over the pooled variance: mse values 1 and 3 with a
    // pooled variance of 8 give sqrt(2/8) = 0.5.
    out.nrmse = numeric > 0.0 && cells > 1.0 ? std::sqrt(mse / numeric / (squares / (cells - 1.0))) : nan;
    // The mean misclassification share of the text columns that have gaps.
    out.pfc = text > 0.0 ? pfc / text : nan;
    return out;
}

}  // namespace mervo::missforest
