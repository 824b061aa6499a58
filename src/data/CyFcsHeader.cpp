#include "data/CyFcsHeader.h"

#include "services/CyStringLookup.h"

#include <QDebug>
#include <QLocale>

namespace cyt {

namespace {

QString comparable(const QString& name)
{
    QString result = name.toLower();
    result.remove(QLatin1Char(' '));
    return result;
}

QString text(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

void CyFcsHeader::setRawHeader(const FCSTools::Header& header)
{
    mRawHeader = header;
    mParams.clear();
    mParams.reserve(header.parameters.size());
    for (const FCSTools::NDatum& datum : header.parameters)
        mParams.emplace_back(datum);
    for (std::size_t i = 0; i < mParams.size(); ++i)
        mParams[i].setIndex(static_cast<int>(i));
    if (mSwapFscFeatures)
        swapFscFeatures();
    mAcquisitionDate = parseDate(header);
    mSpillOver = CySpillOver(header, mParams);
    mLoaded = true;
}

CyDimParam CyFcsHeader::param(int index) const
{
    if (index < 0 || index >= static_cast<int>(mParams.size()))
        return CyDimParam();
    return mParams[static_cast<std::size_t>(index)];
}

std::vector<CyDimParam> CyFcsHeader::param(const QPoint& axes) const
{
    const int size = static_cast<int>(mParams.size());
    if (axes.x() >= 0 && axes.x() < size && axes.y() >= 0 && axes.y() < size)
        return {mParams[static_cast<std::size_t>(axes.x())], mParams[static_cast<std::size_t>(axes.y())]};
    return mParams;
}

void CyFcsHeader::setParam(const std::vector<CyDimParam>& params)
{
    mParams = params;
    for (std::size_t i = 0; i < mParams.size(); ++i) {
        mParams[i].setIndex(static_cast<int>(i));
        mParams[i].logicle()->createLogicle();
    }
}

int CyFcsHeader::dimIndex(const QString& name) const
{
    const QString wanted = comparable(name);
    for (std::size_t i = 0; i < mParams.size(); ++i)
        if (comparable(mParams[i].name()) == wanted || comparable(mParams[i].specification()) == wanted)
            return static_cast<int>(i);
    return -1;
}

int CyFcsHeader::bestDimIndex(const QString& name, bool* found) const
{
    if (found)
        *found = false;
    if (name.isEmpty())
        return -1;
    const int direct = dimIndex(name);
    if (direct >= 0) {
        if (found)
            *found = true;
        return direct;
    }
    QStringList preferred;
    for (const CyDimParam& param : mParams)
        preferred << param.preferredName();
    return CyStringLookup::def().indexOf(preferred, name);
}

QString CyFcsHeader::cytometerName() const
{
    const auto it = mRawHeader.keywords.find("$CYT");
    return it == mRawHeader.keywords.end() ? QString() : text(it->second);
}

void CyFcsHeader::spilloverAugmentation(const QString& statisticsPath)
{
    mSpillOver.augmentFromStatistics(statisticsPath, mParams);
}

void CyFcsHeader::swapFscFeatures()
{
    const int height = dimIndex(QStringLiteral("FSC-H"));
    const int width = dimIndex(QStringLiteral("FSC-W"));
    if (height != 2 || width < 0)
        return;
    // The columns stay; the names move to follow what the instrument really wrote there.
    std::swap(mParams[static_cast<std::size_t>(height)], mParams[static_cast<std::size_t>(width)]);
    mParams[static_cast<std::size_t>(height)].setIndex(height);
    mParams[static_cast<std::size_t>(width)].setIndex(width);
    qWarning() << "I had to swap FSC-H and FSC-W";
}

QDateTime CyFcsHeader::parseDate(const FCSTools::Header& header)
{
    // An explicit English locale: month names parse the same on every machine and thread.
    const QLocale english(QLocale::English);
    const QString date = text(header.date).trimmed();
    QDateTime result = english.toDateTime(date, QStringLiteral("dd-MMM-yyyy"));
    if (!result.isValid())
        result = english.toDateTime(date, QStringLiteral("yyyyMMdd"));
    const QString begin = text(header.beginTime).trimmed();
    if (result.isValid() && !begin.isEmpty()) {
        // FCS 3.0 appends ":hundredths", FCS 3.1 ".hundredths"; the seconds are enough here.
        const QTime time = english.toTime(begin.left(8), QStringLiteral("hh:mm:ss"));
        if (time.isValid())
            result.setTime(time);
    }
    return result;
}

} // namespace cyt
