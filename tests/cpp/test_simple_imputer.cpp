// Means, modes and the gap fill of the simple imputers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "core/cancel.hpp"
#include "imputers/constant/constant.hpp"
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
