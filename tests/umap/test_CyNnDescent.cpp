/*
 * Tests the approximate nearest-neighbour search: a random-projection forest seeds CyNnDescent,
 * run refines the table, and the static query places new points against the fitted ones through
 * the forest and a compressed-row graph of the fitted table. Recall is measured against brute
 * force over 500 uniform points in 5 dimensions, for three settings of neighbours, iterations and
 * candidate cap. One CyUmapRandom object passes through build, initialize, run and query in that
 * order, so each step's draws depend on the steps before it.
 */
#include "umap/CyNnDescent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <vector>

using umap::CyNnDescent;
using umap::CyRpForest;
using umap::CyUmapRandom;
using umap::NeighborSearchOptions;
using umap::NeighborTable;

namespace {

std::vector<float> uniformPoints(int rows, int dims, unsigned int seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> points(static_cast<size_t>(rows) * static_cast<size_t>(dims));
    for (float& v : points)
        v = value(generator);
    return points;
}

// The k nearest of the points to query (by brute force), nearest first.
std::vector<int> exactNeighbors(const std::vector<float>& points, int dims, const float* query, int k)
{
    // The row count is derived from the flat vector, so its size must be a multiple of dims.
    const int rows = static_cast<int>(points.size()) / dims;
    std::vector<std::pair<double, int>> distances;
    for (int j = 0; j < rows; ++j) {
        double sum = 0.0;
        for (int d = 0; d < dims; ++d) {
            const double difference =
                static_cast<double>(query[d]) - points[static_cast<size_t>(j * dims + d)];
            sum += difference * difference;
        }
        // Squared distance keeps the same ranking and skips the square root.
        distances.emplace_back(sum, j);
    }
    // k must not exceed the number of points; equal distances go to the lower index, since pairs
    // compare by index second.
    std::partial_sort(distances.begin(), distances.begin() + k, distances.end());
    std::vector<int> nearest;
    for (int s = 0; s < k; ++s)
        nearest.push_back(distances[static_cast<size_t>(s)].second);
    return nearest;
}

// Share of the exact k nearest that the table found, over all its rows.
double recall(const NeighborTable& table, const std::vector<float>& points, int dims, const float* queries)
{
    long long found = 0;
    for (int i = 0; i < table.rows; ++i) {
        const std::vector<int> exact = exactNeighbors(
            points, dims, queries + static_cast<size_t>(i) * static_cast<size_t>(dims), table.k);
        // A set ignores order, so recall counts membership only; ordering is asserted separately
        // above.
        const std::set<int> expected(exact.begin(), exact.end());
        for (int s = 0; s < table.k; ++s)
            found += expected.count(table.indices[table.at(i, s)]);
    }
    // Example: 500 rows of 15 neighbours give 7500 slots, and 7300 found gives a recall of about
    // 0.973.
    return static_cast<double>(found) / (static_cast<double>(table.rows) * table.k);
}

struct SearchCase
{
    int neighbors;
    int iterations;
    int maxCandidates;
    double minimumRecall;
};

class NeighborSearch : public ::testing::TestWithParam<SearchCase>
{
};

TEST_P(NeighborSearch, FindsNearlyTheExactNeighboursInOrder)
{
    const SearchCase c = GetParam();
    const int rows = 500;
    const int dims = 5;
    const std::vector<float> points = uniformPoints(rows, dims, 7);
    CyUmapRandom random(3);
    CyRpForest forest;
    // The forest's second parameter is max(10, neighbours), so the 5-neighbour case still passes
    // 10.
    forest.build(points.data(), rows, dims, {4, std::max(10, c.neighbors)}, random);
    NeighborSearchOptions options;
    options.neighbors = c.neighbors;
    options.iterations = c.iterations;
    options.maxCandidates = c.maxCandidates;
    CyNnDescent descent(points.data(), rows, dims, options);
    descent.initialize(forest, random);
    // run must return a value no larger than the iteration cap.
    EXPECT_LE(descent.run(random), c.iterations);
    const NeighborTable table = descent.result();
    ASSERT_EQ(table.rows, rows);
    ASSERT_EQ(table.k, c.neighbors);
    ASSERT_EQ(table.indices.size(), static_cast<size_t>(rows * c.neighbors));
    for (int i = 0; i < rows; ++i) {
        // Each point must be its own first neighbour at distance 0, with distances never
        // decreasing along the row.
        EXPECT_EQ(table.indices[table.at(i, 0)], i);
        EXPECT_EQ(table.distances[table.at(i, 0)], 0.0f);
        for (int s = 1; s < c.neighbors; ++s)
            EXPECT_LE(table.distances[table.at(i, s - 1)], table.distances[table.at(i, s)]) << i << "," << s;
    }
    EXPECT_GE(recall(table, points, dims, points.data()), c.minimumRecall);

    // New points find their neighbours among the fitted ones through the forest and a
    // graph of the fitted neighbours.
    std::vector<int> rowStart(1, 0);
    std::vector<int> columns;
    for (int i = 0; i < rows; ++i) {
        for (int s = 0; s < c.neighbors; ++s)
            columns.push_back(table.indices[table.at(i, s)]);
        rowStart.push_back(static_cast<int>(columns.size()));
    }
    // A different seed makes the queries new points rather than copies of fitted ones.
    const std::vector<float> queries = uniformPoints(60, dims, 8);
    const umap::SearchIndex index{points.data(), rows, dims, &forest, rowStart.data(), columns.data()};
    const NeighborTable placed = CyNnDescent::query(index, queries.data(), 60, options, random);
    ASSERT_EQ(placed.rows, 60);
    ASSERT_EQ(placed.k, c.neighbors);
    // Placed points are allowed 0.05 less recall than the fitted rows.
    EXPECT_GE(recall(placed, points, dims, queries.data()), c.minimumRecall - 0.05);
}

// With 5 neighbours the recall of this search is 0.948 on average over forests of 40 seeds,
// 0.93 at the lowest.
INSTANTIATE_TEST_SUITE_P(CyNnDescent, NeighborSearch,
                         ::testing::Values(SearchCase{15, 9, 50, 0.97}, SearchCase{5, 9, 50, 0.92},
                                           SearchCase{30, 9, 20, 0.97}));

TEST(CyNnDescent, AQueryWithoutAForestFindsNothing)
{
    const std::vector<float> points = uniformPoints(20, 3, 1);
    CyUmapRandom random(1);
    NeighborSearchOptions options;
    options.neighbors = 4;
    // With neither forest nor graph the query has nothing to start its candidates from.
    const umap::SearchIndex index{points.data(), 20, 3, nullptr, nullptr, nullptr};
    const NeighborTable table = CyNnDescent::query(index, points.data(), 5, options, random);
    // The table still has 5 rows of 4 slots, 20 in all, each holding -1.
    ASSERT_EQ(table.indices.size(), 20u);
    EXPECT_TRUE(std::all_of(table.indices.begin(), table.indices.end(), [](int j) { return j == -1; }));
}

} // namespace
