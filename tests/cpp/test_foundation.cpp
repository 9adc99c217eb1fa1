// Matrix addressing, the worker pool helpers, category codes and the
// shortest-decimal spelling.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/codes.hpp"
#include "core/matrix.hpp"
#include "core/parallel.hpp"
#include "core/shortest_decimal.hpp"

using namespace mervo;

// Cell (i, j) holds 10i + j, so the second stored cell is (0, 1) = 1 when row-major and (1, 0) =
// 10 when column-major.
TEST(Matrix, CellsAreAddressedByRowAndColumnInEitherLayout) {
    for (Layout layout : {Layout::RowMajor, Layout::ColMajor}) {
        Matrix m(2, 3, layout);
        for (std::size_t i = 0; i < 2; ++i)
            for (std::size_t j = 0; j < 3; ++j) m(i, j) = 10.0 * i + j;
        EXPECT_EQ(m.at(1, 2), 12.0);
        EXPECT_EQ(m.data()[1], layout == Layout::RowMajor ? 1.0 : 10.0);
        const Matrix copy = m;
        EXPECT_EQ(copy.layout(), layout);
        for (Layout to : {Layout::RowMajor, Layout::ColMajor}) {
            const Matrix turned = copy_as(m, to);
            EXPECT_EQ(turned.layout(), to);
            for (std::size_t i = 0; i < 2; ++i)
                for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(turned(i, j), m(i, j));
        }
        // `at` checks both bounds and faults when an index is out of range.
        EXPECT_THROW((void)m.at(2, 0), Fault);
        EXPECT_THROW((void)m.at(0, 3), Fault);
    }
}

TEST(Matrix, ViewsReadStridedCellsAndCopyIntoEitherLayout) {
    // Every second row of a 4 x 3 row-major block, as a strided window.
    std::vector<double> cells(12);
    for (std::size_t k = 0; k < cells.size(); ++k) cells[k] = static_cast<double>(k);
    // Two rows of three, with row stride 6 and column stride 1: row i starts at cells[6i], so (1,
    // 2) = 8, and the stride 6 breaks row-major contiguity.
    const MatrixView every_other(cells.data(), 2, 3, 6, 1);
    EXPECT_FALSE(every_other.contiguous_in(Layout::RowMajor));
    EXPECT_EQ(every_other(1, 2), 8.0);
    EXPECT_EQ(every_other.row(1)(0, 1), 7.0);
    EXPECT_THROW((void)every_other.row(2), Fault);
    EXPECT_THROW((void)every_other.at(0, 3), Fault);
    for (Layout to : {Layout::RowMajor, Layout::ColMajor}) {
        // copy_as packs the strided cells into a contiguous matrix in the requested layout.
        const Matrix copy = copy_as(every_other, to);
        EXPECT_TRUE(copy.view().contiguous_in(to));
        for (std::size_t i = 0; i < 2; ++i)
            for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(copy(i, j), every_other(i, j));
    }
    // A null pointer is accepted for zero rows, and the copy keeps the column count.
    const Matrix empty = copy_as(MatrixView(nullptr, 0, 3, Layout::ColMajor), Layout::ColMajor);
    EXPECT_EQ(empty.rows(), 0u);
    EXPECT_EQ(empty.cols(), 3u);
}

TEST(Parallel, MapKeepsIndexOrderAndLoopsVisitEveryIndexOnce) {
    // Results come back by index even when tasks finish out of order.
    const auto squares = par::map(10000, [](std::size_t i) { return i * i; });
    for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);

    // Atomic counters, because blocks may run at the same time; every index must be visited
    // exactly once.
    std::vector<std::atomic<int>> seen(5000);
    par::for_blocks(seen.size(), 7, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) ++seen[i];
    });
    for (const auto& s : seen) ASSERT_EQ(s.load(), 1);

    std::vector<std::size_t> bounds;
    std::vector<std::pair<std::size_t, std::size_t>> blocks(4);
    // Blocks of three over ten indices, numbered by b, with the last block cut short at 10.
    par::for_fixed_blocks(10, 3, [&](std::size_t b, std::size_t lo, std::size_t hi) { blocks[b] = {lo, hi}; });
    EXPECT_EQ(blocks, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
}

TEST(Parallel, NestedLoopsAndItemsWithExclusiveAccess) {
    std::vector<std::vector<int>> rows(64, std::vector<int>(100, 0));
    // Each task owns its item, so the inner parallel loop writes to that row alone; row i sums to
    // 100i + 0 + ... + 99 = 100i + 4950.
    par::for_each_item(rows, [](std::size_t i, std::vector<int>& row) {
        par::for_each_index(row.size(), [&](std::size_t j) { row[j] = static_cast<int>(i + j); });
    });
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(std::accumulate(rows[i].begin(), rows[i].end(), 0), static_cast<int>(100 * i + 4950));
}

TEST(Parallel, AFaultInAnyTaskReachesTheCallerOnce) {
    int caught = 0;
    try {
        // A hundred indices fault, yet the caller sees exactly one Fault.
        par::for_each_index(100000, [](std::size_t i) {
            if (i % 1000 == 999) fault("task " + std::to_string(i) + " failed");
        });
    } catch (const Fault& e) {
        ++caught;
        EXPECT_NE(std::string(e.what()).find("failed"), std::string::npos);
    }
    EXPECT_EQ(caught, 1);
    // The pool is usable afterwards.
    EXPECT_EQ(par::map(3, [](std::size_t i) { return i; }).back(), 2u);
}

TEST(Parallel, SortOrdersByTheGivenComparison) {
    std::vector<std::size_t> order(100000);
    std::iota(order.begin(), order.end(), 0);
    auto key = [](std::size_t i) { return (i * 7919) % 100003; };
    // The strict ASSERT_LT below needs the keys of 0..99999 to be distinct, which the check itself
    // enforces.
    par::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    for (std::size_t k = 1; k < order.size(); ++k) ASSERT_LT(key(order[k - 1]), key(order[k]));
}

// Values truncate toward zero; negatives and NaN become 0; infinity and 2^64 and above clamp to
// the largest uint64; the largest double below 2^64 converts exactly.
TEST(Codes, TruncateTowardZeroAndClamp) {
    EXPECT_EQ(code_of(2.7), 2u);
    EXPECT_EQ(code_of(-0.5), 0u);
    EXPECT_EQ(code_of(-7.0), 0u);
    EXPECT_EQ(code_of(std::nan("")), 0u);
    EXPECT_EQ(code_of(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(code_of(18446744073709551616.0), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(code_of(18446744073709549568.0), 18446744073709549568u);  // largest double below 2^64
}

// No exponent form even for 1e21, the sign of -0 is kept, and 0.30000000000000004 needs all 17
// digits to round-trip.
TEST(ShortestDecimal, PlainNotationWithTheFewestDigits) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"},
        {100.0, "100"},
        {1e21, "1000000000000000000000"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {-0.0, "-0"},
        {0.0, "0"},
        {-123.456, "-123.456"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "NaN"},
        {0.30000000000000004, "0.30000000000000004"},
        {123456789012345680000.0, "123456789012345680000"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(shortest_decimal(x), text) << x;
    // The smallest subnormal is written out in full: 323 zeros after the point, then 5.
    EXPECT_EQ(shortest_decimal(5e-324), "0." + std::string(323, '0') + "5");
}
