// Defaults spelled as Python spells them in a signature.
#include "python/classes/surface.hpp"

#include "core/shortest_decimal.hpp"

namespace mervo::py::detail {

std::string shown(std::uint64_t v) { return std::to_string(v); }

std::string shown(double v) {
    std::string text = shortest_decimal(v);
    // A float's repr always has a point: 0.0, 1.0.
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

std::string shown(const std::string& v) { return "\"" + v + "\""; }

std::string shown(const std::optional<std::uint64_t>& v) { return v ? shown(*v) : "None"; }
std::string shown(const std::vector<double>& v) { return v.empty() ? "()" : "..."; }

std::string shown(bool v) { return v ? "\"\"" : "None"; }

}  // namespace mervo::py::detail
