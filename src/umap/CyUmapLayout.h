#pragma once

#include "umap/CyUmapRandom.h"

#include <vector>

namespace umap {

// The stochastic gradient descent of the UMAP layout: edges pull their ends together in
// proportion to their weight (strong edges are sampled more often), and random
// non-neighbours push each point away (negative sampling).
class CyUmapLayout
{
public:
    // Curve 1 / (1 + a d^2b) of the low-dimensional similarity, repulsion strength gamma,
    // starting learning rate and negative samples per positive sample.
    CyUmapLayout(float a, float b, float gamma, float initialAlpha, float negativeSampleRate);

    // Moves the 2-D head points (nHead x 2, row-major) along the edges heads[i] -> tails[i]
    // of the given weights for epochs epochs. When head and tail are the same buffer both
    // ends move; otherwise the tail points (nTail x 2) stay fixed.
    void optimize(float* head, int nHead, const float* tail, int nTail, const std::vector<int>& heads,
                  const std::vector<int>& tails, const std::vector<float>& weights, int epochs,
                  CyUmapRandom& random) const;

private:
    float mA;
    float mB;
    float mGamma;
    float mInitialAlpha;
    float mNegativeSampleRate;
};

} // namespace umap
