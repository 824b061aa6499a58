#include "umap/CyUmapLayout.h"

#include <algorithm>
#include <cmath>

namespace umap {

namespace {

constexpr float kClip = 4.0f;

inline float clip(float value)
{
    return std::min(kClip, std::max(-kClip, value));
}

} // namespace

CyUmapLayout::CyUmapLayout(float a, float b, float gamma, float initialAlpha, float negativeSampleRate)
    : mA(a), mB(b), mGamma(gamma), mInitialAlpha(initialAlpha), mNegativeSampleRate(negativeSampleRate)
{
}

void CyUmapLayout::optimize(float* head, int nHead, const float* tail, int nTail, const std::vector<int>& heads,
                            const std::vector<int>& tails, const std::vector<float>& weights, int epochs,
                            CyUmapRandom& random) const
{
    const size_t edges = std::min({heads.size(), tails.size(), weights.size()});
    if (!head || !tail || nHead <= 0 || nTail <= 0 || edges == 0 || epochs <= 0)
        return;
    const bool sameEmbedding = head == tail;
    const float maxWeight = *std::max_element(weights.begin(), weights.begin() + static_cast<long>(edges));
    if (!(maxWeight > 0.0f))
        return;

    // An edge of weight w is sampled epochs * w / max(w) times in all.
    std::vector<float> epochsPerSample(edges, -1.0f);
    std::vector<float> nextSample(edges);
    std::vector<float> epochsPerNegative(edges);
    std::vector<float> nextNegative(edges);
    for (size_t i = 0; i < edges; ++i) {
        const float samples = static_cast<float>(epochs) * weights[i] / maxWeight;
        if (samples > 0.0f)
            epochsPerSample[i] = static_cast<float>(epochs) / samples;
        nextSample[i] = epochsPerSample[i];
        epochsPerNegative[i] = epochsPerSample[i] / mNegativeSampleRate;
        nextNegative[i] = epochsPerNegative[i];
    }

    const float twoAB = 2.0f * mA * mB;
    const float twoGammaB = 2.0f * mGamma * mB;
    float alpha = mInitialAlpha;
    for (int epoch = 0; epoch < epochs; ++epoch) {
        const auto now = static_cast<float>(epoch);
        for (size_t i = 0; i < edges; ++i) {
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
                const float powered = std::pow(d2, mB);
                const float coefficient = -twoAB * (powered / d2) / (mA * powered + 1.0f);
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

            const int negatives =
                std::max(0, static_cast<int>(std::lround((now - nextNegative[i]) / epochsPerNegative[i])));
            for (int n = 0; n < negatives; ++n) {
                const int sample = random.below(nTail);
                const float* away = tail + 2 * static_cast<size_t>(sample);
                dx = current[0] - away[0];
                dy = current[1] - away[1];
                d2 = dx * dx + dy * dy;
                if (d2 > 0.0f) {
                    const float coefficient = twoGammaB / ((0.001f + d2) * (mA * std::pow(d2, mB) + 1.0f));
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
        alpha = mInitialAlpha * (1.0f - static_cast<float>(epoch + 1) / static_cast<float>(epochs));
    }
}

} // namespace umap
