// What a table conversion remembers: the caller's container kind and the
// label encoding of its text columns.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "python/pyref.hpp"

namespace mervo::py {

/// A NumPy array came in.
struct Array {};
/// A pandas DataFrame came in: its column and row indexes go back out as they
/// are, and `names` spells each column name (its repr) for comparisons and messages.
struct Frame {
    PyRef columns;
    PyRef index;
    std::vector<std::string> names;
};
using OUT = std::variant<Array, Frame>;

struct EncodingInfo {
    /// The label-encoded columns, increasing.
    std::vector<std::uint64_t> categorical_columns;
    /// For each encoded column, the text of code c at index c.
    std::map<std::uint64_t, std::vector<std::string>> decoders;
};

}  // namespace mervo::py
