// Dense tables of 64-bit floats addressed by row and column; NaN marks a gap.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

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
          cells_(std::make_unique_for_overwrite<double[]>(rows * cols)) {}

    Matrix(std::size_t rows, std::size_t cols, double fill, Layout layout = Layout::RowMajor)
        : Matrix(rows, cols, layout) {
        std::fill_n(cells_.get(), size(), fill);
    }

    Matrix(const Matrix& other);
    Matrix& operator=(const Matrix& other) {
        if (this != &other) *this = Matrix(other);
        return *this;
    }
    Matrix(Matrix&&) noexcept = default;
    Matrix& operator=(Matrix&&) noexcept = default;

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
    double* data() noexcept { return cells_.get(); }
    const double* data() const noexcept { return cells_.get(); }

    /// Gives up the cells; the matrix becomes empty.
    std::unique_ptr<double[]> release() noexcept {
        rows_ = cols_ = 0;
        return std::move(cells_);
    }

    /// A row-major copy (the same table when it already is row-major).
    Matrix to_row_major() const;

private:
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    Layout layout_ = Layout::RowMajor;
    std::unique_ptr<double[]> cells_;
};

}  // namespace mervo
