// The wait of a call's native work: interpreter lock released, signal
// handlers run now and then on the calling thread.
#include "python/interruptible.hpp"

#include "core/cancel.hpp"
#include "core/parallel.hpp"
#include "python/progress_listener.hpp"

namespace mervo::py {

namespace {

/// The interpreter lock given up for a scope by the thread that holds it.
class ReleasedLock {
public:
    ReleasedLock() noexcept : saved_(PyEval_SaveThread()) {}
    ~ReleasedLock() { PyEval_RestoreThread(saved_); }
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;

    /// Takes the lock back for a moment to run pending signal handlers, then
    /// to tell this thread's progress listener where `flag`'s call stands;
    /// the exception a handler or the listener raised, if any.
    std::optional<PythonError> check_signals(const CancelFlag& flag) noexcept {
        PyEval_RestoreThread(saved_);
        std::optional<PythonError> raised;
        if (PyErr_CheckSignals() < 0 || !tell_progress_listener(flag.progress().read()))
            raised = PythonError::fetch();
        saved_ = PyEval_SaveThread();
        return raised;
    }

private:
    PyThreadState* saved_;
};

/// The poll of the calling thread: the first exception a handler or the
/// progress listener raises is kept, and raises the call's flag.
struct SignalWatch {
    ReleasedLock& released;
    std::optional<PythonError>& raised;

    static void run(void* context, CancelFlag& flag) noexcept {
        auto& self = *static_cast<SignalWatch*>(context);
        if (self.raised) return;
        self.raised = self.released.check_signals(flag);
        if (self.raised) flag.raise();
    }
};

}  // namespace

void detail::run_interruptible(void (*body)(void*), void* context) {
    CancelFlag flag;
    std::optional<PythonError> raised;  // outlives the released lock: freed holding it
    try {
        ReleasedLock released;
        SignalWatch watch{released, raised};
        const PollingFor polling(flag, Poll{&SignalWatch::run, &watch, signal_poll});
        const WorkingFor working(&flag);
        // Isolated: while this thread waits inside the work it takes no task of
        // another call, so it never polls (taking the lock) in the middle of one.
        par::isolated([&] { body(context); });
    } catch (...) {
        // Whatever the work ended with, a handler's exception comes first.
        if (!raised) throw;
    }
    if (raised) throw std::move(*raised);
    // The listener hears where the work ended, whatever the last poll saw.
    if (!tell_progress_listener(flag.progress().read())) throw_pending();
}

}  // namespace mervo::py
