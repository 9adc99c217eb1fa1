// Column names and text codes in a state record.
#include "state/fitted_columns_state.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

namespace mervo::state {

namespace {

constexpr std::size_t text_bytes = 8;  // the smallest text: its length alone

void write_texts(Writer& out, const std::vector<std::string>& texts) {
    out.u64(texts.size());
    for (const std::string& t : texts) out.text(t);
}

// Strict UTF-8, as Python encodes a str: no overlong forms, no surrogates,
// nothing beyond U+10FFFF. Texts go back to Python as str.
bool is_utf8(std::string_view text) noexcept {
    std::size_t k = 0;
    while (k < text.size()) {
        const auto lead = static_cast<unsigned char>(text[k]);
        if (lead < 0x80) {
            ++k;
            continue;
        }
        std::size_t more;
        unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf) more = 1;
        else if (lead >= 0xe0 && lead <= 0xef) {
            more = 2;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            more = 3;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        if (text.size() - k <= more) return false;
        for (std::size_t b = 1; b <= more; ++b) {
            const auto c = static_cast<unsigned char>(text[k + b]);
            if (b == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf)) return false;
        }
        k += more + 1;
    }
    return true;
}

std::vector<std::string> read_texts(Reader& in) {
    std::vector<std::string> texts(in.count(text_bytes));
    for (std::string& t : texts) {
        t = in.text();
        if (!is_utf8(t)) bad_record("a column name or text that is not UTF-8");
    }
    return texts;
}

}  // namespace

void write(Writer& out, const FittedColumns& columns) {
    out.optional(columns.names, [&](const std::vector<std::string>& names) { write_texts(out, names); });
    out.u64_list(columns.text_columns);
    out.u64(columns.texts.size());
    for (const auto& texts : columns.texts) write_texts(out, texts);
}

FittedColumns read_fitted_columns(Reader& in) {
    FittedColumns columns;
    columns.names = in.optional([&] { return read_texts(in); });
    columns.text_columns = in.u64_list();
    check_columns(columns.text_columns, std::numeric_limits<std::uint64_t>::max(), true, "the text columns");
    columns.texts.resize(in.count(8));
    for (auto& texts : columns.texts) texts = read_texts(in);
    // Transform looks a text column's codes up by its place in text_columns.
    if (columns.texts.size() != columns.text_columns.size())
        bad_record("the text columns and their codes differ in number");
    return columns;
}

void check_fitted_columns(const FittedColumns& columns, std::uint64_t width) {
    if (columns.names) {
        if (columns.names->size() != width)
            bad_record(std::to_string(columns.names->size()) + " column names for a table of " + std::to_string(width));
        // A DataFrame with a name twice is refused at fit; comparisons rely on it.
        std::vector<std::string_view> sorted(columns.names->begin(), columns.names->end());
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) bad_record("a column name twice");
    }
    check_columns(columns.text_columns, width, true, "the text columns");
}

}  // namespace mervo::state
