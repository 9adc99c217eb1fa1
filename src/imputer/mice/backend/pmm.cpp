// Donor pools by slot search, and the draws among them.
#include "imputer/mice/backend/pmm.hpp"

#include <array>
#include <cmath>

#include "imputer/mice/backend/argmax.hpp"
#include "utils/parallel.hpp"

namespace mervo::mice {

namespace {

constexpr std::size_t pool_block = 64;  // rows per task when building donor pools

// The slot farthest from the prediction, and its distance.
std::size_t worst_slot(std::span<const double> slots, double prediction, double& distance) {
    std::array<double, 64> d{};
    Vector big;  // only for pools larger than the fixed buffer
    std::span<double> dist(d.data(), std::min(slots.size(), d.size()));
    if (slots.size() > d.size()) {
        big.resize(slots.size());
        dist = std::span<double>(big);
    }
    for (std::size_t s = 0; s < slots.size(); ++s) dist[s] = std::abs(slots[s] - prediction);
    const std::size_t worst = argmax(dist);
    distance = dist[worst];
    return worst;
}

// A row's donors: at most pool_size values, or a fault to raise when that row's turn comes.
struct Pool {
    Vector donors;
    std::optional<Fault> failure;
};

}  // namespace

Vector slot_search(std::span<const double> targets, double prediction, std::size_t slots) {
    Vector slot(slots, empty_slot);
    double worst_distance = 0.0;
    std::size_t worst = worst_slot(slot, prediction, worst_distance);
    for (double t : targets) {
        // Written as "less than" so that a NaN distance never enters.
        if (std::abs(t - prediction) < worst_distance) {
            slot[worst] = t;
            worst = worst_slot(slot, prediction, worst_distance);
        }
    }
    Vector pool;
    for (double v : slot)
        if (v < empty_slot) pool.push_back(v);
    return pool;
}

PMM::PMM(SolverPtr inner) : PMM(std::move(inner), nullptr, pmm_initial_state) {}

PMM::PMM(SolverPtr inner, std::shared_ptr<const Vector> targets, const Xoshiro256pp::State& state)
    : inner_(std::move(inner)), targets_(std::move(targets)), generator_(Xoshiro256pp(state)) {}

void PMM::fit(const Matrix& x, const Vector& y) {
    targets_ = std::make_shared<const Vector>(y);
    inner_->fit(x, y);
}

double PMM::sample(std::span<const double> candidates) const {
    return generator_.with([&](Xoshiro256pp& g) {
        // Raised under the lock, so an empty list poisons it.
        if (candidates.empty()) fault("PMM: no donor to draw from");
        return candidates[uniform_index(g, candidates.size())];
    });
}

Vector PMM::predict(const Matrix& x) const {
    const Vector predicted = inner_->predict(x);
    if (!targets_) fault("Call Fit before predict!");
    const Vector& targets = *targets_;
    const std::size_t m = predicted.size();
    Vector out(m);
    if (pool_size_ >= targets.size()) {
        for (std::size_t i = 0; i < m; ++i) out[i] = sample(targets);
        return out;
    }
    // The pools depend only on the predictions, so they are built in parallel;
    // the draws then follow in row order, so the generator sees the same
    // sequence on any number of workers.
    std::vector<Pool> pools(m);
    par::for_fixed_blocks(m, pool_block, [&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            try {
                pools[i].donors = slot_search(targets, predicted[i], pool_size_);
            } catch (const Fault& e) {
                pools[i].failure = e;
            }
        }
    });
    for (std::size_t i = 0; i < m; ++i) {
        if (pools[i].failure) throw *pools[i].failure;
        out[i] = sample(pools[i].donors);
    }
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
