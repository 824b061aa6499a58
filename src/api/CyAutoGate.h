#pragma once

#include "autogate/CyErrorSet.h"
#include "data/CyExperiment.h"

#include <QString>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace cyt {
class CyAutoGate;
class CyFcsData;
class CyFcsLoader;
class CyXmlLoader;
} // namespace cyt

namespace gx {

// One sample file for a script: opens the template lazily, loads one tube and gates it
// automatically once. Not thread-safe; every step degrades to an empty result.
class CyAutoGate
{
public:
    explicit CyAutoGate(const QString& path);

    // Null when the file is not a supported template.
    std::shared_ptr<cyt::CyXmlLoader> xmlLoader();
    // Null when there is no loader or no experiment.
    std::shared_ptr<std::vector<cyt::CyExperiment>> getAllExperiments();
    std::list<std::string> getTubeNames();
    void setTubeIndex(int index);
    int tubeIndex() const { return mTubeIndex; }

    // Null when the tube index addresses no experiment.
    std::shared_ptr<cyt::CyFcsLoader> fcsLoader();
    std::shared_ptr<cyt::CyFcsData> fcsData();
    cyt::CyExperiment experiment();
    bool isEmpty();

    // Computed once: later calls return the cached gate whatever their arguments; -1 keeps the
    // settings' default.
    std::shared_ptr<cyt::CyAutoGate> autoGate(const std::string& trainPath, int numInitialClusters, int topN);
    cyt::CyErrorSet evaluate();

    QString filePath() const { return mFilePath; }

private:
    QString mFilePath;
    int mTubeIndex = 0;
    bool mTubeChanged = false;
    std::shared_ptr<cyt::CyXmlLoader> mXmlLoader;
    std::shared_ptr<cyt::CyFcsLoader> mFcsLoader;
    std::shared_ptr<std::vector<cyt::CyExperiment>> mExperiments;
    std::shared_ptr<cyt::CyAutoGate> mAutoGate;
    bool mXmlLoaderTried = false;
};

} // namespace gx
