// Row products: formed by one product per pass, then updated column by column.
#include "imputers/mice/row_products.hpp"

#include <numeric>
#include <vector>

#include "core/fault.hpp"
#include "core/lapack.hpp"

namespace mervo::mice {

RowProducts form_row_products(const Matrix& w, const ColumnList& columns) {
    const std::size_t n = w.rows(), k = columns.size();
    RowList every_row(n);
    std::iota(every_row.begin(), every_row.end(), std::size_t{0});
    const Matrix u = gather_rows(w, every_row, columns);  // row-major, the modelled columns only
    RowProducts out{Matrix(n, n, Layout::ColMajor), Vector(n)};
    if (n > 0 && k > 0) blas::gemm_abt(n, n, k, 1.0, u.data(), k, u.data(), k, 0.0, out.g.data(), n);
    else std::fill_n(out.g.data(), n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) out.mass[i] = out.g(i, i);
    return out;
}

std::optional<Matrix> products_without(const RowProducts& total, const RowList& rows, const Vector& column) {
    const std::size_t m = rows.size();
    if (column.size() != total.g.rows()) fault("row products: a column of the wrong length");
    Matrix out(m, m, Layout::ColMajor);
    for (std::size_t b = 0; b < m; ++b) {
        const std::size_t kb = rows[b];
        const double vb = column[kb];
        for (std::size_t a = 0; a < m; ++a) out(a, b) = total.g(rows[a], kb) - column[rows[a]] * vb;
        if (!(out(b, b) >= 1e-6 * total.mass[kb])) return std::nullopt;
    }
    return out;
}

void replace_values(RowProducts& total, const RowList& rows, const Vector& was, const Vector& now) {
    const std::size_t n = total.g.rows(), m = rows.size();
    if (was.size() != n || now.size() != n) fault("row products: a column of the wrong length");
    // g(i, k) gains now_i now_k - was_i was_k wherever row i or row k changed,
    // once: a pair of changed rows is met from both ends.
    std::vector<char> changed(n, 0);
    for (std::size_t i : rows) changed[i] = 1;
    for (std::size_t a = 0; a < m; ++a) {
        const std::size_t i = rows[a];
        for (std::size_t k = 0; k < n; ++k) {
            const double change = now[i] * now[k] - was[i] * was[k];
            total.g(i, k) += change;
            if (!changed[k]) total.g(k, i) += change;
        }
        total.mass[i] += now[i] * now[i] + was[i] * was[i];
    }
}

}  // namespace mervo::mice
