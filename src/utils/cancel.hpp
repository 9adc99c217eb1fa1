// Stopping a call's work from outside: whoever runs the work raises a flag,
// and the work notices it at the start of every parallel block (and in a few
// long serial loops) and unwinds by throwing `Cancelled`.
#pragma once

#include <atomic>

namespace mervo {

/// Thrown where work notices that its call was cancelled. Deliberately not a
/// `Fault` nor a std::exception, so no handler meant for faults takes it.
struct Cancelled {};

/// Raised once by the caller, read by every thread that works for the call.
class CancelFlag {
public:
    void raise() noexcept { raised_.store(true, std::memory_order_relaxed); }
    bool raised() const noexcept { return raised_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> raised_{false};
};

namespace detail {
// The flag of the call this thread is working for right now, if any.
inline thread_local const CancelFlag* working_for = nullptr;
}  // namespace detail

/// The flag of the call this thread works for (null outside cancellable work).
inline const CancelFlag* current_cancel_flag() noexcept { return detail::working_for; }

/// Throws `Cancelled` when the call this thread works for was cancelled.
inline void check_cancelled() {
    const CancelFlag* flag = detail::working_for;
    if (flag && flag->raised()) throw Cancelled{};
}

/// Marks this thread as working for the call of `flag` for a scope, so loops
/// started inside and `check_cancelled` see that call's flag. Refuses to start
/// (throws `Cancelled`) when the flag is already raised.
class WorkingFor {
public:
    explicit WorkingFor(const CancelFlag* flag) : previous_(detail::working_for) {
        if (flag && flag->raised()) throw Cancelled{};
        detail::working_for = flag;
    }
    ~WorkingFor() { detail::working_for = previous_; }
    WorkingFor(const WorkingFor&) = delete;
    WorkingFor& operator=(const WorkingFor&) = delete;

private:
    const CancelFlag* previous_;
};

}  // namespace mervo
