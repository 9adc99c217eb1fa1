// The row index: equal rows as same_cells has them, the first of equal rows,
// and lookups against a brute-force scan.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/random/xoshiro.hpp"
#include "core/row_index.hpp"
#include "core/same_cells.hpp"
#include "tables.hpp"

using namespace mervo;
using test_tables::table;

namespace {
constexpr double gap = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t none = RowIndex::none;
}  // namespace

TEST(RowIndex, FindsTheFirstEqualRowWithGapsOfAnyPayloadAsOne) {
    const Matrix fitted = table(4, 2, {1.0, gap, 2.0, 3.0, 1.0, gap, 0.0, 5.0});
    const RowIndex index(fitted);
    const double other_gap = std::bit_cast<double>(std::uint64_t{0xfff0000000000123});
    const Matrix rows = table(5, 2, {1.0, other_gap,  // rows 0 and 2 are equal: the first wins
                                     0.0, 5.0,        //
                                     -0.0, 5.0,       // another bit pattern
                                     2.0, gap,        // a gap where row 1 has a value
                                     9.0, 9.0});
    EXPECT_EQ(index.find(fitted, rows), (std::vector<std::size_t>{0, 3, none, none, none}));
    // Either layout, on either side.
    EXPECT_EQ(index.find(fitted, copy_as(rows, Layout::ColMajor)), index.find(fitted, rows));
    const Matrix turned = copy_as(fitted, Layout::ColMajor);
    EXPECT_EQ(RowIndex(turned).find(turned, rows), index.find(fitted, rows));
}

TEST(RowIndex, FindsNothingInOtherWidthsOrWithoutColumnsAndRefusesAnotherTable) {
    const Matrix fitted = table(2, 2, {1.0, 2.0, 3.0, 4.0});
    const RowIndex index(fitted);
    EXPECT_EQ(index.find(fitted, table(1, 1, {1.0})), std::vector<std::size_t>{none});
    EXPECT_TRUE(index.find(fitted, Matrix(0, 2)).empty());
    EXPECT_THROW((void)index.find(table(1, 2, {1.0, 2.0}), fitted), Fault);
    EXPECT_EQ(RowIndex().find(Matrix(), fitted), (std::vector<std::size_t>{none, none}));
    // Rows without cells: nothing is allocated for them, however many they claim.
    const MatrixView wide_and_empty(nullptr, std::size_t{1} << 62, 0, 0, 1);
    const RowIndex no_columns(wide_and_empty);
    EXPECT_EQ(no_columns.find(wide_and_empty, Matrix(2, 0)), (std::vector<std::size_t>{none, none}));
}

TEST(RowIndex, AgreesWithAScanOnManyRowsWithRepeats) {
    // Few distinct values, so that many rows repeat and many hashes share slots.
    Xoshiro256pp rng({11, 12, 13, 14});
    const auto cell = [&] {
        const std::uint64_t r = rng.next() % 4;
        return r == 3 ? gap : static_cast<double>(r);
    };
    Matrix fitted(3000, 6), rows(2000, 6);
    for (std::size_t k = 0; k < fitted.size(); ++k) fitted.data()[k] = cell();
    for (std::size_t k = 0; k < rows.size(); ++k) rows.data()[k] = cell();
    const std::vector<std::size_t> found = RowIndex(fitted).find(fitted, rows);
    std::size_t hits = 0;
    for (std::size_t i = 0; i < rows.rows(); ++i) {
        std::size_t first = none;
        for (std::size_t r = 0; r < fitted.rows() && first == none; ++r)
            if (same_cells(fitted.view().row(r), rows.view().row(i))) first = r;
        EXPECT_EQ(found[i], first) << "row " << i;
        hits += first != none;
    }
    EXPECT_GT(hits, 100u);
    EXPECT_LT(hits, rows.rows());
}
