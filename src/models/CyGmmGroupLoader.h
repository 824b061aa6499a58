#pragma once

#include "GatrixExport.h"

#include "models/CyGmmGroup.h"
#include "models/CyGmmLoader.h"

#include <QString>

namespace cyt {

// Reads and writes one model file: the list "groups" of population names, then every model.
class GATRIX_EXPORT CyGmmGroupLoader : public CyGmmLoader
{
public:
    explicit CyGmmGroupLoader(const QString& filePath, const CyGmmGroup& group = CyGmmGroup());

    // Reads the file into the group; false when no model could be read.
    bool load() override;
    // Writes the group to the file; false when nothing or not everything could be written.
    bool save() const override;
    CyGmmGroup gmm() const { return mGroup; }

    // The model group cached for an experiment file (see CyUtils::experimentCachePath); empty
    // when there is none.
    static CyGmmGroup loadFromExperimentPath(const QString& experimentPath, const QString& cacheName,
                                             const QString& cacheDir = QString());

protected:
    static CyGmmGroup load(const QString& path);
    static bool save(const QString& path, const CyGmmGroup& group);

private:
    CyGmmGroup mGroup;
};

} // namespace cyt
