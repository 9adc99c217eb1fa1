// Predictive mean matching: slot search, draws, clones, and the poisoned lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "imputer/mice/backend/linear_regression.hpp"
#include "imputer/mice/backend/pmm.hpp"
#include "utils/poisoned_lock.hpp"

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

TEST(PMM, UnfittedAndEmptyStates) {
    PMM pmm = linear_pmm();
    EXPECT_THROW(pmm.predict(column({1})), Fault);  // the inner solver is not fitted
    pmm.fit(Matrix(0, 1), {});
    EXPECT_TRUE(pmm.predict(Matrix(0, 1)).empty());
    EXPECT_THROW(pmm.predict(column({1})), Fault);  // no donor at all
    // That fault was raised under the generator lock, which stays poisoned.
    EXPECT_THROW(pmm.sample(Vector{1.0}), Fault);
    EXPECT_THROW(pmm.clone(), Fault);
}

TEST(PoisonedLock, AFaultInsidePoisonsForGood) {
    PoisonedLock<int> lock(1);
    EXPECT_EQ(lock.with([](int& v) { return ++v; }), 2);
    EXPECT_THROW(lock.with([](int&) -> int { fault("boom"); }), Fault);
    EXPECT_TRUE(lock.poisoned());
    EXPECT_THROW(lock.with([](int& v) { return v; }), Fault);
}

}  // namespace
