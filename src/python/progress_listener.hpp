// A per-thread listener to the progress of native work. It is kept in the
// thread's state dictionary, so every module that waits for work on this
// thread finds it, though the modules share no native state.
#pragma once

#include "core/progress.hpp"
#include "python/pyref.hpp"

namespace mervo::py {

/// Makes `listener` (a callable, or None for none) this thread's listener;
/// the one it replaces, or None.
PyRef swap_progress_listener(PyObject* listener);

/// Calls this thread's listener, if any, with (done, total, per_pass, column),
/// column -1 when none; the interpreter lock must be held. False, with the
/// exception set, when the listener raised.
bool tell_progress_listener(const Progress::Snapshot& now) noexcept;

}  // namespace mervo::py
