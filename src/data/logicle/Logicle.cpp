/*
 * Implements the logicle display transform. The constructor derives the coefficients a, b, c, d
 * and f of B(x) = a e^{bx} - c e^{-dx} + f from T, W, M and A, with d found by solveD, plus a
 * Taylor series of B about the zero point x1. scale inverts B by Halley iteration in solve,
 * starting from a linear or logarithmic guess, and mirrors negative values about x1; inverse
 * evaluates B directly. scaleInPlace transforms a strided array either value by value or, from
 * 4096 values on, through a LogicleTable of cubic Hermite pieces over octaves of magnitude, with
 * values outside the table taking apply(). The AVX2 path evaluates the same polynomials in double
 * precision, four values at a time.
 */
#include "data/logicle/Logicle.h"

#include "services/CyVectorState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif
#include <vector>
#include <limits>
#include <utility>

namespace logicle {

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

} // namespace

Logicle::Logicle(double T, double W, double M, double A, int bins) : mT(T), mW(W), mM(M), mA(A), mBins(bins)
{
    // Accepted inputs: T and M positive, W non-negative, 2W at most M, and A between -W and M -
    // 2W; e.g. M = 4.5 and W = 0.5 allow A from -0.5 to 3.5.
    if (T <= 0)
        throw LogicleError("IllegalParameter: T is not positive");
    if (W < 0)
        throw LogicleError("IllegalParameter: W is not positive");
    if (M <= 0)
        throw LogicleError("IllegalParameter: M is not positive");
    if (2 * W > M)
        throw LogicleError("IllegalParameter: W is too large");
    if (-A > W || A + W > M - W)
        throw LogicleError("IllegalParameter: A is too large");

    // w, x2, x1 and x0 are fractions of the full M + A decades; with M = 4.5, W = 0.5 and A = 0
    // they come to w ≈ 0.111, x2 = 0, x1 ≈ 0.111 and x0 ≈ 0.222.
    w = W / (M + A);
    mX2 = A / (M + A);
    mX1 = mX2 + w;
    mX0 = mX2 + 2 * w;
    // One unit of scale spans M + A decades, so b is that span in natural-log units.
    b = (M + A) * std::log(10.0);
    // d is needed before a, c and f, which all depend on it through cOverA.
    d = solveD();

    // a, c and f follow from B(1) = T, B(x1) = 0 and the matching slopes at x1.
    const double cOverA = std::exp(mX0 * (b + d));
    const double minusFOverA = std::exp(b * mX1) - cOverA / std::exp(d * mX1);
    a = T / (std::exp(b) - minusFOverA - cOverA / std::exp(d));
    c = cOverA * a;
    f = -minusFOverA * a;

    // Near zero the two exponentials nearly cancel; a Taylor series about x1 keeps precision.
    mXTaylor = mX1 + w / 4;
    // positive and negative start as the two exponential terms of B at x1, and each pass
    // multiplies in one more factor b/(i+1) or -d/(i+1), so mTaylor[i] is B's (i+1)-th derivative
    // at x1 over (i+1)!; mTaylor[0] is the slope B'(x1), which scale uses as its linear guess.
    double positive = a * std::exp(b * mX1);
    double negative = -c / std::exp(d * mX1);
    for (int i = 0; i < kTaylorLength; ++i) {
        positive *= b / (i + 1);
        negative *= -d / (i + 1);
        mTaylor[i] = positive + negative;
    }
    // The second derivative vanishes at x1 by construction; keep rounding out of it.
    mTaylor[1] = 0;
}

