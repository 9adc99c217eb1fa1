// The KNN neighbour search and the donor average, against a plain reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/grain.hpp"
#include "core/parallel.hpp"
#include "imputers/knn/distance.hpp"
#include "imputers/knn/knn.hpp"
#include "imputers/knn/search.hpp"
#include "reference/distance_reference.hpp"
#include "tables.hpp"

// Four-lane values only pass between functions inlined into AVX2 code, so the
// warning about their out-of-line calling convention, which GCC gives where
// this unit's templates are instantiated, does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

using namespace mervo;
using namespace mervo::knn;

namespace {
const double gap = std::nan("");
const double inf = std::numeric_limits<double>::infinity();

using test_tables::table;

// Small integers with many gaps: plenty of equal distances.
Matrix tied_table(std::size_t rows, std::size_t cols, unsigned seed, double share) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Matrix m(rows, cols);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) m(i, j) = u(gen) < share ? gap : std::floor(u(gen) * 3.0);
    return m;
}

// Ties and near-ties of every kind: integer cells, rows repeated with the
// same or other gaps, cells one ulp apart, rows with one value or none.
Matrix near_tied_table(std::size_t rows, std::size_t cols, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Matrix m = tied_table(rows, cols, seed, 0.25);
    for (std::size_t i = 1; i < rows; ++i) {
        const std::size_t from = static_cast<std::size_t>(u(gen) * static_cast<double>(i));
        const double kind = u(gen);
        for (std::size_t j = 0; j < cols; ++j) {
            if (kind < 0.2) m(i, j) = m(from, j);  // a repeat, gaps and all
            else if (kind < 0.35 && !is_missing(m(from, j))) m(i, j) = m(from, j);  // a repeat with more values
            if (!is_missing(m(i, j)) && u(gen) < 0.15) m(i, j) = std::nextafter(m(i, j), u(gen) < 0.5 ? -inf : inf);
        }
        if (kind > 0.97)
            for (std::size_t j = 0; j < cols; ++j) m(i, j) = j == i % cols && kind > 0.985 ? 1.0 : gap;
    }
    return m;
}

KnnImputer fitted(const char* metric, const char* weights, std::uint64_t k, Matrix data,
                  std::optional<ColumnList> categorical = ColumnList{}) {
    KnnImputer imp = make({.k = k, .metric = metric, .weights = weights, .encoding = false});
    fit_impl(imp, std::move(data), categorical);
    return imp;
}

// Every fitted row ranked by (distance in total order, index), the first k
// with a value taken, averaged or voted.
Matrix reference(const KnnImputer& imp, const Matrix& x) {
    const Matrix& y = *imp.fitted_data;
    const auto routine = imp.metric.kind == MetricKind::NanEuclid        ? nan_euclid
                         : imp.metric.kind == MetricKind::ExpectedDistance ? expected_distance
                                                                           : gower;
    const GapFill fill(imp, y.cols());
    Matrix out = x;
    for (std::size_t i = 0; i < x.rows(); ++i) {
        std::vector<std::pair<std::int64_t, std::size_t>> order;
        for (std::size_t j = 0; j < y.rows(); ++j)
            order.emplace_back(order_key(routine(imp, x.view().row(i), y.view().row(j))), j);
        std::sort(order.begin(), order.end());
        for (std::size_t g = 0; g < y.cols(); ++g) {
            if (!is_missing(x(i, g))) continue;
            std::vector<Donor> donors;
            for (const auto& [key, j] : order)
                if (donors.size() < imp.k && !is_missing(y(j, g))) donors.push_back({from_order_key(key), y(j, g)});
            out(i, g) = fill(g, donors);
        }
    }
    return out;
}

