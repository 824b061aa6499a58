/*
 * Builds an approximate k-nearest-neighbour graph and answers nearest-neighbour queries against
 * fitted points, with squared Euclidean distances until results are returned. Each point's list is
 * a fixed-size max-heap in mIndices, mDistances and mNew. initialize seeds the lists from forest
 * leaves and random points, run refines them by nearest-neighbour descent, and result sorts them
 * and takes square roots; calls are expected in that order. Parallel work is split into fixed
 * point ranges or fixed blocks, and results are filed in a fixed order, so the output does not
 * depend on the thread count. query is static and reuses the same heap and sort helpers.
 */
#include "umap/CyNnDescent.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include <opencv2/core/utility.hpp>

namespace umap {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// The local join takes this many points at a time, in blocks of kJoinBlockRows computed
// side by side; a wave bounds the distances held before they are filed.
constexpr int kWaveRows = 8192;
// 8192 / 256 gives 32 join blocks per wave, each with its own update buffer in run.
constexpr int kJoinBlockRows = 256;
// Queries are answered in fixed blocks, each with its own random stream.
constexpr int kQueryBlock = 512;

// Contiguous ranges of points, one per thread: each task owns the lists of its range.
int rangeCount(int rows)
{
    // Never fewer than one task, so zero rows still give one task with an empty range; never more
    // tasks than rows, so no range is empty when rows > 0.
    return std::max(1, std::min(rows, cv::getNumThreads()));
}

template <typename Body> void forEachRange(int rows, const Body& body)
{
    const int tasks = rangeCount(rows);
    cv::parallel_for_(cv::Range(0, tasks), [&](const cv::Range& range) {
        for (int task = range.start; task < range.end; ++task) {
            // Proportional split, widened to long long so rows * task cannot overflow int. For
            // example, 10 rows and 3 tasks give [0,3), [3,6) and [6,10).
            const int low = static_cast<int>(static_cast<long long>(rows) * task / tasks);
            const int high = static_cast<int>(static_cast<long long>(rows) * (task + 1) / tasks);
            // Bodies that take a third argument also receive their task number, which run uses to
            // store per-task counts without sharing.
            if constexpr (std::is_invocable_v<Body, int, int, int>)
                body(low, high, task);
            else
                body(low, high);
        }
    });
}

// No square root is taken: ordering by squared distance matches ordering by distance, and result
// and query take roots only at the end.
float squaredDistance(const float* a, const float* b, int dims)
{
    float sum = 0.0f;
    for (int d = 0; d < dims; ++d) {
        const float difference = a[d] - b[d];
        sum += difference * difference;
    }
    return sum;
}

// Pushes (item, key) into a max-heap of fixed size that keeps the smallest keys; an item
// already present or a key not below the largest is refused.
bool heapPush(int* items, float* keys, unsigned char* flags, int size, int item, float key,
              unsigned char flag)
{
    // keys[0] is the heap root and so the largest kept key. An empty slot holds infinity, so any
    // finite key enters while a slot is free.
    if (!(key < keys[0]))
        return false;
    // Linear duplicate check over the whole row, so an item already present is refused even with a
    // smaller key.
    for (int s = 0; s < size; ++s)
        if (items[s] == item)
            return false;
    // Sift-down from the root replaces the largest entry. For example, keys [5,3,4] with key 2:
    // the larger child 4 moves to the root, 2 settles at slot 2, giving [4,3,2].
    int position = 0;
    while (true) {
        const int left = 2 * position + 1;
        if (left >= size)
            break;
        const int right = left + 1;
        const int child = right < size && keys[right] > keys[left] ? right : left;
        if (!(keys[child] > key))
            break;
        items[position] = items[child];
        keys[position] = keys[child];
        // A null flags array lets the candidate heaps in run share this code without a flag array.
        if (flags)
            flags[position] = flags[child];
        position = child;
    }
    items[position] = item;
    keys[position] = key;
    if (flags)
        flags[position] = flag;
    return true;
}

// Sorts one heap row ascending by key; entries without an item go last.
void sortRow(int* items, float* keys, int size, std::vector<std::pair<float, int>>& buffer)
{
    buffer.clear();
    for (int s = 0; s < size; ++s)
        buffer.emplace_back(items[s] < 0 ? kInfinity : keys[s], items[s]);
    std::sort(buffer.begin(), buffer.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        // Equal keys are ordered by index, with -1 treated as the largest, so the order is
        // deterministic.
        return (a.second < 0 ? std::numeric_limits<int>::max() : a.second) <
               (b.second < 0 ? std::numeric_limits<int>::max() : b.second);
    });
    for (int s = 0; s < size; ++s) {
        items[s] = buffer[static_cast<size_t>(s)].second;
        keys[s] = buffer[static_cast<size_t>(s)].first;
    }
}

} // namespace

