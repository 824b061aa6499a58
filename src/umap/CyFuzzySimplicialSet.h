#pragma once

#include "umap/CyNnDescent.h"

#include <vector>

namespace umap {

struct FuzzySetOptions
{
    // Neighbours every point is taken to be fully connected to, fractional values
    // interpolating between neighbours; 0 when new points are placed into an embedding.
    float localConnectivity = 1.0f;
    // The first neighbour is the point itself and takes no part (a fit); queries have none.
    bool skipFirst = true;
};

// Per point: distance to its fully connected neighbours (rho) and the scale of the
// distances beyond (sigma).
struct LocalScales
{
    std::vector<float> rho;
    std::vector<float> sigma;
};

// The local fuzzy simplicial sets of UMAP (McInnes, Healy and Melville 2018): every point
// sees its neighbours at a distance measured from its nearest neighbour (rho) in units
// of its own scale (sigma), so that dense and sparse regions weigh alike.
class CyFuzzySimplicialSet
{
public:
    // rho and sigma of every row; sigma makes the memberships of a row sum to log2(k).
    static LocalScales smoothKnnDistances(const NeighborTable& neighbors, const FuzzySetOptions& options);
    // rows x k membership weights exp(-(d - rho) / sigma), 1 up to rho, 0 for the point
    // itself (with skipFirst) and for missing neighbours.
    static std::vector<float> memberships(const NeighborTable& neighbors, const LocalScales& scales,
                                          const FuzzySetOptions& options);
};

} // namespace umap
