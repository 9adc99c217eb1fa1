// Building a KnnImputer record from its names.
#include "imputer/knn/knn.hpp"

#include <array>

namespace mervo {

namespace {
// The index of each metric name is cast to MetricKind, so this order must stay NanEuclid,
// ExpectedDistance, Gower.
constexpr std::array<const char*, 2> allowed_weights = {"uniform", "distance"};
constexpr std::array<const char*, 3> metric_names = {"nan_euclid", "expected_distance", "gower"};
}  // namespace

KnnImputer make_knn_imputer(std::uint64_t k, const std::string& metric, const std::string& weights,
                            bool encoding) {
    KnnImputer record;
    // Weights are checked before the metric, so input that is wrong in both reports the weights
    // fault.
    if (weights == allowed_weights[0]) record.weights = Weights::Uniform;
    else if (weights == allowed_weights[1]) record.weights = Weights::Distance;
    else fault("assertion failed: ALLOWED_WEIGHTS.contains(&weights)");

    std::size_t found = metric_names.size();
    // The loop has no break. The names are distinct, so at most one of them can match.
    for (std::size_t m = 0; m < metric_names.size(); ++m)
        if (metric == metric_names[m]) found = m;
    // found still equal to the list size means no name matched. The message then lists every
    // accepted name, each quoted.
    if (found == metric_names.size()) {
        std::string list = "[";
        for (std::size_t m = 0; m < metric_names.size(); ++m) {
            if (m > 0) list += ", ";
            list += std::string("\"") + metric_names[m] + "\"";
        }
        list += "]";
        fault("Please select a valid metric: [" + list + "]\n" + metric + " is not supported");
    }
    // This cast depends on metric_names matching the enum order.
    record.metric.kind = static_cast<MetricKind>(found);
    record.k = k;
    record.encoding = encoding;
    return record;
}

}  // namespace mervo