// Negative sizes are clamped to 0 and k to at least 1. Every list starts with k empty slots (index
// -1, infinite distance, not new).
CyNnDescent::CyNnDescent(const float* data, int rows, int dims, const NeighborSearchOptions& options)
    : mData(data), mRows(std::max(rows, 0)), mDims(std::max(dims, 0)), mK(std::max(options.neighbors, 1)),
      mOptions(options), mIndices(static_cast<size_t>(mRows) * static_cast<size_t>(mK), -1),
      mDistances(mIndices.size(), kInfinity), mNew(mIndices.size(), 0)
{
}

float CyNnDescent::distance(int a, int b) const
{
    return squaredDistance(mData + static_cast<size_t>(a) * static_cast<size_t>(mDims),
                           mData + static_cast<size_t>(b) * static_cast<size_t>(mDims), mDims);
}

bool CyNnDescent::push(int point, int neighbour, float distance, bool isNew)
{
    const size_t start = static_cast<size_t>(point) * static_cast<size_t>(mK);
    return heapPush(mIndices.data() + start, mDistances.data() + start, mNew.data() + start, mK, neighbour,
                    distance, isNew ? 1 : 0);
}

void CyNnDescent::initialize(const CyRpForest& forest, CyUmapRandom& random)
{
    if (!mData || mRows == 0)
        return;
    // Each task fills the lists of its own range of points and walks every leaf in order, so
    // that every list sees its candidates in the same order for any number of tasks.
    forEachRange(mRows, [&](int low, int high) {
        for (int i = low; i < high; ++i)
            push(i, i, 0.0f, false);
        for (int leaf = 0; leaf < forest.leafCount(); ++leaf) {
            int count = 0;
            const int* points = forest.leaf(leaf, count);
            for (int a = 0; a < count; ++a) {
                // A pair is computed when either point lies in this task's range, but only the
                // owned lists are written, so tasks never touch the same list.
                const bool ownA = points[a] >= low && points[a] < high;
                for (int b = a + 1; b < count; ++b) {
                    const bool ownB = points[b] >= low && points[b] < high;
                    if (!ownA && !ownB)
                        continue;
                    const float d = distance(points[a], points[b]);
                    if (ownA)
                        push(points[a], points[b], d, true);
                    if (ownB)
                        push(points[b], points[a], d, true);
                }
            }
        }
    });
    // The top-up runs on one thread in point order, so the random draws happen in a fixed
    // sequence.
    for (int i = 0; i < mRows; ++i) {
        const int* items = mIndices.data() + static_cast<size_t>(i) * static_cast<size_t>(mK);
        int missing = static_cast<int>(std::count(items, items + mK, -1));
        // At most 4k draws per point; a draw that hits a duplicate or the point itself is refused
        // by push and does not count.
        for (int attempt = 0; missing > 0 && attempt < 4 * mK; ++attempt) {
            const int j = random.below(mRows);
            if (push(i, j, distance(i, j), true))
                --missing;
        }
    }
}

