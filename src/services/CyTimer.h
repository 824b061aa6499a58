#pragma once

#include "GatrixExport.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

namespace cyt {

// Stopwatch for log lines: started at construction, prints itself as a
// human-readable duration.
class GATRIX_EXPORT CyTimer : public QObject
{
    Q_OBJECT

public:
    explicit CyTimer(QObject* parent = nullptr);

    // Milliseconds since construction or the last restart.
    int elapsed() const;
    void restart();
    // The elapsed time formatted by stringifyTime.
    QString total() const;

protected:
    static QString stringifyTime(int ms);

private:
    QElapsedTimer mTimer;
};

QDebug operator<<(QDebug debug, const CyTimer& timer);

} // namespace cyt
