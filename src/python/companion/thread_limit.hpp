// The engine's function with_threads: a call whose native work runs on at
// most n threads.
#pragma once

#include "python/pyref.hpp"

namespace mervo::py {

/// with_threads(n, function, *args): function(*args), its native loops on at most n threads.
PyObject* with_threads(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

}  // namespace mervo::py
