// Running a call's native work so that Ctrl-C stops it and other Python
// threads keep running meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <utility>

#include "utils/cancel.hpp"
#include "utils/python/errors.hpp"

namespace mervo::py {

/// How often a waiting call takes the interpreter lock back to run signal handlers.
inline constexpr std::chrono::milliseconds signal_poll{50};

/// Runs pending signal handlers; throws what one raises.
inline void check_signals() {
    if (PyErr_CheckSignals() < 0) throw_pending();
}

/// For loops that call into Python cell by cell: they run no bytecode, so the
/// interpreter would neither switch threads nor run signal handlers until they
/// end. At every 1024th step this lets a waiting thread take the interpreter
/// lock, then runs pending signal handlers.
inline void pace(std::size_t step) {
    if (step % 1024 != 0) return;
    PyEval_RestoreThread(PyEval_SaveThread());
    check_signals();
}

/// The interpreter lock given up for a scope by the thread that holds it.
class ReleasedLock {
public:
    ReleasedLock() noexcept : saved_(PyEval_SaveThread()) {}
    ~ReleasedLock() { PyEval_RestoreThread(saved_); }
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;

    /// Takes the lock back for a moment to run pending signal handlers; the
    /// exception one of them raised (KeyboardInterrupt for Ctrl-C), if any.
    std::optional<PythonError> check_signals() noexcept;

private:
    PyThreadState* saved_;
};

/// Runs `work` on a thread of its own while the calling thread waits without
/// the interpreter lock, so `work` must not touch any Python object. Every
/// `signal_poll` the caller takes the lock back and runs signal handlers; when
/// one raises, the work's flag is raised, the caller waits for it to unwind and
/// raises the handler's exception. Work that finished anyway keeps its result
/// in place, as if the signal had come just after the call. The pool does all
/// the computing: the caller only waits, so it costs no worker.
template <class Work>
auto run_interruptible(Work&& work) {
    CancelFlag flag;
    auto done = std::async(std::launch::async, [&] {
        const WorkingFor working(&flag);
        return work();
    });
    std::optional<PythonError> raised;
    {
        ReleasedLock released;
        while (done.wait_for(signal_poll) != std::future_status::ready) {
            if (raised) continue;
            raised = released.check_signals();
            if (raised) flag.raise();
        }
    }
    if (raised) throw std::move(*raised);
    return done.get();
}

}  // namespace mervo::py
