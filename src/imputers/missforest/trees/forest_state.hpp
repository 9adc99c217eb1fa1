// The forests' part of a state record, and the generator that seeds them.
#pragma once

#include "core/random/chacha.hpp"
#include "imputers/missforest/trees/random_forest.hpp"
#include "state/record.hpp"

namespace mervo::state {

void write(Writer& out, const missforest::RandomForest& forest);
/// Refuses trees a fit cannot grow: no root, a class leaf that is not a code,
/// a NaN or +infinity threshold, fewer or more trees than the forest's count.
missforest::RandomForest read_forest(Reader& in);
/// How many features the forest's splits read: one more than the largest index tested.
std::uint64_t features_read(const missforest::RandomForest& forest);

void write(Writer& out, const ChaCha12& generator);
ChaCha12 read_chacha(Reader& in);

}  // namespace mervo::state
