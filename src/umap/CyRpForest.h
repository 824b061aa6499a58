#pragma once

#include "umap/CyUmapRandom.h"

#include <vector>

namespace umap {

struct RpForestOptions
{
    // More trees give better starting candidates for a longer build.
    int trees = 5;
    // Largest leaf; a node whose points cannot be split stays larger.
    int leafSize = 10;
};

// A forest of random-projection trees over row-major float points: each split is the
// hyperplane halfway between two random points of the node. Leaves give the starting
// neighbour candidates of nearest-neighbour descent and of queries.
class CyRpForest
{
public:
    CyRpForest() = default;

    // Builds the trees over rows points of dims values each.
    void build(const float* data, int rows, int dims, const RpForestOptions& options, CyUmapRandom& random);

    int trees() const { return static_cast<int>(mRoots.size()); }
    int dims() const { return mDims; }
    int leafCount() const { return static_cast<int>(mNodes.leafBegin.size()); }
    // The points of a leaf: count entries starting at the returned pointer.
    const int* leaf(int index, int& count) const;
    // The leaf of one tree that a point of dims() values falls into.
    int leafOf(int tree, const float* point, CyUmapRandom& random) const;

private:
    // Nodes and leaves, of one tree as it grows (numbered within the tree, its indices a
    // permutation of all points) or of the whole forest. Per node: children (leaf nodes: -1 and
    // the leaf's number), hyperplane offset and the start of its normal in normals (-1 for
    // leaves, which need none). Per leaf: its range in indices.
    struct Nodes
    {
        std::vector<int> left;
        std::vector<int> right;
        std::vector<float> offsets;
        std::vector<long long> normalStart;
        std::vector<float> normals;
        std::vector<int> leafBegin;
        std::vector<int> leafEnd;
        std::vector<int> indices;
    };
    static void growTree(Nodes& tree, const float* data, int rows, int dims, int leafSize,
                         CyUmapRandom& random);

    // Side of a point relative to split node: 0 left, 1 right; ties by a random bit.
    int side(int node, const float* point, CyUmapRandom& random) const;

    int mDims = 0;
    std::vector<int> mRoots;
    Nodes mNodes;
};

} // namespace umap
