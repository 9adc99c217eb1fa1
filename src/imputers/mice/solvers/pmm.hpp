// Predictive mean matching: each prediction is replaced by one of the observed
// targets nearest to it, drawn at random from a fixed-state generator.
#pragma once

#include <cstdint>
#include <memory>

#include "core/poisoned_lock.hpp"
#include "core/random/xoshiro.hpp"
#include "imputers/mice/solvers/donor_pool.hpp"
#include "imputers/mice/solvers/solver.hpp"
#include "state/access.hpp"

namespace mervo::mice {

/// Donors drawn from per row: a fit always makes pools of this size.
inline constexpr std::size_t pmm_pool_size = 5;

/// Every PMM's generator starts from this state.
inline constexpr Xoshiro256pp::State pmm_initial_state{0xbdd732262feb6e95, 0x28efe333b266f103,
                                                       0x47526757130f9f52, 0x581ce1ff0e4ae394};

class PMM final : public Solver {
public:
    explicit PMM(SolverPtr inner);
    /// A PMM that resumes from fitted targets and a generator state, as clone makes it.
    PMM(SolverPtr inner, std::shared_ptr<const Vector> targets, const Xoshiro256pp::State& state);

    bool bias() const override { return inner_->bias(); }
    std::optional<std::span<const double>> coefficients() const override { return inner_->coefficients(); }
    void fit(MatrixView x, const Vector& y) override;
    void fit_with_row_products(MatrixView x, const Vector& y, Matrix row_products) override;
    /// Keeps `targets` as the donors; a later fit with the same targets keeps them
    /// as they are, so every pass of a Mice fit shares one copy.
    void prepare(const Vector& targets);
    /// fit for a Mice pass that stands a small table with the training rows'
    /// normal equations in for them: the inner solver is fitted on (x, y), while
    /// the donors stay the training rows' own targets, prepared before.
    void fit_standing_in(MatrixView x, const Vector& y);
    /// One observed target per row, drawn in row order from the donors nearest
    /// to the inner prediction; advances the generator. A row without donors is a
    /// fault raised before any draw, which leaves the generator as it was. The
    /// donors' index lives only for the call: kept for every column, it took six
    /// times the memory of the donors themselves.
    Vector predict(MatrixView x) const override;
    std::unique_ptr<Solver> clone() const override;

    /// One value of a non-empty list, drawn uniformly with the generator; an empty
    /// list is a fault that takes no draw.
    double sample(std::span<const double> candidates) const;

    std::size_t pool_size() const noexcept { return pool_size_; }
    /// The donors, shared with the clones.
    const std::shared_ptr<const Vector>& targets() const noexcept { return targets_; }
    /// The generator's state, read under its lock.
    Xoshiro256pp::State generator_state() const;
    /// Puts the generator back to a state read earlier, for a transform that stopped early.
    void restore_generator(const Xoshiro256pp::State& state) const;

    friend struct state::Access<PMM>;

private:
    SolverPtr inner_;
    std::size_t pool_size_ = pmm_pool_size;
    // Never changed once set (fit replaces the pointer), so clones share them.
    std::shared_ptr<const Vector> targets_;
    mutable PoisonedLock<Xoshiro256pp> generator_;
};

}  // namespace mervo::mice
