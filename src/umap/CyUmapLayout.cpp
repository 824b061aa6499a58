#include "umap/CyUmapLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace umap {

namespace {

constexpr float kClip = 4.0f;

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

    // An edge of weight w is sampled epochs * w / max(w) times in all.
    std::vector<float> epochsPerSample(edgeCount, -1.0f);
    std::vector<float> nextSample(edgeCount);
    std::vector<float> epochsPerNegative(edgeCount);
    std::vector<float> nextNegative(edgeCount);
    for (size_t i = 0; i < edgeCount; ++i) {
        const float samples = static_cast<float>(epochs) * weights[i] / maxWeight;
        if (samples > 0.0f)
            epochsPerSample[i] = static_cast<float>(epochs) / samples;
        nextSample[i] = epochsPerSample[i];
        epochsPerNegative[i] = epochsPerSample[i] / mOptions.negativeSampleRate;
        nextNegative[i] = epochsPerNegative[i];
    }

    const CoefficientTable coefficients(mOptions.a, mOptions.b, mOptions.gamma);
    float alpha = mOptions.initialAlpha;
    for (int epoch = 0; epoch < epochs; ++epoch) {
        const auto now = static_cast<float>(epoch);
        for (size_t i = 0; i < edgeCount; ++i) {
            if (epochsPerSample[i] <= 0.0f || nextSample[i] > now)
                continue;
            const int j = heads[i];
            const int k = tails[i];
            if (j < 0 || j >= nHead || k < 0 || k >= nTail)
                continue;
            float* current = head + 2 * static_cast<size_t>(j);
            const float* other = tail + 2 * static_cast<size_t>(k);
            float dx = current[0] - other[0];
            float dy = current[1] - other[1];
            float d2 = dx * dx + dy * dy;
            if (d2 > 0.0f) {
                const float coefficient = coefficients.attraction(d2);
                const float gx = clip(coefficient * dx) * alpha;
                const float gy = clip(coefficient * dy) * alpha;
                current[0] += gx;
                current[1] += gy;
                if (sameEmbedding) {
                    head[2 * static_cast<size_t>(k)] -= gx;
                    head[2 * static_cast<size_t>(k) + 1] -= gy;
                }
            }
            nextSample[i] += epochsPerSample[i];

            const float due = (now - nextNegative[i]) / epochsPerNegative[i];
            const int negatives = due > 0.0f ? static_cast<int>(due + 0.5f) : 0;
            for (int n = 0; n < negatives; ++n) {
                const int sample = random.below(nTail);
                const float* away = tail + 2 * static_cast<size_t>(sample);
                dx = current[0] - away[0];
                dy = current[1] - away[1];
                d2 = dx * dx + dy * dy;
                if (d2 > 0.0f) {
                    const float coefficient = coefficients.repulsion(d2);
                    current[0] += clip(coefficient * dx) * alpha;
                    current[1] += clip(coefficient * dy) * alpha;
                } else if (!(sameEmbedding && sample == j)) {
                    // Coinciding points part in a fixed direction.
                    current[0] += kClip * alpha;
                    current[1] += kClip * alpha;
                }
            }
            nextNegative[i] += static_cast<float>(negatives) * epochsPerNegative[i];
        }
        alpha = mOptions.initialAlpha * (1.0f - static_cast<float>(epoch + 1) / static_cast<float>(epochs));
    }
}

} // namespace umap
