// Multiple imputation's payload: the chains (each a list of passes, each a
// list of one model per modelled column, then the chain's fills), the modelled
// columns, the column count, the mean imputer, the categorical columns
// (optional list), the donors (optional matrix), the traced columns, the trace
// means and deviations, matching, penalty, max_iter, the chain count, the seed
// as given (optional u64) and as used. A model is a flag (text or numeric),
// then the classifier's coefficients (matrix), class codes and constant, or
// the drawn and fitted coefficients and the spread.
#include "imputers/mice/posterior/multiple_state.hpp"

#include "imputers/simple/simple_state.hpp"
#include "state/common_fields.hpp"

namespace mervo::state {

namespace {

using mice::posterior::Chain;
using mice::posterior::ClassDraw;
using mice::posterior::Drawn;
using mice::posterior::MultipleMice;

void write_model(Writer& out, const Drawn& d) {
    out.boolean(d.classifier.has_value());
    if (d.classifier) {
        out.matrix(d.classifier->coef);
        out.u64_list(d.classifier->classes);
        out.f64(d.classifier->constant);
    } else {
        out.f64_list(d.drawn);
        out.f64_list(d.fitted);
        out.f64(d.sigma);
    }
}

Drawn read_model(Reader& in) {
    Drawn d;
    if (in.boolean()) {
        ClassDraw c;
        c.coef = in.matrix();
        c.classes = in.u64_list();
        c.constant = in.f64();
        d.classifier = std::move(c);
    } else {
        d.drawn = in.f64_list();
        d.fitted = in.f64_list();
        d.sigma = in.f64();
    }
    return d;
}

// What impute_chain indexes by: one model per modelled column, coefficients
// for every modelled column, a class code per classifier row.
void check(const MultipleMice& self) {
    check_columns(self.modelled, self.n_columns, true, "the modelled columns");
    if (self.chains.size() != 0 && self.chains.size() != self.n_chains) bad_record("a chain count that disagrees");
    const std::size_t q = self.modelled.size();
    for (const Chain& chain : self.chains)
        for (const auto& pass : chain.passes) {
            if (pass.size() != q) bad_record("a pass without one model per modelled column");
            for (const Drawn& d : pass) {
                if (d.classifier) {
                    const auto& c = *d.classifier;
                    if (c.coef.rows() != c.classes.size() || (c.coef.rows() > 0 && c.coef.cols() != q))
                        bad_record("a classifier whose coefficients disagree with its classes or columns");
                } else if (d.drawn.size() != q || d.fitted.size() != (self.matching ? q : 0)) {
                    bad_record("a regression whose coefficients do not match the modelled columns");
                }
            }
        }
    check_columns(self.traced, self.n_columns, true, "the traced columns");
    // The trace runs over chains, passes and traced columns: one value each.
    std::size_t traced_values = 0;
    for (const Chain& chain : self.chains) traced_values += chain.passes.size() * self.traced.size();
    if (self.trace_mean.size() != traced_values || self.trace_std.size() != traced_values)
        bad_record("a trace that does not hold one value per chain, pass and traced column");
    for (const Chain& chain : self.chains)
        if (chain.passes.size() != self.chains.front().passes.size()) bad_record("chains of different lengths");
    if (self.donors && self.donors->cols() != self.n_columns) bad_record("donors of another width");
    if (self.matching && !self.chains.empty() && !self.donors) bad_record("a matching model without donors");
}

}  // namespace

std::vector<std::byte> save_state(const MultipleMice& self) {
    return seal_record(StateClass::MultipleMice, self, [&](Writer& out) {
        out.u64(self.chains.size());
        for (const Chain& chain : self.chains) {
            out.u64(chain.passes.size());
            for (const auto& pass : chain.passes) {
                out.u64(pass.size());
                for (const Drawn& d : pass) write_model(out, d);
            }
            out.f64_list(chain.fills);
        }
        out.u64_list(std::vector<std::uint64_t>(self.modelled.begin(), self.modelled.end()));
        out.u64(self.n_columns);
        write(out, self.mean_imputer);
        out.optional_u64_list(self.categorical_columns);
        out.optional_matrix(self.donors);
        out.u64_list(std::vector<std::uint64_t>(self.traced.begin(), self.traced.end()));
        out.f64_list(self.trace_mean);
        out.f64_list(self.trace_std);
        out.boolean(self.matching);
        out.f64(self.penalty);
        out.u64(self.max_iter);
        out.u64(self.n_chains);
        out.optional(self.seed, [&](std::uint64_t s) { out.u64(s); });
        out.u64(self.seed_used);
    });
}

MultipleMice load_state(std::span<const std::byte> record, std::type_identity<MultipleMice>) {
    MultipleMice self = open_record<MultipleMice>(record, StateClass::MultipleMice, [](Reader& in, MultipleMice& self) {
        self.chains.resize(in.count(16));
        for (Chain& chain : self.chains) {
            chain.passes.resize(in.count(8));
            for (auto& pass : chain.passes) {
                pass.resize(in.count(1));
                for (Drawn& d : pass) d = read_model(in);
            }
            chain.fills = in.f64_list();
        }
        const std::vector<std::uint64_t> modelled = in.u64_list();
        self.modelled.assign(modelled.begin(), modelled.end());
        self.n_columns = in.u64();
        self.mean_imputer = read_simple_imputer(in);
        self.categorical_columns = in.optional_u64_list();
        self.donors = in.optional_matrix();
        const std::vector<std::uint64_t> traced = in.u64_list();
        self.traced.assign(traced.begin(), traced.end());
        self.trace_mean = in.f64_list();
        self.trace_std = in.f64_list();
        self.matching = in.boolean();
        self.penalty = in.f64();
        self.max_iter = in.u64();
        self.n_chains = in.u64();
        self.seed = in.optional([&] { return in.u64(); });
        self.seed_used = in.u64();
    });
    check(self);
    return self;
}

}  // namespace mervo::state
