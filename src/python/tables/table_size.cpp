// The cell count check against the address space and the machine's memory.
#include "python/tables/table_size.hpp"

#include <limits>
#include <string>

#include <unistd.h>

#include "python/errors.hpp"

namespace mervo::py {

std::size_t checked_cells(std::size_t rows, std::size_t cols) {
    // Byte offsets of cells must fit a signed size, as NumPy's strides do.
    constexpr std::size_t most = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double);
    const auto shape = [&] { return "a table of " + std::to_string(rows) + " x " + std::to_string(cols) + " cells"; };
    if (cols != 0 && rows > most / cols) throw UserError{PyExc_OverflowError, shape() + " is too large for any machine"};
    const std::size_t cells = rows * cols;
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0 &&
        cells > static_cast<std::size_t>(pages) / sizeof(double) * static_cast<std::size_t>(page))
        throw UserError{PyExc_MemoryError, shape() + " does not fit in this machine's memory"};
    return cells;
}

}  // namespace mervo::py
