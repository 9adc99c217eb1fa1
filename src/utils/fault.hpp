// The one exception type for broken internal expectations; the Python boundary
// turns it into the module's internal-fault exception.
#pragma once

#include <stdexcept>
#include <string>

namespace mervo {

class Fault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
