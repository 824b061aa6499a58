#include "data/logicle/Logicle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The biexponential written out from its definition, independently of the transform:
// B(y) = a e^{by} - c e^{-dy} + f with B(x1) = 0, B(1) = T and matching slopes at x1.
struct Biexponential
{
    double a, b, c, d, f, x1;

    Biexponential(double T, double W, double M, double A)
    {
        const double w = W / (M + A);
        x1 = A / (M + A) + w;
        const double x0 = A / (M + A) + 2 * w;
        b = (M + A) * std::log(10.0);
        d = b;
        if (w > 0) {
            // 2 ln(d/b) + w (b + d) is increasing in d; bisect it on (0, b].
            double lo = 1e-300, hi = b;
            for (int i = 0; i < 2000 && hi - lo > 0; ++i) {
                const double mid = 0.5 * (lo + hi);
                if (mid == lo || mid == hi)
                    break;
                (2 * std::log(mid / b) + w * (b + mid) < 0 ? lo : hi) = mid;
            }
            d = 0.5 * (lo + hi);
        }
        const double ca = std::exp(x0 * (b + d));
        const double fa = -(std::exp(b * x1) - ca * std::exp(-d * x1));
        a = T / (std::exp(b) - ca * std::exp(-d) + fa);
        c = ca * a;
        f = fa * a;
    }

    double operator()(double y) const { return a * std::exp(b * y) - c * std::exp(-d * y) + f; }

    // Scale position of a value, by bisection; negative values by reflection about x1.
    double solve(double value) const
    {
        const double target = std::abs(value);
        double lo = x1, hi = 2;
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            if (mid == lo || mid == hi)
                break;
            ((*this)(mid) < target ? lo : hi) = mid;
        }
        const double y = 0.5 * (lo + hi);
        return value < 0 ? 2 * x1 - y : y;
    }
};

TEST(Logicle, AgreesWithTheExactBiexponential)
{
    int checked = 0;
    for (const double T : {1000.0, 262144.0})
        for (const double W : {0.0, 0.5, 1.0})
            for (const double M : {4.0, 4.5})
                for (const double A : {0.0, 1.0}) {
                    const logicle::Logicle transform(T, W, M, A);
                    const Biexponential exact(T, W, M, A);
                    const std::string where = "T=" + std::to_string(T) + " W=" + std::to_string(W) +
                                              " M=" + std::to_string(M) + " A=" + std::to_string(A);
                    EXPECT_NEAR(transform.zero(), exact.x1, 1e-15) << where;
                    for (int i = 0; i <= 400; ++i) {
                        // -T/10 .. T, denser near zero where the two exponentials cancel.
                        const double u = -1.0 + 2.0 * i / 400.0;
                        const double x = u < 0 ? -T / 10 * u * u : T * u * u * u;
                        const double expected = exact.solve(x);
                        const double actual = transform.scale(x);
                        EXPECT_NEAR(actual, expected, 1e-9 * std::max(std::abs(expected), 1e-3))
                            << where << " x=" << x;
                        // And back: the inverse returns the value up to the slope of the scale.
                        EXPECT_NEAR(transform.inverse(actual), x, 1e-9 * std::max(std::abs(x), 1.0) + 1e-7)
                            << where << " x=" << x;
                        ++checked;
                    }
                }
    EXPECT_EQ(checked, 24 * 401);
}

