// The fixed texts the module shows to its callers: exception messages,
// warnings and fault texts. Their wording is part of the interface (callers
// and tests match on it), so change a text here only on purpose.
#pragma once

#include <string>

namespace mervo::messages {

// transform before fit
inline constexpr const char* not_fitted = "Imputer not fitted, please call fit first";
inline constexpr const char* not_fitted_short = "Imputer is not fitted";

// use states
inline constexpr const char* already_borrowed = "Already borrowed";
inline constexpr const char* already_mutably_borrowed = "Already mutably borrowed";
inline constexpr const char* no_deleter = "property has no deleter";

// conversions
inline constexpr const char* provide_encoding = "Provide a way to encode String!";
inline std::string unsupported_type(const std::string& name) {
    return "Unsupported type: '" + name + "'. Supported types are: numpy.ndarray, pandas.DataFrame";
}
/// A type that only borrows a supported type's name; `qualified` is "<module>.<name>".
inline std::string unsupported_namesake(const std::string& qualified) {
    return "Unsupported type: '" + qualified +
           "'. Supported types are: numpy.ndarray, pandas.DataFrame; convert other tables with to_pandas() or "
           "to_numpy()";
}

// warnings
inline constexpr const char* encoding_incomplete = "Encoding Parameter is passed, but categorical handling is incomplete";
inline constexpr const char* missforest_experimental =
    "MissForest is currently experimental and may produce unexpected results.";
inline constexpr const char* knn_encoding_without_gower =
    "Passed Label encoding but didn't select a metric that supports categoricals! "
    "Please pass one of the metrics that support categoricals [gower]";

// faults with a fixed text
inline constexpr const char* empty_mode = "Tried to find mode on empty column!";
inline constexpr const char* unknown_weights = "assertion failed: ALLOWED_WEIGHTS.contains(&weights)";
inline constexpr const char* gower_without_encoding = "Passed gower but didnt pass encoding strategy";
inline constexpr const char* not_gower = "Set distance to gower when calling gower!";
/// `list` spells the accepted names as ["a", "b", ...].
inline std::string unknown_metric(const std::string& list, const std::string& metric) {
    return "Please select a valid metric: [" + list + "]\n" + metric + " is not supported";
}
inline std::string unknown_backend(const std::string& backend) { return "Solver " + backend + " not supported!"; }
inline std::string unknown_pmm_backend(const std::string& backend) {
    return "Solver " + backend + " not supported! List of supported backend for PMM [\"linear\", \"ridge\"]";
}

}  // namespace mervo::messages
