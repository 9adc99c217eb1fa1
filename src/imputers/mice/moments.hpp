// Running cross products of the working table, and the small tables with the
// same normal equations that least-squares solvers are fitted on in their place.
#pragma once

#include <functional>
#include <optional>

#include "core/matrix.hpp"

namespace mervo::mice {

/// Sums over the rows u of a table, shifted by a fixed vector s: g = sum (u - s)(u - s)'
/// (k x k, row-major, both triangles) and sum = sum (u - s), over `rows` rows.
struct Moments {
    Vector g;
    Vector sum;
    std::size_t rows = 0;
};

/// Writes rows lo .. hi of a table.
using RowFill = std::function<void(std::size_t lo, std::size_t hi)>;

/// The moments of every row of u (m x k); fixed blocks added in block order.
/// With `fill`, each block's rows of u are written by fill(lo, hi) just before
/// they are summed, so a table can be made and summed in one pass.
Moments shifted_moments(MatrixView u, const Vector& shift, const RowFill& fill = {});

/// Updates `total` for new values of column c in some rows: `old` holds those rows
/// as they were (m x k), `fresh` the m new values of column c.
void replace_column(Moments& total, MatrixView old, const Vector& shift, std::size_t c, const Vector& fresh);

/// A table with the means and centred cross products of the rows counted in
/// `total` but not in `part`: features are every column but `target`, in order.
struct Sketch {
    Matrix x;
    Vector y;
};

/// Built from the Cholesky factor R of those centred cross products (k x k): rows
/// mean +- R_r / 2, each twice, so 4k rows whose centred cross products are R'R.
/// Absent when a column is constant, the features are too close to collinear
/// (min_gram_rcond) or a value is not finite: the caller then fits on the
/// training rows themselves.
std::optional<Sketch> sketch_rest(const Moments& total, const Moments& part, const Vector& shift, std::size_t target);

/// u without column c.
Matrix drop_column(MatrixView u, std::size_t c);

}  // namespace mervo::mice