int CyNnDescent::run(CyUmapRandom& random)
{
    if (!mData || mRows < 2)
        return 0;
    const int iterations = mOptions.iterations;
    const double rho = mOptions.rho;
    const int maxCandidates = std::max(mOptions.maxCandidates, 1);
    // Per point, a max-heap of maxCandidates new and of maxCandidates old candidates, keyed by
    // random priority.
    const size_t capacity = static_cast<size_t>(mRows) * static_cast<size_t>(maxCandidates);
    std::vector<int> newItems(capacity);
    std::vector<float> newKeys(capacity);
    std::vector<int> oldItems(capacity);
    std::vector<float> oldKeys(capacity);
    const size_t entries = static_cast<size_t>(mRows) * static_cast<size_t>(mK);
    // Per list entry and round: its random priority as a candidate and whether it is one
    // (0 no, 1 new, 2 old).
    std::vector<float> priorities(entries);
    std::vector<unsigned char> kinds(entries);
    // The stopping threshold counts accepted pushes over all points. For example, delta 0.001, k
    // 15 and 10000 rows stop a round with at most 150 changes.
    const double stopBelow = mOptions.delta * mK * mRows;
    const int waveBlocks = kWaveRows / kJoinBlockRows;
    std::vector<std::vector<Update>> updates(static_cast<size_t>(waveBlocks));

    int iteration = 0;
    for (; iteration < iterations; ++iteration) {
        // The random draws in one sequence, as a single thread would take them.
        for (int i = 0; i < mRows; ++i) {
            const size_t start = static_cast<size_t>(i) * static_cast<size_t>(mK);
            for (int s = 0; s < mK; ++s) {
                const size_t at = start + static_cast<size_t>(s);
                const int j = mIndices[at];
                kinds[at] = 0;
                // Empty slots and the point itself are never candidates.
                if (j < 0 || j == i)
                    continue;
                // The priority is drawn before the rho test, so the sequence of draws depends only
                // on the lists, not on which entries pass.
                priorities[at] = random.uniform();
                const bool isNew = mNew[at] != 0;
                // A new entry is kept with probability rho; old entries are always kept.
                if (isNew && random.uniform() >= rho)
                    continue;
                kinds[at] = isNew ? 1 : 2;
            }
        }
        // Candidates in both directions, a random subset of each when there are too many. Each
        // task keeps the candidate lists of its own points, taking the entries in order.
        forEachRange(mRows, [&](int low, int high) {
            const size_t first = static_cast<size_t>(low) * static_cast<size_t>(maxCandidates);
            const size_t last = static_cast<size_t>(high) * static_cast<size_t>(maxCandidates);
            // Each task resets only the candidate rows of its own range.
            std::fill(newItems.begin() + static_cast<long>(first), newItems.begin() + static_cast<long>(last),
                      -1);
            std::fill(newKeys.begin() + static_cast<long>(first), newKeys.begin() + static_cast<long>(last),
                      kInfinity);
            std::fill(oldItems.begin() + static_cast<long>(first), oldItems.begin() + static_cast<long>(last),
                      -1);
            std::fill(oldKeys.begin() + static_cast<long>(first), oldKeys.begin() + static_cast<long>(last),
                      kInfinity);
            // Every task scans all lists because an entry j in i's list also makes i a candidate
            // of j, and j may belong to this task.
            for (int i = 0; i < mRows; ++i) {
                const size_t start = static_cast<size_t>(i) * static_cast<size_t>(mK);
                const bool ownI = i >= low && i < high;
                for (int s = 0; s < mK; ++s) {
                    const size_t at = start + static_cast<size_t>(s);
                    if (kinds[at] == 0)
                        continue;
                    const int j = mIndices[at];
                    const bool ownJ = j >= low && j < high;
                    if (!ownI && !ownJ)
                        continue;
                    std::vector<int>& items = kinds[at] == 1 ? newItems : oldItems;
                    std::vector<float>& keys = kinds[at] == 1 ? newKeys : oldKeys;
                    if (ownI) {
                        const size_t own = static_cast<size_t>(i) * static_cast<size_t>(maxCandidates);
                        // Keeping the smallest random priorities selects a random subset when more
                        // than maxCandidates candidates arrive.
                        heapPush(items.data() + own, keys.data() + own, nullptr, maxCandidates, j,
                                 priorities[at], 0);
                    }
                    if (ownJ) {
                        const size_t other = static_cast<size_t>(j) * static_cast<size_t>(maxCandidates);
                        heapPush(items.data() + other, keys.data() + other, nullptr, maxCandidates, i,
                                 priorities[at], 0);
                    }
                }
            }
            // An entry that was taken as a new candidate of its own point is marked old, so it is
            // joined as new only once.
            for (int i = low; i < high; ++i) {
                const size_t start = static_cast<size_t>(i) * static_cast<size_t>(mK);
                const int* candidates =
                    newItems.data() + static_cast<size_t>(i) * static_cast<size_t>(maxCandidates);
                for (int s = 0; s < mK; ++s)
                    if (mNew[start + static_cast<size_t>(s)] &&
                        std::find(candidates, candidates + maxCandidates,
                                  mIndices[start + static_cast<size_t>(s)]) != candidates + maxCandidates)
                        mNew[start + static_cast<size_t>(s)] = 0;
            }
        });

        // The local join in waves of points: fixed blocks of a wave compute their pairs' distances
        // side by side, then each task files the results into its own points' lists in the
        // order one thread would have, so the lists do not depend on the number of tasks.
        long long changes = 0;
        for (int wave = 0; wave < mRows; wave += kWaveRows) {
            const int waveEnd = std::min(mRows, wave + kWaveRows);
            // Ceiling division: the last block of a wave may be shorter than kJoinBlockRows.
            const int blocks = (waveEnd - wave + kJoinBlockRows - 1) / kJoinBlockRows;
            cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range& range) {
                for (int block = range.start; block < range.end; ++block) {
                    std::vector<Update>& out = updates[static_cast<size_t>(block)];
                    // The buffer of each block is reused across waves and rounds and cleared here;
                    // blocks write disjoint buffers.
                    out.clear();
                    const int end = std::min(waveEnd, wave + (block + 1) * kJoinBlockRows);
                    for (int i = wave + block * kJoinBlockRows; i < end; ++i)
                        joinUpdates(
                            newItems.data() + static_cast<size_t>(i) * static_cast<size_t>(maxCandidates),
                            oldItems.data() + static_cast<size_t>(i) * static_cast<size_t>(maxCandidates),
                            maxCandidates, out);
                }
            });
            // One count per task, summed afterwards, so no counter is shared between threads.
            std::vector<long long> filed(static_cast<size_t>(rangeCount(mRows)), 0);
            forEachRange(mRows, [&](int low, int high, int task) {
                long long count = 0;
                for (int block = 0; block < blocks; ++block)
                    for (const Update& update : updates[static_cast<size_t>(block)])
                        if (update.target >= low && update.target < high)
                            count += push(update.target, update.other, update.distance, true);
                filed[static_cast<size_t>(task)] = count;
            });
            for (const long long count : filed)
                changes += count;
        }
        if (static_cast<double>(changes) <= stopBelow) {
            // The stopping round is counted before the loop is left, so the return value includes
            // it.
            ++iteration;
            break;
        }
    }
    return iteration;
}

