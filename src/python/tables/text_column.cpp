// Collecting the distinct texts of a column and giving them codes.
#include "python/tables/text_column.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "core/shortest_decimal.hpp"
#include "python/errors.hpp"

namespace mervo::py {

// The dictionary maps each str to its index in distinct_. Every row starts as a gap, so a row that
// neither text nor number fills stays a gap after finish.
TextCollector::TextCollector(std::size_t rows) : lookup_(checked(PyDict_New())), rows_(rows, TextColumn::gap) {}

void TextCollector::text(std::size_t i, PyObject* text) {
    // Hashing and comparing exact str objects runs no Python code.
    if (PyObject* found = PyDict_GetItemWithError(lookup_.get(), text)) {
        // A hit reuses the index stored when this text was first met, so every repeat of a text
        // shares one entry.
        rows_[i] = PyLong_AsSize_t(found);
        return;
    }
    // A null result with an error set means the lookup itself failed, not that the text is new;
    // only a clean miss goes on to add the text.
    if (PyErr_Occurred()) throw_pending();
    // A new text's index is the current count of distinct texts. For example, the third distinct
    // text met gets index 2, which is the slot the push_back below fills.
    PyRef index = checked(PyLong_FromSize_t(distinct_.size()));
    if (PyDict_SetItem(lookup_.get(), text, index.get()) < 0) throw_pending();
    rows_[i] = distinct_.size();
    distinct_.push_back(PyRef::borrow(text));
}

void TextCollector::number(std::size_t i, double v) {
    // A missing value becomes a gap and never a text.
    if (is_missing(v)) return gap(i);
    // The number goes through text(), so 2.5 spelled "2.5" shares one entry with a str "2.5" from
    // another row.
    const std::string spelled = shortest_decimal(v);
    PyRef spelled_text = checked(PyUnicode_FromStringAndSize(spelled.data(), static_cast<Py_ssize_t>(spelled.size())));
    text(i, spelled_text.get());
}

TextColumn TextCollector::finish() && {
    TextColumn column{std::move(rows_), {}};
    column.distinct.reserve(distinct_.size());
    for (const PyRef& text : distinct_) {
        Py_ssize_t size = 0;
        // A null result means the str could not be encoded as UTF-8, and the pending Python error
        // is raised.
        const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
        if (utf8 == nullptr) throw_pending();
        column.distinct.emplace_back(utf8, static_cast<std::size_t>(size));
    }
    return column;
}

std::vector<std::string> encode_texts(const TextColumn& column, const std::vector<std::string>& known, Matrix& m,
                                      std::size_t j) {
    // The views point into `known`, which outlives the map. If `known` holds a text twice, emplace
    // keeps its first code.
    std::unordered_map<std::string_view, std::size_t> known_code;
    for (std::size_t c = 0; c < known.size(); ++c) known_code.emplace(known[c], c);

    // NaN in the matrix marks a row without a code: a gap, or the text "nan" or "NaN".
    constexpr double no_code = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> code_of_distinct(column.distinct.size(), no_code);
    std::vector<std::size_t> unseen;
    for (std::size_t d = 0; d < column.distinct.size(); ++d) {
        const std::string& text = column.distinct[d];
        // These texts keep no_code, so every row that holds them is written as NaN.
        if (text == "nan" || text == "NaN") continue;
        if (const auto found = known_code.find(text); found != known_code.end())
            code_of_distinct[d] = static_cast<double>(found->second);
        else
            unseen.push_back(d);
    }
    // Sorting makes the new codes independent of the order in which rows first met the texts;
    // std::string compares its chars as unsigned bytes.
    std::sort(unseen.begin(), unseen.end(),
              [&](std::size_t a, std::size_t b) { return column.distinct[a] < column.distinct[b]; });

    std::vector<std::string> decoder(known);
    for (std::size_t d : unseen) {
        // Example: known is {"a","b"} and the unseen texts "d","c" sort to "c","d". They get codes
        // 2 and 3, and the decoder becomes {"a","b","c","d"}.
        code_of_distinct[d] = static_cast<double>(decoder.size());
        decoder.push_back(column.distinct[d]);
    }
    for (std::size_t i = 0; i < column.rows.size(); ++i) {
        const std::size_t d = column.rows[i];
        m(i, j) = d == TextColumn::gap ? no_code : code_of_distinct[d];
    }
    return decoder;
}

}  // namespace mervo::py
