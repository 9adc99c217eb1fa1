// Copies of tables; large copies run on the worker pool, block by block.
#include "utils/matrix.hpp"

#include "utils/parallel.hpp"

namespace mervo {

namespace {
// 1<<17 cells of 8 bytes each; the same block size as the conversion copies in the Python layer.
constexpr std::size_t copy_block = 1 << 17;  // cells per task: 1 MiB

// Each task copies one contiguous run of cells in memory order, so the copy holds the source's
// cells in the source's layout.
void copy_cells(const double* from, double* to, std::size_t n) {
    par::for_blocks(n, copy_block, [&](std::size_t lo, std::size_t hi) {
        std::memcpy(to + lo, from + lo, (hi - lo) * sizeof(double));
    });
}
}  // namespace

Matrix::Matrix(const Matrix& other) : Matrix(other.rows_, other.cols_, other.layout_) {
    copy_cells(other.data(), data(), size());
}

CellBuffer Matrix::release() {
    // A view has no owner_, so its cells are first copied into a temporary owning matrix, whose
    // buffer is then taken.
    if (!owner_) owner_ = Matrix(*this).owner_;
    rows_ = cols_ = 0;
    cells_ = nullptr;
    return std::move(owner_);
}

Matrix Matrix::to_row_major() const {
    if (layout_ == Layout::RowMajor) return *this;
    Matrix out(rows_, cols_);
    // Rows per task come to about copy_block cells: 1000 columns give 131 rows. The max guards
    // against zero columns and against rows wider than a block.
    par::for_blocks(rows_, std::max<std::size_t>(1, copy_block / std::max<std::size_t>(cols_, 1)),
                    [&](std::size_t lo, std::size_t hi) {
                        for (std::size_t i = lo; i < hi; ++i)
                            for (std::size_t j = 0; j < cols_; ++j) out(i, j) = (*this)(i, j);
                    });
    return out;
}

}  // namespace mervo
