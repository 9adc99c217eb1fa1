// Predictive mean matching: donor pools built in parallel, draws made in row order.
#include "imputers/mice/solvers/pmm.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>

#include "core/parallel.hpp"

namespace mervo::mice {

namespace {

constexpr std::size_t pool_block = 64;     // rows per task when every pool scans all targets
constexpr std::size_t min_sweep = 256;     // fewest predictions per sweep

// Each row's donors, `slots` apart, with their count, or the fault to raise before any draw.
struct Pools {
    Vector donors;
    std::vector<std::size_t> counts;
    std::vector<std::optional<Fault>> failures;
};

// The rows in increasing order of their (finite) predictions, ties in row order.
std::vector<std::size_t> in_prediction_order(const Vector& predicted, const std::vector<std::size_t>& rows) {
    Vector key(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) key[k] = predicted[rows[k]];
    const std::vector<std::uint32_t> order = order_by(key);
    std::vector<std::size_t> swept(rows.size());
    for (std::size_t k = 0; k < order.size(); ++k) swept[k] = rows[order[k]];
    return swept;
}

// keep(i, pool) for the finite predictions of the rows in `swept`, in increasing
// order. The pools depend only on the predictions, so they are built in
// parallel: each task sweeps a run of them.
template <class Keep>
void sweep_pools(const Vector& predicted, const std::vector<std::size_t>& swept, const Vector& targets,
                 const DonorIndex& index, std::size_t slots, const Keep& keep) {
    // Each sweep starts by visiting every target, so it takes a share of them in predictions.
    const std::size_t sweep_block = std::max<std::size_t>(min_sweep, targets.size() / 16);
    // Neighbouring predictions search side by side over the targets any of them may take.
    const std::size_t lanes = slots == LanePools::slots ? slot_lanes() : 1;
    par::for_fixed_blocks(swept.size(), sweep_block, [&](std::size_t, std::size_t lo, std::size_t hi) {
        DonorIndex::Sweep sweep(index, predicted[swept[lo]]);
        std::size_t k = lo;
        LanePools found;
        std::array<double, LanePools::most> at;
        for (; lanes > 1 && k + lanes <= hi; k += lanes) {
            for (std::size_t l = 0; l < lanes; ++l) at[l] = predicted[swept[k + l]];
            sweep.pools(targets, at.data(), found);
            for (std::size_t l = 0; l < lanes; ++l) keep(swept[k + l], {found.donors[l].data(), found.counts[l]});
        }
        for (; k < hi; ++k) keep(swept[k], sweep.pool(targets, predicted[swept[k]]));
    });
}

// Every row's pool: by sweeps for the finite predictions when there is an index,
// by the full search for the others.
Pools build_pools(const Vector& predicted, const Vector& targets, const DonorIndex* index, std::size_t slots) {
    const std::size_t m = predicted.size();
    Pools out{Vector(m * slots), std::vector<std::size_t>(m), std::vector<std::optional<Fault>>(m)};
    std::vector<std::size_t> finite, scanned;
    for (std::size_t i = 0; i < m; ++i) (index && std::isfinite(predicted[i]) ? finite : scanned).push_back(i);
    const auto keep = [&](std::size_t i, std::span<const double> pool) {
        if (pool.empty()) out.failures[i] = Fault("PMM: no donor to draw from");
        std::copy(pool.begin(), pool.end(), out.donors.begin() + static_cast<std::ptrdiff_t>(i * slots));
        out.counts[i] = pool.size();
    };
    if (index) sweep_pools(predicted, in_prediction_order(predicted, finite), targets, *index, slots, keep);
    par::for_fixed_blocks(scanned.size(), pool_block, [&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) {
            const std::size_t i = scanned[k];
            try {
                keep(i, slot_search(targets, predicted[i], slots));
            } catch (const Fault& e) {
                out.failures[i] = e;
            }
        }
    });
    return out;
}

}  // namespace

PMM::PMM(SolverPtr inner) : PMM(std::move(inner), nullptr, pmm_initial_state) {}

