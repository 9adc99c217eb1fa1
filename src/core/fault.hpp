// The one exception type for broken internal expectations; the Python boundary
// turns it into the module's internal-fault exception.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace mervo {

class Fault : public std::runtime_error {
public:
    explicit Fault(const std::string& message) : std::runtime_error(message), length_(message.size()) {}
    /// The whole message: what() stops at a NUL character that a name from
    /// outside may hold.
    std::string_view text() const noexcept { return {what(), length_}; }

private:
    std::size_t length_;
};

[[noreturn]] inline void fault(const std::string& message) { throw Fault(message); }

/// Fault text for a cell or list index beyond its bounds.
[[noreturn]] inline void index_fault(std::size_t index, std::size_t length) {
    throw Fault("index out of range: the index is " + std::to_string(index) + " but the length is " +
                std::to_string(length));
}

/// Fault text for an optional value that was expected to be present.
[[noreturn]] inline void absent_fault(const char* what) {
    throw Fault(std::string("expected a value, found none: ") + what);
}

}  // namespace mervo
