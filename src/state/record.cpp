// Writing and reading the atoms of a state record, and its header and checksum.
#include "state/record.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace mervo::state {

namespace {

constexpr std::array<char, 8> magic = {'m', 'e', 'r', 'v', 'o', '-', 's', 't'};
// The length field starts at byte 8 + 4 + 1 = 13, so the header is 21 bytes.
constexpr std::size_t length_at = magic.size() + 4 + 1;  // after magic, version, class
constexpr std::size_t header_bytes = length_at + 8;
constexpr std::size_t checksum_bytes = 8;

// The table is built at compile time. Each entry is one byte value shifted through eight rounds of
// the reflected polynomial, so crc64 can handle a whole byte with one lookup.
constexpr std::array<std::uint64_t, 256> crc_table = [] {
    constexpr std::uint64_t poly = 0xc96c5795d7870f42ULL;  // ECMA-182, reflected
    std::array<std::uint64_t, 256> table{};
    for (std::uint64_t b = 0; b < 256; ++b) {
        std::uint64_t c = b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
        table[b] = c;
    }
    return table;
}();

std::uint64_t load_u64(const std::byte* p) noexcept {
    std::uint64_t v = 0;
    // The loop reads p[7] first and shifts it up, so p[0] ends in the lowest byte, which is
    // little-endian on any machine.
    for (int k = 7; k >= 0; --k) v = (v << 8) | std::to_integer<std::uint64_t>(p[k]);
    return v;
}

void store_u64(std::byte* p, std::uint64_t v) noexcept {
    for (int k = 0; k < 8; ++k) p[k] = static_cast<std::byte>(v >> (8 * k));
}

}  // namespace

void bad_record(const std::string& why) { throw BadRecord("invalid mervo state record: " + why); }

std::uint64_t crc64(std::span<const std::byte> bytes) noexcept {
    // The register starts at all ones and is inverted at the end, as CRC-64/XZ requires. Each byte
    // picks its table entry from the register's low byte.
    std::uint64_t c = ~std::uint64_t{0};
    for (std::byte b : bytes) c = crc_table[(c ^ std::to_integer<std::uint64_t>(b)) & 0xff] ^ (c >> 8);
    return ~c;
}

// Strict increase also refuses duplicates. For example, {0,2,2} against 3 columns passes the range
// test but fails at the third item as not increasing.
void check_columns(std::span<const std::uint64_t> list, std::uint64_t columns, bool increasing, const char* what) {
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (list[k] >= columns)
            bad_record(std::string(what) + " names column " + std::to_string(list[k]) + " of a table of " +
                       std::to_string(columns));
        if (increasing && k > 0 && list[k] <= list[k - 1]) bad_record(std::string(what) + " is not increasing");
    }
}

const char* class_name(StateClass cls) noexcept {
    switch (cls) {
        case StateClass::SimpleImputer: return "SimpleImputer";
        case StateClass::ConstantImputer: return "ConstantImputer";
        case StateClass::KnnImputer: return "KnnImputer";
        case StateClass::Mice: return "Mice";
        case StateClass::MissForest: return "MissForest";
        case StateClass::MultipleMice: return "multiple Mice";
        case StateClass::EstimatedForest: return "MissForest with its out-of-bag error";
        case StateClass::ChainedMice: return "chained Mice";
    }
    // Reached when a record's class byte matches no enumerator, since Reader::open names the class
    // it found before refusing it.
    return "an unknown class";
}

Writer::Writer(StateClass cls) {
    for (char c : magic) bytes_.push_back(static_cast<std::byte>(c));
    // The version is stored as four bytes, lowest first.
    for (int k = 0; k < 4; ++k) bytes_.push_back(static_cast<std::byte>(state_format_version >> (8 * k)));
    u8(static_cast<std::uint8_t>(cls));
    // This placeholder sits at length_at, where seal later stores the real payload length.
    u64(0);  // the payload length, completed by seal
}

