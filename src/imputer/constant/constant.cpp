// The parallel constant fill, block by block over the cells in memory order.
#include "imputer/constant/constant.hpp"

#include "utils/parallel.hpp"

namespace mervo {

void fill_missing(Matrix& m, double value) {
    double* cells = m.data();
    // Position does not matter for this fill, so blocks follow memory order.
    par::for_blocks(m.size(), 1 << 15, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k)
            if (is_missing(cells[k])) cells[k] = value;
    });
}

}  // namespace mervo
