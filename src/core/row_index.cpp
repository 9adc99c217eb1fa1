// The row index: rows hashed on their bits, one value for every gap, in an
// open-addressed table that keeps the first of equal rows.
#include "core/row_index.hpp"

#include <bit>

#include "core/fault.hpp"
#include "core/grain.hpp"
#include "core/parallel.hpp"
#include "core/same_cells.hpp"

namespace mervo {

namespace {

/// SplitMix64's finaliser: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t x) noexcept {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

/// Gaps of any payload hash alike, as `same_cells` takes them as equal. One
/// multiply per cell keeps the hash cheap beside the forests; the finaliser
/// spreads it over the bits the slots are chosen by.
std::uint64_t row_hash(MatrixView table, std::size_t i) noexcept {
    constexpr std::uint64_t gap = 0x7ff8000000000000ULL;
    std::uint64_t h = table.cols();
    for (std::size_t j = 0; j < table.cols(); ++j) {
        const double v = table(i, j);
        h = std::rotl((h ^ (is_missing(v) ? gap : std::bit_cast<std::uint64_t>(v))) * 0x9e3779b97f4a7c15ULL, 31);
    }
    return mix(h);
}

std::size_t rows_per_task(MatrixView table) { return grain::rows_for(grain::fill_cells, table.cols()); }

}  // namespace

RowIndex::RowIndex(MatrixView table) : rows_(table.rows()), cols_(table.cols()) {
    if (cols_ == 0 || rows_ == 0) return;
    std::vector<std::uint64_t> hashes(rows_);
    par::for_blocks(rows_, rows_per_task(table), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) hashes[i] = row_hash(table, i);
    });
    slots_.resize(std::bit_ceil(2 * rows_));
    const std::size_t mask = slots_.size() - 1;
    // In row order, so that of equal rows the first holds the slot.
    for (std::size_t i = 0; i < rows_; ++i) {
        for (std::size_t s = hashes[i] & mask;; s = (s + 1) & mask) {
            Slot& slot = slots_[s];
            if (slot.row == 0) {
                slot = {hashes[i], i + 1};
                break;
            }
            if (slot.hash == hashes[i] && same_cells(table.row(slot.row - 1), table.row(i))) break;
        }
    }
}

std::vector<std::size_t> RowIndex::find(MatrixView table, MatrixView rows) const {
    if (table.rows() != rows_ || table.cols() != cols_) fault("a row index looked up in a table it was not built on");
    std::vector<std::size_t> found(rows.rows(), none);
    if (slots_.empty() || rows.cols() != cols_) return found;
    const std::size_t mask = slots_.size() - 1;
    par::for_blocks(rows.rows(), rows_per_task(rows), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            const std::uint64_t h = row_hash(rows, i);
            for (std::size_t s = h & mask; slots_[s].row != 0; s = (s + 1) & mask) {
                if (slots_[s].hash == h && same_cells(table.row(slots_[s].row - 1), rows.row(i))) {
                    found[i] = slots_[s].row - 1;
                    break;
                }
            }
        }
    });
    return found;
}

}  // namespace mervo
