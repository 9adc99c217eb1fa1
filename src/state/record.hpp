// The state record: the versioned, checksummed binary form an imputer is saved
// in (pickling, copies), with its writer and its bounds-checked reader.
//
// Layout, every integer little-endian whatever the machine:
//
//   magic     8 bytes   "mervo-st"
//   version   u32       state_format_version of the build that wrote it
//   class     u8        StateClass of the imputer
//   length    u64       bytes of the payload
//   payload   `length` bytes: the imputer's fields, in the order its
//             <name>_state.cpp writes them
//   checksum  u64       CRC-64/XZ of every byte before it
//
// Payload atoms:
//   u8, u64           fixed width
//   f64               the IEEE 754 bits as a u64 (NaN payloads survive)
//   bool              u8, 0 or 1; any other byte is refused
//   text              u64 byte count, then the bytes
//   optional<T>       bool present, then T when present
//   list of T         u64 count, then the items
//   matrix            u8 layout (0 row-major, 1 column-major), u64 rows,
//                     u64 cols, then rows x cols f64 cells in memory order;
//                     a table without columns is written without rows
//
// A reader trusts nothing it reads: every count is checked against the bytes
// left before anything is allocated for it, so a hostile length cannot make
// it allocate more than the record's own size. Rows without columns take no
// bytes, yet later work may be in proportion to them: each counts as a byte. Any fault in a record is a
// BadRecord, which the Python layer raises as ValueError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/matrix.hpp"

namespace mervo::state {

/// Bumped whenever the layout of any payload changes; records of a version
/// this build does not know are refused rather than guessed at.
inline constexpr std::uint32_t state_format_version = 2;
/// The first version this build still reads: version 1 wrote a PMM's donors
/// in every pass, where version 2 writes each column's once.
inline constexpr std::uint32_t oldest_state_format_version = 1;

enum class StateClass : std::uint8_t {
    SimpleImputer = 1,
    ConstantImputer = 2,
    KnnImputer = 3,
    Mice = 4,
    MissForest = 5,
    MultipleMice = 6,
    EstimatedForest = 7,
    ChainedMice = 8,
};

/// A record that cannot be read: truncated, corrupted, of another version or class.
class BadRecord : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void bad_record(const std::string& why);

/// CRC-64/XZ (ECMA-182 polynomial, reflected, inverted): any burst of up to
/// 64 flipped bits changes it.
std::uint64_t crc64(std::span<const std::byte> bytes) noexcept;

/// Writes one record: the header first, the payload through the atoms, then
/// `seal` completes the length and appends the checksum.
class Writer {
public:
    explicit Writer(StateClass cls);

    void u8(std::uint8_t v);
    void u64(std::uint64_t v);
    void f64(double v);
    void boolean(bool v) { u8(v ? 1 : 0); }
    void text(std::string_view v);
    void f64_list(std::span<const double> v);
    void u64_list(std::span<const std::uint64_t> v);
    void matrix(const Matrix& m);

    void optional_f64_list(const std::optional<Vector>& v);
    void optional_u64_list(const std::optional<std::vector<std::uint64_t>>& v);
    void optional_matrix(const std::optional<Matrix>& m);

    template <class T, class Item>
    void optional(const std::optional<T>& v, Item&& item) {
        boolean(v.has_value());
        if (v) item(*v);
    }

    /// The finished record; the writer is spent.
    std::vector<std::byte> seal() &&;

private:
    std::vector<std::byte> bytes_;
};

class Reader {
public:
    /// The payload of `record`, after every check of the header and the
    /// checksum; a record of another class than `cls` is refused.
    static Reader open(std::span<const std::byte> record, StateClass cls);

    std::uint8_t u8();
    std::uint64_t u64();
    double f64();
    bool boolean();
    std::string text();
    Vector f64_list();
    std::vector<std::uint64_t> u64_list();
    Matrix matrix();
    std::optional<Vector> optional_f64_list() { return optional([&] { return f64_list(); }); }
    std::optional<std::vector<std::uint64_t>> optional_u64_list() { return optional([&] { return u64_list(); }); }
    std::optional<Matrix> optional_matrix() { return optional([&] { return matrix(); }); }

    /// A count of items that each take at least `item_bytes` bytes: refused
    /// when the record has no room for that many.
    std::size_t count(std::size_t item_bytes);

    template <class Item>
    auto optional(Item&& item) -> std::optional<decltype(item())> {
        if (!boolean()) return std::nullopt;
        return item();
    }

    std::size_t left() const noexcept { return bytes_.size() - at_; }
    /// The format version the record was written in.
    std::uint32_t version() const noexcept { return version_; }
    /// Refuses bytes after the last field.
    void finish() const;

private:
    Reader(std::span<const std::byte> bytes, std::uint32_t version) noexcept : bytes_(bytes), version_(version) {}
    std::span<const std::byte> take(std::size_t n);

    std::span<const std::byte> bytes_;
    std::size_t at_ = 0;
    std::uint32_t version_;
};

/// Refuses a list of column indices with one at or beyond `columns`, or,
/// when `increasing`, one not above the index before it.
void check_columns(std::span<const std::uint64_t> list, std::uint64_t columns, bool increasing, const char* what);

/// "SimpleImputer" and so on, for messages.
const char* class_name(StateClass cls) noexcept;

}  // namespace mervo::state
