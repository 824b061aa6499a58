#pragma once

#include "GatrixExport.h"

#include "models/CyGmm.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace cyt {

// The models of one sample's populations, one CyGmm per gate, in insertion order. Copies share
// the member models; copy() is deep.
class GATRIX_EXPORT CyGmmGroup
{
public:
    CyGmmGroup();

    // Appends a deep copy whose labelIndex becomes its position.
    void append(const CyGmm& gmm);
    // Merges every model of group into the model of the same name (weights times factor), or
    // appends a copy of it (weights unchanged) when there is none.
    void append(const CyGmmGroup& group, double factor);
    // True if a model's name equals name ignoring case.
    bool contains(const QString& name) const;
    // Position of the first model whose name is a synonym of name, or -1.
    int groupIndex(const QString& name) const;
    // The model at groupIndex(name), else a new empty model that is not added.
    std::shared_ptr<CyGmm> group(const QString& name) const;
    QStringList groupNames() const;
    std::vector<std::shared_ptr<CyGmm>> groups() const { return mGroups; }
    int size() const { return int(mGroups.size()); }
    bool isEmpty() const { return mGroups.empty(); }
    QString name() const { return mName; }
    void setName(const QString& name) { mName = name; }
    // The first model's dimension names.
    QStringList dimNames() const;

    // Component densities of every model at the rows of X (converted to CV_64F).
    std::vector<cv::Mat> pdfs(const cv::Mat& X) const;
    double sumWeights() const;
    // Scales all weights so that they sum to 1 over the whole group.
    void normWeights();
    // Weights times each model's numEvents, then normWeights.
    void balance();
    // All components in one model, weights summing to 1, named after the group.
    CyGmm toGmm() const;
    // True only if every model could be re-mapped.
    bool filterDims(const QStringList& names);
    void transform(const cv::Mat& A, const cv::Mat& t);
    void translate(const cv::Mat& t);
    CyGmmGroup copy() const;
    QString toString() const;

    bool operator==(const CyGmmGroup& other) const;
    bool operator!=(const CyGmmGroup& other) const { return !(*this == other); }

private:
    std::vector<std::shared_ptr<CyGmm>> mGroups;
    QString mName;
};

} // namespace cyt

Q_DECLARE_METATYPE(cyt::CyGmmGroup)
