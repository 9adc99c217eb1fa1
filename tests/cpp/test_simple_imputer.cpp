// Means, modes and the gap fill of the simple imputers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/cancel.hpp"
#include "imputers/constant/constant.hpp"
#include "imputers/simple/row_scans.hpp"
#include "imputers/simple/simple.hpp"
#include "tables.hpp"

using namespace mervo;
using namespace mervo::simple;

namespace {
const double gap = std::nan("");

using test_tables::table;
}  // namespace

TEST(SimpleImputer, MeansSkipGapsAndModesCountPresentCodes) {
    const Matrix m = table(4, 3, {1, gap, 0, 3, gap, 2, gap, gap, 2, 5, gap, gap});
    const Vector means = get_means(m);
    EXPECT_EQ(means[0], 3.0);
    EXPECT_TRUE(std::isnan(means[1]));
    const Vector modes = get_modes(m, {2, 1});
    EXPECT_EQ(modes[0], 2.0);
    EXPECT_TRUE(std::isnan(modes[1]));
    EXPECT_THROW(get_modes(m, {3}), Fault);
}

TEST(SimpleImputer, ModesOfAColumnMajorTableAndTies) {
    Matrix m(5, 1, Layout::ColMajor);
    const double cells[] = {3, 1, 3, 1, 2.9};  // codes 3, 1, 3, 1, 2: a tie between 1 and 3
    for (std::size_t i = 0; i < 5; ++i) m(i, 0) = cells[i];
    EXPECT_EQ(get_modes(m, {0})[0], 1.0);
}

TEST(SimpleImputer, ImputeFillsOnlyGapsAndChecksItsFillValues) {
    SimpleImputer imp;
    const Matrix full = table(1, 2, {1, 2});
    EXPECT_EQ(impute(imp, full)(0, 1), 2.0);  // nothing to fill, even before fitting
    const Matrix gappy = table(2, 2, {gap, 1, 3, std::numeric_limits<double>::infinity()});
    EXPECT_THROW(impute(imp, gappy), Fault);
    fit_impl(imp, gappy, std::nullopt);
    const Matrix out = impute(imp, gappy);
    EXPECT_EQ(out(0, 0), 3.0);
    EXPECT_TRUE(std::isinf(out(1, 1)));
    imp.fill_values = Vector{1.0};
    EXPECT_THROW(impute(imp, table(1, 2, {0, gap})), Fault);
}

TEST(ConstantImputer, FillTouchesOnlyNaN) {
    const Matrix m = constant::filled_copy(table(2, 2, {gap, -std::numeric_limits<double>::infinity(), 0, gap}), 4.0);
    EXPECT_EQ(m(0, 0), 4.0);
    EXPECT_TRUE(std::isinf(m(0, 1)));
    EXPECT_EQ(m(1, 0), 0.0);
    EXPECT_EQ(m(1, 1), 4.0);
}

namespace {

// Runs `work` for a call whose poll raises the flag the third time it runs
// (the first two are the call's own start and its first block); gives how
// many times the poll ran.
template <class Work>
int polls_until_stopped(Work&& work) {
    struct Count {
        int polls = 0;
    } count;
    CancelFlag flag;
    const Poll poll{[](void* context, CancelFlag& f) noexcept {
                        if (++static_cast<Count*>(context)->polls == 3) f.raise();
                    },
                    &count, std::chrono::steady_clock::duration::zero()};
    const PollingFor polling(flag, poll);
    EXPECT_THROW(
        {
            const WorkingFor working(&flag);
            work();
        },
        Cancelled);
    return count.polls;
}

}  // namespace

TEST(SimpleImputer, TallNarrowTablesPassCheckpointsWithinTheirOneBlock) {
    // Row-major and narrow: every column in one block, so only checkpoints
    // inside the walk down the rows can hear a cancellation before it ends.
    const Matrix tall(1 << 16, 3, 1.0);
    EXPECT_EQ(polls_until_stopped([&] { get_means(tall); }), 3);
    EXPECT_EQ(polls_until_stopped([&] { get_modes(tall, {1}); }), 3);
}

namespace {

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Rows of normal cells on mixed scales, a quarter of them gaps, with signed
// zeros, infinities and the largest finite values among them.
std::vector<double> awkward_rows(std::size_t rows, std::size_t step, unsigned seed) {
    std::mt19937_64 bits(seed);
    std::normal_distribution<double> normal;
    const double inf = std::numeric_limits<double>::infinity(), top = std::numeric_limits<double>::max();
    const double specials[] = {std::nan(""), std::nan(""), -0.0, 0.0, inf, -inf, top, -top, 5e-324};
    std::vector<double> cells(rows * step);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::size_t pick = bits() % 40;
        cells[i] = pick < std::size(specials) ? specials[pick] : normal(bits) * std::ldexp(1.0, int(bits() % 60) - 30);
    }
    return cells;
}

}  // namespace

TEST(SimpleImputer, RowScansMatchTheCellByCellTallyAndFillInBothLaneWidths) {
    // Widths around the lane counts, rows across several tiles; the row step
    // leaves cells between rows that no column owns.
    for (std::size_t cols : {1, 2, 3, 4, 5, 7, 8, 9, 20, 33}) {
        const std::size_t rows = 1500, step = cols + 3;
        const std::vector<double> cells = awkward_rows(rows, step, unsigned(cols));
        const double inf = std::numeric_limits<double>::infinity();
        std::vector<double> fill(cols);
        for (std::size_t j = 0; j < cols; ++j) fill[j] = j % 3 == 0 ? -0.0 : double(j) + 0.5;
        std::vector<double> sum(cols, 0.0), present(cols, 0.0), least(cols, inf), greatest(cols, -inf);
        const ColumnTally expected{sum.data(), present.data(), least.data(), greatest.data()};
        std::vector<double> filled(rows * cols);
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < cols; ++j) {
                tally_cell(cells[i * step + j], j, expected);
                filled[i * cols + j] = present_or(cells[i * step + j], fill[j]);
            }
        for (bool wide : {false, true}) {
            SCOPED_TRACE(std::to_string(cols) + (wide ? " columns, four lanes" : " columns, two lanes"));
            std::vector<double> s(cols, 0.0), c(cols, 0.0), low(cols, inf), high(cols, -inf);
            const ColumnTally tally{s.data(), c.data(), low.data(), high.data()};
            // In two calls, as the checkpoints split a run.
            tally_rows(cells.data(), step, 700, cols, tally, wide);
            tally_rows(cells.data() + 700 * step, step, rows - 700, cols, tally, wide);
            EXPECT_TRUE(same_bits(s, sum));
            EXPECT_TRUE(same_bits(c, present));
            EXPECT_TRUE(same_bits(low, least));
            EXPECT_TRUE(same_bits(high, greatest));
            std::vector<double> out(rows * cols);
            fill_rows(cells.data(), step, out.data(), cols, rows, cols, fill.data(), wide);
            EXPECT_TRUE(same_bits(out, filled));
        }
    }
}
