/*
 * Wraps a QElapsedTimer started in the constructor. elapsed clamps it to int, total formats it
 * through stringifyTime, and the QDebug operator prints that text unquoted.
 */
#include "services/CyTimer.h"

#include <limits>

namespace cyt {

CyTimer::CyTimer(QObject* parent) : QObject(parent)
{
    mTimer.start();
}

int CyTimer::elapsed() const
{
    // Saturate instead of wrapping after 24 days.
    const qint64 ms = mTimer.elapsed();
    return static_cast<int>(qMin<qint64>(ms, std::numeric_limits<int>::max()));
}

void CyTimer::restart()
{
    mTimer.restart();
}

QString CyTimer::total() const
{
    return stringifyTime(elapsed());
}

QString CyTimer::stringifyTime(int ms)
{
    if (ms < 1000)
        return QString::number(ms) + QStringLiteral(" ms");

    const int totalSeconds = qRound(ms / 1000.0);
    // Branch on the rounded seconds, so that 59.6 s reads 01:00 and not 0 sec.
    if (totalSeconds < 60)
        return QString::number(totalSeconds) + QStringLiteral(" sec");

    const int seconds = totalSeconds % 60;
    const int minutes = totalSeconds / 60;
    const int hours = minutes / 60;
    const int days = hours / 24;
    const auto twoDigits = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };

    // Example: 90061000 ms gives 90061 s, 1501 minutes, 25 hours and 1 day, so it reads "1 days
    // 01:01:01".
    if (totalSeconds < 3600)
        return twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds);

    const QString clock = twoDigits(hours % 24) + QLatin1Char(':') + twoDigits(minutes % 60) +
                          QLatin1Char(':') + twoDigits(seconds);
    if (days != 0)
        return QString::number(days) + QStringLiteral(" days ") + clock;
    return clock;
}

QDebug operator<<(QDebug debug, const CyTimer& timer)
{
    // Restores the stream's quoting after noquote, so later output is unaffected.
    QDebugStateSaver saver(debug);
    debug.noquote() << timer.total();
    return debug;
}

} // namespace cyt
