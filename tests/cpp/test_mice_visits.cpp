// The columns each fitting pass visits, and the seeded streams of its draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/random/xoshiro.hpp"
#include "imputers/mice/mice.hpp"
#include "imputers/mice/solvers/pmm.hpp"

namespace {

using namespace mervo;
using namespace mervo::mice;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Column j holds j + 1 gaps, except column 4, complete; column 5 is empty.
Matrix gappy() {
    // For j below 4 the gaps sit at rows 3i + j for i = 0 .. j, e.g. column 3 at rows 3, 6, 9 and
    // 12, each distinct.
    Matrix x(30, 6);
    for (std::size_t i = 0; i < 30; ++i)
        for (std::size_t j = 0; j < 6; ++j) x(i, j) = std::sin(static_cast<double>(7 * i + 3 * j + i * j));
    for (std::size_t j = 0; j < 4; ++j)
        for (std::size_t i = 0; i <= j; ++i) x(3 * i + j, j) = nan;
    for (std::size_t i = 0; i < 30; ++i) x(i, 5) = nan;
    return x;
}

// Fits on the gappy table with no categorical columns and returns the model for its recorded
// visits and solvers.
Mice fitted(Settings settings) {
    Mice m = make(settings);
    fit_impl(m, gappy(), std::nullopt);
    return m;
}

TEST(MiceVisits, FixedOrdersFollowTheGapCountsAndSkipCompleteColumns) {
    // The list of visited columns for each of the passes.
    const auto visits = [](const char* order, bool skip) {
        return fitted({.max_iter = 2, .imputation_order = order, .skip_complete = static_cast<std::uint64_t>(skip)}).visits;
    };
    // Column 5 has no observed value and is never visited; in the fixed orders, 0 through 3 order
    // by their 1 to 4 gaps and complete column 4 comes first in ascending, last in descending.
    const std::vector<ColumnList> roman(2, ColumnList{0, 1, 2, 3, 4});
    EXPECT_EQ(visits("roman", false), roman);
    EXPECT_EQ(visits("arabic", false)[1], (ColumnList{4, 3, 2, 1, 0}));
    EXPECT_EQ(visits("ascending", false)[0], (ColumnList{4, 0, 1, 2, 3}));
    EXPECT_EQ(visits("descending", false)[0], (ColumnList{3, 2, 1, 0, 4}));
    // Skipping complete columns drops column 4 from the visits.
    EXPECT_EQ(visits("ascending", true)[0], (ColumnList{0, 1, 2, 3}));
    // The complete column is a feature still, with no solver of its own.
    const Mice skipped = fitted({.max_iter = 1, .skip_complete = 1});
    EXPECT_EQ(skipped.modelled, (ColumnList{0, 1, 2, 3, 4}));
    // Solvers are indexed by pass and column; the skipped column's entry stays null.
    EXPECT_EQ(skipped.passes[0][4], nullptr);
    EXPECT_NE(skipped.passes[0][3], nullptr);
}

TEST(MiceVisits, ARandomOrderIsAFreshPermutationEveryPassFromItsSeed) {
    const Mice a = fitted({.max_iter = 8, .imputation_order = "random", .seed = 11});
    const Mice b = fitted({.max_iter = 8, .imputation_order = "random", .seed = 11});
    const Mice c = fitted({.max_iter = 8, .imputation_order = "random", .seed = 12});
    EXPECT_EQ(a.visits, b.visits);
    EXPECT_NE(a.visits, c.visits);
    std::size_t orders_seen = 0;
    for (std::size_t k = 0; k < a.visits.size(); ++k) {
        ColumnList sorted = a.visits[k];
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (ColumnList{0, 1, 2, 3, 4}));
        // Counts the passes whose order differs from the one before; of 8 passes, more than 4 must
        // bring a new order.
        orders_seen += k == 0 || a.visits[k] != a.visits[k - 1];
    }
    EXPECT_GT(orders_seen, 4u);
}

TEST(MiceVisits, SeededMatchingDrawsFromAStreamOfItsOwnPerColumn) {
    const auto states = [](std::optional<std::uint64_t> seed) {
        std::vector<Xoshiro256pp::State> out;
        const Mice m = fitted({.max_iter = 1, .backend = "pmm", .seed = seed});
        // The generator state of each column's matching solver after one pass, for columns 0 to 3.
        for (std::size_t j = 0; j < 4; ++j) out.push_back(dynamic_cast<const PMM&>(*m.passes[0][j]).generator_state());
        return out;
    };
    const auto fixed = states(std::nullopt), seeded = states(3), again = states(3);
    EXPECT_EQ(seeded, again);
    for (std::size_t j = 0; j < 4; ++j) {
        // A seed changes each column's stream from the unseeded one, and no two columns share a
        // stream.
        EXPECT_NE(seeded[j], fixed[j]);
        for (std::size_t k = 0; k < j; ++k) EXPECT_NE(seeded[j], seeded[k]);
    }
}

TEST(MiceVisits, BoundsMustLieInOrderAndMatchTheTable) {
    // Bounds that are equal, NaN or of unequal lengths are refused at construction.
    EXPECT_ANY_THROW(make({.min_value = {0.0}, .max_value = {0.0}}));
    EXPECT_ANY_THROW(make({.min_value = {nan}, .max_value = {1.0}}));
    EXPECT_ANY_THROW(make({.min_value = {0.0, 0.0}, .max_value = {1.0}}));
    Mice m = make({.min_value = {0.0, 0.0}, .max_value = {1.0, 1.0}});
    // Two bounds per side against the six columns of the table are refused only once the fit sees
    // the table.
    EXPECT_ANY_THROW(fit_impl(m, gappy(), std::nullopt));
    EXPECT_ANY_THROW(make({.initial_strategy = "mode"}));
    EXPECT_ANY_THROW(make({.imputation_order = "sideways"}));
    EXPECT_ANY_THROW(make({.tol = -1.0}));
}

}  // namespace
