// Signal checks for calls that wait without the interpreter lock.
#include "utils/python/interruptible.hpp"

namespace mervo::py {

std::optional<PythonError> ReleasedLock::check_signals() noexcept {
    PyEval_RestoreThread(saved_);
    std::optional<PythonError> raised;
    if (PyErr_CheckSignals() < 0) raised = PythonError::fetch();
    saved_ = PyEval_SaveThread();
    return raised;
}

}  // namespace mervo::py