void expect_same_bits(const Matrix& a, const Matrix& b) {
    ASSERT_EQ(a.rows(), b.rows());
    ASSERT_EQ(a.cols(), b.cols());
    for (std::size_t i = 0; i < a.rows(); ++i)
        for (std::size_t j = 0; j < a.cols(); ++j)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a(i, j)), std::bit_cast<std::uint64_t>(b(i, j))) << i << ", " << j;
}
}  // namespace

TEST(KnnAverage, WeightedMeanOfTheDonorsTaken) {
    const std::vector<Donor> three = {{1.0, 2.0}, {2.0, 4.0}, {4.0, 8.0}};
    EXPECT_EQ(average(Weights::Uniform, three), 14.0 / 3.0);
    EXPECT_DOUBLE_EQ(average(Weights::Distance, three), (2.0 + 2.0 + 2.0) / (1.0 + 0.5 + 0.25));
    EXPECT_TRUE(std::isnan(average(Weights::Uniform, {})));
    EXPECT_TRUE(std::isnan(average(Weights::Distance, {})));
}

TEST(KnnAverage, DistanceWeightsWithZeroInfiniteOrTinyDistances) {
    // Donors at distance 0 share the weight; the others get none.
    EXPECT_EQ(average(Weights::Distance, std::vector<Donor>{{0.0, 3.0}, {-0.0, 5.0}, {1.0, 100.0}}), 4.0);
    // Every donor at +infinity (or NaN): they count equally.
    EXPECT_EQ(average(Weights::Distance, std::vector<Donor>{{inf, 3.0}, {inf, 5.0}}), 4.0);
    EXPECT_EQ(average(Weights::Distance, std::vector<Donor>{{1.0, 3.0}, {gap, 1e9}, {inf, 1e9}}), 3.0);
    // 1/d would overflow here, and the weights' sum too.
    EXPECT_DOUBLE_EQ(average(Weights::Distance, std::vector<Donor>{{1e-320, 3.0}, {2e-320, 6.0}}), 4.0);
    // Large finite values never average to an infinity, nor beyond the donors' values.
    EXPECT_EQ(average(Weights::Uniform, std::vector<Donor>{{1.0, 1.5e308}, {1.0, 1.5e308}}), 1.5e308);
    const double top = std::numeric_limits<double>::max();
    for (Weights w : {Weights::Uniform, Weights::Distance}) {
        EXPECT_EQ(average(w, std::vector<Donor>{{1.0, top}, {2.0, top}, {3.0, top}}), top);
        EXPECT_EQ(average(w, std::vector<Donor>{{1.0, -top}, {3.0, -top}, {3.0, -top}}), -top);
        const double mixed = average(w, std::vector<Donor>{{1.0, 1e308}, {2.0, -1e308}, {3.0, 1e308}});
        EXPECT_TRUE(mixed >= -1e308 && mixed <= 1e308) << mixed;
    }
    // Rounding alone must not leave the values' range: 0.1 three times sums to 0.30000000000000004.
    EXPECT_EQ(average(Weights::Uniform, std::vector<Donor>{{1.0, 0.1}, {1.0, 0.1}, {1.0, 0.1}}), 0.1);
}

TEST(KnnVote, TheCodeWithTheLargestWeightTiesToTheSmallest) {
    struct Case {
        const char* what;
        Weights weights;
        std::vector<Donor> donors;
        double code;
    };
    const std::vector<Case> cases = {
        {"codes 0 and 2 never give 1", Weights::Uniform, {{1.0, 0.0}, {2.0, 2.0}, {3.0, 2.0}}, 2.0},
        {"a tie goes to the smallest code", Weights::Uniform, {{1.0, 2.0}, {2.0, 0.0}, {3.0, 3.0}, {4.0, 0.0}, {5.0, 2.0}}, 0.0},
        {"a near donor outweighs two far ones", Weights::Distance, {{1.0, 3.0}, {3.0, 1.0}, {3.0, 1.0}}, 3.0},
        {"far donors win when together heavier", Weights::Distance, {{1.0, 3.0}, {1.5, 1.0}, {1.5, 1.0}}, 1.0},
        {"an exact weight tie under distance", Weights::Distance, {{1.0, 5.0}, {2.0, 4.0}, {2.0, 4.0}}, 4.0},
        {"donors at distance 0 take all the weight", Weights::Distance, {{0.0, 2.0}, {1.0, 1.0}, {1.0, 1.0}}, 2.0},
        {"donors at +infinity count equally", Weights::Distance, {{inf, 4.0}, {inf, 1.0}, {inf, 4.0}}, 4.0},
        {"one donor", Weights::Uniform, {{7.0, 6.0}}, 6.0},
    };
    for (const Case& c : cases) EXPECT_EQ(vote(c.weights, c.donors), c.code) << c.what;
    EXPECT_TRUE(std::isnan(vote(Weights::Uniform, {})));
}

