// The forests' part of a state record, and the generator that seeds them.
#pragma once

#include "core/random/chacha.hpp"
#include "imputers/missforest/trees/random_forest.hpp"
#include "state/record.hpp"

namespace mervo::state {

void write(Writer& out, const missforest::RandomForest& forest);
missforest::RandomForest read_forest(Reader& in);

void write(Writer& out, const ChaCha12& generator);
ChaCha12 read_chacha(Reader& in);

}  // namespace mervo::state