TEST(Logicle, KnownPoints)
{
    const double W = (4.5 - std::log10(262144.0 / 100.0)) / 2;
    EXPECT_NEAR(W, 0.5407, 1e-4);
    const logicle::Logicle transform(262144, W, 4.5, 0);
    EXPECT_NEAR(transform.scale(262144), 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(transform.scale(0), transform.zero());
    EXPECT_NEAR(transform.scale(-5000), 2 * transform.zero() - transform.scale(5000), 1e-12);
}

TEST(Logicle, IllegalParametersInTheirOrder)
{
    struct Case
    {
        double T, W, M, A;
        const char* message;
    };
    const Case cases[] = {
        {0, -1, 0, 0, "IllegalParameter: T is not positive"},
        {1000, -1, 0, 0, "IllegalParameter: W is not positive"},
        {1000, 0, 0, 0, "IllegalParameter: M is not positive"},
        {1000, 2.5, 4.5, 0, "IllegalParameter: W is too large"},
        {1000, 0.5, 4.5, -1, "IllegalParameter: A is too large"},
        {1000, 1, 4, 2.5, "IllegalParameter: A is too large"},
    };
    for (const Case& c : cases) {
        try {
            logicle::Logicle(c.T, c.W, c.M, c.A);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const logicle::LogicleError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(Logicle, ScaleInPlaceMatchesScale)
{
    const logicle::Logicle transform(262144, 0.5, 4.5, 0);
    float values[6] = {-1000.f, 0.f, 1.f, 50.f, 1e4f, 262144.f};
    float strided[12];
    for (int i = 0; i < 6; ++i) {
        strided[2 * i] = values[i];
        strided[2 * i + 1] = 7.f;
    }
    transform.scaleInPlace(strided, 6, 2, 4.5);
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(strided[2 * i], static_cast<float>(transform.scale(values[i]) * 4.5));
        EXPECT_EQ(strided[2 * i + 1], 7.f);
    }
}

TEST(Logicle, LargeColumnsAgreeWithTheExactScale)
{
    // Enough values to take the table path, spread over every octave of the data range.
    std::vector<float> values;
    for (int i = 0; i < 200000; ++i) {
        const double u = -1.0 + 2.0 * i / 199999.0;
        values.push_back(static_cast<float>(u < 0 ? -26214.4 * u * u : 262144.0 * std::pow(u, 5)));
    }
    values.push_back(0.f);
    values.push_back(1e-6f);
    values.push_back(std::numeric_limits<float>::quiet_NaN());
    values.push_back(std::numeric_limits<float>::infinity());
    for (const double W : {0.0, 0.54, 1.5}) {
        const logicle::Logicle transform(262144, W, 4.5, 0);
        std::vector<float> scaled = values;
        transform.scaleInPlace(scaled.data(), scaled.size(), 1, 4.5);
        for (std::size_t i = 0; i + 2 < values.size(); ++i)
            ASSERT_NEAR(scaled[i], transform.scale(values[i]) * 4.5, 2e-6) << "W=" << W << " x=" << values[i];
        EXPECT_TRUE(std::isnan(scaled[scaled.size() - 2]));
        EXPECT_TRUE(std::isinf(scaled.back()));
    }
}

// Values that reach every path of a table: inside it on both signs, below its first piece,
// above its last, zero of both signs, NaN and infinities.
std::vector<float> tableProbe()
{
    std::vector<float> values;
    for (int i = 0; i < 4099; ++i) {
        const double u = -1.0 + 2.0 * i / 4098.0;
        values.push_back(static_cast<float>(u < 0 ? -30000.0 * u * u : 300000.0 * std::pow(u, 6)));
    }
    for (const float special :
         {0.f, -0.f, 1e-6f, -1e-6f, 5e5f, -5e5f, std::numeric_limits<float>::quiet_NaN(),
          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()})
        values.insert(values.begin() + static_cast<long>(values.size() * 3 / 7), special);
    return values;
}

// The vector loop (where the processor has one) gives exactly the scalar loop's floats, for
// any stride and for counts that leave a tail.
TEST(LogicleTable, InPlaceLoopMatchesItsPortableFormExactly)
{
    struct Case
    {
        double W, factor, largest;
        std::size_t stride, count;
    };
    const Case cases[] = {
        {0.0, 4.5, 262144, 1, 4108}, {0.54, 4.5, 262144, 1, 4107}, {1.04, 1.0, 1e6, 3, 4106},
        {1.5, 4.5, 3e4, 12, 4105},   {0.54, 4.5, 0.5, 2, 4104},    {0.8, 4.5, 1e-4, 1, 7},
    };
    const std::vector<float> probe = tableProbe();
    for (const Case& c : cases) {
        const logicle::Logicle transform(262144, c.W, 4.5, 0);
        const logicle::LogicleTable table(transform, c.factor, c.largest);
        std::vector<float> fast(c.count * c.stride, 7.f);
        for (std::size_t i = 0; i < c.count; ++i)
            fast[i * c.stride] = probe[i % probe.size()];
        std::vector<float> portable = fast;
        table.applyInPlace(fast.data(), c.count, c.stride);
        table.applyInPlacePortable(portable.data(), c.count, c.stride);
        ASSERT_EQ(0, std::memcmp(fast.data(), portable.data(), fast.size() * sizeof(float)))
            << "W=" << c.W << " stride=" << c.stride;
        for (std::size_t i = 0; i < fast.size(); ++i)
            if (i % c.stride != 0)
                ASSERT_EQ(fast[i], 7.f) << "a value between the strided ones was written";
    }
}

// Columns share a table built for the largest of them: a table that reaches further gives the
// same floats on the smaller range, and covers() accepts exactly the tables that may be shared.
TEST(LogicleTable, TableForALargerRangeGivesTheSameValues)
{
    const logicle::Logicle transform(262144, 0.9, 4.5, 0);
    const logicle::LogicleTable small(transform, 4.5, 3000);
    const logicle::LogicleTable large(transform, 4.5, 1e6);
    for (const float value : tableProbe())
        if (std::abs(value) <= 3000)
            ASSERT_EQ(small.apply(value), large.apply(value)) << value;
    EXPECT_TRUE(large.covers(transform, 4.5, 3000));
    EXPECT_TRUE(large.covers(transform, 4.5, 1e6));
    EXPECT_FALSE(small.covers(transform, 4.5, 1e6));
    EXPECT_FALSE(large.covers(transform, 1.0, 3000));
    EXPECT_FALSE(large.covers(logicle::Logicle(262144, 0.8, 4.5, 0), 4.5, 3000));
    EXPECT_FALSE(large.covers(logicle::Logicle(262144, 0.9, 4.5, 0.1), 4.5, 3000));
    EXPECT_FALSE(large.covers(logicle::Logicle(1024, 0.9, 4.5, 0), 4.5, 3000));
}

// At its nodes the table holds the exact scale (its pieces start from the previous node's
// tangent rather than from the solver's own guess).
TEST(LogicleTable, NodesHoldTheExactScale)
{
    for (const double W : {0.0, 0.3, 1.04, 2.0}) {
        const logicle::Logicle transform(262144, W, 4.5, 0);
        const logicle::LogicleTable table(transform, 1.0, 262144);
        for (int exponent = -10; exponent < 18; ++exponent)
            for (int step = 0; step < 64; step += 7) {
                const float node = static_cast<float>(std::ldexp(1.0 + step / 64.0, exponent));
                ASSERT_NEAR(table.apply(node), transform.scale(node), 1e-7) << "W=" << W << " v=" << node;
                ASSERT_NEAR(table.apply(-node), transform.scale(-node), 1e-7) << "W=" << W << " v=" << -node;
            }
    }
}

} // namespace
