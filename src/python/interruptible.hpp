// Running a call's native work so that Ctrl-C stops it and other Python
// threads keep running meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <type_traits>

#include "python/errors.hpp"

namespace mervo::py {

/// How often a working call takes the interpreter lock back to run signal handlers.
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

namespace detail {
void run_interruptible(void (*body)(void*), void* context);
}

/// Runs `work`, which must not touch any Python object, with the interpreter
/// lock released, the calling thread working on the pool beside the workers.
/// Between blocks it takes the lock back now and then (every `signal_poll`) to
/// run signal handlers; when one raises (KeyboardInterrupt for Ctrl-C), the
/// work is cancelled and that exception is raised once it has unwound. Work
/// that had finished anyway keeps its effect, as if the signal had come just
/// after the call.
template <class Work>
auto run_interruptible(Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        auto body = [&] { work(); };
        detail::run_interruptible([](void* b) { (*static_cast<decltype(body)*>(b))(); }, &body);
    } else {
        std::optional<Result> result;
        auto body = [&] { result.emplace(work()); };
        detail::run_interruptible([](void* b) { (*static_cast<decltype(body)*>(b))(); }, &body);
        return std::move(*result);
    }
}

}  // namespace mervo::py
