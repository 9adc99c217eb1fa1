// Stopping a call's work from outside. The work passes checkpoints: the start
// of every parallel block, and a few long serial loops. At a checkpoint every
// thread looks at the call's flag and unwinds by throwing `Cancelled` once it is
// raised; the thread that started the call also runs, now and then, a poll
// given by whoever started it, which may raise the flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/progress.hpp"

namespace mervo {

/// Thrown where work notices that its call was cancelled. Deliberately not a
/// `Fault` nor a std::exception, so no handler meant for faults takes it.
struct Cancelled {};

/// Raised once, read by every thread that works for the call. It carries the
/// call's progress, which so reaches every thread the flag reaches.
class CancelFlag {
public:
    void raise() noexcept { raised_.store(true, std::memory_order_relaxed); }
    bool raised() const noexcept { return raised_.load(std::memory_order_relaxed); }
    Progress& progress() const noexcept { return progress_; }

private:
    std::atomic<bool> raised_{false};
    mutable Progress progress_;
};

/// What the starting thread runs at its checkpoints, at most once per `interval`.
/// The core knows nothing of it beyond this function and its context.
struct Poll {
    void (*run)(void* context, CancelFlag& flag) noexcept;
    void* context;
    std::chrono::steady_clock::duration interval;
};

namespace detail {

struct Polling {
    CancelFlag* flag;
    Poll poll;
    std::chrono::steady_clock::time_point next;
};

// The flag of the call this thread is working for right now, if any.
inline thread_local const CancelFlag* working_for = nullptr;
// Set only on the thread that started a call, for that call.
inline thread_local Polling* polling = nullptr;

inline void checkpoint(const CancelFlag* flag) {
    if (flag == nullptr) return;
    if (Polling* p = polling; p != nullptr && p->flag == flag) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= p->next) {
            p->next = now + p->poll.interval;
            p->poll.run(p->poll.context, *p->flag);
        }
    }
    if (flag->raised()) throw Cancelled{};
}

}  // namespace detail

/// The flag of the call this thread works for (null outside cancellable work).
inline const CancelFlag* current_cancel_flag() noexcept { return detail::working_for; }

/// A checkpoint: throws `Cancelled` when the call this thread works for was cancelled.
inline void check_cancelled() { detail::checkpoint(detail::working_for); }

namespace progress {

/// Plans the call's units of work (`per_pass` of them per pass), unless an
/// enclosing part of the call has; whether this part counts them.
inline bool claim(std::uint64_t total, std::uint64_t per_pass = 0) noexcept {
    const CancelFlag* flag = current_cancel_flag();
    return flag != nullptr && flag->progress().claim(total, per_pass);
}

/// Counts `units` done, when `counting` (what `claim` returned).
inline void advance(bool counting, std::uint64_t units = 1) noexcept {
    if (const CancelFlag* flag = current_cancel_flag(); counting && flag != nullptr) flag->progress().advance(units);
}

/// The column now worked on, when `counting`.
inline void at_column(bool counting, std::uint64_t j) noexcept {
    if (const CancelFlag* flag = current_cancel_flag(); counting && flag != nullptr) flag->progress().at_column(j);
}

}  // namespace progress

/// Marks this thread as working for the call of `flag` for a scope, so loops
/// started inside and `check_cancelled` see that call's flag. Starts with a
/// checkpoint, so it throws `Cancelled` when the flag is already raised.
class WorkingFor {
public:
    explicit WorkingFor(const CancelFlag* flag) : previous_(detail::working_for) {
        detail::checkpoint(flag);
        detail::working_for = flag;
    }
    ~WorkingFor() { detail::working_for = previous_; }
    WorkingFor(const WorkingFor&) = delete;
    WorkingFor& operator=(const WorkingFor&) = delete;

private:
    const CancelFlag* previous_;
};

/// For a scope, this thread runs `poll` at its checkpoints for the call of `flag`;
/// the first time one `interval` from now.
class PollingFor {
public:
    PollingFor(CancelFlag& flag, Poll poll)
        : state_{&flag, poll, std::chrono::steady_clock::now() + poll.interval}, previous_(detail::polling) {
        detail::polling = &state_;
    }
    ~PollingFor() { detail::polling = previous_; }
    PollingFor(const PollingFor&) = delete;
    PollingFor& operator=(const PollingFor&) = delete;

private:
    detail::Polling state_;
    detail::Polling* previous_;
};

}  // namespace mervo
