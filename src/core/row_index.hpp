// Finding the rows of one table among the rows of another, by their cells.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "core/matrix.hpp"

namespace mervo {

/// The rows of one table, hashed once so that any row can be looked up among
/// them. Two rows are equal as `same_cells` compares tables: the same bits,
/// and gaps in the same places whatever their payloads.
class RowIndex {
public:
    /// Finds nothing.
    RowIndex() = default;
    /// The rows of `table`. A table without columns is not indexed: its rows
    /// have no cells to fill, and their count alone may be beyond memory.
    explicit RowIndex(MatrixView table);

    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    /// For each row of `rows`, the first row of `table` holding the same cells,
    /// or `none`; rows of another width match nothing. `table` must be the
    /// table the index was built on.
    std::vector<std::size_t> find(MatrixView table, MatrixView rows) const;

private:
    /// `row` is the table's row index plus one; 0 marks a free slot.
    struct Slot {
        std::uint64_t hash = 0;
        std::uint64_t row = 0;
    };
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    /// Open addressing with linear probing; a power of two, at least twice the rows.
    std::vector<Slot> slots_;
};

}  // namespace mervo
