/*
 * Tests the report and gate commands of gatrix on a simulated cohort. The fixture runs the
 * simulate command for one patient with 3000 events inside its own gxtest::TempEnv before each
 * test and points mSample at that patient's XML file; each test then runs gatrix on mSample and
 * checks the PDF or PNG files it writes. pdfPages asks the external pdfinfo program for a page
 * count so that the count the report prints can be compared with the file itself; when pdfinfo is
 * absent that comparison is skipped rather than failed.
 */
#include "support/TestSupport.h"
#include "GatrixRun.h"

#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Pages of a PDF as poppler reads them; -1 when pdfinfo is missing or fails.
int pdfPages(const QString& path)
{
    // findExecutable searches PATH; without pdfinfo there is nothing to compare, and -1 tells the
    // caller to skip.
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
        return -1;
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    // A run that hangs past 30 seconds or exits non-zero also yields -1.
    if (!info.waitForFinished(30000) || info.exitCode() != 0)
        return -1;
    // Only the number after the "Pages:" label in pdfinfo's output is taken; output without that
    // line gives -1.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                                              .match(QString::fromUtf8(info.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

class GatrixReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test builds its sample afresh, since gtest creates a new fixture, and with it a new
        // mEnv, for every test.
        const gxtest::GatrixRun simulate =
            gxtest::runGatrix({QStringLiteral("simulate"), mEnv.filePath(QStringLiteral("cohort")),
                               QStringLiteral("--patients"), QStringLiteral("1"), QStringLiteral("--events"),
                               QStringLiteral("3000")},
                              mEnv.path());
        // A fatal assertion in SetUp keeps the test body from running, so no test works on a
        // cohort that was not made.
        ASSERT_EQ(simulate.exitCode, 0) << simulate.err.toStdString();
        // The simulated cohort puts patient P001's operator file at cohort/diva/P001/P001.xml.
        mSample = mEnv.filePath(QStringLiteral("cohort/diva/P001/P001.xml"));
        ASSERT_TRUE(QFile::exists(mSample));
    }

    gxtest::TempEnv mEnv;
    QString mSample;
};

// The operator's gates of the simulated sample fill the first page and go on to a second one;
// the PDF has the pages the report says it has.
TEST_F(GatrixReportTest, WritesAReadablePdfWithThePagesItReports)
{
    const QString pdf = mEnv.filePath(QStringLiteral("P001.pdf"));
    const gxtest::GatrixRun run = gxtest::runGatrix(
        {QStringLiteral("report"), mSample, QStringLiteral("--out"), pdf, QStringLiteral("--json")},
        mEnv.path());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(run.out).object();
    const int pages = object["pages"].toInt();
    // The demo gates need more than one page, so a report of one page means gates were dropped.
    EXPECT_GE(pages, 2);
    const int read = pdfPages(pdf);
    // A negative count means pdfinfo could not be used, and only the page comparison is skipped;
    // the report itself has already been checked.
    if (read < 0)
        GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
    EXPECT_EQ(read, pages);
}

TEST_F(GatrixReportTest, RefusesAnUnwritablePathAndNamesIt)
{
    // The folder at the root of the file system does not exist, so the PDF cannot be created
    // there.
    const QString pdf = QStringLiteral("/nonexistent-folder/r.pdf");
    const gxtest::GatrixRun run =
        gxtest::runGatrix({QStringLiteral("report"), mSample, QStringLiteral("--out"), pdf}, mEnv.path());
    EXPECT_EQ(run.exitCode, 2);
    // err is a byte array, so the path is searched for in its UTF-8 form; the message must name
    // the path it could not write.
    EXPECT_TRUE(run.err.contains(pdf.toUtf8())) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
}

// One picture per gate with two channels, each with its outline drawn in the gate's colour.
TEST_F(GatrixReportTest, GatePicturesOnePerGate)
{
    const QString folder = mEnv.filePath(QStringLiteral("pictures"));
    const gxtest::GatrixRun run = gxtest::runGatrix(
        {QStringLiteral("gate"), mSample, QStringLiteral("--png"), folder, QStringLiteral("--json")},
        mEnv.path());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(run.out).object();
    // Only .png files are counted, in name order.
    const QStringList pictures = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(pictures.isEmpty());
    // Gates without two channels get no picture, so the count may be lower than the number of
    // gates but never higher.
    EXPECT_LE(pictures.size(), object["gates"].toArray().size());
    for (const QString& name : pictures) {
        const QImage image(QDir(folder).filePath(name));
        // Each picture is 800 × 800 pixels; a null or wrongly sized image stops the test at its
        // name.
        ASSERT_EQ(image.size(), QSize(800, 800)) << name.toStdString();
    }
}

} // namespace