// d solves 2(ln d - ln b) + w(b + d) = 0 on (0, b], found with Brent's method.
double Logicle::solveD() const
{
    if (w == 0)
        return b;
    // g is zero at the wanted d; it increases in x, so the root in the bracket below is unique.
    const auto g = [this](double x) { return 2 * (std::log(x) - std::log(b)) + w * (b + x); };
    const double tolerance = 2 * kEpsilon * b;

    // g(b e^{-wb}) = w(d - b) < 0 and g(b) = 2wb > 0: a finite bracket inside (0, b].
    double lo = b * std::exp(-w * b);
    double hi = b;
    double gLo = g(lo);
    double gHi = g(hi);
    // An exact zero at the low end ends the search at once.
    if (gLo == 0)
        return lo;

    // Classic zeroin: `best` is the current estimate, `other` the bracketing end.
    double best = hi, gBest = gHi;
    double other = lo, gOther = gLo;
    double previous = other, gPrevious = gOther;
    double step = best - other, lastStep = step;
    for (int iteration = 0; iteration < 20; ++iteration) {
        // When best and other lie on the same side of the root, the bracket is restored from the
        // previous point.
        if ((gBest > 0) == (gOther > 0)) {
            other = previous;
            gOther = gPrevious;
            step = lastStep = best - previous;
        }
        // Swaps so that best is always the end with the smaller |g|.
        if (std::abs(gOther) < std::abs(gBest)) {
            previous = best;
            best = other;
            other = previous;
            gPrevious = gBest;
            gBest = gOther;
            gOther = gPrevious;
        }
        const double half = (other - best) / 2;
        if (std::abs(half) <= tolerance || gBest == 0)
            return best;
        // Interpolation is tried only when the last step was not tiny and reduced |g|: a secant
        // step when just two points are distinct, inverse quadratic interpolation otherwise.
        if (std::abs(lastStep) >= tolerance && std::abs(gPrevious) > std::abs(gBest)) {
            double p, q;
            const double s = gBest / gPrevious;
            if (previous == other) {
                p = 2 * half * s;
                q = 1 - s;
            } else {
                const double r = gPrevious / gOther;
                const double t = gBest / gOther;
                p = s * (2 * half * r * (r - t) - (best - previous) * (t - 1));
                q = (r - 1) * (t - 1) * (s - 1);
            }
            if (p > 0)
                q = -q;
            else
                p = -p;
            // The interpolated step is kept only if it stays well inside the bracket and is
            // smaller than half the step before; otherwise the method bisects.
            if (2 * p < std::min(3 * half * q - std::abs(tolerance * q), std::abs(lastStep * q))) {
                lastStep = step;
                step = p / q;
            } else {
                step = half;
                lastStep = step;
            }
        } else {
            step = half;
            lastStep = step;
        }
        previous = best;
        gPrevious = gBest;
        // A step smaller than tolerance is replaced by tolerance toward other, so every iteration
        // moves best.
        best += std::abs(step) > tolerance ? step : (half > 0 ? tolerance : -tolerance);
        gBest = g(best);
    }
    // After 20 iterations the current estimate is returned without an error.
    return best;
}

double Logicle::taylorSeries(double scale) const
{
    // Horner evaluation in x - x1; the series has no constant term because B(x1) = 0, so the final
    // multiply by x makes taylorSeries(x1) exactly 0.
    const double x = scale - mX1;
    double sum = mTaylor[kTaylorLength - 1];
    for (int i = kTaylorLength - 2; i >= 0; --i)
        sum = sum * x + mTaylor[i];
    return sum * x;
}

double Logicle::scale(double value) const
{
    // Zero maps to x1 exactly, without iterating.
    if (value == 0)
        return mX1;
    const bool negative = value < 0;
    if (negative)
        value = -value;

    // Values below f start from the linear term of the series, larger ones from the logarithm of
    // the dominant a e^{bx} term alone.
    double x = value < f ? mX1 + value / mTaylor[0] : std::log(value / a) / b;
    // With W = 0 there is no linear region (f = 0) and the logarithmic start for tiny values
    // lands far below zero's position, where the series about it does not hold.
    if (x < mX1)
        x = mX1 + value / mTaylor[0];
    x = solve(value, x);
    // Negative values are solved by magnitude and mirrored about x1, the same reflection that
    // inverse undoes.
    return negative ? 2 * mX1 - x : x;
}

double Logicle::solve(double value, double x, double* slope) const
{
    // The tolerance is relative above 1 and absolute below it, so large scales are not asked for
    // more digits than a double holds.
    const double tolerance = x > 1 ? 3 * kEpsilon * x : 3 * kEpsilon;
    for (int i = 0; i < 10; ++i) {
        const double ae2bx = a * std::exp(b * x);
        const double ce2mdx = c / std::exp(d * x);
        // Below mXTaylor the series replaces the difference of exponentials, which loses digits
        // near x1; the derivatives still use the exponentials.
        const double y = x < mXTaylor ? taylorSeries(x) - value : (ae2bx + f) - (ce2mdx + value);
        const double abe2bx = b * ae2bx;
        const double cde2mdx = d * ce2mdx;
        const double dy = abe2bx + cde2mdx;
        const double ddy = b * abe2bx - d * cde2mdx;
        // Halley's step.
        const double delta = y / (dy * (1 - y * ddy / (2 * dy * dy)));
        x -= delta;
        if (std::abs(delta) < tolerance) {
            // The last step moved x by a few ulps: the slope there is the slope at the root.
            if (slope)
                *slope = 1 / dy;
            return x;
        }
    }
    // Ten Halley steps without reaching tolerance raise an error instead of returning an
    // unconverged value.
    throw LogicleError("DidNotConverge: scale() didn't converge");
}

double Logicle::inverse(double scale) const
{
    // Scales below x1 are reflected to x1's other side and their value negated, mirroring scale.
    const bool negative = scale < mX1;
    if (negative)
        scale = 2 * mX1 - scale;
    const double value =
        scale < mXTaylor ? taylorSeries(scale) : (a * std::exp(b * scale) + f) - c * std::exp(-d * scale);
    return negative ? -value : value;
}

