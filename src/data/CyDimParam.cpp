/*
 * Describes one measured parameter of a data file: its names, its value range, whether it uses the
 * logicle scale, and the CyLogicle transform used for scaling. Values pass through transform or
 * transformInv depending on mIsLogicle. tickValues derives axis tick values and their positions
 * relative to the top of the scale, and both ticks and labels use it. operator== compares
 * parameters by name, accepting prefixes and reference names as well.
 */
#include "data/CyDimParam.h"

#include "config/CyConfig.h"

#include <QDebug>

#include <cmath>

namespace cyt {

namespace {

// Names from the file are decoded as UTF-8 and trimmed of padding.
QString text(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).trimmed();
}

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

// Each parameter starts with its own logicle transform; setLogicle can replace it with one held
// jointly with other parameters.
CyDimParam::CyDimParam()
    : mMaxData(CyConfig::data().logicleRange), mLogicle(std::make_shared<CyLogicle>(100, 4.5, 262144))
{
}

CyDimParam::CyDimParam(const FCSTools::NDatum& datum) : CyDimParam()
{
    setRawParams(datum);
}

CyDimParam::CyDimParam(const QString& name) : CyDimParam()
{
    mName = name;
}

void CyDimParam::setRawParams(const FCSTools::NDatum& datum)
{
    mName = text(datum.name);
    mLongName = text(datum.longName);
    mMax = static_cast<double>(datum.range);
    // Only the display value "LOG" selects the logicle scale; anything else, including an empty
    // value, is linear.
    mIsLogicle = datum.display == "LOG";
}

QString CyDimParam::preferredName() const
{
    return mLongName.isEmpty() ? mName : mLongName;
}

QString CyDimParam::fullName() const
{
    return mLongName.isEmpty() ? mName : mLongName + QLatin1Char(' ') + mName;
}

void CyDimParam::setMax(double max)
{
    mMax = max;
    // The transform's T follows the new maximum, so scaling tracks the range.
    mLogicle->setT(max);
}

void CyDimParam::setLogicle(const std::shared_ptr<CyLogicle>& logicle)
{
    // A null transform is ignored, and the current one stays.
    if (!logicle)
        return;
    mLogicle = logicle;
    mLogicle->createLogicle();
}

void CyDimParam::setLog(bool log)
{
    mLog = log;
    if (!log)
        return;
    // Turning log off leaves the names alone; turning it on twice appends the suffix twice.
    mReferenceName += QStringLiteral(" LOG");
    mLongName += QStringLiteral(" LOG");
    mName += QStringLiteral(" LOG");
}

void CyDimParam::setLogicleScale()
{
    mLogicle->setInitM(CyConfig::data().logicleRange);
}

void CyDimParam::setBiexpScale(double r)
{
    const double limit = CyConfig::data().maxBiexpScale;
    double value = r;
    // Values beyond ±maxBiexpScale are replaced by ±5000, and the change is logged. For example,
    // with a limit of 10000, r = 20000 becomes 5000.
    if (value > limit)
        value = 5000;
    if (value < -limit)
        value = -5000;
    if (value != r)
        qWarning() << "the biexp scale of" << fullName() << "is not reasonable, so I changed it:" << r << "->"
                   << value;
    mLogicle->setInitR(value);
}

double CyDimParam::transform(double x) const
{
    if (mIsLogicle)
        return mLogicle->constApply(x);
    return x / (mMin - mMax);
}

double CyDimParam::transformInv(double x) const
{
    if (mIsLogicle)
        return mLogicle->constApplyInv(x);
    return x * (mMin - mMax);
}

double CyDimParam::compensate(double x) const
{
    return mIsLogicle ? mLogicle->constApply(x) : x;
}

CyDimParam CyDimParam::merge(const CyDimParam& other) const
{
    CyDimParam merged = other;
    // The fields of other win; this parameter only fills other's empty names and a zero maximum.
    // The result keeps other's transform and scale flag.
    if (merged.mName.isEmpty())
        merged.mName = mName;
    if (merged.mLongName.isEmpty())
        merged.mLongName = mLongName;
    if (merged.mMax == 0)
        merged.mMax = mMax;
    return merged;
}

bool CyDimParam::operator==(const QString& name) const
{
    // An exact match is accepted even for an empty name. Otherwise a prefix of the name or the
    // long name, or an equal reference name, matches; for example, "FL1" matches "FL1-A".
    if (mName == name)
        return true;
    if (name.isEmpty())
        return false;
    return mName.startsWith(name) || mLongName.startsWith(name) || mReferenceName == name;
}

bool CyDimParam::operator==(const CyDimParam& other) const
{
    if (*this == other.mName)
        return true;
    // Empty long or reference names never match each other.
    if (!mLongName.isEmpty() && mLongName == other.mLongName)
        return true;
    return !mReferenceName.isEmpty() && mReferenceName == other.mReferenceName;
}

void CyDimParam::scalaStartStep(double& start, double& step) const
{
    // A step of -1 asks for a derived step. For a linear max of 262144, p = 5 and step = 10^4 *
    // round(5.24288) / 2 = 25000.
    if (step == -1) {
        if (mIsLogicle) {
            step = 100;
        } else if (mMax > 0) {
            const double p = std::floor(std::log10(mMax));
            step = std::pow(10.0, p - 1) * std::round(2 * mMax / std::pow(10.0, p)) / 2;
        } else {
            step = 1;
        }
    }
    start = 0;
    // For mMinData = -2500, magnitude = 1000 and start = -10000; for mMinData = 5000, start =
    // 1000. A minimum within ±1000 starts at 0.
    if (std::abs(mMinData) > 1000) {
        const double magnitude = std::pow(10.0, std::floor(std::log10(std::abs(mMinData))));
        start = mMinData < 0 ? -magnitude * (std::abs(mMinData) > magnitude ? 10 : 1) : magnitude;
    }
}

void CyDimParam::tickValues(double step, bool majorOnly, QVector<double>& values,
                            QVector<double>& positions) const
{
    double start = 0;
    scalaStartStep(start, step);
    // A non-positive step or scale top gives no ticks.
    if (step <= 0)
        return;
    const double top = mIsLogicle ? mLogicle->m() : mMax;
    if (top <= 0)
        return;
    const double initialStep = step;
    // Bounded so that odd ranges cannot loop for long.
    for (double value = start; value < mMax && values.size() < 10000; value += step) {
        bool keep = true;
        if (majorOnly) {
            if (mIsLogicle) {
                const double magnitude = std::abs(value);
                const double power = magnitude > 0 ? std::pow(10.0, std::round(std::log10(magnitude))) : 0;
                // Major logicle ticks are 0, values in [1, 10) and powers of ten; for example,
                // 1000 is kept and 2000 is not.
                keep = value == 0 || (magnitude >= 1 && magnitude < 10) ||
                       std::abs(magnitude - power) < 1e-9 * power;
            } else {
                // Linear major ticks are the multiples of 50000.
                keep = std::fmod(value, 50000.0) == 0;
            }
        }
        if (keep) {
            values << value;
            positions << compensate(value) / top;
        }
        // On a logicle scale the step grows with each decade. From the initial step of 100, the
        // ticks run 0, 100, …, 1000, and from there the step is 1000, so the ticks thin out
        // logarithmically.
        if (mIsLogicle && std::abs(value) >= 1)
            step = std::max(initialStep, std::pow(10.0, std::floor(std::log10(std::abs(value)))));
    }
}

QVector<double> CyDimParam::ticks(double step, bool majorOnly) const
{
    QVector<double> values, positions;
    tickValues(step, majorOnly, values, positions);
    // Values and positions are computed together; ticks keeps only the positions, and labels only
    // the values.
    return positions;
}

QVector<QString> CyDimParam::labels(double step, bool majorOnly) const
{
    QVector<double> values, positions;
    tickValues(step, majorOnly, values, positions);
    QVector<QString> result;
    for (const double value : values)
        result << (value < 0 ? QStringLiteral("-") + number(-value) : number(value));
    return result;
}

QString CyDimParam::toString() const
{
    return QStringLiteral("[") + fullName() + QStringLiteral("] (") + number(mMin) + QStringLiteral(", ") +
           number(mMax) + QStringLiteral(") ") +
           (mIsLogicle ? QStringLiteral("LOG ") : QStringLiteral("LINEAR ")) +
           QStringLiteral(" logicle scale: ") + number(mLogicle->m()) + QStringLiteral(" biexp scale: ") +
           number(mLogicle->r()) + QStringLiteral(" w: ") + number(mLogicle->w());
}

} // namespace cyt
