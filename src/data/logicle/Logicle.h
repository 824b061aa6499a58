#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace logicle {

// Raised for illegal parameters and when scaling does not converge; what() is the message.
class LogicleError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The Logicle display transform (Parks, Roederer and Moore) in the operational form of
// Moore and Parks (2012): a biexponential that is linear around zero and logarithmic above.
// Scale position 1 is the top of scale T; zero data sits at zero().
class Logicle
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
    void scaleInPlace(float* values, std::size_t count, std::size_t stride, double factor) const;

    double T() const { return mT; }
    double W() const { return mW; }
    double M() const { return mM; }
    double A() const { return mA; }
    // Scale position of zero.
    double zero() const { return mX1; }

private:
    double taylorSeries(double scale) const;
    double solveD() const;

    static constexpr int kTaylorLength = 16;

    double mT, mW, mM, mA;
    int mBins;
    double a = 0, b = 0, c = 0, d = 0, f = 0, w = 0;
    double mX0 = 0, mX1 = 0, mX2 = 0, mXTaylor = 0;
    double mTaylor[kTaylorLength] = {};
};

} // namespace logicle