namespace {

// Below this many values the exact solver is cheaper than building a table.
constexpr std::size_t kTableThreshold = 4096;

} // namespace

double Logicle::slope(double scale) const
{
    // d scale / d value = 1 / B'(scale).
    return 1.0 / (a * b * std::exp(b * scale) + c * d * std::exp(-d * scale));
}

void Logicle::scaleInPlace(float* values, std::size_t count, std::size_t stride, double factor) const
{
    // largest skips NaN and infinities, so a table built from it spans only finite magnitudes.
    float largest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float magnitude = std::abs(values[i * stride]);
        if (std::isfinite(magnitude))
            largest = std::max(largest, magnitude);
    }
    // Short arrays use the exact solver per value; non-finite values are left unchanged.
    if (count < kTableThreshold) {
        for (std::size_t i = 0; i < count; ++i) {
            float& value = values[i * stride];
            if (std::isfinite(value))
                value = static_cast<float>(Logicle::scale(value) * factor);
        }
        return;
    }
    const LogicleTable table(*this, factor, largest);
    table.applyInPlace(values, count, stride);
}

LogicleTable::LogicleTable(const Logicle& transform, double factor, double largest)
    : mTransform(transform), mFactor(factor), mMirror(2 * transform.zero() * factor)
{
    cyt::clearUpperVectorState();
    // frexp sets topExponent so that largest = m·2^topExponent with m in [0.5, 1); the octave
    // count runs from kLowestExponent up to that, and std::max keeps it non-negative, building no
    // pieces when largest is below the table's range.
    int topExponent = kLowestExponent;
    std::frexp(largest, &topExponent);
    mOctaves = std::max(0, topExponent - kLowestExponent);
    const std::size_t pieces = static_cast<std::size_t>(mOctaves) * kPiecesPerOctave;
    mCoefficients.resize(4 * pieces);
    double nodeValue = std::ldexp(1.0, kLowestExponent);
    double nodeScale = pieces > 0 ? transform.scale(nodeValue) : 0;
    double nodeSlope = pieces > 0 ? transform.slope(nodeScale) : 0;
    for (std::size_t p = 0; p < pieces; ++p) {
        const int octave = static_cast<int>(p / kPiecesPerOctave);
        // Pieces in one octave share one width, which doubles with each octave, so a float's piece
        // can be read from its exponent and top mantissa bits.
        const double width = std::ldexp(1.0, kLowestExponent + octave - kMantissaBits);
        const double nextValue = nodeValue + width;
        // Started from the tangent at the previous node, Halley's iteration is done in two
        // steps instead of five from the logarithmic guess, and its last derivative is the slope.
        double nextSlope = 0;
        const double nextScale = transform.solve(nextValue, nodeScale + nodeSlope * width, &nextSlope);
        // Hermite form in t = (v - v0) / width.
        const double m0 = nodeSlope * width;
        const double m1 = nextSlope * width;
        const double delta = nextScale - nodeScale;
        double* piece = &mCoefficients[4 * p];
        piece[0] = nodeScale * factor;
        piece[1] = m0 * factor;
        piece[2] = (3 * delta - 2 * m0 - m1) * factor;
        piece[3] = (m0 + m1 - 2 * delta) * factor;
        // Each piece starts where the previous one ended, so adjacent pieces meet in value and
        // slope.
        nodeValue = nextValue;
        nodeScale = nextScale;
        nodeSlope = nextSlope;
    }
}

// A table serves another call only when all four transform parameters and the factor match exactly
// and its octaves reach at least as high as largest's exponent.
bool LogicleTable::covers(const Logicle& transform, double factor, double largest) const
{
    int topExponent = kLowestExponent;
    std::frexp(largest, &topExponent);
    return transform.T() == mTransform.T() && transform.W() == mTransform.W() &&
           transform.M() == mTransform.M() && transform.A() == mTransform.A() && factor == mFactor &&
           topExponent - kLowestExponent <= mOctaves;
}

void LogicleTable::applyInPlacePortable(float* values, std::size_t count, std::size_t stride) const
{
    for (std::size_t i = 0; i < count; ++i, values += stride)
        *values = apply(*values);
}

void LogicleTable::applyInPlace(float* values, std::size_t count, std::size_t stride) const
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Checked at run time, so one build runs the AVX2 path only on processors that have it.
    if (__builtin_cpu_supports("avx2")) {
        applyInPlaceAvx2(values, count, stride);
        return;
    }
#endif
    applyInPlacePortable(values, count, stride);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Without FMA on purpose: products and sums rounded one by one, as in apply().
