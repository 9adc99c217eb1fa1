// Building a KnnImputer record from its names, what fit keeps, and the fill.
#include "imputers/knn/knn.hpp"

#include <array>
#include <vector>

#include "core/grain.hpp"
#include "core/messages.hpp"
#include "core/parallel.hpp"
#include "imputers/knn/distance.hpp"
#include "imputers/knn/search.hpp"

namespace mervo::knn {

namespace {
constexpr std::array<const char*, 2> allowed_weights = {"uniform", "distance"};
// Keep this order the same as MetricKind's: make casts the matching name's index straight to the
// enum, so "gower" at index 2 becomes MetricKind::Gower.
constexpr std::array<const char*, 3> metric_names = {"nan_euclid", "expected_distance", "gower"};
}  // namespace

KnnImputer make(const Settings& settings) {
    KnnImputer record;
    if (settings.weights == allowed_weights[0]) record.weights = Weights::Uniform;
    else if (settings.weights == allowed_weights[1]) record.weights = Weights::Distance;
    else fault(messages::unknown_weights);

    // found starts one past the last index; a name that matches nothing leaves it there, which is
    // the fault case.
    std::size_t found = metric_names.size();
    for (std::size_t m = 0; m < metric_names.size(); ++m)
        if (settings.metric == metric_names[m]) found = m;
    if (found == metric_names.size()) {
        // The fault message lists the accepted names as ["nan_euclid", "expected_distance",
        // "gower"].
        std::string list = "[";
        for (std::size_t m = 0; m < metric_names.size(); ++m) {
            if (m > 0) list += ", ";
            list += std::string("\"") + metric_names[m] + "\"";
        }
        list += "]";
        fault(messages::unknown_metric(list, settings.metric));
    }
    record.metric.kind = static_cast<MetricKind>(found);
    record.k = settings.k;
    record.encoding = settings.encoding;
    return record;
}

void fit_impl(KnnImputer& self, MatrixView data, const std::optional<ColumnList>& categorical) {
    Matrix donors = copy_as(data, Layout::ColMajor);
    if (self.metric.kind == MetricKind::Gower) {
        const par::SerialIf small(data.size() < grain::copy_cells);  // one pass over the cells
        Vector spans = span(data);
        if (!categorical) fault(messages::gower_without_encoding);
        // Categorical indices at or past the column count are dropped; with 4 columns and
        // categorical {1, 7}, numerical becomes {0, 2, 3}.
        std::vector<bool> encoded(data.cols(), false);
        for (std::uint64_t j : *categorical)
            if (j < data.cols()) encoded[j] = true;
        ColumnList numerical;
        for (std::uint64_t j = 0; j < data.cols(); ++j)
            if (!encoded[j]) numerical.push_back(j);
        // No member of self changes before the last possible fault above, so a failed fit leaves
        // the record untouched.
        self.metric.spans = std::move(spans);
        self.numerical_columns = std::move(numerical);
    }
    // Every metric votes in the label-encoded columns.
    self.categorical_columns = categorical;
    self.fitted_data = std::move(donors);
}

Matrix impute(const KnnImputer& self, MatrixView data) {
    // The copy keeps the input's own layout, so the result matches what the caller passed.
    Matrix out = copy_as(data, data.layout());
    impute_in_place(self, out);
    return out;
}

}  // namespace mervo::knn
