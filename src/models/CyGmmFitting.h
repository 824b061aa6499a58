#pragma once

#include "GatrixExport.h"

#include "models/CyGmm.h"
#include "models/CyGmmGroup.h"
#include "models/CyGmmSet.h"

#include <QMutex>
#include <QObject>

#include <memory>

namespace cyt {

// How a sample's mixture is matched against a training set to give its model group.
class GATRIX_EXPORT CyGmmFitting : public QObject
{
    Q_OBJECT

public:
    ~CyGmmFitting() override = default;

    virtual bool isEmpty() const = 0;
    virtual void compute(const std::shared_ptr<CyGmmSet>& set, const std::shared_ptr<CyGmm>& gmm,
                         const cv::Mat& data) = 0;
    virtual CyGmmGroup gmm() const = 0;

    void setTopN(int topN) { mTopN = topN; }
    void setRemoveInconsistent(bool remove) { mRemoveInconsistent = remove; }
    void cancelAutoGating();

Q_SIGNALS:
    void updateGmmSignal(const cyt::CyGmmGroup& group);

protected:
    std::shared_ptr<CyGmmSet> mSet;
    std::shared_ptr<CyGmm> mGmm;
    QMutex mMutex;
    bool mCancelled = false;
    bool mRemoveInconsistent = false;
    int mTopN = 0;
};

// Weighs every training sample by the divergence of its mixture from the sample's and merges
// the closest ones.
class GATRIX_EXPORT CyKlDivergence : public CyGmmFitting
{
    Q_OBJECT

public:
    bool isEmpty() const override;
    void compute(const std::shared_ptr<CyGmmSet>& set, const std::shared_ptr<CyGmm>& gmm,
                 const cv::Mat& data) override;
    CyGmmGroup gmm() const override;
    // The n closest training groups (-1: the "topN" setting) and, into k, their weights summing to 1.
    virtual std::vector<CyGmmGroup> topGmms(int n, cv::Mat* k) const;

    cv::Mat weights() const { return mWeights; }

private:
    cv::Mat mWeights;
};

} // namespace cyt
