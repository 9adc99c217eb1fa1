// Dense tables of 64-bit floats addressed by row and column; NaN marks a gap.
// A Matrix owns its cells; a MatrixView reads cells owned elsewhere.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/cell_buffer.hpp"
#include "core/fault.hpp"

namespace mervo {

enum class Layout { RowMajor, ColMajor };

using Vector = std::vector<double>;

inline bool is_missing(double v) noexcept { return std::isnan(v); }

/// A read-only window on a table whose cells are owned elsewhere and must
/// outlive it: cell (i, j) lies at cells[i * row_stride + j * col_stride].
class MatrixView {
public:
    MatrixView() = default;
    MatrixView(const double* cells, std::size_t rows, std::size_t cols, std::size_t row_stride,
               std::size_t col_stride) noexcept
        : cells_(cells), rows_(rows), cols_(cols), row_stride_(row_stride), col_stride_(col_stride) {}
    /// Gap-free cells in `layout`.
    MatrixView(const double* cells, std::size_t rows, std::size_t cols, Layout layout) noexcept
        : MatrixView(cells, rows, cols, layout == Layout::RowMajor ? cols : 1,
                     layout == Layout::RowMajor ? 1 : rows) {}

    std::size_t rows() const noexcept { return rows_; }
    std::size_t cols() const noexcept { return cols_; }
    std::size_t size() const noexcept { return rows_ * cols_; }
    /// Distance between cells (i, j) and (i + 1, j), in cells.
    std::size_t row_stride() const noexcept { return row_stride_; }
    /// Distance between cells (i, j) and (i, j + 1), in cells.
    std::size_t col_stride() const noexcept { return col_stride_; }
    /// Column-major when a column's cells are adjacent and a row's are not.
    Layout layout() const noexcept {
        return row_stride_ == 1 && col_stride_ != 1 ? Layout::ColMajor : Layout::RowMajor;
    }
    /// Whether the cells form one gap-free block in `layout`.
    bool contiguous_in(Layout layout) const noexcept {
        if (layout == Layout::RowMajor) return (cols_ <= 1 || col_stride_ == 1) && (rows_ <= 1 || row_stride_ == cols_);
        return (rows_ <= 1 || row_stride_ == 1) && (cols_ <= 1 || col_stride_ == rows_);
    }

    double operator()(std::size_t i, std::size_t j) const noexcept {
        return cells_[i * row_stride_ + j * col_stride_];
    }
    /// Bounds-checked access: an index beyond the table is a fault.
    double at(std::size_t i, std::size_t j) const {
        if (i >= rows_) index_fault(i, rows_);
        if (j >= cols_) index_fault(j, cols_);
        return (*this)(i, j);
    }
    /// Row i as a one-row view; an index beyond the table is a fault.
    MatrixView row(std::size_t i) const {
        if (i >= rows_) index_fault(i, rows_);
        return MatrixView(cols_ == 0 ? nullptr : cells_ + i * row_stride_, 1, cols_, row_stride_, col_stride_);
    }
    /// The cell at (0, 0); with contiguous_in, all cells in memory order.
    const double* data() const noexcept { return cells_; }

private:
    const double* cells_ = nullptr;
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::size_t row_stride_ = 0;
    std::size_t col_stride_ = 0;
};

class Matrix {
public:
    Matrix() = default;

    /// A table with uninitialised cells: the caller writes every one.
    Matrix(std::size_t rows, std::size_t cols, Layout layout = Layout::RowMajor)
        : rows_(rows), cols_(cols), layout_(layout), cells_(allocate_cells(rows * cols)) {}

    Matrix(std::size_t rows, std::size_t cols, double fill, Layout layout = Layout::RowMajor)
        : Matrix(rows, cols, layout) {
        std::fill_n(data(), size(), fill);
    }

    Matrix(const Matrix& other);
    Matrix& operator=(const Matrix& other) {
        if (this != &other) *this = Matrix(other);
        return *this;
    }
    Matrix(Matrix&& other) noexcept
        : rows_(std::exchange(other.rows_, 0)), cols_(std::exchange(other.cols_, 0)), layout_(other.layout_),
          cells_(std::move(other.cells_)) {}
    Matrix& operator=(Matrix&& other) noexcept {
        if (this != &other) {
            rows_ = std::exchange(other.rows_, 0);
            cols_ = std::exchange(other.cols_, 0);
            layout_ = other.layout_;
            cells_ = std::move(other.cells_);
        }
        return *this;
    }

    std::size_t rows() const noexcept { return rows_; }
    std::size_t cols() const noexcept { return cols_; }
    std::size_t size() const noexcept { return rows_ * cols_; }
    Layout layout() const noexcept { return layout_; }

    /// Distance between cells (i, j) and (i + 1, j), in cells.
    std::size_t row_stride() const noexcept { return layout_ == Layout::RowMajor ? cols_ : 1; }
    /// Distance between cells (i, j) and (i, j + 1), in cells.
    std::size_t col_stride() const noexcept { return layout_ == Layout::RowMajor ? 1 : rows_; }

    double& operator()(std::size_t i, std::size_t j) noexcept {
        return cells_[i * row_stride() + j * col_stride()];
    }
    double operator()(std::size_t i, std::size_t j) const noexcept {
        return cells_[i * row_stride() + j * col_stride()];
    }

    /// Bounds-checked access: an index beyond the table is a fault.
    double at(std::size_t i, std::size_t j) const { return view().at(i, j); }

    /// All cells in memory order (for whole-table passes that ignore position).
    double* data() noexcept { return cells_.get(); }
    const double* data() const noexcept { return cells_.get(); }

    MatrixView view() const noexcept { return MatrixView(data(), rows_, cols_, row_stride(), col_stride()); }
    operator MatrixView() const noexcept { return view(); }

    /// Gives up the cells; the matrix becomes empty.
    CellBuffer release() noexcept {
        rows_ = cols_ = 0;
        return std::move(cells_);
    }

private:
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    Layout layout_ = Layout::RowMajor;
    CellBuffer cells_;
};

/// A new table with the cells of `from` in `layout`; large copies run on the
/// worker pool.
Matrix copy_as(MatrixView from, Layout layout);

}  // namespace mervo
