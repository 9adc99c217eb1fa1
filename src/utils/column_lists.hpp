// Lists of column indices shared by the imputers that model one column from
// the others.
#pragma once

#include <cstddef>
#include <vector>

namespace mervo {

/// `columns` without `j`, in the same order: the features of column j.
inline std::vector<std::size_t> all_but(const std::vector<std::size_t>& columns, std::size_t j) {
    std::vector<std::size_t> out;
    out.reserve(columns.size());
    for (std::size_t c : columns)
        if (c != j) out.push_back(c);
    return out;
}

}  // namespace mervo
