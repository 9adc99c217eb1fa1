// Warnings through the interpreter's warning machinery.
#pragma once

#include "python/errors.hpp"

namespace mervo::py {

/// A UserWarning at stack level 1; throws when a filter turns it into an error.
inline void warn(const char* text) {
    if (PyErr_WarnEx(PyExc_UserWarning, text, 1) < 0) throw_pending();
}

}  // namespace mervo::py
