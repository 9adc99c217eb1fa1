// ChaCha12 keyed from a 64-bit seed: bit-exact streams, draws and bounded indices.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/random/chacha.hpp"
#include "imputers/missforest/trees/forest_state.hpp"
#include "reference/chacha_reference.hpp"
#include "state/record.hpp"

namespace {

// One test vector: a seed, its expanded key, the first eight 32-bit words, the first twelve 64-bit
// draws, and draws 31 and 32.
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
    // The vector file must hold exactly five cases, so a truncated include fails here rather than
    // passing with fewer.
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
        // Draws 12 to 30 are skipped so the next two reads are draws 31 and 32.
        for (int i = 12; i < 31; ++i) draws.next_u64();
        // Draw 31 ends block 3 and draw 32 starts block 4.
        EXPECT_EQ(draws.next_u64(), c.u64_31_32[0]) << "seed " << c.seed;
        EXPECT_EQ(draws.next_u64(), c.u64_31_32[1]) << "seed " << c.seed;
    }
}

TEST(ChaCha12, MixedWordAndDrawReadsShareOneStream) {
    // Any single case serves; a word read first leaves the following draw unaligned with the
    // 64-bit draws of a fresh generator.
    const auto& c = cases[2];
    mervo::ChaCha12 g(c.seed);
    EXPECT_EQ(g.next_u32(), c.first_u32[0]);
    // The draw after one word takes words 1 and 2.
    EXPECT_EQ(g.next_u64(), c.first_u32[1] | (c.first_u32[2] << 32));
}

TEST(ChaCha12, StreamsDiffer) {
    // The same seed with stream 0 twice must agree, and with stream 1 must differ.
    mervo::ChaCha12 a(42, 0), b(42, 1), a2(42, 0);
    const std::uint64_t x = a.next_u64();
    EXPECT_EQ(x, a2.next_u64());
    EXPECT_NE(x, b.next_u64());
}

TEST(ChaCha12, BelowStaysInRangeAndCoversIt) {
    mervo::ChaCha12 g(7);
    // below(1) has only 0 in range.
    EXPECT_EQ(g.below(1), 0u);
    std::array<int, 5> seen{};
    for (int i = 0; i < 1000; ++i) {
        const auto k = g.below(5);
        ASSERT_LT(k, 5u);
        ++seen[k];
    }
    // 1000 draws over 5 values expect about 200 each; every value must appear over 150 times.
    for (int count : seen) EXPECT_GT(count, 150);
    const std::uint64_t big = 0xffffffffffffffffULL;
    // Even with the largest bound, every result stays strictly below it.
    for (int i = 0; i < 100; ++i) EXPECT_LT(g.below(big), big);
}

// The words of blocks first to first + count - 1, from the plain block function.
std::vector<std::uint32_t> reference_words(std::uint64_t seed, std::uint64_t stream, std::uint64_t first,
                                           std::uint64_t count) {
    std::vector<std::uint32_t> words;
    // The key comes from the seed and the stream stays fixed while the block counter k steps.
    for (std::uint64_t k = first; k < first + count; ++k)
        for (std::uint32_t w : mervo::reference::chacha12_block(mervo::ChaCha12::key_words(seed), k, stream))
            words.push_back(w);
    return words;
}

TEST(ChaCha12, BlocksMadeFourAtATimeFollowTheBlockFunctionAcrossCopiesAndCounterCarries) {
    for (std::uint64_t seed : {0ull, 7ull, 0x8000000000000005ull})
        for (std::uint64_t stream : {0ull, 3ull, 0xfffffffffffffffeull}) {
            // Eleven blocks give 176 words; the copy is taken after 83 words, partway into block
            // 5.
            const auto expected = reference_words(seed, stream, 0, 11);
            mervo::ChaCha12 g(seed, stream);
            for (std::size_t i = 0; i < 83; ++i) ASSERT_EQ(g.next_u32(), expected[i]) << seed << " " << i;
            // A copy inside a look-ahead goes on as the original does.
            mervo::ChaCha12 copy = g;
            for (std::size_t i = 83; i < expected.size(); ++i) {
                ASSERT_EQ(g.next_u32(), expected[i]) << seed << " " << i;
                ASSERT_EQ(copy.next_u32(), expected[i]) << seed << " " << i;
            }
        }
    // A saved generator whose next block is 2^32 - 2: the blocks made together
    // carry the counter into its high word one by one.
    const std::uint64_t first = 0xfffffffeull;
    mervo::state::Writer out(mervo::state::StateClass::MissForest);
    // The record is written by hand, field by field, in the order read_chacha reads it: key words,
    // next block counter, stream 5, then the remaining fields.
    for (std::uint32_t w : mervo::ChaCha12::key_words(11)) out.u64(w);
    out.u64(first);
    out.u64(5);
    for (int i = 0; i < 16; ++i) out.u64(0);
    out.u8(16);
    const std::vector<std::byte> record = std::move(out).seal();
    mervo::state::Reader in = mervo::state::Reader::open(record, mervo::state::StateClass::MissForest);
    mervo::ChaCha12 loaded = mervo::state::read_chacha(in);
    // Six blocks from 2^32 - 2 cross 2^32 at the third, so the high counter word must change
    // between the blocks.
    for (std::uint32_t w : reference_words(11, 5, first, 6)) ASSERT_EQ(loaded.next_u32(), w);
}

TEST(ChaCha12, EntropyDrawsDiffer) {
    // Two draws from the entropy source are expected to differ.
    EXPECT_NE(mervo::entropy_u64(), mervo::entropy_u64());
}

}  // namespace
