// Column names and text codes in a state record.
#include "state/fitted_columns_state.hpp"

#include <limits>

namespace mervo::state {

namespace {

constexpr std::size_t text_bytes = 8;  // the smallest text: its length alone

void write_texts(Writer& out, const std::vector<std::string>& texts) {
    out.u64(texts.size());
    for (const std::string& t : texts) out.text(t);
}

std::vector<std::string> read_texts(Reader& in) {
    std::vector<std::string> texts(in.count(text_bytes));
    for (std::string& t : texts) t = in.text();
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

}  // namespace mervo::state
