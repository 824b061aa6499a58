/*
 * Holds one Logicle scale's parameters (current and initial r and M, T, an optional W factor) and
 * owns the logicle::Logicle built from them. Setters drop and rebuild that transform; the apply
 * methods build it on demand and throw when its parameters are rejected.
 */
#include "data/CyLogicle.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace cyt {

CyLogicle::CyLogicle(double r, double M, double T) : mInitR(r), mR(r), mInitM(M), mM(M), mT(T) {}

CyLogicle::CyLogicle(const CyLogicle& other)
    : mInitR(other.mInitR), mR(other.mR), mInitM(other.mInitM), mM(other.mM), mT(other.mT), mW(other.mW),
      mTransform(other.mTransform ? std::make_unique<logicle::Logicle>(*other.mTransform) : nullptr)
{
}

// The temporary is moved in by the defaulted move assignment, so the transform is deep-copied
// once.
CyLogicle& CyLogicle::operator=(const CyLogicle& other)
{
    if (this != &other)
        *this = CyLogicle(other);
    return *this;
}

void CyLogicle::setT(double T)
{
    mT = T;
    updateLogicle();
}

void CyLogicle::setW(double W)
{
    mW = W;
    updateLogicle();
}

void CyLogicle::setM(double M)
{
    mM = M;
    updateLogicle();
}

void CyLogicle::setR(double r)
{
    mR = r;
    updateLogicle();
}

void CyLogicle::setInitM(double M)
{
    mInitM = M;
    mM = M;
    updateLogicle();
}

void CyLogicle::setInitR(double r)
{
    mInitR = r;
    mR = r;
    updateLogicle();
}

double CyLogicle::w() const
{
    // With W given, the width is W times M, so W 0.1 and M 4 give 0.4. Otherwise it is (M −
    // log10(T/|r|))/2, floored at zero: r 100, M 4.5 and T 262144 give (4.5 − 3.42)/2 ≈ 0.54, and
    // r 0 makes the logarithm infinite and the width 0.
    if (mW != 0)
        return mW * mM;
    return std::max(0.0, (mM - std::log10(mT / std::abs(mR))) / 2);
}

bool CyLogicle::createLogicle()
{
    if (mTransform)
        return true;
    try {
        // Rejected parameters throw here; the error is logged, and the null pointer becomes the
        // false result.
        mTransform = std::make_unique<logicle::Logicle>(mT, w(), mM, 0.0);
    } catch (const logicle::LogicleError& error) {
        qCritical() << "Could not initialize logicle: " << error.what();
    }
    return mTransform != nullptr;
}

void CyLogicle::clearLogicle()
{
    mTransform.reset();
}

bool CyLogicle::updateLogicle()
{
    clearLogicle();
    return createLogicle();
}

const logicle::Logicle& CyLogicle::requireTransform()
{
    // Illegal parameters leave no transform; the whole-matrix callers catch this.
    if (!createLogicle())
        throw logicle::LogicleError("IllegalParameter: no logicle transform");
    return *mTransform;
}

double CyLogicle::constApply(double x)
{
    return requireTransform().scale(x) * mM;
}

void CyLogicle::constApply(cv::Mat& matrix, int column)
{
    if (matrix.empty() || matrix.type() != CV_32FC1 || column < 0 || column >= matrix.cols)
        return;
    // Starts at the column's first element and steps step1() floats per row, multiplying each
    // scaled value by M.
    requireTransform().scaleInPlace(matrix.ptr<float>(0) + column, static_cast<std::size_t>(matrix.rows),
                                    matrix.step1(), mM);
}

double CyLogicle::constApplyInv(double y)
{
    return requireTransform().inverse(y / mM);
}

QString CyLogicle::toString() const
{
    return QStringLiteral("w: %1, r: %2, t: %3, m: %4")
        .arg(QString::number(w(), 'g', 6), QString::number(mR, 'g', 6), QString::number(mT, 'g', 6),
             QString::number(mM, 'g', 6));
}

} // namespace cyt