void Writer::u8(std::uint8_t v) { bytes_.push_back(static_cast<std::byte>(v)); }

void Writer::u64(std::uint64_t v) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 8);
    store_u64(bytes_.data() + at, v);
}

// bit_cast writes the exact bits, so NaN payloads and the sign of zero come back unchanged.
void Writer::f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }

void Writer::text(std::string_view v) {
    u64(v.size());
    const auto* p = reinterpret_cast<const std::byte*>(v.data());
    bytes_.insert(bytes_.end(), p, p + v.size());
}

void Writer::f64_list(std::span<const double> v) {
    u64(v.size());
    bytes_.reserve(bytes_.size() + 8 * v.size());
    for (double x : v) f64(x);
}

void Writer::u64_list(std::span<const std::uint64_t> v) {
    u64(v.size());
    bytes_.reserve(bytes_.size() + 8 * v.size());
    for (std::uint64_t x : v) u64(x);
}

void Writer::matrix(const Matrix& m) {
    u8(m.layout() == Layout::RowMajor ? 0 : 1);
    // Rows without columns hold nothing, and a record claims no more than its bytes hold.
    u64(m.cols() == 0 ? 0 : m.rows());
    u64(m.cols());
    const std::size_t at = bytes_.size();
    // Cells are copied in memory order whatever the layout, so the layout byte is what lets the
    // reader rebuild the same table.
    bytes_.resize(at + 8 * m.size());
    std::byte* out = bytes_.data() + at;
    for (std::size_t k = 0; k < m.size(); ++k) store_u64(out + 8 * k, std::bit_cast<std::uint64_t>(m.data()[k]));
}

void Writer::optional_f64_list(const std::optional<Vector>& v) {
    optional(v, [&](const Vector& list) { f64_list(list); });
}

void Writer::optional_u64_list(const std::optional<std::vector<std::uint64_t>>& v) {
    optional(v, [&](const std::vector<std::uint64_t>& list) { u64_list(list); });
}

void Writer::optional_matrix(const std::optional<Matrix>& m) {
    optional(m, [&](const Matrix& table) { matrix(table); });
}

std::vector<std::byte> Writer::seal() && {
    // The length counts every byte after the header. The checksum is computed afterwards over the
    // header and payload, then appended, so it never covers itself.
    store_u64(bytes_.data() + length_at, bytes_.size() - header_bytes);
    const std::uint64_t sum = crc64(bytes_);
    u64(sum);
    return std::move(bytes_);
}

Reader Reader::open(std::span<const std::byte> record, StateClass cls) {
    // The marker is tested before the size, so a short foreign byte string is reported as not
    // being a state record rather than as truncated.
    if (record.size() < magic.size() || std::memcmp(record.data(), magic.data(), magic.size()) != 0)
        bad_record("it does not begin with the mervo state marker");
    if (record.size() < header_bytes + checksum_bytes)
        bad_record("it is truncated (" + std::to_string(record.size()) + " bytes)");
    std::uint32_t version = 0;
    // The version bytes are read highest first, the reverse of how the Writer constructor stored
    // them.
    for (int k = 3; k >= 0; --k) version = (version << 8) | std::to_integer<std::uint32_t>(record[magic.size() + k]);
    if (version < oldest_state_format_version || version > state_format_version)
        bad_record("it was written in format version " + std::to_string(version) + ", but this build reads versions " +
                   std::to_string(oldest_state_format_version) + " to " + std::to_string(state_format_version));
    const auto found = static_cast<StateClass>(std::to_integer<std::uint8_t>(record[magic.size() + 4]));
    const std::uint64_t length = load_u64(record.data() + length_at);
    // This cannot underflow: the size check above guarantees at least header plus checksum bytes.
    const std::size_t room = record.size() - header_bytes - checksum_bytes;
    if (length != room)
        bad_record("its header announces " + std::to_string(length) + " bytes of state but it holds " +
                   std::to_string(room) + " (truncated or corrupted)");
    const std::size_t body = record.size() - checksum_bytes;
    if (crc64(record.first(body)) != load_u64(record.data() + body))
        bad_record("its checksum does not match (corrupted)");
    // The class is compared only after the checksum passes, so a corrupted class byte is reported
    // as corruption rather than as another class.
    if (found != cls)
        bad_record(std::string("it holds a ") + class_name(found) + ", not a " + class_name(cls));
    return Reader(record.subspan(header_bytes, room), version);
}

