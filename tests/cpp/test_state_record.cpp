// The state record's atoms, checks and checksum, and forests deeper than any
// call stack could recurse through.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string_view>

#include "imputers/missforest/trees/forest_state.hpp"
#include "state/record.hpp"

namespace {

using namespace mervo;
using missforest::DecisionTree;
using missforest::ForestKind;
using missforest::Node;
using missforest::RandomForest;
using state::BadRecord;
using state::Reader;
using state::StateClass;
using state::Writer;

// Views the text's characters as raw bytes without copying, so a literal can go straight into the
// checksum; the span borrows the string_view's storage, so that text must outlive it.
std::span<const std::byte> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// The nine ASCII digits are the usual check input for a CRC, and an empty span must give zero, as
// the initial value and the final XOR cancel when no byte is fed.
TEST(StateRecord, ChecksumIsCrc64Xz) {
    EXPECT_EQ(state::crc64(bytes_of("123456789")), 0x995dc9bbdf1939faULL);
    EXPECT_EQ(state::crc64({}), 0u);
}

// Atoms are read back in exactly the order they were written. A -0.0 keeps its sign and a NaN
// keeps its payload bits, so f64 must carry the raw 64 bits rather than a numeric value.
TEST(StateRecord, AtomsComeBackAsWritten) {
    Writer out(StateClass::Mice);
    const double nan_with_payload = std::bit_cast<double>(0x7ff8000000000123ULL);
    out.u8(200);
    out.f64(-0.0);
    out.f64(nan_with_payload);
    // The bare literal ends at its embedded zero, so only "a" is written. The next line passes a
    // length of 3, so all three bytes come back, zero included.
    out.text("a\0b");
    out.text(std::string_view("a\0b", 3));
    Matrix m(2, 3, Layout::ColMajor);
    for (std::size_t k = 0; k < 6; ++k) m.data()[k] = static_cast<double>(k);
    out.matrix(m);
    // An empty optional; the lambda shows how a present value would be written, and the reader
    // mirrors it with in.f64.
    out.optional(std::optional<double>{}, [&](double v) { out.f64(v); });
    const auto record = std::move(out).seal();

    Reader in = Reader::open(record, StateClass::Mice);
    EXPECT_EQ(in.u8(), 200);
    EXPECT_TRUE(std::signbit(in.f64()));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(in.f64()), 0x7ff8000000000123ULL);
    EXPECT_EQ(in.text(), "a");
    EXPECT_EQ(in.text(), std::string("a\0b", 3));
    const Matrix back = in.matrix();
    EXPECT_EQ(back.layout(), Layout::ColMajor);
    EXPECT_EQ(back(1, 2), m(1, 2));
    EXPECT_FALSE(in.optional([&] { return in.f64(); }));
    in.finish();
}

// Each claimed count of doubles is far more than the single u64 of payload that follows. At 2^61
// doubles the claim alone would be 2^64 bytes, so the reader must throw BadRecord before sizing
// any buffer from it.
TEST(StateRecord, CountsBeyondTheBytesLeftAreRefusedBeforeAllocating) {
    for (const std::uint64_t claimed : {std::uint64_t{3}, std::uint64_t{1} << 61, ~std::uint64_t{0}}) {
        Writer out(StateClass::SimpleImputer);
        out.u64(claimed);
        out.u64(7);  // room for one value only
        const auto record = std::move(out).seal();
        Reader in = Reader::open(record, StateClass::SimpleImputer);
        EXPECT_THROW(in.f64_list(), BadRecord) << claimed;
    }
    // A table whose cell count would wrap around.
    Writer out(StateClass::KnnImputer);
    out.u8(0);
    out.u64(std::uint64_t{1} << 32);
    out.u64((std::uint64_t{1} << 32) + 1);
    const auto record = std::move(out).seal();
    Reader in = Reader::open(record, StateClass::KnnImputer);
    EXPECT_THROW(in.matrix(), BadRecord);
}

// A table without columns has no cell bytes to check its row count against. The reader instead
// refuses row counts above the bytes left: with four padding bytes, 4 rows pass and 2^28 rows
// fail.
TEST(StateRecord, RowsWithoutColumnsClaimNoMoreThanTheBytesLeft) {
    const auto zero_width = [](std::uint64_t rows, std::size_t padding) {
        Writer out(StateClass::KnnImputer);
        out.u8(0);
        out.u64(rows);
        out.u64(0);
        for (std::size_t k = 0; k < padding; ++k) out.u8(0);
        return std::move(out).seal();
    };
    for (const std::uint64_t claimed : {std::uint64_t{1} << 28, std::uint64_t{1} << 60, ~std::uint64_t{0}}) {
        const auto record = zero_width(claimed, 4);
        Reader in = Reader::open(record, StateClass::KnnImputer);
        EXPECT_THROW(in.matrix(), BadRecord) << claimed;
    }
    const auto record = zero_width(4, 4);
    Reader in = Reader::open(record, StateClass::KnnImputer);
    EXPECT_EQ(in.matrix().rows(), 4u);
    // The writer keeps no rows of a table without columns.
    Writer out(StateClass::KnnImputer);
    out.matrix(Matrix(1000, 0));
    const auto written = std::move(out).seal();
    Reader back = Reader::open(written, StateClass::KnnImputer);
    const Matrix m = back.matrix();
    EXPECT_EQ(m.rows(), 0u);
    EXPECT_EQ(m.cols(), 0u);
}

TEST(StateRecord, HeaderChecksAreTakenInOrder) {
    auto record = Writer(StateClass::ConstantImputer).seal();
    EXPECT_NO_THROW(Reader::open(record, StateClass::ConstantImputer).finish());
    EXPECT_THROW(Reader::open(record, StateClass::Mice), BadRecord);
    // Setting it to 1 makes the header claim a payload byte that the empty record lacks, so
    // opening fails even under the right class.
    record[20] = std::byte{1};  // the payload length
    EXPECT_THROW(Reader::open(record, StateClass::ConstantImputer), BadRecord);
}

// A chain of splits, each leading to a leaf and a deeper split.
DecisionTree chain(std::size_t depth) {
    // Builds the chain in a loop through a pointer to the current split, so a 300000-deep tree
    // needs no recursion. Each split's first child is a leaf holding d, the second carries on, and
    // the last is a leaf of -1.
    Node root;
    Node* at = &root;
    for (std::size_t d = 0; d < depth; ++d) {
        at->feature = 0;
        at->threshold = static_cast<double>(d);
        at->children = std::make_unique<Node[]>(2);
        at->children[0] = Node::leaf(static_cast<double>(d));
        at = &at->children[1];
    }
    *at = Node::leaf(-1.0);
    return DecisionTree(std::move(root));
}

TEST(StateRecord, DeepTreesRoundTripWithoutRecursion) {
    // Deep enough that writing, reading or destroying the tree by recursion would risk overflowing
    // the stack; walks at three inputs compare the copy with the original.
    constexpr std::size_t depth = 300000;
    RandomForest forest;
    forest.n_trees = 1;
    forest.kind = ForestKind::Regression;
    forest.trees.push_back(chain(depth));
    Writer out(StateClass::MissForest);
    state::write(out, forest);
    const auto record = std::move(out).seal();
    Reader in = Reader::open(record, StateClass::MissForest);
    const RandomForest back = state::read_forest(in);
    in.finish();
    for (const double x : {0.5, 1234.5, 1e9}) {
        EXPECT_EQ(back.trees[0].walk(&x, 1), forest.trees[0].walk(&x, 1));
    }
}

}  // namespace
