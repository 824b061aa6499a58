#pragma once

#include "umap/CyUmapRandom.h"

#include <vector>

namespace umap {

struct LayoutOptions
{
    // Curve 1 / (1 + a d^2b) of the similarity in the layout; these two belong to
    // spread 1 and min_dist 0.1.
    float a = 1.5769434603935901f;
    float b = 0.8950608781603765f;
    // Strength of the push of negative samples against the pull of edges.
    float gamma = 1.0f;
    // Learning rate of the first epoch; it falls linearly to 0 over the epochs.
    float initialAlpha = 1.0f;
    // Negative samples per positive sample.
    float negativeSampleRate = 5.0f;
    // The strongest edge is sampled once per epoch, weaker ones in proportion.
    int epochs = 500;
};

// The directed edges heads[i] -> tails[i] of a graph with their weights.
struct LayoutEdges
{
    std::vector<int> heads;
    std::vector<int> tails;
    std::vector<float> weights;
};

// The stochastic gradient descent of the UMAP layout: edges pull their ends together in
// proportion to their weight (strong edges are sampled more often), and random
// non-neighbours push each point away (negative sampling).
class CyUmapLayout
{
public:
    explicit CyUmapLayout(const LayoutOptions& options = LayoutOptions());

    // Moves the 2-D head points (nHead x 2, row-major) along the edges. When head and tail
    // are the same buffer, the edges hold both directions (a symmetric graph) and each point
    // moves with its own edges against the places the others had at the start of the epoch;
    // otherwise the tail points (nTail x 2) stay fixed. Points move in fixed blocks on the
    // available threads, each block with its own random stream: the result depends on the
    // random generator's state, never on the number of threads.
    void optimize(float* head, int nHead, const float* tail, int nTail, const LayoutEdges& edges,
                  CyUmapRandom& random) const;

private:
    LayoutOptions mOptions;
};

} // namespace umap
