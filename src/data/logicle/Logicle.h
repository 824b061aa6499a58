#pragma once

#include "GatrixExport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace logicle {

// Raised for illegal parameters and when scaling does not converge; what() is the message.
class GATRIX_EXPORT LogicleError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The Logicle display transform (Parks, Roederer and Moore) in the operational form of
// Moore and Parks (2012): a biexponential that is linear around zero and logarithmic above.
// Scale position 1 is the top of scale T; zero data sits at zero().
class GATRIX_EXPORT Logicle
{
public:
    // T: top of scale, W: linearisation width in decades, M: decades, A: extra negative
    // decades; bins: 0 for no binning.
    Logicle(double T, double W, double M = 4.5, double A = 0, int bins = 0);
    virtual ~Logicle() = default;

    // Data value to scale position.
    virtual double scale(double value) const;
    // Scale position to data value.
    virtual double inverse(double scale) const;

    // Scale positions of `count` floats, `stride` floats apart, multiplied by `factor`, in place.
    // Large columns go through a piecewise cubic table; NaN and infinities stay as they are.
    void scaleInPlace(float* values, std::size_t count, std::size_t stride, double factor) const;

    // d scale / d value at a scale position.
    double slope(double scale) const;

    double T() const { return mT; }
    double W() const { return mW; }
    double M() const { return mM; }
    double A() const { return mA; }
    // Scale position of zero.
    double zero() const { return mX1; }

private:
    friend class LogicleTable;

    double taylorSeries(double scale) const;
    double solveD() const;
    // Halley's iteration for a positive value from the scale position x; slope receives
    // d scale / d value near the root. Throws when it does not converge.
    double solve(double value, double x, double* slope = nullptr) const;

    static constexpr int kTaylorLength = 16;

    double mT, mW, mM, mA;
    int mBins;
    double a = 0, b = 0, c = 0, d = 0, f = 0, w = 0;
    double mX0 = 0, mX1 = 0, mX2 = 0, mXTaylor = 0;
    double mTaylor[kTaylorLength] = {};
};

// The transform of one column at memory speed: a piecewise cubic (Hermite) table over
// [2^-10, largest], indexed straight from a float's exponent and top mantissa bits. Its
// error stays below 1e-9 scale units, far under the resolution of the float results.
// Values outside the table go through the exact solver; NaN and infinities pass unchanged.
// The table refers to the transform, which must outlive it. Columns whose transforms have
// the same parameters can share one table built for the largest of their magnitudes.
class GATRIX_EXPORT LogicleTable
{
public:
    LogicleTable(const Logicle& transform, double factor, double largest);

    // True when this table gives the results of a table for that transform and factor up to
    // the given magnitude.
    bool covers(const Logicle& transform, double factor, double largest) const;

    // apply() on `count` floats `stride` floats apart, in place; four at a time with AVX2
    // where the processor has it, with the same results as apply().
    void applyInPlace(float* values, std::size_t count, std::size_t stride) const;
    // The portable loop of applyInPlace, kept callable so the two can be compared.
    void applyInPlacePortable(float* values, std::size_t count, std::size_t stride) const;

    float apply(float value) const
    {
        const float magnitude = std::abs(value);
        std::uint32_t bits;
        std::memcpy(&bits, &magnitude, sizeof(bits));
        const int octave = static_cast<int>(bits >> 23) - 127 - kLowestExponent;
        if (octave < 0 || octave >= mOctaves)
            return exact(value);
        const std::uint32_t mantissa = bits & 0x7FFFFFu;
        const std::size_t index =
            static_cast<std::size_t>(octave) * kPiecesPerOctave + (mantissa >> (23 - kMantissaBits));
        const double t = static_cast<double>(mantissa & kFractionMask) * (1.0 / (kFractionMask + 1.0));
        const double* piece = &mCoefficients[4 * index];
        const double scaled = ((piece[3] * t + piece[2]) * t + piece[1]) * t + piece[0];
        return static_cast<float>(value < 0 ? mMirror - scaled : scaled);
    }

private:
    static constexpr int kMantissaBits = 6;
    static constexpr int kPiecesPerOctave = 1 << kMantissaBits;
    static constexpr int kLowestExponent = -10;
    static constexpr std::uint32_t kFractionMask = (1u << (23 - kMantissaBits)) - 1;

    float exact(float value) const;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    void applyInPlaceAvx2(float* values, std::size_t count, std::size_t stride) const;
#endif

    const Logicle& mTransform;
    double mFactor;
    double mMirror;
    int mOctaves = 0;
    std::vector<double> mCoefficients;
};

} // namespace logicle
