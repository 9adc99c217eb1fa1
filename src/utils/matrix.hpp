// Dense tables of 64-bit floats addressed by row and column; NaN marks a gap.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "utils/cell_buffer.hpp"
#include "utils/fault.hpp"

namespace mervo {

enum class Layout { RowMajor, ColMajor };

using Vector = std::vector<double>;

inline bool is_missing(double v) noexcept { return std::isnan(v); }

class Matrix {
public:
    Matrix() = default;

    /// A table with uninitialised cells: the caller writes every one.
    Matrix(std::size_t rows, std::size_t cols, Layout layout = Layout::RowMajor)
        : rows_(rows), cols_(cols), layout_(layout),
          owner_(allocate_cells(rows * cols)), cells_(owner_.get()) {}

    Matrix(std::size_t rows, std::size_t cols, double fill, Layout layout = Layout::RowMajor)
        : Matrix(rows, cols, layout) {
        std::fill_n(cells_, size(), fill);
    }

    Matrix(const Matrix& other);
    Matrix& operator=(const Matrix& other) {
        if (this != &other) *this = Matrix(other);
        return *this;
    }
    Matrix(Matrix&& other) noexcept
        : rows_(std::exchange(other.rows_, 0)), cols_(std::exchange(other.cols_, 0)), layout_(other.layout_),
          owner_(std::move(other.owner_)), cells_(std::exchange(other.cells_, nullptr)) {}
    Matrix& operator=(Matrix&& other) noexcept {
        if (this != &other) {
            rows_ = std::exchange(other.rows_, 0);
            cols_ = std::exchange(other.cols_, 0);
            layout_ = other.layout_;
            owner_ = std::move(other.owner_);
            cells_ = std::exchange(other.cells_, nullptr);
        }
        return *this;
    }

    /// A read-only view of cells owned elsewhere, which must outlive it.
    /// Copies of a view own their cells.
    static const Matrix view(const double* cells, std::size_t rows, std::size_t cols, Layout layout) {
        Matrix m;
        m.rows_ = rows;
        m.cols_ = cols;
        m.layout_ = layout;
        m.cells_ = const_cast<double*>(cells);  // only reachable through const access
        return m;
    }
    bool owns_cells() const noexcept { return owner_ != nullptr || size() == 0; }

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
    double at(std::size_t i, std::size_t j) const {
        if (i >= rows_) index_fault(i, rows_);
        if (j >= cols_) index_fault(j, cols_);
        return (*this)(i, j);
    }

    /// All cells in memory order (for whole-table passes that ignore position).
    double* data() noexcept { return cells_; }
    const double* data() const noexcept { return cells_; }

    /// Gives up the cells (a view gives a copy of them); the matrix becomes empty.
    CellBuffer release();

    /// A row-major copy (the same table when it already is row-major).
    Matrix to_row_major() const;

private:
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    Layout layout_ = Layout::RowMajor;
    CellBuffer owner_;         // empty for a view
    double* cells_ = nullptr;  // owner_'s cells, or the viewed ones
};

}  // namespace mervo
