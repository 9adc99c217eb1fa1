// What fit saw of its table's columns, kept so that transform reads a table
// the same way: the DataFrame's column names and the codes of its text columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mervo {

struct FittedColumns {
    /// The repr of each column name, in order, when fit got a DataFrame.
    std::optional<std::vector<std::string>> names;
    /// The label-encoded columns, increasing.
    std::vector<std::uint64_t> text_columns;
    /// For each of `text_columns`, the text of code c at index c.
    std::vector<std::vector<std::string>> texts;
};

}  // namespace mervo