TEST(KnnVote, LabelEncodedColumnsVoteAndTheOthersAverage) {
    // Column 1 is label-encoded: its donors' codes 0 and 2 vote; column 2 averages.
    const Matrix data = table(4, 3, {0, gap, gap, 1, 0, 1, 2, 2, 3, 10, 2, 100});
    const KnnImputer coded = fitted("nan_euclid", "uniform", 2, data, ColumnList{1});
    const Matrix out = impute(coded, data);
    EXPECT_EQ(out(0, 1), 0.0);  // donors 0 and 2: a tie, the smaller code
    EXPECT_EQ(out(0, 2), 2.0);
    EXPECT_EQ(impute(fitted("nan_euclid", "uniform", 2, data), data)(0, 1), 1.0);
}

TEST(KnnSearch, MatchesTheReferenceForEveryMetricAndWeighting) {
    const Matrix data = tied_table(90, 5, 3, 0.3);
    for (const char* metric : {"nan_euclid", "expected_distance", "gower"})
        for (const char* weights : {"uniform", "distance"})
            for (std::uint64_t k : {1, 3, 200}) {
                SCOPED_TRACE(std::string(metric) + " " + weights + " k=" + std::to_string(k));
                const KnnImputer imp = fitted(metric, weights, k, data, ColumnList{1, 3});
                expect_same_bits(impute(imp, data), reference(imp, data));
                const Matrix other = tied_table(40, 5, 4, 0.5);  // fewer rows than the fitted table
                expect_same_bits(impute(imp, other), reference(imp, other));
            }
}

// The fitted table itself is searched pair by pair, in rounds of tile pairs;
// odd and even tile counts, a short last tile and rows without gaps included.
TEST(KnnSearch, TheFittedTableItselfGivesTheSameAsRowByRow) {
    for (std::size_t rows : {150, 330}) {
        Matrix data = tied_table(rows, 4, static_cast<unsigned>(rows), 0.25);
        for (std::size_t j = 0; j < 4; ++j) data(7, j) = gap;  // a row of gaps only
        for (const char* metric : {"nan_euclid", "gower"}) {
            SCOPED_TRACE(std::string(metric) + " rows=" + std::to_string(rows));
            const KnnImputer imp = fitted(metric, "distance", 4, data, ColumnList{2});
            expect_same_bits(impute(imp, data), reference(imp, data));
        }
    }
}

// On tables large enough for the pairwise search to run several rounds of
// unequal groups, each gap's donors are the exhaustive search's, ties and
// near-ties included: both searches, both lane widths, one donor or several.
TEST(KnnSearch, TiesAndNearTiesPickTheExhaustiveSearchsDonors) {
    const Matrix data = near_tied_table(2200, 6, 21);
    const Matrix other = near_tied_table(150, 6, 22);
    for (const char* metric : {"nan_euclid", "expected_distance", "gower"})
        for (std::uint64_t k : {1, 5})
            for (Lanes lanes : {Lanes::Two, Lanes::Four}) {
                const char* weights = k == 1 ? "uniform" : "distance";
                SCOPED_TRACE(std::string(metric) + " " + weights + " k=" + std::to_string(k) +
                             (lanes == Lanes::Two ? " two lanes" : " four lanes"));
                const KnnImputer imp = fitted(metric, weights, k, data, ColumnList{0, 4});
                for (const Matrix* x : {&data, &other}) {
                    Matrix out = *x;
                    impute_in_place(imp, out, lanes);
                    expect_same_bits(out, reference(imp, *x));
                }
            }
}

