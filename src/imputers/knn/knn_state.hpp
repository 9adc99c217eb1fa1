// KnnImputer's state record.
#pragma once

#include <type_traits>

#include "imputers/knn/knn.hpp"
#include "state/record.hpp"

namespace mervo::state {

// Writes the imputer's fields as a sealed KnnImputer record; load_state refuses records whose
// lists, spans and table disagree.
std::vector<std::byte> save_state(const knn::KnnImputer& self);
knn::KnnImputer load_state(std::span<const std::byte> record, std::type_identity<knn::KnnImputer>);

}  // namespace mervo::state
