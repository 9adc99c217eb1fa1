// Gap scans column by column, and the row gather by runs of adjacent columns.
#include "core/column_lists.hpp"

#include <algorithm>
#include <cstring>

#include "core/grain.hpp"
#include "core/parallel.hpp"

namespace mervo {

namespace {
std::vector<RowList> rows_where(MatrixView table, bool gap) {
    return par::map(table.cols(), [&](std::size_t j) {
        RowList rows;
        for (std::size_t i = 0; i < table.rows(); ++i)
            if (is_missing(table(i, j)) == gap) rows.push_back(i);
        return rows;
    });
}
}  // namespace

std::vector<RowList> gap_rows(MatrixView table) { return rows_where(table, true); }

std::vector<RowList> present_rows(MatrixView table) { return rows_where(table, false); }

void gather_rows_into(MatrixView table, const RowList& rows, const ColumnList& columns, std::size_t lo,
                      std::size_t hi, Matrix& out) {
    // The usual "all but j" is two runs of adjacent columns: two block copies per row.
    struct Run {
        std::size_t from, to, length;
    };
    std::vector<Run> runs;
    for (std::size_t f = 0; f < columns.size(); ++f) {
        if (!runs.empty() && runs.back().from + runs.back().length == columns[f]) ++runs.back().length;
        else runs.push_back({columns[f], f, 1});
    }
    const bool adjacent = table.col_stride() == 1;
    // Scattered rows of a large table miss the cache: a short row is asked for
    // a few rows before it is copied, so the misses overlap.
    constexpr std::size_t ahead = 8, line = 64, most_lines = 16;
    std::size_t first = table.cols(), end = 0;  // the columns read, as one span of each row
    for (const Run& run : runs) {
        first = std::min(first, run.from);
        end = std::max(end, run.from + run.length);
    }
    const std::size_t span = end > first ? (end - first) * sizeof(double) : 0;
    const bool prefetch = adjacent && span <= most_lines * line;
    for (std::size_t r = lo; r < hi; ++r) {
        if (prefetch && r + ahead < hi) {
            const char* next = reinterpret_cast<const char*>(table.data() + rows[r + ahead] * table.row_stride() + first);
            for (std::size_t at = 0; at < span; at += line) __builtin_prefetch(next + at);
        }
        double* to = &out(r, 0);
        for (const Run& run : runs) {
            if (adjacent) {
                std::memcpy(to + run.to, table.data() + rows[r] * table.row_stride() + run.from,
                            run.length * sizeof(double));
            } else {
                for (std::size_t c = 0; c < run.length; ++c) to[run.to + c] = table(rows[r], run.from + c);
            }
        }
    }
}

Matrix gather_rows(MatrixView table, const RowList& rows, const ColumnList& columns) {
    Matrix out(rows.size(), columns.size());
    par::for_blocks(rows.size(), grain::rows_for(grain::gather_cells, columns.size()),
                    [&](std::size_t lo, std::size_t hi) { gather_rows_into(table, rows, columns, lo, hi, out); });
    return out;
}

Vector column_values(MatrixView table, std::size_t j, const RowList& rows) {
    Vector out(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) out[r] = table(rows[r], j);
    return out;
}

void scatter_column(Matrix& table, std::size_t j, const RowList& rows, const Vector& values) {
    if (values.size() != rows.size())
        fault(std::to_string(values.size()) + " values for " + std::to_string(rows.size()) + " rows of column " +
              std::to_string(j));
    par::for_blocks(rows.size(), grain::scatter_rows, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) table(rows[k], j) = values[k];
    });
}

}  // namespace mervo
