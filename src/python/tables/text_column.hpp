// Text columns: each distinct text is read once and rows refer to it; then the
// texts get their label codes.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "core/matrix.hpp"
#include "python/pyref.hpp"

namespace mervo::py {

/// A column of texts: each row's index into `distinct`, or `gap`.
struct TextColumn {
    static constexpr std::size_t gap = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> rows;
    std::vector<std::string> distinct;  // UTF-8, in the order first met
};

/// Gathers a column's texts, keeping each distinct one once (looked up by the
/// hash a str caches, so a repeated text costs one dictionary probe).
class TextCollector {
public:
    explicit TextCollector(std::size_t rows);
    void gap(std::size_t i) { rows_[i] = TextColumn::gap; }
    /// Row i holds `text`, an exact str.
    void text(std::size_t i, PyObject* text);
    /// Row i holds the number `v`, spelled in shortest decimal; NaN is a gap.
    void number(std::size_t i, double v);
    TextColumn finish() &&;

private:
    PyRef lookup_;  // dict: str -> index into distinct_
    std::vector<PyRef> distinct_;
    std::vector<std::size_t> rows_;
};

/// Writes the codes of `column` into column j of `m` and returns its decoder
/// (the text of code c at index c). Texts in `known` keep their codes; the
/// others follow them, in ascending order of their UTF-8 bytes. "nan" and
/// "NaN" get no code: they are gaps.
std::vector<std::string> encode_texts(const TextColumn& column, const std::vector<std::string>& known, Matrix& m,
                                      std::size_t j);

}  // namespace mervo::py