std::span<const std::byte> Reader::take(std::size_t n) {
    // Comparing n with left() instead of adding n to at_ avoids overflow for huge n.
    if (n > left()) bad_record("a field runs past the end of the state");
    const auto out = bytes_.subspan(at_, n);
    at_ += n;
    return out;
}

std::uint8_t Reader::u8() { return std::to_integer<std::uint8_t>(take(1)[0]); }

std::uint64_t Reader::u64() { return load_u64(take(8).data()); }

double Reader::f64() { return std::bit_cast<double>(u64()); }

bool Reader::boolean() {
    const std::uint8_t v = u8();
    if (v > 1) bad_record("a flag holds " + std::to_string(v));
    return v == 1;
}

std::size_t Reader::count(std::size_t item_bytes) {
    const std::uint64_t n = u64();
    // Division avoids the overflow of n * item_bytes. For example, with 100 bytes left and 8-byte
    // items, at most 12 items pass. Items of zero bytes count one byte each.
    if (item_bytes == 0 ? n > left() : n > left() / item_bytes)
        bad_record("a list of " + std::to_string(n) + " items does not fit in the " + std::to_string(left()) +
                   " bytes left");
    return static_cast<std::size_t>(n);
}

std::string Reader::text() {
    // count(1) already ensures the n bytes are there, so take cannot run past the end.
    const std::size_t n = count(1);
    const auto bytes = take(n);
    return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

Vector Reader::f64_list() {
    const std::size_t n = count(8);
    Vector out(n);
    for (double& v : out) v = f64();
    return out;
}

std::vector<std::uint64_t> Reader::u64_list() {
    const std::size_t n = count(8);
    std::vector<std::uint64_t> out(n);
    for (std::uint64_t& v : out) v = u64();
    return out;
}

Matrix Reader::matrix() {
    const std::uint8_t layout = u8();
    if (layout > 1) bad_record("a table has the unknown layout " + std::to_string(layout));
    const std::uint64_t rows = u64(), cols = u64();
    // rows * cols * 8 must fit in what is left, tested without overflowing;
    // rows without columns count a byte each, so they cannot claim more either.
    if (cols == 0 && rows > left())
        bad_record("a table of " + std::to_string(rows) + " rows without columns in a state of " +
                   std::to_string(left()) + " bytes left");
    // floor(floor(left/8)/rows) equals floor(left/(8*rows)), so this refuses exactly the tables
    // whose cells would need more than left bytes. For example, with 3 rows and 100 bytes left, up
    // to 4 columns pass, which is 96 bytes.
    if (rows != 0 && cols > left() / 8 / rows)
        bad_record("a table of " + std::to_string(rows) + " x " + std::to_string(cols) + " does not fit in the " +
                   std::to_string(left()) + " bytes left");
    Matrix out(rows, cols, layout == 0 ? Layout::RowMajor : Layout::ColMajor);
    const auto cells = take(8 * out.size());
    for (std::size_t k = 0; k < out.size(); ++k) out.data()[k] = std::bit_cast<double>(load_u64(cells.data() + 8 * k));
    return out;
}

void Reader::finish() const {
    // Refusing trailing bytes means a record must match the expected fields exactly, not merely
    // begin with them.
    if (left() != 0) bad_record(std::to_string(left()) + " bytes follow the last field");
}

}  // namespace mervo::state