// Both lane widths give the reference's bits on the pairwise search of the
// fitted table and on the row-by-row search, whatever this machine would pick.
TEST(KnnSearch, BothLaneWidthsGiveTheSameBits) {
    const Matrix data = tied_table(200, 5, 8, 0.3);
    const Matrix other = tied_table(40, 5, 4, 0.5);
    for (const char* metric : {"nan_euclid", "expected_distance", "gower"})
        for (Lanes lanes : {Lanes::Two, Lanes::Four}) {
            SCOPED_TRACE(std::string(metric) + (lanes == Lanes::Two ? " two lanes" : " four lanes"));
            const KnnImputer imp = fitted(metric, "uniform", 3, data, ColumnList{1, 3});
            for (const Matrix* x : {&data, &other}) {
                Matrix out = *x;
                impute_in_place(imp, out, lanes);
                expect_same_bits(out, reference(imp, *x));
            }
        }
}

// Searches too small to share out run on the calling thread; run that way or
// shared among the workers, both searches give the same bits.
TEST(KnnSearch, OneThreadAndThePoolGiveTheSameBits) {
    const Matrix data = near_tied_table(600, 5, 31);  // above the one-thread size, pair by pair
    const Matrix other = near_tied_table(500, 5, 32);
    ASSERT_GE(data.rows() * data.rows() * data.cols(), grain::knn_serial_pairs);
    ASSERT_GE(other.rows() * data.rows() * data.cols(), grain::knn_serial_pairs);
    for (const char* metric : {"nan_euclid", "gower"}) {
        SCOPED_TRACE(metric);
        const KnnImputer imp = fitted(metric, "distance", 4, data, ColumnList{1});
        for (const Matrix* x : {&data, &other}) {
            const Matrix shared = impute(imp, *x);
            const par::SerialIf alone(true);
            expect_same_bits(impute(imp, *x), shared);
        }
    }
}

TEST(KnnSearch, EqualDistancesRankByFittedRowIndex) {
    // Rows 1 to 3 lie at the same distance from row 0; k = 2 takes rows 1 and 2.
    const Matrix data = table(4, 2, {0, gap, 1, 10, 1, 20, 1, 40});
    const KnnImputer imp = fitted("nan_euclid", "uniform", 2, data);
    EXPECT_EQ(impute(imp, data)(0, 1), 15.0);
}

TEST(KnnSearch, EveryFittedRowDonatesWhateverTheTableSize) {
    const Matrix data = table(2, 2, {0, 1, 5, 2});
    const KnnImputer imp = fitted("nan_euclid", "uniform", 1, data);
    // One row: its nearest fitted row is row 1, not row 0.
    EXPECT_EQ(impute(imp, table(1, 2, {4, gap}))(0, 1), 2.0);
    // More rows than the fitted table.
    const Matrix out = impute(imp, table(4, 2, {gap, 1, gap, 2, 1, gap, 6, gap}));
    EXPECT_EQ(out(0, 0), 0.0);
    EXPECT_EQ(out(1, 0), 5.0);
    EXPECT_EQ(out(2, 1), 1.0);
    EXPECT_EQ(out(3, 1), 2.0);
}

