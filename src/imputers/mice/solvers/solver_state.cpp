// Solver payloads, after a kind byte:
//   1 LinearRegression: bias, coefficients (optional list)
//   2 Ridge: alpha, bias, coefficients (optional list)
//   3 LogisticRegression: bias, class count, class coefficients (optional matrix),
//     the code of each coefficient row (u64 list)
//   4 PMM: inner solver (a linear or ridge one), pool size, donors (u8 0: none,
//     1: a list follows, 2: those of the column's PMM in the pass before, from
//     format version 2 on), poisoned, generator state (four u64)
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

// Predictions multiply `features` columns, after an intercept with `bias`.
void check_design(std::size_t coefficients, std::size_t features, bool bias) {
    const std::size_t design = features + (bias ? 1 : 0);
    if (coefficients != design)
        bad_record("the design has " + std::to_string(design) + " columns but there are " +
                   std::to_string(coefficients) + " coefficients");
}

}  // namespace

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
    static void check_fitted(const S& s, std::size_t features) {
        if (!s.coefficients_) bad_record("a fitted solver without coefficients");
        check_design(s.coefficients_->size(), features, s.bias_);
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
    static void check_fitted(const mice::LogisticRegression& s, std::size_t features) {
        if (!s.class_coefficients_) bad_record("a fitted classifier without coefficients");
        // A fit sees at least one class; with none, no class could be chosen.
        if (s.n_classes_ == 0) bad_record("a fitted classifier without classes");
        const Matrix& coef = *s.class_coefficients_;
        check_design(coef.cols(), features, s.bias_);
        if (!std::is_sorted(s.classes_.begin(), s.classes_.end()) ||
            std::adjacent_find(s.classes_.begin(), s.classes_.end()) != s.classes_.end())
            bad_record("a classifier whose classes are not increasing");
        // The scores' arg-max refuses NaN.
        if (std::any_of(coef.data(), coef.data() + coef.size(), [](double v) { return std::isnan(v); }))
            bad_record("a classifier with a NaN weight");
    }
};

template <>
struct Access<mice::PMM> {
    enum Donors : std::uint8_t { none = 0, listed = 1, as_before = 2 };

    static bool same(const std::shared_ptr<const Vector>& a, const std::shared_ptr<const Vector>& b) {
        return a && b && (a == b || *a == *b);
    }
    // The donors of `previous` when it is a PMM with donors.
    static const std::shared_ptr<const Vector>* donors_of(const mice::Solver* previous) {
        const auto* pmm = dynamic_cast<const mice::PMM*>(previous);
        return pmm && pmm->targets_ ? &pmm->targets_ : nullptr;
    }

    static void write(Writer& out, const mice::PMM& s, const mice::Solver* previous) {
        state::write(out, *s.inner_);
        out.u64(s.pool_size_);
        const auto* before = donors_of(previous);
        if (before && same(*before, s.targets_)) {
            out.u8(as_before);
        } else {
            out.u8(s.targets_ ? listed : none);
            if (s.targets_) out.f64_list(*s.targets_);
        }
        // A poisoned generator's state can no longer be read, nor will it be used.
        const bool poisoned = s.generator_.poisoned();
        out.boolean(poisoned);
        const Xoshiro256pp::State g = poisoned ? Xoshiro256pp::State{} : s.generator_state();
        for (std::uint64_t word : g) out.u64(word);
    }
    static std::shared_ptr<const Vector> read_donors(Reader& in, const mice::Solver* previous) {
        const auto* before = donors_of(previous);
        const std::uint8_t tag = in.u8();
        if (tag == none) return nullptr;
        if (tag == listed) {
            auto donors = std::make_shared<const Vector>(in.f64_list());
            // Version 1 wrote the same donors in every pass: one copy is kept.
            return before && same(*before, donors) ? *before : donors;
        }
        if (tag != as_before || in.version() < 2) bad_record("a PMM's donors marked " + std::to_string(tag));
        if (!before) bad_record("a PMM that shares the donors of no PMM before it");
        return *before;
    }

    static mice::SolverPtr read(Reader& in, const mice::Solver* previous) {
        // Checked before reading it, so nested PMMs cannot recurse deeper.
        const std::uint8_t kind = in.u8();
        mice::SolverPtr inner;
        if (kind == static_cast<std::uint8_t>(SolverKind::Linear)) inner = Access<mice::LinearRegression>::read(in);
        else if (kind == static_cast<std::uint8_t>(SolverKind::Ridge)) inner = Access<mice::Ridge>::read(in);
        else bad_record("a PMM around a solver other than a linear or ridge one");
        const std::uint64_t pool_size = in.u64();
        // Pools are laid out side by side for every row: a record asks for no other size than a fit makes.
        if (pool_size != mice::pmm_pool_size) bad_record("a PMM pool size other than " + std::to_string(mice::pmm_pool_size));
        std::shared_ptr<const Vector> targets = read_donors(in, previous);
        const bool poisoned = in.boolean();
        Xoshiro256pp::State g;
        for (std::uint64_t& word : g) word = in.u64();
        // Only a fault inside a draw poisons the generator, and then it draws no more.
        if (poisoned) bad_record("a PMM whose generator was poisoned");
        auto s = std::make_unique<mice::PMM>(std::move(inner), std::move(targets), g);
        s->pool_size_ = pool_size;
        return s;
    }
    static void check_fitted(const mice::PMM& s, std::size_t features) {
        state::check_fitted(*s.inner_, features);
        // A prediction that is not finite has no nearest donors.
        const auto coef = *s.inner_->coefficients();
        if (!std::all_of(coef.begin(), coef.end(), [](double v) { return std::isfinite(v); }))
            bad_record("a PMM whose predictions are not finite");
        // A fit's donors are the observed values of a column that has some.
        if (!s.targets_ || s.targets_->empty()) bad_record("a fitted PMM without donors");
        if (std::any_of(s.targets_->begin(), s.targets_->end(), [](double v) { return std::isnan(v); }))
            bad_record("a PMM with a NaN donor");
    }
};

void write(Writer& out, const mice::Solver& solver, const mice::Solver* previous) {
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
        Access<mice::PMM>::write(out, *s, previous);
    } else {
        fault("a solver of a kind the state record does not know");
    }
}

void check_fitted(const mice::Solver& solver, std::size_t features) {
    if (const auto* s = dynamic_cast<const mice::LinearRegression*>(&solver))
        Access<mice::LinearRegression>::check_fitted(*s, features);
    else if (const auto* s = dynamic_cast<const mice::Ridge*>(&solver)) Access<mice::Ridge>::check_fitted(*s, features);
    else if (const auto* s = dynamic_cast<const mice::LogisticRegression*>(&solver))
        Access<mice::LogisticRegression>::check_fitted(*s, features);
    else if (const auto* s = dynamic_cast<const mice::PMM*>(&solver)) Access<mice::PMM>::check_fitted(*s, features);
    else fault("a solver of a kind the state record does not know");
}

mice::SolverPtr read_solver(Reader& in, const mice::Solver* previous) {
    const std::uint8_t kind = in.u8();
    switch (static_cast<SolverKind>(kind)) {
        case SolverKind::Linear: return Access<mice::LinearRegression>::read(in);
        case SolverKind::Ridge: return Access<mice::Ridge>::read(in);
        case SolverKind::Logistic: return Access<mice::LogisticRegression>::read(in);
        case SolverKind::Pmm: return Access<mice::PMM>::read(in, previous);
    }
    bad_record("unknown solver kind " + std::to_string(kind));
}

}  // namespace mervo::state
