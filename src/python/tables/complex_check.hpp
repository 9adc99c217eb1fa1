// Complex numbers are refused rather than read as their real part.
#pragma once

#include "python/numpy_api.hpp"

namespace mervo::py {

/// A Python complex or a NumPy complex scalar (which float() would read as its
/// real part, with only a warning).
inline bool is_complex(PyObject* value) noexcept {
    return PyComplex_Check(value) || PyArray_IsScalar(value, ComplexFloating);
}

}  // namespace mervo::py