void CyNnDescent::joinUpdates(const int* fresh, const int* known, int maxCandidates,
                              std::vector<Update>& out) const
{
    // A pair is filed only where it can enter a list: lists only shrink their largest
    // distance while the wave is filed, so a pair refused now would be refused then.
    const auto offer = [&](int p, int q) {
        const float d = distance(p, q);
        // Slot 0 of a list is its heap root, its current largest distance; a pair not below it
        // would be refused by push.
        if (d < mDistances[static_cast<size_t>(p) * static_cast<size_t>(mK)])
            out.push_back({p, q, d});
        if (d < mDistances[static_cast<size_t>(q) * static_cast<size_t>(mK)])
            out.push_back({q, p, d});
    };
    for (int a = 0; a < maxCandidates; ++a) {
        const int p = fresh[a];
        if (p < 0)
            continue;
        // New candidates are paired only with later new candidates, so each unordered pair is
        // computed once.
        for (int b = a + 1; b < maxCandidates; ++b) {
            const int q = fresh[b];
            if (q >= 0)
                offer(p, q);
        }
        for (int b = 0; b < maxCandidates; ++b) {
            const int q = known[b];
            // Old candidates are paired only with new ones, because old-old pairs were already
            // joined in earlier rounds.
            if (q >= 0 && q != p)
                offer(p, q);
        }
    }
}

NeighborTable CyNnDescent::result() const
{
    NeighborTable table;
    table.rows = mRows;
    table.k = mK;
    table.indices = mIndices;
    table.distances = mDistances;
    forEachRange(mRows, [&](int low, int high) {
        std::vector<std::pair<float, int>> buffer;
        for (int i = low; i < high; ++i) {
            const size_t start = static_cast<size_t>(i) * static_cast<size_t>(mK);
            int* items = table.indices.data() + start;
            float* keys = table.distances.data() + start;
            // After sorting, ties at equal distance are ordered by index, so a duplicate point
            // with a smaller index can precede the point itself.
            sortRow(items, keys, mK, buffer);
            // A duplicate point may sort before the point itself.
            for (int s = 1; s < mK; ++s)
                if (items[s] == i) {
                    // Moves the point itself to slot 0, as the header promises.
                    std::swap(items[s], items[0]);
                    std::swap(keys[s], keys[0]);
                }
            for (int s = 0; s < mK; ++s)
                keys[s] = items[s] < 0 ? 0.0f : std::sqrt(keys[s]);
        }
    });
    return table;
}

