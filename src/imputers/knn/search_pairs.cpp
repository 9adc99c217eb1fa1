// The search over the fitted table itself. Distances are symmetric, so each
// pair of rows is measured once and offered to the gaps of both rows; every
// gap keeps a bounded heap of its best candidates. Groups of row tiles meet
// in rounds where no group appears twice, so each task alone updates the heaps
// of its two groups. The nearest candidates under (key, index) do not depend on
// the order they were offered in, so the result equals the row-by-row search.
#include "imputers/knn/search_pairs.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/parallel.hpp"
#include "imputers/knn/candidates.hpp"
#include "imputers/knn/search.hpp"

// Four-lane values only pass between functions inlined into AVX2 code, so the
// warning about their out-of-line calling convention, which GCC gives where
// this unit's templates are instantiated, does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace mervo::knn::pairs {

namespace {

/// Rows per tile: large enough that the rounds are few, small enough that a
/// tile pair's keys stay in the second-level cache.
constexpr std::size_t tile = 64;
/// Tiles per group, the unit the rounds pair up. A task prepares the rows of
/// its first group once per round, so few rounds keep that cost small.
constexpr std::size_t group = 16;

constexpr std::int64_t no_limit = std::numeric_limits<std::int64_t>::max();
/// The heaps may hold at most this many candidates per cell of the table, on
/// average; beyond that the row-by-row search, linear in the rows, is used.
constexpr std::size_t pair_budget = 8;

/// A kept candidate in 12 bytes, as the heaps hold k of them for every gap of
/// the table: its key, then its fitted-row index, so equal keys rank by index.
struct [[gnu::packed]] Entry {
    std::int64_t key;
    std::uint32_t index;
};

inline bool operator<(Entry a, Entry b) noexcept { return a.key != b.key ? a.key < b.key : a.index < b.index; }

/// What an unused heap place holds: it ranks after every candidate, since
/// fitted rows are numbered below max_index, so a heap starts full and its top
/// is the limit of what can enter.
constexpr std::uint32_t max_index = std::numeric_limits<std::uint32_t>::max();
constexpr Entry unused{no_limit, max_index};

/// The best candidates of every gap of a table: gap slot s of row i, for s in
/// [first[i], first[i + 1]), belongs to column column[s].
struct Kept {
    std::vector<std::size_t> first;
    std::vector<std::uint32_t> column;
    std::size_t cap = 0;
    std::vector<Entry> heaps;             // cap entries per slot, a max-heap
    std::vector<std::int64_t> row_limit;  // per row: the largest heap top of its slots

    Kept(MatrixView table, std::size_t cols, std::size_t cap_) : first(table.rows() + 1), cap(cap_) {
        // Counted first, so the list takes no more room than it needs.
        std::size_t gaps = 0;
        for (std::size_t i = 0; i < table.rows(); ++i) {
            first[i] = gaps;
            for (std::size_t g = 0; g < cols; ++g) gaps += is_missing(table(i, g)) ? 1 : 0;
        }
        first[table.rows()] = gaps;
        column.reserve(gaps);
        for (std::size_t i = 0; i < table.rows(); ++i)
            for (std::size_t g = 0; g < cols; ++g)
                if (is_missing(table(i, g))) column.push_back(static_cast<std::uint32_t>(g));
    }

    /// Allocates the heaps; separate so the size can be judged first.
    void open() {
        heaps.assign(column.size() * cap, unused);
        row_limit.assign(first.size() - 1, no_limit);
    }

    /// Keys above the top of slot s's heap cannot enter it.
    std::int64_t limit(std::size_t s) const { return heaps[s * cap].key; }

    /// Candidate (key, j) for slot s, whose column has a value at donor j.
    void offer(std::size_t s, std::int64_t key, std::size_t j) {
        Entry* heap = heaps.data() + s * cap;
        const Entry c{key, static_cast<std::uint32_t>(j)};
        if (!(c < heap[0])) return;
        std::pop_heap(heap, heap + cap);
        heap[cap - 1] = c;
        std::push_heap(heap, heap + cap);
    }

