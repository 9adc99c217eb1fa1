// Data-parallel loops on the process-wide oneTBB worker pool. A task that
// throws cancels its loop, and the exception reaches the caller once. Every
// block first checks the cancellation flag of the call that started the loop,
// and carries that flag to the loops it starts itself.
#pragma once

#include <cstddef>
#include <algorithm>
#include <type_traits>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_arena.h>

#include "core/cancel.hpp"

namespace mervo::par {

namespace detail {
// Set while this thread runs work too small to share out.
inline thread_local bool serial = false;
}  // namespace detail

/// For a scope in which `small` holds, the loops this thread starts run on it
/// alone, in index order: handing tiny tasks to the pool (and waiting for a
/// worker the system has paused) costs more than the tasks. Results never
/// depend on it, as they never depend on the pool.
class SerialIf {
public:
    explicit SerialIf(bool small) noexcept : previous_(detail::serial) { detail::serial = previous_ || small; }
    ~SerialIf() { detail::serial = previous_; }
    SerialIf(const SerialIf&) = delete;
    SerialIf& operator=(const SerialIf&) = delete;

private:
    bool previous_;
};

/// f(i) for every i in [0, n).
template <class F>
void for_each_index(std::size_t n, F&& f) {
    if (detail::serial) {
        for (std::size_t i = 0; i < n; ++i) f(i);
        return;
    }
    const CancelFlag* flag = current_cancel_flag();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
        const WorkingFor working(flag);
        for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
    });
}

/// f(lo, hi) over blocks of [0, n) of at least `grain` indices (the last may be shorter).
template <class F>
void for_blocks(std::size_t n, std::size_t grain, F&& f) {
    if (n == 0) return;
    if (grain == 0) grain = 1;
    if (detail::serial) return f(std::size_t{0}, n);
    const CancelFlag* flag = current_cancel_flag();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), [&](const tbb::blocked_range<std::size_t>& r) {
        const WorkingFor working(flag);
        f(r.begin(), r.end());
    });
}

/// Fixed blocks of exactly `block` indices (the last may be shorter): block b covers
/// [b * block, min(n, (b + 1) * block)), whatever the number of workers, so per-block
/// results combine the same way in every run.
template <class F>
void for_fixed_blocks(std::size_t n, std::size_t block, F&& f) {
    if (n == 0) return;
    if (block == 0) block = 1;
    const std::size_t count = (n + block - 1) / block;
    for_each_index(count, [&](std::size_t b) {
        const std::size_t lo = b * block;
        f(b, lo, std::min(n, lo + block));
    });
}

/// f(i, item) for every element of `items`, each task owning its element.
template <class T, class F>
void for_each_item(std::vector<T>& items, F&& f) {
    for_each_index(items.size(), [&](std::size_t i) { f(i, items[i]); });
}

/// [f(0), ..., f(n - 1)], computed in parallel, in index order.
template <class F>
auto map(std::size_t n, F&& f) {
    using R = std::invoke_result_t<F&, std::size_t>;
    std::vector<R> out(n);
    for_each_index(n, [&](std::size_t i) { out[i] = f(i); });
    return out;
}

/// f(), during which this thread, when it waits for a loop, runs only tasks
/// started inside f: it never finds itself in the middle of another call's work.
template <class F>
auto isolated(const F& f) {
    return tbb::this_task_arena::isolate(f);
}

/// f() on this thread, with every loop it starts, here or in another module on
/// the same oneTBB, run by at most `threads` threads (this one included).
/// A fresh arena keeps a slot for this thread, so f never moves to a worker.
template <class F>
auto within_threads(int threads, const F& f) {
    tbb::task_arena arena(threads < 1 ? 1 : threads);
    return arena.execute(f);
}

/// Unstable parallel sort with a caller-given strict weak order.
template <class It, class Less>
void sort(It first, It last, Less less) {
    tbb::parallel_sort(first, last, less);
}

}  // namespace mervo::par
