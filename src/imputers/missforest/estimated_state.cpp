// The payload: MissForest's whole record (text), then the estimate (optional:
// per-column errors and mean squared errors, both lists, then the overall
// NRMSE and PFC). MissForest's record keeps every check of its own loading.
#include "imputers/missforest/estimated_state.hpp"

#include <cstring>

#include "imputers/missforest/missforest_state.hpp"

namespace mervo::state {

std::vector<std::byte> save_state(const missforest::EstimatedForest& self) {
    const std::vector<std::byte> forest = save_state(static_cast<const missforest::MissForest&>(self));
    Writer out(StateClass::EstimatedForest);
    out.text(std::string_view(reinterpret_cast<const char*>(forest.data()), forest.size()));
    out.optional(self.oob, [&](const missforest::OutOfBag& oob) {
        out.f64_list(oob.error);
        out.f64_list(oob.mse);
        out.f64(oob.nrmse);
        out.f64(oob.pfc);
    });
    return std::move(out).seal();
}

missforest::EstimatedForest load_state(std::span<const std::byte> record,
                                       std::type_identity<missforest::EstimatedForest>) {
    Reader in = Reader::open(record, StateClass::EstimatedForest);
    const std::string text = in.text();
    std::vector<std::byte> forest(text.size());
    std::memcpy(forest.data(), text.data(), text.size());
    missforest::EstimatedForest self{load_state(forest, std::type_identity<missforest::MissForest>{}), std::nullopt};
    self.oob = in.optional([&] {
        missforest::OutOfBag oob;
        oob.error = in.f64_list();
        oob.mse = in.f64_list();
        oob.nrmse = in.f64();
        oob.pfc = in.f64();
        return oob;
    });
    in.finish();
    // An estimate describes the columns of the forests it came with.
    if (self.oob && (self.oob->error.size() != self.forests.size() || self.oob->mse.size() != self.forests.size()))
        bad_record("an out-of-bag estimate for another number of columns than the forests'");
    if (self.oob && !self.fitted) bad_record("an out-of-bag estimate without a fit");
    return self;
}

}  // namespace mervo::state
