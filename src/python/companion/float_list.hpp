// A Python list of floats from native numbers.
#pragma once

#include <vector>

#include "python/errors.hpp"

namespace mervo::py {

inline PyRef float_list(const std::vector<double>& values) {
    PyRef list = checked(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), checked(PyFloat_FromDouble(values[i])).release());
    return list;
}

}  // namespace mervo::py
