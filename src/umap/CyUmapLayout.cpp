#include "umap/CyUmapLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <opencv2/core/utility.hpp>

namespace umap {

namespace {

constexpr float kClip = 4.0f;
// Points per block of the layout: blocks move side by side, each with its own random stream.
constexpr int kBlockSize = 1024;

inline float clip(float value)
{
    return std::min(kClip, std::max(-kClip, value));
}

// The gradient coefficients as functions of the squared distance d2, tabulated on the
// bit pattern of d2 (128 cells per power of two, linear in between: relative error about
// 1e-6). Each negative sample depends on the position the previous one left, so the
// layout is bound by the latency of this step, which a pow() call would dominate.
class CoefficientTable
{
public:
    CoefficientTable(float a, float b, float gamma)
        : mA(a), mB(b), mTwoAB(2.0f * a * b), mTwoGammaB(2.0f * gamma * b), mFirst(bitsOf(kLowest) >> kShift),
          mCells((bitsOf(kHighest) >> kShift) - mFirst)
    {
        mAttraction.resize(mCells + 1);
        mRepulsion.resize(mCells + 1);
        for (std::uint32_t cell = 0; cell <= mCells; ++cell) {
            const float d2 = floatOf((mFirst + cell) << kShift);
            mAttraction[cell] = attractionExact(d2);
            mRepulsion[cell] = repulsionExact(d2);
        }
    }

    // -2ab d2^(b-1) / (a d2^b + 1), for d2 > 0.
    float attraction(float d2) const { return lookup(d2, mAttraction, &CoefficientTable::attractionExact); }
    // 2 gamma b / ((0.001 + d2)(a d2^b + 1)), for d2 > 0.
    float repulsion(float d2) const { return lookup(d2, mRepulsion, &CoefficientTable::repulsionExact); }

private:
    static constexpr int kShift = 16;
    static constexpr float kLowest = 1.0f / 1073741824.0f; // 2^-30
    static constexpr float kHighest = 1073741824.0f;       // 2^30

