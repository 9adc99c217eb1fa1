// ChaCha12 keyed from a 64-bit seed: bit-exact streams, draws and bounded indices.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/random/chacha.hpp"

namespace {

struct ChaChaCase {
    std::uint64_t seed;
    std::array<std::uint64_t, 8> key_words;
    std::array<std::uint64_t, 8> first_u32;
    std::array<std::uint64_t, 12> first_u64;
    std::array<std::uint64_t, 2> u64_31_32;
};

const std::vector<ChaChaCase> cases = {
#include "vectors/chacha12_vectors.inc"
};

TEST(ChaCha12, KeyExpansionMatchesVectors) {
    ASSERT_EQ(cases.size(), 5u);
    for (const auto& c : cases) {
        const auto words = mervo::ChaCha12::key_words(c.seed);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(words[i], c.key_words[i]) << "seed " << c.seed << " word " << i;
    }
}

TEST(ChaCha12, StreamWordsAndDrawsMatchVectors) {
    for (const auto& c : cases) {
        mervo::ChaCha12 words(c.seed);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(words.next_u32(), c.first_u32[i]) << "seed " << c.seed;

        mervo::ChaCha12 draws(c.seed);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(draws.next_u64(), c.first_u64[i]) << "seed " << c.seed << " draw " << i;
        for (int i = 12; i < 31; ++i) draws.next_u64();
        // Draw 31 ends block 3 and draw 32 starts block 4.
        EXPECT_EQ(draws.next_u64(), c.u64_31_32[0]) << "seed " << c.seed;
        EXPECT_EQ(draws.next_u64(), c.u64_31_32[1]) << "seed " << c.seed;
    }
}

TEST(ChaCha12, MixedWordAndDrawReadsShareOneStream) {
    const auto& c = cases[2];
    mervo::ChaCha12 g(c.seed);
    EXPECT_EQ(g.next_u32(), c.first_u32[0]);
    // The draw after one word takes words 1 and 2.
    EXPECT_EQ(g.next_u64(), c.first_u32[1] | (c.first_u32[2] << 32));
}

TEST(ChaCha12, StreamsDiffer) {
    mervo::ChaCha12 a(42, 0), b(42, 1), a2(42, 0);
    const std::uint64_t x = a.next_u64();
    EXPECT_EQ(x, a2.next_u64());
    EXPECT_NE(x, b.next_u64());
}

TEST(ChaCha12, BelowStaysInRangeAndCoversIt) {
    mervo::ChaCha12 g(7);
    EXPECT_EQ(g.below(1), 0u);
    std::array<int, 5> seen{};
    for (int i = 0; i < 1000; ++i) {
        const auto k = g.below(5);
        ASSERT_LT(k, 5u);
        ++seen[k];
    }
    for (int count : seen) EXPECT_GT(count, 150);
    const std::uint64_t big = 0xffffffffffffffffULL;
    for (int i = 0; i < 100; ++i) EXPECT_LT(g.below(big), big);
}

TEST(ChaCha12, EntropyDrawsDiffer) {
    EXPECT_NE(mervo::entropy_u64(), mervo::entropy_u64());
}

}  // namespace
