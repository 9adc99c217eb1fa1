// How far a call's work has come, counted where the work is done and read by
// the thread that started the call while it polls. Counting is a relaxed
// atomic add per unit (a column, a pass's column, a tile of rows), so it costs
// nothing next to the unit itself and never touches a result.
#pragma once

#include <atomic>
#include <cstdint>

namespace mervo {

class Progress {
public:
    static constexpr std::uint64_t no_column = ~std::uint64_t{0};

    struct Snapshot {
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        /// Units per pass (or round); equal to `total` for work of one pass.
        std::uint64_t per_pass = 0;
        std::uint64_t column = no_column;
    };

    /// The first plan of a call wins: an imputer that runs another inside its
    /// own work (the mean fill of chained equations) keeps its own units.
    bool claim(std::uint64_t total, std::uint64_t per_pass) noexcept {
        std::uint64_t none = 0;
        if (total == 0 || !total_.compare_exchange_strong(none, total, std::memory_order_relaxed)) return false;
        per_pass_.store(per_pass == 0 ? total : per_pass, std::memory_order_relaxed);
        return true;
    }
    void advance(std::uint64_t units) noexcept { done_.fetch_add(units, std::memory_order_relaxed); }
    void at_column(std::uint64_t j) noexcept { column_.store(j, std::memory_order_relaxed); }

    Snapshot read() const noexcept {
        return {done_.load(std::memory_order_relaxed), total_.load(std::memory_order_relaxed),
                per_pass_.load(std::memory_order_relaxed), column_.load(std::memory_order_relaxed)};
    }

private:
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
    std::atomic<std::uint64_t> per_pass_{0};
    std::atomic<std::uint64_t> column_{no_column};
};

}  // namespace mervo
