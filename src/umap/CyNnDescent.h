#pragma once

#include "umap/CyRpForest.h"
#include "umap/CyUmapRandom.h"

#include <vector>

namespace umap {

// Approximate k-nearest-neighbour graph of row-major float points by nearest-neighbour
// descent (Dong, Moses and Li 2011): neighbours of neighbours are likely neighbours.
// Distances are Euclidean; each point counts itself as its first neighbour.
class CyNnDescent
{
public:
    // The points stay owned by the caller and must outlive this object.
    CyNnDescent(const float* data, int rows, int dims, int k);

    // Starts every point's list from the points sharing a forest leaf with it, topped up
    // with random points where the leaves hold fewer than k.
    void initialize(const CyRpForest& forest, CyUmapRandom& random);
    // Refines the lists; stops early when fewer than delta * k * rows entries change in an
    // iteration. rho is the share of new neighbours taken as candidates per iteration.
    // Returns the number of iterations run.
    int run(int iterations, int maxCandidates, double delta, double rho, CyUmapRandom& random);
    // rows x k, nearest first, the point itself at position 0; -1 where no neighbour was found.
    void result(std::vector<int>& indices, std::vector<float>& distances) const;

    // The k nearest of the rows points for each of nQueries query points: the forest's
    // leaves give the start, then the neighbour graph (compressed rows: rowStart has
    // rows + 1 entries into columns) is walked. Results as in result(), without self.
    static void query(const float* data, int rows, int dims, const CyRpForest& forest, const int* rowStart,
                      const int* columns, const float* queries, int nQueries, int k, int iterations,
                      int maxCandidates, double delta, CyUmapRandom& random, std::vector<int>& indices,
                      std::vector<float>& distances);

private:
    float distance(int a, int b) const;
    bool push(int point, int neighbour, float distance, bool isNew);

    const float* mData;
    int mRows;
    int mDims;
    int mK;
    // rows x k max-heaps on squared distance.
    std::vector<int> mIndices;
    std::vector<float> mDistances;
    std::vector<unsigned char> mNew;
};

} // namespace umap
