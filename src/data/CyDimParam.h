#pragma once

#include "GatrixExport.h"

#include "data/CyLogicle.h"
#include "fcs/FCSTools.h"

#include <QString>
#include <QVector>

#include <memory>

namespace cyt {

// One channel of a sample: its names, linear range, observed extremes and display scale
// (linear, or Logicle). Copies share the scale object.
class GATRIX_EXPORT CyDimParam
{
public:
    CyDimParam();
    explicit CyDimParam(const FCSTools::NDatum& datum);
    explicit CyDimParam(const QString& name);

    QString name() const { return mName; }
    QString longName() const { return mLongName; }
    QString referenceName() const { return mReferenceName; }
    // The long name when there is one, else the name.
    QString preferredName() const;
    QString fullName() const;
    int index() const { return mIndex; }
    int datasetIndex() const { return mDatasetIndex; }
    double min() const { return mMin; }
    double max() const { return mMax; }
    double minData() const { return mMinData; }
    double maxData() const { return mMaxData; }
    bool isLog() const { return mLog; }
    bool isLogicle() const { return mIsLogicle; }
    bool isEmpty() const { return mName.isEmpty(); }
    std::shared_ptr<CyLogicle> logicle() const { return mLogicle; }

    void setName(const QString& name) { mName = name; }
    void setLongName(const QString& longName) { mLongName = longName; }
    void setReferenceName(const QString& name) { mReferenceName = name; }
    void setIndex(int index) { mIndex = index; }
    void setDatasetIndex(int index) { mDatasetIndex = index; }
    void setMin(double min) { mMin = min; }
    void setMinData(double value) { mMinData = value; }
    void setMaxData(double value) { mMaxData = value; }
    void setRawParams(const FCSTools::NDatum& datum);
    // The range's top is also the Logicle's top of scale.
    void setMax(double max);
    void setLogicle(bool logicle) { mIsLogicle = logicle; }
    void setLogicle(const std::shared_ptr<CyLogicle>& logicle);
    // Marks a log display copy: " LOG" is appended to the names.
    void setLog(bool log);
    void setLogicleScale();
    void setBiexpScale(double r);

    // Single values into display units and back.
    double transform(double x) const;
    double transformInv(double x) const;
    double compensate(double x) const;

    // A copy of other, with empty names and a zero range filled from this parameter.
    CyDimParam merge(const CyDimParam& other) const;

    QVector<double> ticks(double step = -1, bool majorOnly = false) const;
    QVector<QString> labels(double step = -1, bool majorOnly = false) const;
    QString toString() const;

    bool operator==(const QString& name) const;
    bool operator!=(const QString& name) const { return !(*this == name); }
    bool operator==(const CyDimParam& other) const;
    bool operator!=(const CyDimParam& other) const { return !(*this == other); }

private:
    // Tick values in data units and their positions in [0, 1].
    void scalaStartStep(double& start, double& step) const;
    void tickValues(double step, bool majorOnly, QVector<double>& values, QVector<double>& positions) const;

    QString mName;
    QString mLongName;
    QString mReferenceName;
    int mDatasetIndex = -1;
    int mIndex = 0;
    double mMinData = 0;
    double mMaxData;
    double mMin = 0;
    double mMax = 0;
    std::shared_ptr<CyLogicle> mLogicle;
    bool mIsLogicle = false;
    bool mLog = false;
};

} // namespace cyt
