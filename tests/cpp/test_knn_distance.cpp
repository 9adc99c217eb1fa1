// The KNN distance routines, their block forms, span and the total order of distances.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "imputers/knn/blocks.hpp"
#include "imputers/knn/distance.hpp"
#include "imputers/knn/knn.hpp"
#include "reference/distance_reference.hpp"

// Four-lane values only pass between functions inlined into AVX2 code, so the
// warning about their out-of-line calling convention, which GCC gives where
// this unit's templates are instantiated, does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

using namespace mervo;
using namespace mervo::knn;

namespace {
const double gap = std::nan("");
const double inf = std::numeric_limits<double>::infinity();

// Wraps a vector as a 1 x n row-major view without copying, so the vector must outlive the view.
MatrixView row(const std::vector<double>& v) { return MatrixView(v.data(), 1, v.size(), Layout::RowMajor); }

// Starts from a Gower imputer and replaces its column lists and spans with the ones each test
// needs.
KnnImputer gower_imputer(ColumnList categorical, ColumnList numerical, Vector spans) {
    KnnImputer imp = make({.k = 5, .metric = "gower", .weights = "uniform", .encoding = true});
    imp.categorical_columns = std::move(categorical);
    imp.numerical_columns = std::move(numerical);
    imp.metric.spans = std::move(spans);
    return imp;
}

// Cell mix per draw p: a quarter gaps; with `odd_values`, 1.5% +inf, 1.5% -inf and 2% -0.0; then
// reals in [-5, 5) up to p < 0.6, and otherwise the integers -1..2, which produce exact ties.
Matrix random_table(std::size_t rows, std::size_t cols, unsigned seed, bool odd_values) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Matrix m(rows, cols);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            const double p = u(gen);
            // This draw happens before p is tested, so each cell consumes a fixed pattern of draws
            // from the seeded generator.
            double v = std::floor(u(gen) * 4.0) - 1.0;  // small integers: codes and exact ties
            if (p < 0.25) v = gap;
            else if (odd_values && p < 0.28) v = (p < 0.265 ? inf : -inf);
            else if (odd_values && p < 0.30) v = -0.0;
            else if (p < 0.6) v = u(gen) * 10.0 - 5.0;
            m(i, j) = v;
        }
    return m;
}
}  // namespace

TEST(KnnDistance, NanEuclidScalesByTheSharedPositions) {
    const KnnImputer imp;
    // Only position 0 is shared: a squared difference of 1, scaled by 3 positions over 1 shared,
    // gives 3.
    EXPECT_EQ(nan_euclid(imp, row({1, gap, 3}), row({2, 5, gap})), 3.0);
    EXPECT_EQ(nan_euclid(imp, row({1, 2}), row({4, 6})), 25.0);  // complete rows: plain squared distance
    // With no shared position, including empty rows, the distance is infinite; rows of unequal
    // length fault.
    EXPECT_EQ(nan_euclid(imp, row({1, gap}), row({gap, 2})), inf);
    EXPECT_EQ(nan_euclid(imp, row({}), row({})), inf);
    EXPECT_THROW(nan_euclid(imp, row({1, 2}), row({1})), Fault);
}

TEST(KnnDistance, ExpectedDistancePenalisesEachGap) {
    const KnnImputer imp;
    // Both gaps add 0.333; a single gap against 0.2 adds max(0.2, 0.8) = 0.8.
    EXPECT_DOUBLE_EQ(expected_distance(imp, row({gap, 0.2}), row({gap, gap})), 0.333 + 0.8);
    EXPECT_EQ(expected_distance(imp, row({gap}), row({gap})), 0.333);  // the double nearest 0.333
    EXPECT_EQ(expected_distance(imp, row({gap}), row({-2.0})), 3.0);  // max(y, 1 - y)
    EXPECT_EQ(expected_distance(imp, row({0, 0}), row({3, 4})), 5.0);
    // Unlike nan_euclid, empty rows give 0, not infinity.
    EXPECT_EQ(expected_distance(imp, row({}), row({})), 0.0);
    EXPECT_THROW(expected_distance(imp, row({1, 2}), row({1})), Fault);
}

TEST(KnnDistance, GowerCapsCategoriesAndScalesNumbersBySpan) {
    const KnnImputer imp = gower_imputer({0}, {1, 2}, {9.0, 2.0, 4.0});
    // The categorical codes 2 and 0 add 1 however far apart they are; the numeric terms fit
    // squared differences over span: (2/2)^2 = 1 and (2/4)^2 = 0.25.
    EXPECT_EQ(gower(imp, row({2, 1, 0}), row({0, 3, 2})), 1.0 + 1.0 + 0.25);
    EXPECT_EQ(gower(imp, row({0, 1, 0}), row({2, 3, 2})), 2.25);  // the categorical term is symmetric
    // One shared equal code gives 0, not infinity: a finite result needs only one shared column.
    EXPECT_EQ(gower(imp, row({1, gap, gap}), row({1, 3, 2})), 0.0);  // equal codes add 0
    EXPECT_EQ(gower(imp, row({gap, 1, gap}), row({1, gap, 2})), inf);
    EXPECT_EQ(gower(gower_imputer({}, {}, {}), row({1}), row({1})), inf);
}

TEST(KnnDistance, GowerColumnsThatCannotBeScaledOnlyCountAsShared) {
    // A span of 0, an infinity or NaN cannot scale: that column adds 0 but still counts as shared.
    for (double s : {0.0, inf, -inf, gap}) {
        const KnnImputer imp = gower_imputer({}, {0, 1}, {s, 2.0});
        EXPECT_EQ(gower(imp, row({gap, 1}), row({5, gap})), inf);
        EXPECT_EQ(gower(imp, row({5, 1}), row({7, 3})), 1.0) << s;  // the constant column adds 0
        EXPECT_EQ(gower(imp, row({5, gap}), row({7, 3})), 0.0) << s;  // shared, so finite
    }
}

