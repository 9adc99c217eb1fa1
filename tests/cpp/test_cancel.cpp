// Cancelling work on the pool: a raised flag stops loops at their next block,
// nested loops on any worker see the flag of the call they serve, and work for
// another call (or for none) goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/cancel.hpp"
#include "core/parallel.hpp"

using namespace mervo;

TEST(Cancel, ARaisedFlagStopsEveryKindOfLoopBeforeItsWork) {
    CancelFlag flag;
    flag.raise();
    std::atomic<int> ran{0};
    EXPECT_THROW(WorkingFor{&flag}, Cancelled);
    {
        // A flag raised once work has started is seen by the next block.
        CancelFlag later;
        const WorkingFor working(&later);
        later.raise();
        EXPECT_THROW(check_cancelled(), Cancelled);
        EXPECT_THROW(par::for_each_index(100, [&](std::size_t) { ++ran; }), Cancelled);
        EXPECT_THROW(par::for_blocks(100, 10, [&](std::size_t, std::size_t) { ++ran; }), Cancelled);
        EXPECT_THROW(par::map(100, [&](std::size_t i) { return ++ran + static_cast<int>(i); }), Cancelled);
        EXPECT_THROW(par::for_fixed_blocks(100, 10, [&](std::size_t, std::size_t, std::size_t) { ++ran; }),
                     Cancelled);
    }
    EXPECT_EQ(ran.load(), 0);
    // Outside the scope the thread works for no call: nothing stops.
    EXPECT_NO_THROW(check_cancelled());
    par::for_each_index(100, [&](std::size_t) { ++ran; });
    EXPECT_EQ(ran.load(), 100);
}

TEST(Cancel, NestedLoopsOnWorkersStopSoonAfterTheFlagIsRaised) {
    CancelFlag flag;
    std::atomic<long> inner{0};
    const auto start = std::chrono::steady_clock::now();
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        flag.raise();
    });
    // Uncancelled, this runs for minutes: 10^4 outer indices, each 10^4 inner
    // blocks of a millisecond.
    EXPECT_THROW(
        {
            const WorkingFor working(&flag);
            par::for_each_index(10000, [&](std::size_t) {
                par::for_blocks(10000, 1, [&](std::size_t, std::size_t) {
                    ++inner;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
            });
        },
        Cancelled);
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_LT(inner.load(), 10000L * 100);
}

TEST(Cancel, AnotherCallsFlagLeavesThisCallsWorkAlone) {
    // Two calls share the pool; workers run blocks of both. Cancelling one
    // must not stop the other.
    CancelFlag mine, theirs;
    std::atomic<int> ran{0};
    std::atomic<bool> stopped{false};
    const auto nested = [](std::atomic<int>& count) {
        par::for_each_index(64, [&](std::size_t) {
            par::for_blocks(64, 1, [&](std::size_t, std::size_t) {
                ++count;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            });
        });
    };
    std::thread other([&] {
        std::atomic<int> theirs_ran{0};
        try {
            const WorkingFor working(&theirs);
            nested(theirs_ran);
        } catch (const Cancelled&) {
            stopped = true;
        }
    });
    {
        const WorkingFor working(&mine);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        theirs.raise();
        nested(ran);
    }
    other.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(ran.load(), 64 * 64);
    // The scope puts back what the thread worked for before.
    {
        const WorkingFor outer(&mine);
        { const WorkingFor inner(nullptr); }
        EXPECT_EQ(current_cancel_flag(), &mine);
    }
    EXPECT_EQ(current_cancel_flag(), nullptr);
}

TEST(Cancel, OnlyTheStartingThreadPollsAndItsPollCanStopTheWork) {
    struct Watch {
        std::thread::id owner;
        std::atomic<int> polls{0}, elsewhere{0};
        static void run(void* context, CancelFlag& flag) noexcept {
            auto& self = *static_cast<Watch*>(context);
            if (std::this_thread::get_id() != self.owner) ++self.elsewhere;
            if (++self.polls == 20) flag.raise();
        }
    } watch;
    watch.owner = std::this_thread::get_id();
    CancelFlag flag;
    std::atomic<int> blocks{0};
    EXPECT_THROW(
        {
            const PollingFor polling(flag, Poll{&Watch::run, &watch, std::chrono::steady_clock::duration::zero()});
            const WorkingFor working(&flag);
            par::isolated([&] {
                par::for_each_index(100000, [&](std::size_t) {
                    par::for_blocks(100, 1, [&](std::size_t, std::size_t) {
                        ++blocks;
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    });
                });
            });
        },
        Cancelled);
    EXPECT_EQ(watch.polls.load(), 20);
    EXPECT_EQ(watch.elsewhere.load(), 0);
    EXPECT_LT(blocks.load(), 100000 * 100);
    // The poll waits for its interval: a call shorter than that never polls.
    Watch idle;
    idle.owner = std::this_thread::get_id();
    CancelFlag fresh;
    {
        const PollingFor polling(fresh, Poll{&Watch::run, &idle, std::chrono::hours(1)});
        const WorkingFor working(&fresh);
        par::for_each_index(1000, [](std::size_t) {});
    }
    EXPECT_EQ(idle.polls.load(), 0);
}
