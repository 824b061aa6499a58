/*
 * Checks the elapsed-time helper. Its protected formatter, opened up through a derived class,
 * turns milliseconds into ms, rounded seconds, mm:ss, hh:mm:ss, or a day count followed by
 * hh:mm:ss. A timer starts on construction, restart() resets it, and streaming it into a log line
 * writes the formatted duration.
 */
#include "services/CyTimer.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QThread>

namespace {

// Opens the formatter up for the table below.
class ExposedTimer : public cyt::CyTimer
{
public:
    using cyt::CyTimer::stringifyTime;
};

struct DurationCase
{
    int ms;
    const char* expected;
};

constexpr int second = 1000;
constexpr int minute = 60 * second;
constexpr int hour = 60 * minute;

} // namespace

TEST(CyTimer, FormatsDurations)
{
    // Seconds are rounded half up before the unit is chosen. So 1500 ms gives 2 sec, and one
    // millisecond short of an hour already reads 01:00:00. Past 24 hours, whole days come first.
    const DurationCase cases[] = {
        {0, "0 ms"},
        {999, "999 ms"},
        {1000, "1 sec"},
        {1499, "1 sec"},
        {1500, "2 sec"},
        {59 * second + 499, "59 sec"},
        // Rounds up to a whole minute: must not read "0 sec".
        {59 * second + 999, "01:00"},
        {90 * second, "01:30"},
        {59 * minute + 59 * second, "59:59"},
        {hour - 1, "01:00:00"},
        {hour, "01:00:00"},
        {10 * hour + 5 * minute + 7 * second, "10:05:07"},
        {23 * hour + 59 * minute + 59 * second, "23:59:59"},
        {25 * hour, "1 days 01:00:00"},
        {2 * 24 * hour + 5 * second, "2 days 00:00:05"},
    };
    for (const DurationCase& c : cases)
        EXPECT_EQ(ExposedTimer::stringifyTime(c.ms), QString::fromLatin1(c.expected)) << c.ms << " ms";
}

TEST(CyTimer, MeasuresAndRestarts)
{
    cyt::CyTimer timer;
    // msleep waits at least 30 ms, so elapsed cannot be smaller.
    QThread::msleep(30);
    EXPECT_GE(timer.elapsed(), 30);

    timer.restart();
    // restart moves the start point to now, so the sleep above no longer counts.
    EXPECT_LT(timer.elapsed(), 30);
}

TEST(CyTimer, StreamsItsDurationIntoLogLines)
{
    gxtest::LogCapture log;
    cyt::CyTimer timer;
    qInfo() << "gmm loaded in" << timer;

    ASSERT_EQ(log.messages().size(), 1);
    // Unquoted and joined by single blanks like every other piece of the line.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^gmm loaded in \\d+ ms$"))
                    .match(log.messages().first())
                    .hasMatch())
        << log.messages().first().toStdString();
}
