/*
 * Fits MissForest while keeping the filling its kept forests learned from, then estimates their
 * out-of-bag error; if the estimate throws, the old estimate is dropped so it never describes the
 * new forests.
 */
#include "imputers/missforest/estimated.hpp"

namespace mervo::missforest {

EstimatedForest make_estimated(const Settings& settings) { return EstimatedForest{make(settings), std::nullopt}; }

void fit_estimated(EstimatedForest& self, MatrixView data, const std::optional<ColumnList>& categorical) {
    GrownOn grown;
    fit_keeping_grown_on(self, data, categorical, grown);
    try {
        self.oob = out_of_bag(self.forests, grown, self.feature_columns, data);
    } catch (...) {
        self.oob.reset();
        throw;
    }
}

}  // namespace mervo::missforest
