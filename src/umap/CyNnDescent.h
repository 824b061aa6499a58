#pragma once

#include "umap/CyRpForest.h"
#include "umap/CyUmapRandom.h"

#include <cstddef>
#include <vector>

namespace umap {

struct NeighborSearchOptions
{
    // Neighbours per point; in a fit the point itself is the first of them.
    int neighbors = 15;
    // Rounds of descent (a fit), or of walking the neighbour graph (a query).
    int iterations = 10;
    // Candidates looked at per point and round.
    int maxCandidates = 50;
    // A round that changes at most delta * neighbors entries per point ends the search.
    double delta = 0.001;
    // Share of a point's new neighbours taken as candidates per round of descent.
    double rho = 0.5;
};

// rows x k neighbours, nearest first; index -1 (distance 0) where none was found.
// Distances are Euclidean.
struct NeighborTable
{
    int rows = 0;
    int k = 0;
    std::vector<int> indices;
    std::vector<float> distances;

    size_t at(int row, int slot) const
    {
        return static_cast<size_t>(row) * static_cast<size_t>(k) + static_cast<size_t>(slot);
    }
};

// The fitted points with what a query walks: their forest and their neighbour graph in
// compressed rows (rowStart has rows + 1 entries into columns). Nothing is owned.
struct SearchIndex
{
    const float* data = nullptr;
    int rows = 0;
    int dims = 0;
    const CyRpForest* forest = nullptr;
    const int* rowStart = nullptr;
    const int* columns = nullptr;
};

// Approximate k-nearest-neighbour graph of row-major float points by nearest-neighbour
// descent (Dong, Moses and Li 2011): neighbours of neighbours are likely neighbours.
// Distances are Euclidean; each point counts itself as its first neighbour.
class CyNnDescent
{
public:
    // The points stay owned by the caller and must outlive this object.
    CyNnDescent(const float* data, int rows, int dims, const NeighborSearchOptions& options);

    // Starts every point's list from the points sharing a forest leaf with it, topped up
    // with random points where the leaves hold fewer than k.
    void initialize(const CyRpForest& forest, CyUmapRandom& random);
    // Refines the lists for at most options.iterations rounds. Returns the rounds run.
    int run(CyUmapRandom& random);
    // The point itself at position 0.
    NeighborTable result() const;

    // The options.neighbors nearest fitted points of each of nQueries query points (dims
    // values each, without self): the forest's leaves give the start, then the neighbour
    // graph is walked.
    static NeighborTable query(const SearchIndex& index, const float* queries, int nQueries,
                               const NeighborSearchOptions& options, CyUmapRandom& random);

private:
    // A candidate neighbour for the list of target.
    struct Update
    {
        int target;
        int other;
        float distance;
    };

    float distance(int a, int b) const;
    // The pairs of one point's candidates (new with new, new with old) that may enter a list.
    void joinUpdates(const int* fresh, const int* known, int maxCandidates, std::vector<Update>& out) const;
    bool push(int point, int neighbour, float distance, bool isNew);

    const float* mData;
    int mRows;
    int mDims;
    int mK;
    NeighborSearchOptions mOptions;
    // rows x k max-heaps on squared distance.
    std::vector<int> mIndices;
    std::vector<float> mDistances;
    std::vector<unsigned char> mNew;
};

} // namespace umap
