/*
 * Checks the spectral layout of an undirected graph: CyEigenmapLayout::compute takes a sparse
 * symmetric adjacency matrix, fills two coordinates per vertex interleaved as x0, y0, x1, y1, and
 * reports ok, a status text and the number of connected components. A grid and a path must come
 * out with coordinates that change monotonically along their axes. Split, tiny and empty graphs
 * must fail, and the split graph must leave the output vector as it was.
 */
#include "umap/CyEigenmapLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using umap::CyEigenmapLayout;

namespace {

// Symmetric unit-weight graph with the given undirected edges.
Eigen::SparseMatrix<double> graphOf(int vertices, const std::vector<std::pair<int, int>>& edges)
{
    // Each edge is added in both directions so the matrix is symmetric; setFromTriplets would sum
    // a repeated edge into weight 2.
    std::vector<Eigen::Triplet<double>> triplets;
    for (const auto& [a, b] : edges) {
        triplets.emplace_back(a, b, 1.0);
        triplets.emplace_back(b, a, 1.0);
    }
    Eigen::SparseMatrix<double> graph(vertices, vertices);
    graph.setFromTriplets(triplets.begin(), triplets.end());
    return graph;
}

TEST(CyEigenmapLayout, AGridKeepsItsTwoAxes)
{
    // On a 30 x 20 lattice the two smallest non-trivial eigenvectors are cos(pi x / 30) and
    // cos(pi y / 20): one coordinate follows the long side, the other the short side.
    const int width = 30;
    const int height = 20;
    std::vector<std::pair<int, int>> edges;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Vertex (x, y) has index y * width + x and links right and down, giving 29 * 20 + 30
            // * 19 = 1150 edges.
            if (x + 1 < width)
                edges.emplace_back(y * width + x, y * width + x + 1);
            if (y + 1 < height)
                edges.emplace_back(y * width + x, (y + 1) * width + x);
        }
    std::vector<float> coordinates;
    const CyEigenmapLayout::Result result =
        CyEigenmapLayout::compute(graphOf(width * height, edges), coordinates);
    ASSERT_TRUE(result.ok) << result.status;
    EXPECT_EQ(result.status, "Successful");
    EXPECT_EQ(result.components, 1);
    ASSERT_EQ(coordinates.size(), static_cast<size_t>(2 * width * height));
    const auto at = [&](int x, int y, int axis) {
        return coordinates[static_cast<size_t>(2 * (y * width + x) + axis)];
    };
    // An eigenvector's sign is arbitrary, so each axis's direction is read from the corners before
    // monotonicity is asserted.
    const double alongX = at(width - 1, 0, 0) > at(0, 0, 0) ? 1.0 : -1.0;
    const double alongY = at(0, height - 1, 1) > at(0, 0, 1) ? 1.0 : -1.0;
    const double rangeX = std::fabs(at(width - 1, 0, 0) - at(0, 0, 0));
    const double rangeY = std::fabs(at(0, height - 1, 1) - at(0, 0, 1));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (x + 1 < width) {
                EXPECT_GT(alongX * (at(x + 1, y, 0) - at(x, y, 0)), 0.0) << x << "," << y;
                // Stepping along x may move the second coordinate by under 2% of its full range,
                // so each coordinate follows one side of the grid only.
                EXPECT_LT(std::fabs(at(x + 1, y, 1) - at(x, y, 1)), 0.02 * rangeY) << x << "," << y;
            }
            if (y + 1 < height) {
                EXPECT_GT(alongY * (at(x, y + 1, 1) - at(x, y, 1)), 0.0) << x << "," << y;
                EXPECT_LT(std::fabs(at(x, y + 1, 0) - at(x, y, 0)), 0.02 * rangeX) << x << "," << y;
            }
        }
}

TEST(CyEigenmapLayout, APathIsOrderedAlongTheFirstCoordinate)
{
    const int n = 60;
    std::vector<std::pair<int, int>> edges;
    for (int i = 0; i + 1 < n; ++i)
        edges.emplace_back(i, i + 1);
    std::vector<float> coordinates;
    ASSERT_TRUE(CyEigenmapLayout::compute(graphOf(n, edges), coordinates).ok);
    // The sign is again taken from the two ends; the first coordinate must then rise strictly from
    // vertex 0 to vertex 59.
    const double direction = coordinates[2 * (n - 1)] > coordinates[0] ? 1.0 : -1.0;
    for (int i = 0; i + 1 < n; ++i)
        EXPECT_GT(direction * (coordinates[2 * (i + 1)] - coordinates[2 * i]), 0.0) << i;
}

TEST(CyEigenmapLayout, UnconnectedOrTinyGraphsFail)
{
    // Two values are put in beforehand to show that a failed layout does not touch the vector.
    std::vector<float> coordinates{1.0f, 2.0f};
    const CyEigenmapLayout::Result split =
        CyEigenmapLayout::compute(graphOf(6, {{0, 1}, {1, 2}, {3, 4}, {4, 5}}), coordinates);
    EXPECT_FALSE(split.ok);
    // Edges 0-1-2 and 3-4-5 form two components, and the count is reported even though the layout
    // fails.
    EXPECT_EQ(split.components, 2);
    EXPECT_EQ(split.status, "NotComputed");
    EXPECT_EQ(coordinates.size(), 2u);

    // A connected graph of only three vertices fails as well, as does an empty matrix.
    EXPECT_FALSE(CyEigenmapLayout::compute(graphOf(3, {{0, 1}, {1, 2}}), coordinates).ok);
    EXPECT_FALSE(CyEigenmapLayout::compute(Eigen::SparseMatrix<double>(), coordinates).ok);
    // Five vertices without edges count as five components.
    EXPECT_EQ(CyEigenmapLayout::components(graphOf(5, {})), 5);
}

} // namespace