    static std::uint32_t bitsOf(float value)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    }
    static float floatOf(std::uint32_t bits)
    {
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    float attractionExact(float d2) const
    {
        const float powered = std::pow(d2, mB);
        return -mTwoAB * (powered / d2) / (mA * powered + 1.0f);
    }
    float repulsionExact(float d2) const
    {
        return mTwoGammaB / ((0.001f + d2) * (mA * std::pow(d2, mB) + 1.0f));
    }

    float lookup(float d2, const std::vector<float>& table,
                 float (CoefficientTable::*exact)(float) const) const
    {
        const std::uint32_t bits = bitsOf(d2);
        // Below the table the unsigned difference wraps around, so one test covers both ends.
        const std::uint32_t cell = (bits >> kShift) - mFirst;
        if (cell >= mCells)
            return (this->*exact)(d2);
        const float fraction = static_cast<float>(bits & ((1u << kShift) - 1u)) * (1.0f / (1u << kShift));
        return table[cell] + fraction * (table[cell + 1] - table[cell]);
    }

    float mA;
    float mB;
    float mTwoAB;
    float mTwoGammaB;
    std::uint32_t mFirst;
    std::uint32_t mCells;
    std::vector<float> mAttraction;
    std::vector<float> mRepulsion;
};

} // namespace

CyUmapLayout::CyUmapLayout(const LayoutOptions& options) : mOptions(options) {}

void CyUmapLayout::optimize(float* head, int nHead, const float* tail, int nTail, const LayoutEdges& edges,
                            CyUmapRandom& random) const
{
    const std::vector<int>& heads = edges.heads;
    const std::vector<int>& tails = edges.tails;
    const std::vector<float>& weights = edges.weights;
    const int epochs = mOptions.epochs;
    const size_t edgeCount = std::min({heads.size(), tails.size(), weights.size()});
    if (!head || !tail || nHead <= 0 || nTail <= 0 || edgeCount == 0 || epochs <= 0)
        return;
    const bool sameEmbedding = head == tail;
    const float maxWeight =
        *std::max_element(weights.begin(), weights.begin() + static_cast<long>(edgeCount));
    if (!(maxWeight > 0.0f))
        return;

    // The usable edges grouped by head (in their given order within a head): a point's own
    // edges are then walked by one task, which alone moves it.
    std::vector<size_t> headStart(static_cast<size_t>(nHead) + 1, 0);
    for (size_t i = 0; i < edgeCount; ++i)
        if (heads[i] >= 0 && heads[i] < nHead && tails[i] >= 0 && tails[i] < nTail)
            ++headStart[static_cast<size_t>(heads[i]) + 1];
    for (int j = 0; j < nHead; ++j)
        headStart[static_cast<size_t>(j) + 1] += headStart[static_cast<size_t>(j)];
    const size_t used = headStart.back();
    std::vector<int> edgeTail(used);
    std::vector<float> epochsPerSample(used, -1.0f);
    std::vector<float> nextSample(used);
    std::vector<float> epochsPerNegative(used);
    std::vector<float> nextNegative(used);
    {
        std::vector<size_t> fill(headStart.begin(), headStart.end() - 1);
        for (size_t i = 0; i < edgeCount; ++i) {
            if (heads[i] < 0 || heads[i] >= nHead || tails[i] < 0 || tails[i] >= nTail)
                continue;
            const size_t at = fill[static_cast<size_t>(heads[i])]++;
            edgeTail[at] = tails[i];
            // An edge of weight w is sampled epochs * w / max(w) times in all.
            const float samples = static_cast<float>(epochs) * weights[i] / maxWeight;
            if (samples > 0.0f)
                epochsPerSample[at] = static_cast<float>(epochs) / samples;
            nextSample[at] = epochsPerSample[at];
            epochsPerNegative[at] = epochsPerSample[at] / mOptions.negativeSampleRate;
            nextNegative[at] = epochsPerNegative[at];
        }
    }

    // Every epoch moves each point against the places all points had when the epoch began,
    // so that blocks of points can move side by side. Blocks are fixed and each draws its
    // negative samples from its own stream (of the seed, the epoch and the block): the
    // layout is the same for any number of threads.
    std::vector<float> snapshot;
    if (sameEmbedding)
        snapshot.resize(static_cast<size_t>(nHead) * 2);
    const float* others = sameEmbedding ? snapshot.data() : tail;
    // Within one embedding the graph holds both directions of every edge; an edge moved both
    // its ends before, so its head now takes the pull of both directions.
    const float pull = sameEmbedding ? 2.0f : 1.0f;
    const int blocks = (nHead + kBlockSize - 1) / kBlockSize;
    const std::uint64_t streamBase = (static_cast<std::uint64_t>(random.next()) << 32) | random.next();

    const CoefficientTable coefficients(mOptions.a, mOptions.b, mOptions.gamma);
    float alpha = mOptions.initialAlpha;
    for (int epoch = 0; epoch < epochs; ++epoch) {
        if (sameEmbedding)
            std::copy(head, head + snapshot.size(), snapshot.begin());
        const auto now = static_cast<float>(epoch);
        const auto moveBlock = [&](int block) {
            CyUmapRandom stream = CyUmapRandom::stream(
                streamBase, static_cast<std::uint64_t>(epoch) * static_cast<std::uint64_t>(blocks) +
                                static_cast<std::uint64_t>(block));
            const int last = std::min(nHead, (block + 1) * kBlockSize);
            for (int j = block * kBlockSize; j < last; ++j) {
                float* current = head + 2 * static_cast<size_t>(j);
                float x = current[0];
                float y = current[1];
                for (size_t i = headStart[static_cast<size_t>(j)]; i < headStart[static_cast<size_t>(j) + 1];
                     ++i) {
                    if (epochsPerSample[i] <= 0.0f || nextSample[i] > now)
                        continue;
                    const int k = edgeTail[i];
                    if (!(sameEmbedding && k == j)) {
                        const float* other = others + 2 * static_cast<size_t>(k);
                        const float dx = x - other[0];
                        const float dy = y - other[1];
                        const float d2 = dx * dx + dy * dy;
                        if (d2 > 0.0f) {
                            const float coefficient = coefficients.attraction(d2);
                            x += pull * clip(coefficient * dx) * alpha;
                            y += pull * clip(coefficient * dy) * alpha;
                        }
                    }
                    nextSample[i] += epochsPerSample[i];

                    const float due = (now - nextNegative[i]) / epochsPerNegative[i];
                    const int negatives = due > 0.0f ? static_cast<int>(due + 0.5f) : 0;
                    for (int n = 0; n < negatives; ++n) {
                        const int sample = stream.below(nTail);
                        if (sameEmbedding && sample == j)
                            continue;
                        const float* away = others + 2 * static_cast<size_t>(sample);
                        const float dx = x - away[0];
                        const float dy = y - away[1];
                        const float d2 = dx * dx + dy * dy;
                        if (d2 > 0.0f) {
                            const float coefficient = coefficients.repulsion(d2);
                            x += clip(coefficient * dx) * alpha;
                            y += clip(coefficient * dy) * alpha;
                        } else {
                            // Coinciding points part in a fixed direction.
                            x += kClip * alpha;
                            y += kClip * alpha;
                        }
                    }
                    nextNegative[i] += static_cast<float>(negatives) * epochsPerNegative[i];
                }
                current[0] = x;
                current[1] = y;
            }
        };
        cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range& range) {
            for (int block = range.start; block < range.end; ++block)
                moveBlock(block);
        });
        alpha = mOptions.initialAlpha * (1.0f - static_cast<float>(epoch + 1) / static_cast<float>(epochs));
    }
}

} // namespace umap