    /// Offers donors [lo, lo + len), with their keys to row i, to row i's gaps.
    /// Once every heap of the row is full, chunks whose keys all exceed the
    /// row's largest limit are passed over without a branch per key.
    template <class V>
    [[gnu::always_inline]] void feed(const Columns& donors, std::size_t i, std::size_t lo, const std::int64_t* keys,
                                     std::size_t len) {
        if (first[i] == first[i + 1]) return;
        std::size_t q = 0;
        while (q < len) {
            if (row_limit[i] == no_limit || q % scan_chunk != 0 || q + scan_chunk > len) {
                offer_all(donors, i, lo + q, keys[q]);
                ++q;
                continue;
            }
            if (any_below<V>(keys + q, row_limit[i] + 1))
                // Only the keys under the limit as it stood; offer_all checks each slot anew.
                for (std::uint32_t bits = bits_below<V>(keys + q, row_limit[i] + 1); bits != 0; bits &= bits - 1) {
                    const std::size_t e = static_cast<std::size_t>(std::countr_zero(bits));
                    offer_all(donors, i, lo + q + e, keys[q + e]);
                }
            q += scan_chunk;
        }
    }

    /// Offers donor j, at `key` from row i, to each of row i's gaps.
    [[gnu::always_inline]] void offer_all(const Columns& donors, std::size_t i, std::size_t j, std::int64_t key) {
        bool taken = false;
        for (std::size_t s = first[i]; s < first[i + 1]; ++s)
            if (key <= limit(s) && !is_missing(donors.column(column[s])[j])) {
                offer(s, key, j);
                taken = true;
            }
        if (!taken) return;
        std::int64_t largest = std::numeric_limits<std::int64_t>::min();
        for (std::size_t s = first[i]; s < first[i + 1]; ++s) largest = std::max(largest, limit(s));
        row_limit[i] = largest;
    }
};

/// turned[u][t] = keys[t][u] for t < rows, u < cols (both strided by tile).
template <class V>
[[gnu::always_inline]] inline void turn(const std::int64_t* keys, std::int64_t* turned, std::size_t rows,
                                        std::size_t cols) {
    if constexpr (std::is_same_v<V, Wide>) {
        if (rows % 4 == 0 && cols % 4 == 0) {
            // Four-by-four blocks, turned with lane shuffles.
            using M = MaskOf<Wide>;
            for (std::size_t t = 0; t < rows; t += 4)
                for (std::size_t u = 0; u < cols; u += 4) {
                    const std::int64_t* from = keys + t * tile + u;
                    const M r0 = load_keys<Wide>(from), r1 = load_keys<Wide>(from + tile);
                    const M r2 = load_keys<Wide>(from + 2 * tile), r3 = load_keys<Wide>(from + 3 * tile);
                    const M even01 = __builtin_shuffle(r0, r1, M{0, 4, 2, 6});
                    const M odd01 = __builtin_shuffle(r0, r1, M{1, 5, 3, 7});
                    const M even23 = __builtin_shuffle(r2, r3, M{0, 4, 2, 6});
                    const M odd23 = __builtin_shuffle(r2, r3, M{1, 5, 3, 7});
                    store_all_keys<Wide>(turned + u * tile + t, __builtin_shuffle(even01, even23, M{0, 1, 4, 5}));
                    store_all_keys<Wide>(turned + (u + 1) * tile + t, __builtin_shuffle(odd01, odd23, M{0, 1, 4, 5}));
                    store_all_keys<Wide>(turned + (u + 2) * tile + t, __builtin_shuffle(even01, even23, M{2, 3, 6, 7}));
                    store_all_keys<Wide>(turned + (u + 3) * tile + t, __builtin_shuffle(odd01, odd23, M{2, 3, 6, 7}));
                }
            return;
        }
    }
    for (std::size_t u = 0; u < cols; ++u)
        for (std::size_t t = 0; t < rows; ++t) turned[u * tile + t] = keys[t * tile + u];
}

/// Tile a (rows [a0, a1), prepared in `rows`) against tile b, read through
/// `window`; for a != b, both ways. `keys` is the task's own scratch of
/// 2 * tile * tile keys.
template <class V, class Blocks>
[[gnu::always_inline]] inline void meet(const Blocks& blocks, const Columns& donors,
                                        const typename Blocks::Receiver* rows, const typename Blocks::Window& window,
                                        Kept& kept, std::size_t a, std::size_t b, std::int64_t* keys) {
    const std::size_t n = donors.rows();
    const std::size_t a0 = a * tile, a1 = std::min(n, a0 + tile), b0 = b * tile, b1 = std::min(n, b0 + tile);
    for (std::size_t i = a0; i < a1; ++i)
        measure_through<V>(blocks, rows[i - a0], window, b0, b1, keys + (i - a0) * tile);
    for (std::size_t i = a0; i < a1; ++i) kept.feed<V>(donors, i, b0, keys + (i - a0) * tile, b1 - b0);
    if (a == b) return;
    std::int64_t* turned = keys + tile * tile;
    turn<V>(keys, turned, a1 - a0, b1 - b0);
    for (std::size_t u = b0; u < b1; ++u) kept.feed<V>(donors, u, a0, turned + (u - b0) * tile, a1 - a0);
}

template <class Blocks>
void meet_narrow(const Blocks& blocks, const Columns& donors, const typename Blocks::Receiver* rows,
                 const typename Blocks::Window& window, Kept& kept, std::size_t a, std::size_t b, std::int64_t* keys) {
    meet<Narrow>(blocks, donors, rows, window, kept, a, b, keys);
}

template <class Blocks>
[[gnu::target("avx2")]] void meet_wide(const Blocks& blocks, const Columns& donors,
                                       const typename Blocks::Receiver* rows, const typename Blocks::Window& window,
                                       Kept& kept, std::size_t a, std::size_t b, std::int64_t* keys) {
    meet<Wide>(blocks, donors, rows, window, kept, a, b, keys);
}

/// Every tile meets itself and every other tile once. Groups of tiles meet in
/// rounds of disjoint pairs (the circle method: group m - 1 stays, the others
/// turn), so each task alone touches the heaps of its two groups. Groups make
/// the rounds few and long, so a worker the system pauses holds up little.
/// A task prepares the rows of each tile it measures as it comes to it, so the
/// prepared rows take memory for a tile per task, not for the whole table, and
/// opens a window on the donors of the group it measures against.
template <class Blocks>
void meet_all(const KnnImputer& self, Matrix& table, const Columns& donors, const Blocks& blocks, Kept& kept,
              bool wide) {
    const std::size_t tiles = (donors.rows() + tile - 1) / tile;
    const std::size_t groups = (tiles + group - 1) / group, m = groups + groups % 2;
    // A task's scratch: the keys of a tile pair, the prepared rows of one tile
    // and the window on one group's donors.
    struct Scratch {
        std::vector<std::int64_t> keys = std::vector<std::int64_t>(2 * tile * tile);
        std::vector<typename Blocks::Receiver> rows = std::vector<typename Blocks::Receiver>(tile);
        typename Blocks::Window window;
    };
    const auto prepare = [&](std::size_t a, Scratch& own) {
        for (std::size_t i = a * tile; i < std::min(donors.rows(), (a + 1) * tile); ++i)
            blocks.prepare(table.view().row(i), own.rows[i - a * tile]);
    };
    const auto run = [&](std::size_t a, std::size_t b, Scratch& own) {
        if (wide) meet_wide(blocks, donors, own.rows.data(), own.window, kept, a, b, own.keys.data());
        else meet_narrow(blocks, donors, own.rows.data(), own.window, kept, a, b, own.keys.data());
    };
    const auto tiles_of = [&](std::size_t g) { return std::pair(g * group, std::min(tiles, (g + 1) * group)); };
    const auto open = [&](std::size_t g, Scratch& own) {
        const auto [lo, hi] = tiles_of(g);
        blocks.open(lo * tile, std::min(donors.rows(), hi * tile), own.window);
    };
    // A unit is one meeting of groups: each group with itself, then each pair once.
    const bool counting = progress::claim(groups + groups * (groups - 1) / 2);
    // Scratch is made once per block of tasks, not per task.
    par::for_blocks(groups, 1, [&](std::size_t g0, std::size_t g1) {
        Scratch own;
        for (std::size_t g = g0; g < g1; ++g) {
            const auto [lo, hi] = tiles_of(g);
            open(g, own);
            for (std::size_t a = lo; a < hi; ++a) {
                prepare(a, own);
                for (std::size_t b = a; b < hi; ++b) run(a, b, own);
            }
            progress::advance(counting);
        }
    });
    std::vector<std::pair<std::size_t, std::size_t>> round;
    for (std::size_t s = 0; s + 1 < m; ++s) {
        round.clear();
        round.emplace_back(s, m - 1);
        for (std::size_t p = 1; p < m / 2; ++p) round.emplace_back((s + p) % (m - 1), (s + m - 1 - p) % (m - 1));
        std::erase_if(round, [&](const auto& pr) { return pr.first >= groups || pr.second >= groups; });
        par::for_blocks(round.size(), 1, [&](std::size_t p0, std::size_t p1) {
            Scratch own;
            for (std::size_t p = p0; p < p1; ++p) {
                const auto [a0, a1] = tiles_of(round[p].first);
                const auto [b0, b1] = tiles_of(round[p].second);
                open(round[p].second, own);
                for (std::size_t a = a0; a < a1; ++a) {
                    prepare(a, own);
                    for (std::size_t b = b0; b < b1; ++b) run(a, b, own);
                }
                progress::advance(counting);
            }
        });
    }
    // Each gap's donors, nearest first, averaged or voted.
    const GapFill fill(self, donors.cols());
    par::for_each_index(table.rows(), [&](std::size_t i) {
        std::vector<Donor> taken;
        for (std::size_t s = kept.first[i]; s < kept.first[i + 1]; ++s) {
            Entry* heap = kept.heaps.data() + s * kept.cap;
            std::sort(heap, heap + kept.cap);
            const double* column = donors.column(kept.column[s]);
            taken.clear();
            // The unused places sort last.
            for (std::size_t e = 0; e < kept.cap && heap[e].index != max_index; ++e)
                taken.push_back(Donor{from_order_key(heap[e].key), column[heap[e].index]});
            table(i, kept.column[s]) = fill(kept.column[s], taken);
        }
    });
}

}  // namespace

template <class Blocks>
bool search(const KnnImputer& self, Matrix& table, const Columns& donors, const Blocks& blocks, bool wide) {
    const std::size_t r = donors.rows(), c = donors.cols();
    // Kept numbers rows and columns in 32 bits.
    if (r >= max_index || c >= max_index) return false;
    Kept kept(table, c, static_cast<std::size_t>(std::min<std::uint64_t>(self.k, r)));
    if (kept.column.size() * kept.cap > pair_budget * r * c) return false;
    kept.open();
    meet_all(self, table, donors, blocks, kept, wide);
    return true;
}

template bool search(const KnnImputer&, Matrix&, const Columns&, const NanEuclidBlocks&, bool);
template bool search(const KnnImputer&, Matrix&, const Columns&, const ExpectedBlocks&, bool);
template bool search(const KnnImputer&, Matrix&, const Columns&, const GowerBlocks&, bool);

}  // namespace mervo::knn::pairs
