#pragma once

#include <vector>

namespace umap {

// The local fuzzy simplicial sets of UMAP (McInnes, Healy and Melville 2018): every point
// sees its neighbours at a distance measured from its nearest neighbour (rho) in units
// of its own scale (sigma), so that dense and sparse regions weigh alike.
class CyFuzzySimplicialSet
{
public:
    // rho and sigma of every row of a rows x k neighbour table (Euclidean distances,
    // nearest first, index -1 for a missing neighbour). With skipFirst the first column
    // is the point itself and takes no part. sigma makes the memberships of a row sum
    // to log2(k).
    static void smoothKnnDistances(const std::vector<float>& distances, const std::vector<int>& indices,
                                   int rows, int k, float localConnectivity, bool skipFirst,
                                   std::vector<float>& rho, std::vector<float>& sigma);
    // rows x k membership weights exp(-(d - rho) / sigma), 1 up to rho, 0 for the point
    // itself (with skipFirst) and for missing neighbours.
    static std::vector<float> memberships(const std::vector<float>& distances,
                                          const std::vector<int>& indices, int rows, int k, bool skipFirst,
                                          const std::vector<float>& rho, const std::vector<float>& sigma);
};

} // namespace umap
