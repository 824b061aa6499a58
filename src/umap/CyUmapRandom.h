#pragma once

#include "GatrixExport.h"

#include <cmath>
#include <cstdint>

namespace umap {

// A small permuted congruential generator (PCG32). Each embedding owns one, so that
// concurrent embeddings neither share nor disturb each other's sequence and a seed
// repeats a result exactly.
class GATRIX_EXPORT CyUmapRandom
{
public:
    explicit CyUmapRandom(std::uint64_t seed = 0) { setSeed(seed); }

    void setSeed(std::uint64_t seed)
    {
        mState = 0;
        next();
        mState += seed + 0x853c49e6748fea9bULL;
        next();
    }

    // An independent generator for one part (block, tree, ...) of a computation: the same
    // base and index give the same sequence whichever thread draws from it.
    static CyUmapRandom stream(std::uint64_t base, std::uint64_t index)
    {
        // SplitMix64 of the pair, so that neighbouring indices give unrelated seeds.
        std::uint64_t z = base + (index + 1) * 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return CyUmapRandom(z ^ (z >> 31));
    }

    std::uint32_t next()
    {
        const std::uint64_t old = mState;
        mState = old * 6364136223846793005ULL + 1442695040888963407ULL;
        const auto shifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
        const auto rotation = static_cast<std::uint32_t>(old >> 59u);
        return (shifted >> rotation) | (shifted << ((32u - rotation) & 31u));
    }

    // Uniform in [0, 1).
    float uniform() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }

    // Uniform integer in [0, n) for n > 0.
    int below(int n)
    {
        return static_cast<int>((static_cast<std::uint64_t>(next()) * static_cast<std::uint64_t>(n)) >> 32);
    }

    // Standard normal deviate (Box-Muller).
    double gaussian()
    {
        const double u = (static_cast<double>(next()) + 1.0) / 4294967297.0;
        const double v = static_cast<double>(next()) / 4294967296.0;
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    std::uint64_t mState = 0;
};

// Uniform float in [0, 1) from the embedding's own generator.
inline float tau_rand(CyUmapRandom& random)
{
    return random.uniform();
}

} // namespace umap
