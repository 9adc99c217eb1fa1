// KnnImputer's payload: donor table (optional matrix), categorical and
// numerical columns (optional lists), metric (u8) with its spans (optional
// list), k, weights (u8), encoding, fitted, the fitted table's columns.
#include "imputers/knn/knn_state.hpp"

#include "state/common_fields.hpp"

namespace mervo::state {

namespace {

// The search indexes the donor table and the spans with these lists, so a
// record whose lists and table disagree is refused here.
void check(const knn::KnnImputer& self) {
    if (self.fitted && !self.fitted_data) bad_record("a fitted KnnImputer without its donor table");
    const std::uint64_t cols = self.fitted_data ? self.fitted_data->cols() : 0;
    if (self.metric.spans && (!self.fitted_data || self.metric.spans->size() != cols))
        bad_record("the spans do not match the donor table's columns");
    for (const auto* list : {&self.categorical_columns, &self.numerical_columns}) {
        if (!*list) continue;
        if (!self.fitted_data) bad_record("column lists without a donor table");
        check_columns(**list, cols, true, "a column list");
    }
    if (!self.fitted) return;
    // Gower's fit keeps its spans and both column lists; its search reads all three.
    if (self.metric.kind == knn::MetricKind::Gower &&
        !(self.metric.spans && self.categorical_columns && self.numerical_columns))
        bad_record("a fitted gower KnnImputer without its spans or column lists");
    check_fitted_columns(self.fitted_columns, cols);
}

}  // namespace

std::vector<std::byte> save_state(const knn::KnnImputer& self) {
    return seal_record(StateClass::KnnImputer, self, [&](Writer& out) {
        out.optional_matrix(self.fitted_data);
        out.optional_u64_list(self.categorical_columns);
        out.optional_u64_list(self.numerical_columns);
        out.u8(static_cast<std::uint8_t>(self.metric.kind));
        out.optional_f64_list(self.metric.spans);
        out.u64(self.k);
        out.u8(static_cast<std::uint8_t>(self.weights));
    });
}

knn::KnnImputer load_state(std::span<const std::byte> record, std::type_identity<knn::KnnImputer>) {
    knn::KnnImputer self = open_record<knn::KnnImputer>(record, StateClass::KnnImputer, [](Reader& in, knn::KnnImputer& self) {
        self.fitted_data = in.optional_matrix();
        self.categorical_columns = in.optional_u64_list();
        self.numerical_columns = in.optional_u64_list();
        const std::uint8_t metric = in.u8();
        if (metric > static_cast<std::uint8_t>(knn::MetricKind::Gower)) bad_record("unknown metric " + std::to_string(metric));
        self.metric.kind = static_cast<knn::MetricKind>(metric);
        self.metric.spans = in.optional_f64_list();
        self.k = in.u64();
        const std::uint8_t weights = in.u8();
        if (weights > static_cast<std::uint8_t>(knn::Weights::Distance)) bad_record("unknown weights " + std::to_string(weights));
        self.weights = static_cast<knn::Weights>(weights);
    });
    check(self);
    // Older records hold the donor table by rows; the search reads it by columns.
    if (self.fitted_data && self.fitted_data->layout() != Layout::ColMajor)
        self.fitted_data = copy_as(*self.fitted_data, Layout::ColMajor);
    return self;
}

}  // namespace mervo::state
