// Storage of table cells: uninitialised, and backed by huge pages when large,
// so that the first write to a fresh table does not stall on page faults.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace mervo {

struct FreeCells {
    void operator()(double* p) const noexcept { std::free(p); }
};

using CellBuffer = std::unique_ptr<double[], FreeCells>;

/// Room for `n` cells, left uninitialised; throws std::bad_alloc.
CellBuffer allocate_cells(std::size_t n);

}  // namespace mervo
