#pragma once

#include "GatrixExport.h"

#include "models/CyGmmGroup.h"

#include <QString>

#include <memory>

namespace cyt {

class CyFcsData;
class CyPdfGroupManager;

// How many events each population of a model group receives on one sample.
class GATRIX_EXPORT CyStatsSet
{
public:
    CyStatsSet() = default;
    CyStatsSet(const std::shared_ptr<CyFcsData>& data, const CyGmmGroup& group);

    QString header() const;
    QString toString() const;
    bool isEmpty() const;
    // Events labelled (the root population's); 0 when empty.
    int events() const;
    // Share of those events labelled as blasts; -1 when empty or the group models no blasts.
    double blastShare() const;

private:
    std::shared_ptr<CyPdfGroupManager> mPdf;
    CyGmmGroup mGmm;
};

} // namespace cyt