NeighborTable CyNnDescent::query(const SearchIndex& index, const float* queries, int nQueries,
                                 const NeighborSearchOptions& options, CyUmapRandom& random)
{
    const float* data = index.data;
    const int rows = index.rows;
    const int dims = index.dims;
    const int* rowStart = index.rowStart;
    const int* columns = index.columns;
    const int k = options.neighbors;
    NeighborTable table;
    table.rows = std::max(nQueries, 0);
    table.k = std::max(k, 0);
    std::vector<int>& indices = table.indices;
    std::vector<float>& distances = table.distances;
    indices.assign(static_cast<size_t>(table.rows) * static_cast<size_t>(table.k), -1);
    // The table is pre-filled with -1 and 0, which is the full answer when the early exit below is
    // taken.
    distances.assign(indices.size(), 0.0f);
    if (!data || !queries || !index.forest || rows <= 0 || nQueries <= 0 || k <= 0)
        return table;
    const CyRpForest& forest = *index.forest;
    // Up to this many unexpanded neighbours are walked per round, clamped to at least 1.
    const int expandLimit = std::max(1, std::min(k, options.maxCandidates));
    const int blocks = (nQueries + kQueryBlock - 1) / kQueryBlock;
    // Two draws form a 64-bit base, and each query block derives its own stream from it and its
    // block number.
    const std::uint64_t streamBase = (static_cast<std::uint64_t>(random.next()) << 32) | random.next();

    // Fixed blocks of queries, each with its own random stream: the same answers for any
    // number of threads.
    cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range& range) {
        // visited marks candidates with the current query's stamp, so no clearing is needed
        // between queries. When the stamp wraps to 0, the array is cleared once and counting
        // restarts at 1.
        std::vector<unsigned int> visited(static_cast<size_t>(rows), 0u);
        unsigned int stamp = 0;
        std::vector<unsigned char> flags(static_cast<size_t>(k));
        std::vector<int> expand(static_cast<size_t>(k));
        std::vector<std::pair<float, int>> buffer;
        for (int block = range.start; block < range.end; ++block) {
            CyUmapRandom stream = CyUmapRandom::stream(streamBase, static_cast<std::uint64_t>(block));
            const int last = std::min(nQueries, (block + 1) * kQueryBlock);
            for (int q = block * kQueryBlock; q < last; ++q) {
                const float* point = queries + static_cast<size_t>(q) * static_cast<size_t>(dims);
                int* items = indices.data() + static_cast<size_t>(q) * static_cast<size_t>(k);
                float* keys = distances.data() + static_cast<size_t>(q) * static_cast<size_t>(k);
                std::fill(keys, keys + k, kInfinity);
                std::fill(flags.begin(), flags.end(), 0);
                if (++stamp == 0) {
                    std::fill(visited.begin(), visited.end(), 0u);
                    stamp = 1;
                }
                // Returns true only when the candidate enters the heap. A candidate is scored at
                // most once per query, even if it is refused.
                const auto consider = [&](int candidate) {
                    if (visited[static_cast<size_t>(candidate)] == stamp)
                        return false;
                    visited[static_cast<size_t>(candidate)] = stamp;
                    const float d = squaredDistance(
                        point, data + static_cast<size_t>(candidate) * static_cast<size_t>(dims), dims);
                    return heapPush(items, keys, flags.data(), k, candidate, d, 1);
                };
                for (int tree = 0; tree < forest.trees(); ++tree) {
                    int count = 0;
                    // Each tree contributes the leaf the query descends to; ties at a split are
                    // broken with this block's stream.
                    const int* leaf = forest.leaf(forest.leafOf(tree, point, stream), count);
                    for (int i = 0; i < count; ++i)
                        consider(leaf[i]);
                }
                int missing = static_cast<int>(std::count(items, items + k, -1));
                for (int attempt = 0; missing > 0 && attempt < 4 * k; ++attempt)
                    if (consider(stream.below(rows)))
                        --missing;

                // Walking needs the graph; without rowStart and columns, only the leaves and
                // random points are used.
                for (int iteration = 0; iteration < options.iterations && rowStart && columns; ++iteration) {
                    int expanding = 0;
                    // Picks unexpanded entries in heap-array order, not distance order, and clears
                    // their flags so each is expanded only once.
                    for (int s = 0; s < k && expanding < expandLimit; ++s)
                        if (flags[static_cast<size_t>(s)] && items[s] >= 0) {
                            flags[static_cast<size_t>(s)] = 0;
                            expand[static_cast<size_t>(expanding++)] = items[s];
                        }
                    if (expanding == 0)
                        break;
                    int changes = 0;
                    for (int e = 0; e < expanding; ++e) {
                        const int node = expand[static_cast<size_t>(e)];
                        for (int c = rowStart[node]; c < rowStart[node + 1]; ++c)
                            changes += consider(columns[c]);
                    }
                    // For example, delta 0.001 and k 15 give 0.015, so the walk stops only after a
                    // round with no accepted candidate.
                    if (changes <= options.delta * k)
                        break;
                }
                sortRow(items, keys, k, buffer);
                for (int s = 0; s < k; ++s)
                    keys[s] = items[s] < 0 ? 0.0f : std::sqrt(keys[s]);
            }
        }
    });
    return table;
}

} // namespace umap