TEST(KnnDistance, GowerNeedsItsState) {
    // A distance other than gower faults with this exact message; so do missing spans and a
    // categorical column beyond the row width.
    KnnImputer imp = make({.k = 5, .metric = "nan_euclid", .weights = "uniform", .encoding = false});
    try {
        gower(imp, row({1}), row({1}));
        FAIL();
    } catch (const Fault& f) {
        EXPECT_STREQ(f.what(), "Set distance to gower when calling gower!");
    }
    imp = gower_imputer({0}, {}, {1.0});
    imp.metric.spans.reset();
    EXPECT_THROW(gower(imp, row({1}), row({1})), Fault);
    EXPECT_THROW(gower(gower_imputer({3}, {}, {1.0}), row({1}), row({1})), Fault);  // column beyond the rows
}

// Each span is the maximum minus the minimum of the present values: column 0 gives 4 - (-2) = 6, a
// single value gives 0, and a column with none gives -inf, as does every column of an empty table.
TEST(KnnDistance, SpanIsTheRangeOfPresentValues) {
    Matrix m(3, 4, Layout::ColMajor);
    const double cells[3][4] = {{1, gap, 7, gap}, {-2, 5, gap, gap}, {4, gap, gap, gap}};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 4; ++j) m(i, j) = cells[i][j];
    const Vector s = span(m);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], 6.0);
    EXPECT_EQ(s[1], 0.0);
    EXPECT_EQ(s[2], 0.0);
    EXPECT_EQ(s[3], -inf);
    EXPECT_EQ(span(Matrix(0, 2)), (Vector{-inf, -inf}));
}

// order_key maps doubles to integers in IEEE total order: negative NaN lies below -inf, -0 below
// +0, positive NaN at the top; from_order_key restores the exact bits.
TEST(KnnDistance, OrderKeysFollowTheIeeeTotalOrder) {
    const double ascending[] = {-gap, -inf, -1.0, -0.0, 0.0, 1e-310, 1.0, 1.7976931348623157e308, inf, gap};
    const double negative_nan = std::copysign(gap, -1.0);
    EXPECT_LT(order_key(negative_nan), order_key(-inf));
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        const double lo = i == 1 ? negative_nan : ascending[i - 1];
        EXPECT_LT(order_key(lo), order_key(ascending[i])) << i;
    }
    for (double d : ascending)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(from_order_key(order_key(d))), std::bit_cast<std::uint64_t>(d));
}

// The block kernels must give every routine's bits, on both lane widths and
// through a task's window, for gaps, infinities, negative zeros, blocks that
// end mid-group and donors viewed in place or copied.
TEST(KnnDistance, BlocksMatchTheRoutinesBitForBit) {
    // Donors use seed 1, the same table the spans come from, and receivers use seed 2; both
    // include infinities and negative zeros.
    const Matrix receivers = random_table(25, 7, 2, true);
    KnnImputer g = gower_imputer({1, 4}, {0, 2, 3, 5, 6}, span(random_table(300, 7, 1, true)));
    (*g.metric.spans)[3] = 0.0;  // one column that cannot be scaled
    const KnnImputer plain;

    for (const Layout layout : {Layout::RowMajor, Layout::ColMajor}) {
        const Matrix donors = copy_as(random_table(300, 7, 1, true), layout);
        const Columns cols(donors);
        const auto check = [&](auto blocks, auto routine, const KnnImputer& imp) {
            using Blocks = decltype(blocks);
            typename Blocks::Receiver r;
            typename Blocks::Window window;
            // All blocks are opened once, before any receiver is prepared.
            blocks.open_all();
            std::vector<std::int64_t> narrow(donors.rows()), wide(donors.rows()), through(donors.rows());
            for (std::size_t i = 0; i < receivers.rows(); ++i) {
                blocks.prepare(receivers.view().row(i), r);
                // Donors are measured in blocks of `donor_block` rows, the last possibly shorter.
                for (std::size_t lo = 0; lo < donors.rows(); lo += donor_block) {
                    const std::size_t hi = std::min(donors.rows(), lo + donor_block);
                    measure_narrow(blocks, r, lo, hi, narrow.data() + lo);
                    // The wide kernel runs only where the machine reports wide lanes.
                    if (has_wide_lanes()) measure_wide(blocks, r, lo, hi, wide.data() + lo);
                    // A window wider than the block, so the last one ends mid-group.
                    blocks.open(lo, std::min(donors.rows(), lo + 2 * donor_block), window);
                    measure_through<Narrow>(blocks, r, window, lo, hi, through.data() + lo);
                }
                for (std::size_t j = 0; j < donors.rows(); ++j) {
                    // Comparing order keys rather than doubles tells -0 from 0 and NaNs apart, so
                    // a match is bit for bit.
                    const std::int64_t want = order_key(routine(imp, receivers.view().row(i), donors.view().row(j)));
                    ASSERT_EQ(narrow[j], want) << i << ", " << j;
                    ASSERT_EQ(through[j], want) << i << ", " << j;
                    if (has_wide_lanes()) {
                        ASSERT_EQ(wide[j], want) << i << ", " << j;
                    }
                }
            }
        };
        // Each block class is checked against its routine, under the same imputer state.
        check(NanEuclidBlocks(plain, cols), nan_euclid, plain);
        check(ExpectedBlocks(plain, cols), expected_distance, plain);
        check(GowerBlocks(g, cols), gower, g);
    }
}
