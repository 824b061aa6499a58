/*
 * Tests the fuzzy neighbourhood weights: smoothKnnDistances turns a neighbour table into per-row
 * scales rho and sigma, and memberships turns the table and scales into one weight per table
 * entry. The property checked is that each row's weights, leaving out the point itself when
 * skipFirst is set, sum to log2(k), about 3.3219 for k = 10. Rows come from a brute-force table of
 * 200 random 3-D points, and a table shorter than rows times k must give neutral scales and
 * all-zero weights.
 */
#include "umap/CyFuzzySimplicialSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using umap::CyFuzzySimplicialSet;
using umap::FuzzySetOptions;
using umap::LocalScales;
using umap::NeighborTable;

namespace {

// Exact neighbour table of random points, the point itself first when withSelf is set.
NeighborTable exactTable(int rows, int k, bool withSelf)
{
    // A fixed seed keeps the points, and so the expected rho values, the same on every run.
    std::mt19937 generator(11);
    std::normal_distribution<float> value(0.0f, 1.0f);
    std::vector<float> points(static_cast<size_t>(rows) * 3);
    for (float& v : points)
        v = value(generator);
    NeighborTable table;
    table.rows = rows;
    table.k = k;
    for (int i = 0; i < rows; ++i) {
        std::vector<std::pair<float, int>> distances;
        for (int j = 0; j < rows; ++j) {
            // Without self the point is skipped, so its first entry is its nearest other point.
            if (!withSelf && j == i)
                continue;
            float sum = 0.0f;
            for (int d = 0; d < 3; ++d) {
                const float difference =
                    points[static_cast<size_t>(3 * i + d)] - points[static_cast<size_t>(3 * j + d)];
                sum += difference * difference;
            }
            distances.emplace_back(std::sqrt(sum), j);
        }
        // Only the first k pairs are sorted, by distance and then index; entries are appended row
        // after row, k per row.
        std::partial_sort(distances.begin(), distances.begin() + k, distances.end());
        for (int s = 0; s < k; ++s) {
            table.indices.push_back(distances[static_cast<size_t>(s)].second);
            table.distances.push_back(distances[static_cast<size_t>(s)].first);
        }
    }
    return table;
}

struct FuzzyCase
{
    float localConnectivity;
    bool skipFirst;
};

class FuzzySet : public ::testing::TestWithParam<FuzzyCase>
{
};

TEST_P(FuzzySet, EveryRowWeighsLog2K)
{
    const FuzzyCase c = GetParam();
    const int k = 10;
    const NeighborTable table = exactTable(200, k, c.skipFirst);
    FuzzySetOptions options;
    options.localConnectivity = c.localConnectivity;
    options.skipFirst = c.skipFirst;
    const LocalScales scales = CyFuzzySimplicialSet::smoothKnnDistances(table, options);
    const std::vector<float> weights = CyFuzzySimplicialSet::memberships(table, scales, options);
    ASSERT_EQ(scales.rho.size(), 200u);
    ASSERT_EQ(weights.size(), table.indices.size());
    const int first = c.skipFirst ? 1 : 0;
    for (int i = 0; i < table.rows; ++i) {
        // With skipFirst the self entry, at distance 0, must get a weight of exactly 0.
        if (c.skipFirst)
            EXPECT_EQ(weights[table.at(i, 0)], 0.0f);
        // With connectivity 1 the nearest other point is reached fully.
        if (c.localConnectivity == 1.0f)
            EXPECT_EQ(scales.rho[static_cast<size_t>(i)], table.distances[table.at(i, first)]);
        // Connectivity 0 subtracts no neighbour distance, so rho stays 0.
        if (c.localConnectivity == 0.0f)
            EXPECT_EQ(scales.rho[static_cast<size_t>(i)], 0.0f);
        double sum = 0.0;
        // Summing starts after the self column when it is skipped, so 9 other neighbours carry
        // log2(10) in that case and all 10 do without self.
        for (int s = first; s < k; ++s)
            sum += weights[table.at(i, s)];
        EXPECT_NEAR(sum, std::log2(static_cast<double>(k)), 1e-3) << i;
    }
}

// Connectivity 1 and 1.5 run with a self column and 0 without; the 1.5 case is checked only
// through the sum and the zero self weight.
INSTANTIATE_TEST_SUITE_P(CyFuzzySimplicialSet, FuzzySet,
                         ::testing::Values(FuzzyCase{1.0f, true}, FuzzyCase{0.0f, false},
                                           FuzzyCase{1.5f, true}));

TEST(CyFuzzySimplicialSet, ATooShortTableGivesNeutralScales)
{
    NeighborTable table;
    table.rows = 3;
    table.k = 4;
    // Two entries for 3 rows of 4 neighbours, far fewer than the 12 the shape needs.
    table.indices = {0, 1};
    table.distances = {0.0f, 1.0f};
    const LocalScales scales = CyFuzzySimplicialSet::smoothKnnDistances(table, FuzzySetOptions());
    EXPECT_EQ(scales.rho, std::vector<float>(3, 0.0f));
    EXPECT_EQ(scales.sigma, std::vector<float>(3, 1.0f));
    // The weights still follow the declared shape, 3 * 4 = 12 entries, all zero.
    EXPECT_EQ(CyFuzzySimplicialSet::memberships(table, scales, FuzzySetOptions()),
              std::vector<float>(12, 0.0f));
}

} // namespace
