// xoshiro256++ and its uniform index draw against the shared bit-exact vectors.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "core/random/xoshiro.hpp"

namespace {

#include "vectors/xoshiro_vectors.inc"

using mervo::Xoshiro256pp;
using mervo::uniform_index;

// Hands out scripted outputs in order and counts how many were read.
struct Script {
    // Holds the case's three scripted outputs by reference; at() throws if a draw asks for a
    // fourth, so over-reading fails the test instead of reading past the array.
    const std::array<std::uint64_t, 3>& outputs;
    int read = 0;
    std::uint64_t operator()() { return outputs.at(static_cast<std::size_t>(read++)); }
};

// Counts the outputs a draw takes from the generator.
struct Counting {
    // Held by reference, so successive draws in the sequence test advance one shared generator.
    Xoshiro256pp& g;
    int read = 0;
    std::uint64_t operator()() {
        ++read;
        return g.next();
    }
};

TEST(Xoshiro, FirstOutputsAndStateMatchTheVectors) {
    Xoshiro256pp g(start_state);
    for (std::uint64_t expected : first_outputs) EXPECT_EQ(g.next(), expected);
    EXPECT_EQ(g.state(), state_after_20);
}

TEST(UniformIndex, SequenceOnOneGeneratorMatchesIndicesAndOutputCounts) {
    Xoshiro256pp g(start_state);
    for (const SequenceDraw& d : sequence) {
        Counting source{g};
        EXPECT_EQ(uniform_index(source, d.length), d.index) << "length " << d.length;
        EXPECT_EQ(source.read, d.outputs) << "length " << d.length;
    }
    // One more output after all draws shows the draws consumed exactly the expected total, not
    // just the right indices.
    EXPECT_EQ(g.next(), next_output_after_sequence);
}

TEST(UniformIndex, TwoHundredDrawsOfFiveTakeOneOutputEach) {
    Xoshiro256pp g(start_state);
    // A reference generator stepped once per draw must end in the same state, proving each draw of
    // five took exactly one output.
    for (std::uint8_t expected : repeated_c5) EXPECT_EQ(uniform_index(g, 5), expected);
    Xoshiro256pp reference(start_state);
    for (std::size_t i = 0; i < repeated_c5.size(); ++i) reference.next();
    EXPECT_EQ(g.state(), reference.state());
}

TEST(UniformIndex, ScriptedCasesReachThresholdSecondOutputAndCarryBranches) {
    for (const ScriptedDraw& d : scripted) {
        Script source{d.script};
        EXPECT_EQ(uniform_index(source, d.length), d.index) << d.note;
        EXPECT_EQ(source.read, d.outputs) << d.note;
    }
}

TEST(UniformIndex, EmptyListIsAFault) {
    Xoshiro256pp g(start_state);
    // A length of zero leaves no index to return, so the draw must throw a Fault.
    EXPECT_THROW(uniform_index(g, 0), mervo::Fault);
}

}  // namespace