PMM::PMM(SolverPtr inner, std::shared_ptr<const Vector> targets, const Xoshiro256pp::State& state)
    : inner_(std::move(inner)), targets_(std::move(targets)), generator_(Xoshiro256pp(state)) {}

void PMM::fit(MatrixView x, const Vector& y) {
    prepare(y);
    inner_->fit(x, y);
}

void PMM::fit_with_row_products(MatrixView x, const Vector& y, Matrix row_products) {
    prepare(y);
    inner_->fit_with_row_products(x, y, std::move(row_products));
}

void PMM::fit_standing_in(MatrixView x, const Vector& y) {
    if (!targets_) fault("PMM: a stand-in fit needs prepared donors");
    inner_->fit(x, y);
}

void PMM::prepare(const Vector& y) {
    // The passes of one Mice fit give the same targets every time: keep one copy.
    const bool same = targets_ && targets_->size() == y.size() &&
                      (y.empty() || std::memcmp(targets_->data(), y.data(), y.size() * sizeof(double)) == 0);
    if (!same) targets_ = std::make_shared<const Vector>(y);
}

double PMM::sample(std::span<const double> candidates) const {
    // Found before the lock is taken: nothing was drawn, so nothing is poisoned.
    if (candidates.empty()) fault("PMM: no donor to draw from");
    return generator_.with([&](Xoshiro256pp& g) { return candidates[uniform_index(g, candidates.size())]; });
}

Vector PMM::predict(MatrixView x) const {
    const Vector predicted = inner_->predict(x);
    if (!targets_) fault("Call Fit before predict!");
    const Vector& targets = *targets_;
    const std::size_t m = predicted.size();
    Vector out(m);
    if (pool_size_ >= targets.size()) {
        if (m > 0 && targets.empty()) fault("PMM: no donor to draw from");
        for (std::size_t i = 0; i < m; ++i) out[i] = sample(targets);
        return out;
    }
    if (m == 0) return out;
    std::optional<DonorIndex> index;
    if (std::none_of(targets.begin(), targets.end(), [](double v) { return std::isnan(v); }))
        index.emplace(targets, pool_size_);
    if (index && index->moderate() && std::all_of(predicted.begin(), predicted.end(), moderate)) {
        // Every pool is full, so the draws do not depend on the pools: they are
        // taken first, in row order, and each row's donor is picked as its pool is found.
        std::vector<std::uint8_t> slot(m);
        generator_.with([&](Xoshiro256pp& g) {
            for (std::size_t i = 0; i < m; ++i) slot[i] = static_cast<std::uint8_t>(uniform_index(g, pool_size_));
        });
        std::vector<std::size_t> rows(m);
        std::iota(rows.begin(), rows.end(), std::size_t{0});
        sweep_pools(predicted, in_prediction_order(predicted, rows), targets, *index, pool_size_,
                    [&](std::size_t i, std::span<const double> pool) {
                        if (slot[i] >= pool.size()) fault("PMM: a pool was not full");  // never, by the bound above
                        out[i] = pool[slot[i]];
                    });
        return out;
    }
    const Pools pools = build_pools(predicted, targets, index ? &*index : nullptr, pool_size_);
    // Every pool is checked before the first draw: a failing row leaves the generator untouched.
    for (const auto& failure : pools.failures)
        if (failure) throw *failure;
    // Draws follow in row order, so the generator sees the same sequence on any number of workers.
    const std::size_t d = pool_size_;
    generator_.with([&](Xoshiro256pp& g) {
        for (std::size_t i = 0; i < m; ++i) out[i] = pools.donors[i * d + uniform_index(g, pools.counts[i])];
    });
    return out;
}

std::unique_ptr<Solver> PMM::clone() const {
    return std::make_unique<PMM>(inner_->clone(), targets_, generator_state());
}

Xoshiro256pp::State PMM::generator_state() const {
    return generator_.with([](Xoshiro256pp& g) { return g.state(); });
}

void PMM::restore_generator(const Xoshiro256pp::State& state) const {
    generator_.with([&](Xoshiro256pp& g) { g = Xoshiro256pp(state); });
}

}  // namespace mervo::mice
