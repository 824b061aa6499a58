#pragma once

#include "GatrixExport.h"

#include "config/CyBatchConfig.h"
#include "models/CyGmmGroup.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>

namespace cyt {

class CyFcsData;

// Turns one operator-gated training sample into a model group: one mixture per configured
// gate, balanced by event counts.
class GATRIX_EXPORT CyModelCreator
{
    Q_DECLARE_TR_FUNCTIONS(CyModelCreator)

public:
    CyModelCreator(const std::shared_ptr<CyFcsData>& data, const std::shared_ptr<CyBatchConfig>& batchConfig);

    // False with errorString() telling why.
    bool compute();
    CyGmmGroup gmm() const { return mGmm; }
    // Writes the group; an empty path means createModelPath().
    bool save(const QString& path = QString()) const;
    QString createModelPath() const;
    // The file name of the model in the model folder: the sample's cache name and ".yml".
    QString modelFileName() const;
    // |blast events by the model - blast events by the operator| / events, or -1.
    double error() const;
    QString errorString() const { return mErrorString; }
    // One line per requested population that got no model: "name: reason".
    QStringList missingPopulations() const { return mMissing; }

protected:
    bool checkDims(QStringList& dims, QString& error) const;

private:
    std::shared_ptr<CyBatchConfig> mBatchConfig;
    std::shared_ptr<CyFcsData> mData;
    CyGmmGroup mGmm;
    QString mErrorString;
    QStringList mMissing;
};

} // namespace cyt
