// Copies of tables into a chosen layout; large copies run on the worker pool.
#include "core/matrix.hpp"

#include "core/grain.hpp"
#include "core/parallel.hpp"

namespace mervo {

Matrix::Matrix(const Matrix& other) : Matrix(copy_as(other, other.layout_)) {}

Matrix copy_as(MatrixView from, Layout layout) {
    Matrix out(from.rows(), from.cols(), layout);
    double* to = out.data();
    if (from.contiguous_in(layout)) {
        const double* cells = from.data();
        par::for_blocks(out.size(), grain::copy_cells, [&](std::size_t lo, std::size_t hi) {
            std::memcpy(to + lo, cells + lo, (hi - lo) * sizeof(double));
        });
        return out;
    }
    // Tasks own whole lines of the new layout and write them in memory order.
    const bool by_rows = layout == Layout::RowMajor;
    const std::size_t lines = by_rows ? from.rows() : from.cols(), length = by_rows ? from.cols() : from.rows();
    par::for_blocks(lines, grain::rows_for(grain::copy_cells, length), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t a = lo; a < hi; ++a)
            for (std::size_t b = 0; b < length; ++b) to[a * length + b] = by_rows ? from(a, b) : from(b, a);
    });
    return out;
}

}  // namespace mervo
