// Predictive mean matching: slot search, draws, clones, and the poisoned lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>

#include "core/poisoned_lock.hpp"
#include "imputers/mice/solvers/linear_regression.hpp"
#include "imputers/mice/solvers/pmm.hpp"

namespace {

using namespace mervo;
using namespace mervo::mice;

Matrix column(const Vector& values) {
    Matrix m(values.size(), 1);
    for (std::size_t i = 0; i < values.size(); ++i) m(i, 0) = values[i];
    return m;
}

PMM linear_pmm() { return PMM(std::make_unique<LinearRegression>(true)); }

TEST(SlotSearch, FillsSlotsFromTheLastAndReplacesTheFarthest) {
    EXPECT_EQ(slot_search(Vector{1, 2, 3, 4, 5, 6}, 3.2, 5), (Vector{5, 4, 3, 2, 1}));
    EXPECT_EQ(slot_search(Vector{10, 0, 1, 2, 3, 4}, 2.0, 5), (Vector{3, 2, 1, 0, 4}));
}

// Targets with many ties (few distinct values), in random, increasing and
// decreasing order, some of them extreme; predictions on targets, between them,
// beyond them and far out. The index must give the full scan's pool, slot order
// included, both for one prediction and for a sweep through many.
TEST(DonorIndex, FindsThePoolOfTheFullScan) {
    std::mt19937_64 rng(11);
    const double big = std::numeric_limits<double>::max();
    for (std::size_t n : {6, 40, 333, 4000}) {
        for (std::uint64_t distinct : {2, 7, 60, 100000}) {
            for (int order = 0; order < 3; ++order) {
                Vector t(n);
                for (double& v : t) v = 0.5 * static_cast<double>(rng() % distinct) - 3.0;
                if (n > 100) {  // a few extreme targets too
                    t[rng() % n] = big;
                    t[rng() % n] = -big;
                    t[rng() % n] = INFINITY;
                    t[rng() % n] = -0.0;
                }
                if (order == 1) std::sort(t.begin(), t.end());
                if (order == 2) std::sort(t.rbegin(), t.rend());
                const DonorIndex index(t, 5);
                Vector swept;
                for (int q = 0; q < 300; ++q) {
                    const double at = t[rng() % n];
                    const double predictions[] = {at, at + 0.25, at - 1e-9,
                                                  std::ldexp(static_cast<double>(rng() % 2001) - 1000.0, -3),
                                                  1e6, -1e300, 0.0};
                    const double p = predictions[q % 7];
                    if (std::isfinite(p)) swept.push_back(p);
                    ASSERT_EQ(index.pool(t, p), slot_search(t, p, 5)) << n << " " << distinct << " " << order << " " << p;
                }
                // One sweep through every prediction in increasing order, repeats included.
                std::sort(swept.begin(), swept.end());
                DonorIndex::Sweep sweep(index, swept.front());
                for (double p : swept) {
                    const auto pool = sweep.pool(t, p);
                    ASSERT_EQ(Vector(pool.begin(), pool.end()), slot_search(t, p, 5)) << n << " " << distinct << " " << order << " " << p;
                }
            }
        }
    }
}

// The lane search is the slot search, lane by lane, on two lanes and on the
// widest this processor has: ties, signed zeros, extremes and empty slots.
TEST(SlotLanes, EachLaneIsTheSlotSearch) {
    std::mt19937_64 rng(29);
    const double big = std::numeric_limits<double>::max();
    const double extremes[] = {big, -big, INFINITY, -INFINITY, -0.0, 0.0};
    for (std::size_t lanes : {std::size_t{2}, slot_lanes()}) {
        for (int trial = 0; trial < 3000; ++trial) {
            Vector c(rng() % 70);
            const std::uint64_t distinct = 1 + rng() % 12;
            for (double& v : c) v = rng() % 9 == 0 ? extremes[rng() % 6] : 0.5 * static_cast<double>(rng() % distinct);
            double p[LanePools::most];
            for (double& v : p) v = 0.25 * static_cast<double>(rng() % (2 * distinct + 3)) - 0.5;
            if (trial % 5 == 0) p[rng() % lanes] = trial % 2 ? 1e300 : -big;
            LanePools out;
            search_lanes(c, p, lanes, out);
            for (std::size_t l = 0; l < lanes; ++l)
                ASSERT_EQ(Vector(out.donors[l].begin(), out.donors[l].begin() + out.counts[l]), slot_search(c, p[l], 5))
                    << lanes << " " << trial << " " << l;
        }
    }
    LanePools out;
    const double p[LanePools::most] = {};
    EXPECT_THROW(search_lanes(Vector{1, 2}, p, 3, out), Fault);
}

// Sweeps that search several predictions at once give each the full scan's
// pool, however many intervals the group holds.
TEST(DonorIndex, LaneSweepsFindThePoolsOfTheFullScan) {
    std::mt19937_64 rng(31);
    for (std::uint64_t distinct : {3, 40, 100000}) {
        Vector t(3000);
        for (double& v : t) v = static_cast<double>(rng() % distinct) * 0.125;
        t[rng() % t.size()] = INFINITY;
        const DonorIndex index(t, 5);
        Vector predictions(800);
        for (double& p : predictions) p = static_cast<double>(rng() % 1000) * 0.125 * static_cast<double>(distinct) / 100.0 - 1.0;
        std::sort(predictions.begin(), predictions.end());
        DonorIndex::Sweep sweep(index, predictions.front());
        const std::size_t lanes = slot_lanes();
        LanePools out;
        for (std::size_t k = 0; k + lanes <= predictions.size(); k += lanes) {
            sweep.pools(t, &predictions[k], out);
            for (std::size_t l = 0; l < lanes; ++l)
                ASSERT_EQ(Vector(out.donors[l].begin(), out.donors[l].begin() + out.counts[l]),
                          slot_search(t, predictions[k + l], 5)) << distinct << " " << k + l;
        }
    }
}

// Other numbers of slots take the generic search in the sweep.
TEST(DonorIndex, FindsThePoolOfTheFullScanForAnyNumberOfSlots) {
    std::mt19937_64 rng(23);
    for (std::size_t slots : {1, 2, 7}) {
        for (std::uint64_t distinct : {3, 1000}) {
            Vector t(500);
            for (double& v : t) v = static_cast<double>(rng() % distinct) * 0.25;
            const DonorIndex index(t, slots);
            Vector predictions(400);
            for (double& p : predictions) p = static_cast<double>(rng() % 1200) * 0.25 - 20.0;
            std::sort(predictions.begin(), predictions.end());
            DonorIndex::Sweep sweep(index, predictions.front());
            for (double p : predictions) {
                const auto pool = sweep.pool(t, p);
                ASSERT_EQ(Vector(pool.begin(), pool.end()), slot_search(t, p, slots)) << slots << " " << distinct << " " << p;
            }
        }
    }
}

// Positions in key order, ties by position, as a stable comparison sort gives
// them: signed zeros are equal, infinities and subnormals in place; keys that
// share their high 32 bits in short runs, and in one long run.
TEST(OrderBy, SortsLikeAStableComparisonSort) {
    std::mt19937_64 rng(17);
    const double pool[] = {0.0, -0.0, 1.0, -1.0, INFINITY, -INFINITY, 5e-324, -5e-324,
                           std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 1.5, -2.25};
    const std::function<double()> kinds[] = {
        [&] {
            return rng() % 3 == 0 ? pool[rng() % std::size(pool)]
                                  : std::ldexp(static_cast<double>(rng() % 2001) - 1000.0, static_cast<int>(rng() % 40) - 20);
        },
        [&] { return 1.0 + std::ldexp(static_cast<double>(rng() % 400), -20) + std::ldexp(static_cast<double>(rng() % 9), -52); },
        [&] { return -3.0 - std::ldexp(static_cast<double>(rng() % 3000), -52); },
    };
    for (const auto& draw : kinds)
        for (std::size_t n : {0, 1, 2, 13, 5000}) {
            Vector key(n);
            for (double& k : key) k = draw();
            std::vector<std::uint32_t> expected(n);
            std::iota(expected.begin(), expected.end(), 0u);
            std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) { return key[a] < key[b]; });
            EXPECT_EQ(order_by(key), expected) << n;
        }
}

