#pragma once

#include "GatrixExport.h"

#include "data/logicle/Logicle.h"

#include <opencv2/core.hpp>

#include <QString>

#include <memory>

namespace cyt {

// The Logicle scale of one parameter: r, M, T and W, with the transform built on demand.
// Every setter rebuilds the transform so a change always takes effect.
class GATRIX_EXPORT CyLogicle
{
public:
    CyLogicle(double r = 100, double M = 4.5, double T = 262144);
    CyLogicle(const CyLogicle& other);
    CyLogicle& operator=(const CyLogicle& other);
    CyLogicle(CyLogicle&&) noexcept = default;
    CyLogicle& operator=(CyLogicle&&) noexcept = default;
    ~CyLogicle() = default;

    void setT(double T);
    void setW(double W);
    void setM(double M);
    void setR(double r);
    void setInitM(double M);
    void setInitR(double r);

    double r() const { return mR; }
    double m() const { return mM; }
    double t() const { return mT; }
    double initR() const { return mInitR; }
    double initM() const { return mInitM; }
    // The width in use: W·M when W was given, else derived from r.
    double w() const;

    // Scale position times M: display units spanning about [0, M].
    double constApply(double x);
    // The same for every value of one column of a float matrix, in place.
    void constApply(cv::Mat& matrix, int column);
    double constApplyInv(double y);

    QString toString() const;

    // True when the transform exists (its parameters were legal).
    bool createLogicle();
    void clearLogicle();
    bool updateLogicle();
    const logicle::Logicle* transform() const { return mTransform.get(); }

private:
    const logicle::Logicle& requireTransform();

    double mInitR;
    double mR;
    double mInitM;
    double mM;
    double mT;
    double mW = 0;
    std::unique_ptr<logicle::Logicle> mTransform;
};

} // namespace cyt
