#pragma once

#include "GatrixExport.h"

#include "models/CyGmmGroup.h"

#include <QString>

#include <memory>

namespace cyt {

class CyFcsData;
class CyGateGroupManager;
class CyPdfGroupManager;

// Automatic gating of the blast population measured against the operator's gating:
// true and false positives and negatives over all events, and what follows from them.
class GATRIX_EXPORT CyErrorSet
{
public:
    explicit CyErrorSet(const QString& label = QString());
    CyErrorSet(int tp, int tn, int fp, int fn);

    // Labels the sample with the model group and compares with its gate tree.
    static CyErrorSet evaluate(const std::shared_ptr<CyFcsData>& data, const CyGmmGroup& group);

    int tp() const { return mTp; }
    int tn() const { return mTn; }
    int fp() const { return mFp; }
    int fn() const { return mFn; }
    int total() const { return mTotal; }
    double quality() const { return mQuality; }
    void setQuality(double quality) { mQuality = quality; }
    QString label() const { return mLabel; }
    void setLabel(const QString& label) { mLabel = label; }

    double precision() const;
    double recall() const;
    double fScore() const;
    int checkSum() const { return mTotal - mTp - mTn - mFp - mFn; }
    bool isEmpty() const { return mTp == 0 && mTn == 0 && mFp == 0 && mFn == 0; }
    bool operator==(const CyErrorSet& other) const;
    bool operator!=(const CyErrorSet& other) const { return !(*this == other); }

    static QString header();
    QString toString() const;

protected:
    void calcError(const CyPdfGroupManager& pdf, const CyGateGroupManager& gt);

private:
    int mTp = 0;
    int mTn = 0;
    int mFp = 0;
    int mFn = 0;
    int mTotal = 0;
    double mQuality = -1;
    QString mLabel;
};

} // namespace cyt