TEST(SlotSearch, NaNPredictionFaultsAndInfiniteDistancesLeaveThePoolEmpty) {
    EXPECT_THROW(slot_search(Vector{1, 2, 3, 4, 5, 6}, std::nan(""), 5), Fault);
    EXPECT_TRUE(slot_search(Vector{1, 2, 3, 4, 5, 6}, INFINITY, 5).empty());
}

TEST(PMM, FewTargetsAreDrawnUniformlyWhateverThePrediction) {
    PMM pmm = linear_pmm();
    const Vector y{1, 2, 3};
    pmm.fit(column({0, 1, 2}), y);
    const Vector out = pmm.predict(column(Vector(300, 100.0)));
    for (double target : y) EXPECT_GT(std::count(out.begin(), out.end(), target), 60);
}

TEST(PMM, ImputesObservedTargetsNearThePrediction) {
    PMM pmm = linear_pmm();
    Vector x(40), y(40);
    for (std::size_t i = 0; i < 40; ++i) x[i] = y[i] = static_cast<double>(i);
    pmm.fit(column(x), y);
    for (double v : pmm.predict(column({10, 30}))) EXPECT_TRUE((v >= 8 && v <= 12) || (v >= 28 && v <= 32)) << v;
}

// A stand-in table fits the inner model; the donors stay the prepared targets.
TEST(PMM, StandInFitDrawsFromThePreparedTargets) {
    PMM pmm = linear_pmm();
    EXPECT_THROW(pmm.fit_standing_in(column({0, 1, 2, 3}), {0, 10, 20, 30}), Fault);  // no donors yet
    pmm.prepare({5, 15, 25, 35, 45, 55, 65, 75, 85});
    pmm.fit_standing_in(column({0, 1, 2, 3}), {0, 10, 20, 30});
    ASSERT_TRUE(pmm.coefficients());
    EXPECT_NEAR((*pmm.coefficients())[1], 10.0, 1e-12);  // slope of the stand-in table
    // Prediction 61: the pool is 45 to 85.
    const Vector out = pmm.predict(column(Vector(200, 6.1)));
    for (double v : out) EXPECT_TRUE(v >= 45 && v <= 85) << v;
    for (double v : {45.0, 55.0, 65.0, 75.0, 85.0}) EXPECT_GT(std::count(out.begin(), out.end(), v), 10) << v;
}

