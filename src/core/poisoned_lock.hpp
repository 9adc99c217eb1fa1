// A value behind a mutex that is poisoned for good when a fault escapes while it is held.
#pragma once

#include <mutex>
#include <utility>

#include "core/fault.hpp"

namespace mervo {

template <class T>
class PoisonedLock {
public:
    explicit PoisonedLock(T value) : value_(std::move(value)) {}
    PoisonedLock(const PoisonedLock&) = delete;
    PoisonedLock& operator=(const PoisonedLock&) = delete;

    /// Runs f(value) under the lock. Taking a poisoned lock is a fault; a fault
    /// escaping f poisons the lock, since the value may be half changed.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard guard(mutex_);
        if (poisoned_) fault("PoisonError: the lock was poisoned by an earlier fault");
        try {
            return f(value_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    bool poisoned() const {
        std::lock_guard guard(mutex_);
        return poisoned_;
    }

private:
    mutable std::mutex mutex_;
    T value_;
    bool poisoned_ = false;
};

}  // namespace mervo