TEST(KnnSearch, GapsWithoutDonorsStayMissing) {
    const Matrix data = table(3, 2, {1, gap, 2, gap, gap, 3});
    const Matrix x = table(1, 2, {gap, gap});
    EXPECT_EQ(impute(fitted("nan_euclid", "uniform", 5, data), x)(0, 1), 3.0);
    const Matrix none = impute(fitted("nan_euclid", "uniform", 0, data), x);
    EXPECT_TRUE(std::isnan(none(0, 0)) && std::isnan(none(0, 1)));
    const Matrix empty_col = impute(fitted("nan_euclid", "distance", 5, table(2, 2, {1, gap, 2, gap})), table(1, 2, {1, gap}));
    EXPECT_TRUE(std::isnan(empty_col(0, 1)));
    // An all-gap row: every candidate is at +infinity, donors count equally.
    EXPECT_EQ(impute(fitted("nan_euclid", "distance", 2, data), x)(0, 0), 1.5);
}

// Rows with over 100 gaps fill them in parallel, over one span of fitted rows
// and over several, whose selections carry on from span to span.
TEST(KnnSearch, ARowWithManyGapsFillsLikeOneWithFew) {
    for (std::size_t rows : {60, 12000}) {
        const KnnImputer imp = fitted("expected_distance", "distance", 4, tied_table(rows, 130, 5, 0.2));
        Matrix x = tied_table(3, 130, 6, 0.9);
        expect_same_bits(impute(imp, x), reference(imp, x));
    }
}

TEST(KnnSearch, ColumnMajorTablesFillTheirOwnCells) {
    const Matrix data = tied_table(50, 4, 7, 0.3);
    Matrix col(50, 4, Layout::ColMajor);
    for (std::size_t i = 0; i < 50; ++i)
        for (std::size_t j = 0; j < 4; ++j) col(i, j) = data(i, j);
    const KnnImputer imp = fitted("nan_euclid", "uniform", 3, col);
    const Matrix out = impute(imp, col);
    EXPECT_EQ(out.layout(), Layout::ColMajor);
    expect_same_bits(copy_as(out, Layout::RowMajor), reference(fitted("nan_euclid", "uniform", 3, data), data));
}

TEST(KnnSearch, TablesOfTheWrongWidth) {
    const Matrix data = table(2, 2, {1, 2, 3, 4});
    EXPECT_THROW(impute(fitted("nan_euclid", "uniform", 1, data), table(1, 1, {gap})), Fault);
    EXPECT_THROW(impute(fitted("nan_euclid", "uniform", 1, data), table(1, 3, {1, 2, 3})), Fault);
    EXPECT_THROW(impute(fitted("expected_distance", "uniform", 1, data), table(1, 3, {1, 2, 3})), Fault);
    // Gower reads only the fitted columns: a gap beyond them stays.
    const Matrix out = impute(fitted("gower", "uniform", 1, data), table(1, 3, {gap, 4, gap}));
    EXPECT_EQ(out(0, 0), 3.0);
    EXPECT_TRUE(std::isnan(out(0, 2)));
}

TEST(KnnLearn, GowerNeedsTheEncodedColumnsAndAFailedFitChangesNothing) {
    KnnImputer imp = make({.k = 1, .metric = "gower", .weights = "uniform", .encoding = true});
    EXPECT_THROW(fit_impl(imp, table(1, 1, {1}), std::nullopt), Fault);
    EXPECT_FALSE(imp.fitted || imp.fitted_data || imp.metric.spans || imp.numerical_columns);
    fit_impl(imp, table(2, 3, {1, 0, 5, 3, 1, 5}), ColumnList{1});
    EXPECT_EQ(*imp.categorical_columns, ColumnList{1});
    EXPECT_EQ(*imp.numerical_columns, (ColumnList{0, 2}));
    EXPECT_EQ(*imp.metric.spans, (Vector{2, 1, 0}));
    EXPECT_THROW(fit_impl(imp, table(1, 1, {1}), std::nullopt), Fault);
    EXPECT_EQ(imp.metric.spans->size(), 3u);
    EXPECT_EQ(imp.fitted_data->cols(), 3u);
}