TEST(PMM, SingleDonorStillAdvancesTheGenerator) {
    PMM pmm = linear_pmm();
    pmm.fit(column({1}), {7});
    EXPECT_EQ(pmm.predict(column({0, 5})), (Vector{7, 7}));
    Xoshiro256pp reference(pmm_initial_state);
    reference.next();
    reference.next();
    EXPECT_EQ(pmm.generator_state(), reference.state());
}

TEST(PMM, ClonesOfOnePrototypeDrawTheSameValues) {
    const PMM prototype = linear_pmm();
    const auto a = prototype.clone(), b = prototype.clone();
    Vector x(50), y(50);
    for (std::size_t i = 0; i < 50; ++i) {
        x[i] = static_cast<double>(i);
        y[i] = static_cast<double>(i % 7) + 0.5 * static_cast<double>(i);
    }
    a->fit(column(x), y);
    b->fit(column(x), y);
    const Vector queries{3.3, 17, 41.5, 8};
    EXPECT_EQ(a->predict(column(queries)), b->predict(column(queries)));
    // A clone carries the generator on: it continues, it does not restart.
    const auto c = a->clone();
    EXPECT_EQ(c->predict(column(queries)), a->predict(column(queries)));
    EXPECT_NE(a->predict(column(queries)), b->predict(column(queries)));
}

// The draws of predict: one per row, in row order, each from the full scan's pool
// of that row, with the generator carried from row to row. Many tied targets.
// With moderate values the draws are taken before the pools are found; a huge
// target takes the path that finds the pools first. Both draw the same.
TEST(PMM, DrawsFromTheFullScanPoolsInRowOrder) {
    for (double huge : {0.0, 1e305}) {
        std::mt19937_64 rng(5);
        Vector x(3000), y(3000);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = static_cast<double>(rng() % 100);
            y[i] = std::floor(x[i] / 4) + static_cast<double>(rng() % 3);  // about 27 distinct values
        }
        if (huge != 0.0) y[7] = huge;
        PMM pmm = linear_pmm();
        pmm.fit(column(x), y);
        LinearRegression inner(true);
        inner.fit(column(x), y);
        Vector queries(500);
        for (double& q : queries) q = static_cast<double>(rng() % 400) / 4.0 - 20.0;
        const Vector predicted = inner.predict(column(queries));
        Xoshiro256pp reference(pmm_initial_state);
        Vector expected;
        for (double p : predicted) {
            const Vector pool = slot_search(y, p, 5);
            expected.push_back(pool[uniform_index(reference, pool.size())]);
        }
        EXPECT_EQ(pmm.predict(column(queries)), expected) << huge;
        EXPECT_EQ(pmm.generator_state(), reference.state()) << huge;
    }
}

TEST(PMM, UnfittedAndEmptyStates) {
    PMM pmm = linear_pmm();
    EXPECT_THROW(pmm.predict(column({1})), Fault);  // the inner solver is not fitted
    pmm.fit(Matrix(0, 1), {});
    EXPECT_TRUE(pmm.predict(Matrix(0, 1)).empty());
    EXPECT_THROW(pmm.predict(column({1})), Fault);  // no donor at all
    EXPECT_EQ(pmm.generator_state(), pmm_initial_state);
}

// A row without donors (an infinite prediction) is found before any draw: the
// call faults, nothing is drawn, and the lock stays usable.
TEST(PMM, AFaultBeforeTheDrawsChangesNothing) {
    PMM pmm = linear_pmm();
    Vector x(20), y(20);
    for (std::size_t i = 0; i < 20; ++i) x[i] = y[i] = static_cast<double>(i);
    pmm.fit(column(x), y);
    try {
        pmm.predict(column({1, INFINITY, 3}));
        FAIL() << "no fault";
    } catch (const Fault& e) {
        EXPECT_STREQ(e.what(), "PMM: no donor to draw from");
    }
    EXPECT_EQ(pmm.generator_state(), pmm_initial_state);
    EXPECT_THROW(pmm.sample(Vector{}), Fault);
    EXPECT_EQ(pmm.sample(Vector{4.0}), 4.0);
    EXPECT_EQ(pmm.clone()->predict(column({2})).size(), 1u);
}

TEST(PoisonedLock, AFaultInsidePoisonsForGood) {
    PoisonedLock<int> lock(1);
    EXPECT_EQ(lock.with([](int& v) { return ++v; }), 2);
    EXPECT_THROW(lock.with([](int&) -> int { fault("boom"); }), Fault);
    EXPECT_TRUE(lock.poisoned());
    EXPECT_THROW(lock.with([](int& v) { return v; }), Fault);
}

}  // namespace
