// MissForest's payload: the forests (list), the mean imputer (SimpleImputer's
// fields), n_trees, max_depth, min_samples_leaf, the generator, the feature
// columns (list), passes, fitted, encoding, the fitted table's columns, the
// fitted table and fit's filling of it (optional matrices). The index of the
// fitted rows is not saved: loading rebuilds it.
#include "imputers/missforest/missforest_state.hpp"

#include "imputers/missforest/trees/forest_state.hpp"
#include "imputers/simple/simple_state.hpp"
#include "state/fitted_columns_state.hpp"

namespace mervo::state {

namespace {

constexpr std::size_t forest_bytes = 1 + 5 * 8;  // the smallest forest: no trees

// Transform walks every column's trees on the other feature columns, so a tree
// must test only those; a fitted model's parts all describe one table.
void check(const missforest::MissForest& self) {
    const std::size_t width = self.forests.size();
    std::vector<bool> feature(width, false);
    for (std::size_t j : self.feature_columns) feature[j] = true;
    for (std::size_t j = 0; j < width; ++j) {
        const missforest::RandomForest& forest = self.forests[j];
        if (forest.trees.empty()) continue;
        if (!feature[j]) bad_record("trees for a column that is not a feature");
        if (features_read(forest) > self.feature_columns.size() - 1)
            bad_record("a tree tests a feature beyond the " + std::to_string(self.feature_columns.size() - 1) +
                       " its forest reads");
    }
    if (!self.fitted) return;
    check_mean_fill(self.mean_imputer, width);
    if (self.fitted_table && self.fitted_table->cols() != width)
        bad_record("a fitted table and forests of different widths");
    check_fitted_columns(self.fitted_columns, width);
}

}  // namespace

std::vector<std::byte> save_state(const missforest::MissForest& self) {
    Writer out(StateClass::MissForest);
    out.u64(self.forests.size());
    for (const missforest::RandomForest& forest : self.forests) write(out, forest);
    write(out, self.mean_imputer);
    out.u64(self.n_trees);
    out.u64(self.max_depth);
    out.u64(self.min_samples_leaf);
    write(out, self.generator);
    std::vector<std::uint64_t> features(self.feature_columns.begin(), self.feature_columns.end());
    out.u64_list(features);
    out.u64(self.passes);
    out.boolean(self.fitted);
    out.boolean(self.encoding);
    write(out, self.fitted_columns);
    out.optional_matrix(self.fitted_table);
    out.optional_matrix(self.fitted_filling);
    return std::move(out).seal();
}

missforest::MissForest load_state(std::span<const std::byte> record, std::type_identity<missforest::MissForest>) {
    Reader in = Reader::open(record, StateClass::MissForest);
    std::vector<missforest::RandomForest> forests(in.count(forest_bytes));
    for (missforest::RandomForest& forest : forests) forest = read_forest(in);
    simple::SimpleImputer mean_imputer = read_simple_imputer(in);
    const std::uint64_t n_trees = in.u64(), max_depth = in.u64(), min_samples_leaf = in.u64();
    missforest::MissForest self{.forests = std::move(forests),
                    .mean_imputer = std::move(mean_imputer),
                    .n_trees = n_trees,
                    .max_depth = max_depth,
                    .min_samples_leaf = min_samples_leaf,
                    .generator = read_chacha(in),
                    .feature_columns = {},
                    .passes = 0,
                    .fitted = false,
                    .encoding = false};
    const std::vector<std::uint64_t> features = in.u64_list();
    // Transform gathers these columns for every forest.
    check_columns(features, self.forests.size(), true, "the feature columns");
    self.feature_columns.assign(features.begin(), features.end());
    self.passes = in.u64();
    if (self.passes > missforest::max_rounds) bad_record("more refilling passes than a fit makes");
    self.fitted = in.boolean();
    self.encoding = in.boolean();
    self.fitted_columns = read_fitted_columns(in);
    self.fitted_table = in.optional_matrix();
    self.fitted_filling = in.optional_matrix();
    // Transform hands back the filling's rows in place of the fitted table's.
    const bool both = self.fitted_table && self.fitted_filling;
    if (both ? (self.fitted_table->rows() != self.fitted_filling->rows() ||
                self.fitted_table->cols() != self.fitted_filling->cols())
             : (self.fitted_table || self.fitted_filling))
        bad_record("a fitted table and filling that disagree");
    in.finish();
    check(self);
    if (both) self.fitted_rows = RowIndex(*self.fitted_table);
    return self;
}

}  // namespace mervo::state
