// Sizes from outside are checked before a table is allocated: a shape may
// claim more cells than a size can count or than memory can hold.
#pragma once

#include <cstddef>

namespace mervo::py {

/// The cell count of a rows x cols table of 64-bit floats: OverflowError when
/// no machine could hold it, MemoryError when this one cannot.
std::size_t checked_cells(std::size_t rows, std::size_t cols);

}  // namespace mervo::py
