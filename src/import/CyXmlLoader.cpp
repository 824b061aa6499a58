/*
 * Chooses a reader by file extension and runs parsing on the calling thread. load passes the
 * stored path and tags to the subclass's parse and keeps the result, which experiments returns and
 * setExperiments replaces.
 */
#include "import/CyXmlLoader.h"

#include "import/CyDivaXmlLoader.h"
#include "import/CyKaluzaXmlLoader.h"
#include "services/CyTimer.h"

#include <QDebug>

namespace cyt {

CyXmlLoader::CyXmlLoader(const QString& path) : mFilePath(path) {}

std::shared_ptr<CyXmlLoader> CyXmlLoader::getXmlLoader(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    // The extension tests ignore case, so "panel.XML" also goes to the FACSDiva reader; any other
    // name logs an error and gives null.
    if (path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
        return std::make_shared<CyDivaXmlLoader>(path);
    if (path.endsWith(QLatin1String(".analysis"), Qt::CaseInsensitive))
        return std::make_shared<CyKaluzaXmlLoader>(path);
    qCritical().noquote() << "invalid extension when loading experiment: " + path;
    return nullptr;
}

void CyXmlLoader::setExperiments(const std::vector<CyExperiment>& experiments)
{
    mExperiments = experiments;
}

std::vector<CyExperiment> CyXmlLoader::experiments() const
{
    return mExperiments;
}

void CyXmlLoader::load()
{
    const CyTimer timer;
    mExperiments = parse(mFilePath, mTags);
    qInfo() << mExperiments.size() << "experiments read from" << mFilePath << "in" << timer;
}

} // namespace cyt
