// Short vectors of doubles (GCC/Clang vector extensions) for the donor loops of
// KNN and PMM: two lanes on every x86-64, four where the processor has AVX2. Selects are
// bit masks, not branches, so a skipped term adds exactly +0.0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(__x86_64__)
#error "the vector kernels are written for x86-64"
#endif

// Four-lane values are passed only between functions inlined into AVX2 code,
// so the warning about their out-of-line calling convention does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace mervo {

using Narrow = double __attribute__((vector_size(16)));
using Wide = double __attribute__((vector_size(32)));

/// The lane-wise comparison result of V: all ones where true, zero where false.
template <class V>
using MaskOf = decltype(V{} == V{});

template <class V>
inline constexpr std::size_t width = sizeof(V) / sizeof(double);

template <class V>
[[gnu::always_inline]] inline V load(const double* p) noexcept {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
[[gnu::always_inline]] inline V splat(double x) noexcept {
    V v;
    for (std::size_t c = 0; c < width<V>; ++c) v[c] = x;  // exact, -0.0 included
    return v;
}

/// v where m holds, else +0.0.
template <class V>
[[gnu::always_inline]] inline V keep(MaskOf<V> m, V v) noexcept {
    return reinterpret_cast<V>(reinterpret_cast<MaskOf<V>>(v) & m);
}

/// a where m holds, else b.
template <class V>
[[gnu::always_inline]] inline V pick(MaskOf<V> m, V a, V b) noexcept {
    return reinterpret_cast<V>((reinterpret_cast<MaskOf<V>>(a) & m) | (reinterpret_cast<MaskOf<V>>(b) & ~m));
}

/// |v| lane by lane, as std::abs does: the sign bit cleared.
template <class V>
[[gnu::always_inline]] inline V abs_lanes(V v) noexcept {
    return reinterpret_cast<V>(reinterpret_cast<MaskOf<V>>(v) & INT64_MAX);
}

/// Small non-negative integer counts (below 2^52) as exact doubles.
template <class V>
[[gnu::always_inline]] inline V count_to_double(MaskOf<V> count) noexcept {
    const double two52 = 4503599627370496.0;  // 2^52: its mantissa's last bit is worth 1
    return reinterpret_cast<V>(count | reinterpret_cast<MaskOf<V>>(splat<V>(two52))) - splat<V>(two52);
}

/// order_key lane by lane.
template <class V>
[[gnu::always_inline]] inline MaskOf<V> order_keys(V d) noexcept {
    const auto bits = reinterpret_cast<MaskOf<V>>(d);
    return bits ^ ((bits < 0) & INT64_MAX);
}

/// Stores the first `count` keys of `keys` (all of them when count >= the width).
template <class V>
[[gnu::always_inline]] inline void store_keys(std::int64_t* out, MaskOf<V> keys, std::size_t count) noexcept {
    if (count >= width<V>) std::memcpy(out, &keys, sizeof keys);
    else std::memcpy(out, &keys, count * sizeof(std::int64_t));
}

/// width<V> keys from `p`.
template <class V>
[[gnu::always_inline]] inline MaskOf<V> load_keys(const std::int64_t* p) noexcept {
    MaskOf<V> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/// Stores all width<V> keys of `keys`.
template <class V>
[[gnu::always_inline]] inline void store_all_keys(std::int64_t* p, MaskOf<V> keys) noexcept {
    std::memcpy(p, &keys, sizeof keys);
}

/// Whether this processor runs the wide lanes.
inline bool has_wide_lanes() noexcept { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }

}  // namespace mervo

#pragma GCC diagnostic pop
