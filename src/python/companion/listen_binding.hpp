// The function listen of mervo_sklearn._engine: sets this thread's progress listener.
#pragma once

#include "python/pyref.hpp"

namespace mervo::py {

/// A new function object `listen(listener)` for `module`.
PyRef listen_function(PyObject* module);

}  // namespace mervo::py
