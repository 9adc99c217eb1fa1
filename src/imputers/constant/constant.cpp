// The parallel constant fill, block by block over the cells in memory order:
// position does not matter for it, and the copy keeps the input's layout.
#include "imputers/constant/constant.hpp"

#include "core/branch_free.hpp"
#include "core/grain.hpp"
#include "core/parallel.hpp"

namespace mervo::constant {

Matrix filled_copy(MatrixView m, double value) {
    const Layout layout = m.layout();
    if (!m.contiguous_in(layout)) {
        Matrix out = copy_as(m, layout);
        return filled_copy(out, value);
    }
    Matrix out(m.rows(), m.cols(), layout);
    const double* from = m.data();
    double* to = out.data();
    par::for_blocks(m.size(), grain::fill_cells, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) to[k] = present_or(from[k], value);
    });
    return out;
}

}  // namespace mervo::constant
