#include "data/CyFcsHeader.h"

#include "services/CyStringLookup.h"

#include <QDebug>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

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

// Evenly spread events are plenty to tell a pulse height from a pulse width.
constexpr int kFscSampleSize = 20000;
constexpr int kFscMinimumEvents = 50;
// How much more closely the column named FSC-W must follow FSC-A than the one named FSC-H
// before the names are called exchanged: measured on real files the height follows the area
// at about 0.98 and the width at 0.5 to 0.8.
constexpr double kFscSwapMargin = 0.05;

// Ranks of the values, ties sharing their mean rank.
std::vector<double> ranks(const std::vector<float>& values)
{
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(),
              [&values](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    std::vector<double> result(values.size());
    for (std::size_t first = 0; first < order.size();) {
        std::size_t last = first + 1;
        while (last < order.size() && values[order[last]] == values[order[first]])
            ++last;
        const double rank = 0.5 * static_cast<double>(first + last - 1);
        for (std::size_t k = first; k < last; ++k)
            result[order[k]] = rank;
        first = last;
    }
    return result;
}

// NaN when either side is constant.
double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    const double n = static_cast<double>(a.size());
    const double meanA = std::accumulate(a.begin(), a.end(), 0.0) / n;
    const double meanB = std::accumulate(b.begin(), b.end(), 0.0) / n;
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - meanA) * (b[i] - meanB);
        aa += (a[i] - meanA) * (a[i] - meanA);
        bb += (b[i] - meanB) * (b[i] - meanB);
    }
    if (aa <= 0 || bb <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    return ab / std::sqrt(aa * bb);
}

struct FscEvidence
{
    // Rank correlations with FSC-A of the columns named FSC-H and FSC-W; NaN when unknown.
    double height = std::numeric_limits<double>::quiet_NaN();
    double width = std::numeric_limits<double>::quiet_NaN();
};

// The pulse height follows the pulse area closely (both grow with the particle), the width much
// less (it is about the area divided by the height): so, whatever the names say, the column that
// follows FSC-A more closely is the height. Rank correlation, so that saturated or extreme events
// and the scale of the values do not decide.
FscEvidence fscEvidence(const cv::Mat& raw, int area, int height, int width)
{
    FscEvidence evidence;
    cv::Mat values = raw;
    if (raw.type() != CV_32FC1)
        raw.convertTo(values, CV_32F);
    const int step = std::max(1, values.rows / kFscSampleSize);
    std::vector<float> a, h, w;
    a.reserve(static_cast<std::size_t>(values.rows / step + 1));
    h.reserve(a.capacity());
    w.reserve(a.capacity());
    for (int row = 0; row < values.rows; row += step) {
        const float* event = values.ptr<float>(row);
        if (std::isfinite(event[area]) && std::isfinite(event[height]) && std::isfinite(event[width])) {
            a.push_back(event[area]);
            h.push_back(event[height]);
            w.push_back(event[width]);
        }
    }
    if (static_cast<int>(a.size()) < kFscMinimumEvents)
        return evidence;
    const std::vector<double> areaRanks = ranks(a);
    evidence.height = correlation(areaRanks, ranks(h));
    evidence.width = correlation(areaRanks, ranks(w));
    return evidence;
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
        if (comparable(mParams[i].name()) == wanted || comparable(mParams[i].longName()) == wanted)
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

void CyFcsHeader::spilloverAugmentation(const QString& statisticsPath, std::uint64_t seed)
{
    mSpillOver.augmentFromStatistics(statisticsPath, mParams, seed);
}

bool CyFcsHeader::swapFscFeatures(const cv::Mat& raw)
{
    if (!mSwapFscFeatures)
        return false;
    const int height = dimIndex(QStringLiteral("FSC-H"));
    const int width = dimIndex(QStringLiteral("FSC-W"));
    if (height < 0 || width < 0)
        return false;
    // Only some files of these instruments have the two exchanged: the events decide.
    const int area = dimIndex(QStringLiteral("FSC-A"));
    const int columns = raw.channels() == 1 ? raw.cols : 0;
    const FscEvidence evidence = area >= 0 && std::max({area, height, width}) < columns
                                     ? fscEvidence(raw, area, height, width)
                                     : FscEvidence();
    if (!std::isfinite(evidence.height) || !std::isfinite(evidence.width)) {
        qWarning()
            << "I cannot tell from the events whether FSC-H and FSC-W are exchanged (no FSC-A, too few "
               "or constant events): I keep the names as written";
        return false;
    }
    if (evidence.width <= evidence.height + kFscSwapMargin) {
        qInfo() << "FSC-H and FSC-W are named as measured: FSC-H follows FSC-A with rank correlation"
                << evidence.height << "and FSC-W with" << evidence.width;
        return false;
    }
    // The columns stay; the names move to follow what the instrument really wrote there.
    std::swap(mParams[static_cast<std::size_t>(height)], mParams[static_cast<std::size_t>(width)]);
    mParams[static_cast<std::size_t>(height)].setIndex(height);
    mParams[static_cast<std::size_t>(width)].setIndex(width);
    mSpillOver = CySpillOver(mRawHeader, mParams);
    qWarning() << "I had to swap FSC-H and FSC-W";
    qInfo() << "FSC-H and FSC-W are exchanged in the file: the column named FSC-W follows FSC-A with rank "
               "correlation"
            << evidence.width << "and the one named FSC-H with" << evidence.height;
    return true;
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
