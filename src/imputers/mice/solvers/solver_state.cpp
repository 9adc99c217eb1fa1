// Solver payloads, after a kind byte:
//   1 LinearRegression: bias, coefficients (optional list)
//   2 Ridge: alpha, bias, coefficients (optional list)
//   3 LogisticRegression: bias, class count, class coefficients (optional matrix),
//     the code of each coefficient row (u64 list)
//   4 PMM: inner solver (a linear or ridge one), pool size, targets (optional
//     list), poisoned, generator state (four u64)
#include "imputers/mice/solvers/solver_state.hpp"

#include <algorithm>
#include <cmath>
#include <concepts>

#include "imputers/mice/solvers/linear_regression.hpp"
#include "imputers/mice/solvers/logistic_regression.hpp"
#include "imputers/mice/solvers/pmm.hpp"
#include "imputers/mice/solvers/ridge.hpp"

namespace mervo::state {

namespace {
enum class SolverKind : std::uint8_t { Linear = 1, Ridge = 2, Logistic = 3, Pmm = 4 };
}

// The least-squares solvers: [alpha (Ridge only),] bias, coefficients.
template <class S>
    requires std::same_as<S, mice::LinearRegression> || std::same_as<S, mice::Ridge>
struct Access<S> {
    static constexpr bool penalised = std::same_as<S, mice::Ridge>;

    static void write(Writer& out, const S& s) {
        if constexpr (penalised) out.f64(s.alpha_);
        out.boolean(s.bias_);
        out.optional_f64_list(s.coefficients_);
    }
    static mice::SolverPtr read(Reader& in) {
        std::unique_ptr<S> s;
        if constexpr (penalised) {
            const double alpha = in.f64();
            s = std::make_unique<S>(alpha, in.boolean());
        } else {
            s = std::make_unique<S>(in.boolean());
        }
        s->coefficients_ = in.optional_f64_list();
        return s;
    }
};

template <>
struct Access<mice::LogisticRegression> {
    static void write(Writer& out, const mice::LogisticRegression& s) {
        out.boolean(s.bias_);
        out.u64(s.n_classes_);
        out.optional_matrix(s.class_coefficients_);
        out.u64_list(s.classes_);
    }
    static mice::SolverPtr read(Reader& in) {
        auto s = std::make_unique<mice::LogisticRegression>(in.boolean());
        s->n_classes_ = in.u64();
        s->class_coefficients_ = in.optional_matrix();
        s->classes_ = in.u64_list();
        // predict indexes the class list by coefficient row and by fitted class.
        const std::size_t rows = s->class_coefficients_ ? s->class_coefficients_->rows() : 0;
        if (s->class_coefficients_ && s->classes_.size() != rows)
            bad_record("a classifier whose class list disagrees with its coefficients");
        for (std::uint64_t c : s->classes_)
            if (c >= s->n_classes_) bad_record("a classifier with a class beyond its class count");
        return s;
    }
};

template <>
struct Access<mice::PMM> {
    static void write(Writer& out, const mice::PMM& s) {
        state::write(out, *s.inner_);
        out.u64(s.pool_size_);
        out.boolean(s.targets_ != nullptr);
        if (s.targets_) out.f64_list(*s.targets_);
        // A poisoned generator's state can no longer be read, nor will it be used.
        const bool poisoned = s.generator_.poisoned();
        out.boolean(poisoned);
        const Xoshiro256pp::State g = poisoned ? Xoshiro256pp::State{} : s.generator_state();
        for (std::uint64_t word : g) out.u64(word);
    }
    static mice::SolverPtr read(Reader& in) {
        // Checked before reading it, so nested PMMs cannot recurse deeper.
        const std::uint8_t kind = in.u8();
        mice::SolverPtr inner;
        if (kind == static_cast<std::uint8_t>(SolverKind::Linear)) inner = Access<mice::LinearRegression>::read(in);
        else if (kind == static_cast<std::uint8_t>(SolverKind::Ridge)) inner = Access<mice::Ridge>::read(in);
        else bad_record("a PMM around a solver other than a linear or ridge one");
        const std::uint64_t pool_size = in.u64();
        // Pools are laid out side by side for every row: a record asks for no other size than a fit makes.
        if (pool_size != mice::pmm_pool_size) bad_record("a PMM pool size other than " + std::to_string(mice::pmm_pool_size));
        std::shared_ptr<const Vector> targets;
        if (in.boolean()) targets = std::make_shared<const Vector>(in.f64_list());
        const bool poisoned = in.boolean();
        Xoshiro256pp::State g;
        for (std::uint64_t& word : g) word = in.u64();
        // The index is derived from the targets, so it is rebuilt rather than stored.
        std::shared_ptr<const mice::DonorIndex> index;
        if (targets && std::none_of(targets->begin(), targets->end(), [](double v) { return std::isnan(v); }))
            index = std::make_shared<const mice::DonorIndex>(*targets, pool_size);
        auto s = std::make_unique<mice::PMM>(std::move(inner), std::move(targets), std::move(index), g);
        s->pool_size_ = pool_size;
        if (poisoned) poison(*s);
        return s;
    }
    // A fault escaping the lock's section is the one way to poison it.
    static void poison(mice::PMM& s) {
        try {
            s.generator_.with([](Xoshiro256pp&) -> int { fault("poisoned when saved"); });
        } catch (const Fault&) {
        }
    }
};

void write(Writer& out, const mice::Solver& solver) {
    if (const auto* s = dynamic_cast<const mice::LinearRegression*>(&solver)) {
        out.u8(static_cast<std::uint8_t>(SolverKind::Linear));
        Access<mice::LinearRegression>::write(out, *s);
    } else if (const auto* s = dynamic_cast<const mice::Ridge*>(&solver)) {
        out.u8(static_cast<std::uint8_t>(SolverKind::Ridge));
        Access<mice::Ridge>::write(out, *s);
    } else if (const auto* s = dynamic_cast<const mice::LogisticRegression*>(&solver)) {
        out.u8(static_cast<std::uint8_t>(SolverKind::Logistic));
        Access<mice::LogisticRegression>::write(out, *s);
    } else if (const auto* s = dynamic_cast<const mice::PMM*>(&solver)) {
        out.u8(static_cast<std::uint8_t>(SolverKind::Pmm));
        Access<mice::PMM>::write(out, *s);
    } else {
        fault("a solver of a kind the state record does not know");
    }
}

mice::SolverPtr read_solver(Reader& in) {
    const std::uint8_t kind = in.u8();
    switch (static_cast<SolverKind>(kind)) {
        case SolverKind::Linear: return Access<mice::LinearRegression>::read(in);
        case SolverKind::Ridge: return Access<mice::Ridge>::read(in);
        case SolverKind::Logistic: return Access<mice::LogisticRegression>::read(in);
        case SolverKind::Pmm: return Access<mice::PMM>::read(in);
    }
    bad_record("unknown solver kind " + std::to_string(kind));
}

}  // namespace mervo::state
