#pragma once

#include "GatrixExport.h"

#include "sample/CyFcsData.h"

#include <QString>

#include <memory>

namespace cyt {

// Writes a loaded sample back as an FCS 3.0 file with 32-bit float data: the events as
// read, before compensation and transforms, with every TEXT keyword of the source.
class GATRIX_EXPORT CyFcsSaver
{
public:
    CyFcsSaver(const std::shared_ptr<CyFcsData>& data, const QString& path);

    // True when the whole file was written.
    bool save() const;

private:
    std::shared_ptr<CyFcsData> mData;
    QString mFilePath;
};

} // namespace cyt