__attribute__((target("avx2"))) void LogicleTable::applyInPlaceAvx2(float* values, std::size_t count,
                                                                    std::size_t stride) const
{
    // Clearing the sign bit makes a negative value find the piece of its magnitude.
    const __m128i magnitudeMask = _mm_set1_epi32(0x7FFFFFFF);
    // The exponent and top mantissa bits of a magnitude, less the table's lowest, are the piece.
    const __m128i firstPiece = _mm_set1_epi32((127 + kLowestExponent) << kMantissaBits);
    const __m128i pieceCount = _mm_set1_epi32(mOctaves * kPiecesPerOctave);
    const __m128i fractionMask = _mm_set1_epi32(static_cast<int>(kFractionMask));
    const __m256d fractionScale = _mm256_set1_pd(1.0 / (kFractionMask + 1.0));
    const __m256d mirror = _mm256_set1_pd(mMirror);
    const __m256d zero = _mm256_setzero_pd();
    const double* coefficients = mCoefficients.data();
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        float* v0 = values + i * stride;
        const __m128 input = _mm_setr_ps(v0[0], v0[stride], v0[2 * stride], v0[3 * stride]);
        const __m128i bits = _mm_and_si128(_mm_castps_si128(input), magnitudeMask);
        // Shifting right by 23 - kMantissaBits keeps the exponent and the top kMantissaBits
        // mantissa bits, and subtracting firstPiece makes 2^kLowestExponent piece 0.
        const __m128i piece = _mm_sub_epi32(_mm_srli_epi32(bits, 23 - kMantissaBits), firstPiece);
        // Any value below the table, above it, NaN or infinite: the whole group takes apply().
        const __m128i outside =
            _mm_or_si128(_mm_cmplt_epi32(piece, _mm_setzero_si128()),
                         _mm_cmpgt_epi32(piece, _mm_sub_epi32(pieceCount, _mm_set1_epi32(1))));
        // A single lane outside the table sends all four values through apply(), keeping the
        // vector path free of per-lane branches.
        if (_mm_movemask_epi8(outside) != 0) {
            for (int k = 0; k < 4; ++k)
                v0[k * stride] = apply(v0[k * stride]);
            continue;
        }
        alignas(16) std::int32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(index), piece);
        // The remaining low mantissa bits, times fractionScale, give t in [0, 1), the position
        // inside the piece.
        const __m256d t = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_and_si128(bits, fractionMask)), fractionScale);
        // Four pieces of four coefficients, transposed into one vector per coefficient.
        const __m256d p0 = _mm256_loadu_pd(coefficients + 4 * static_cast<std::size_t>(index[0]));
        const __m256d p1 = _mm256_loadu_pd(coefficients + 4 * static_cast<std::size_t>(index[1]));
        const __m256d p2 = _mm256_loadu_pd(coefficients + 4 * static_cast<std::size_t>(index[2]));
        const __m256d p3 = _mm256_loadu_pd(coefficients + 4 * static_cast<std::size_t>(index[3]));
        const __m256d low01 = _mm256_unpacklo_pd(p0, p1);
        const __m256d high01 = _mm256_unpackhi_pd(p0, p1);
        const __m256d low23 = _mm256_unpacklo_pd(p2, p3);
        const __m256d high23 = _mm256_unpackhi_pd(p2, p3);
        const __m256d c0 = _mm256_permute2f128_pd(low01, low23, 0x20);
        const __m256d c1 = _mm256_permute2f128_pd(high01, high23, 0x20);
        const __m256d c2 = _mm256_permute2f128_pd(low01, low23, 0x31);
        const __m256d c3 = _mm256_permute2f128_pd(high01, high23, 0x31);
        // Horner's rule in double precision, from c3 down to c0.
        __m256d scaled = _mm256_add_pd(_mm256_mul_pd(c3, t), c2);
        scaled = _mm256_add_pd(_mm256_mul_pd(scaled, t), c1);
        scaled = _mm256_add_pd(_mm256_mul_pd(scaled, t), c0);
        const __m256d negative = _mm256_cmp_pd(_mm256_cvtps_pd(input), zero, _CMP_LT_OQ);
        // mMirror is twice the zero point times factor, so mirror - scaled reflects negative
        // inputs about the zero point as scale does.
        const __m256d result = _mm256_blendv_pd(scaled, _mm256_sub_pd(mirror, scaled), negative);
        alignas(16) float out[4];
        _mm_store_ps(out, _mm256_cvtpd_ps(result));
        v0[0] = out[0];
        v0[stride] = out[1];
        v0[2 * stride] = out[2];
        v0[3 * stride] = out[3];
    }
    // The last count % 4 values take apply() one by one.
    for (; i < count; ++i)
        values[i * stride] = apply(values[i * stride]);
}
#endif

float LogicleTable::exact(float value) const
{
    // Non-finite values pass through unchanged; finite ones take the full solver, scaled by the
    // table's factor.
    return std::isfinite(value) ? static_cast<float>(mTransform.scale(value) * mFactor) : value;
}

} // namespace logicle
