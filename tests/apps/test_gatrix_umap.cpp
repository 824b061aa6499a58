/*
 * Runs the command-line umap subcommand as a child process through gxtest::runGatrix and checks
 * what it produces: the embedding CSV, written to a file or to standard output, the JSON or text
 * summary, the PNG scatter plot, identical output across thread counts, and the exit status of bad
 * calls. Each test builds one argument list, launches a run and then inspects the exit code, the
 * captured streams and any written files. coordinateLines is the shared check that validates a
 * CSV's shape before the tests compare its line count with the expected number of events.
 */
#include "support/TestSupport.h"
#include "GatrixRun.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Puts the subcommand name first so each test passes only the sample and its options; the exit
// code and both captured streams come back in one GatrixRun.
gxtest::GatrixRun gatrixUmap(const QStringList& arguments)
{
    return gxtest::runGatrix(QStringList{QStringLiteral("umap")} + arguments);
}

// The lines of an embedding CSV after checking its header and that every value is a finite number.
QList<QByteArray> coordinateLines(const QByteArray& csv)
{
    // Trimming first removes the trailing newline, so split yields no empty last line that would
    // fail the two-values check.
    QList<QByteArray> lines = csv.trimmed().split('\n');
    EXPECT_FALSE(lines.isEmpty());
    // Stops before takeFirst on an empty list; the EXPECT above has already recorded the failure.
    if (lines.isEmpty())
        return lines;
    // The header is taken out of the returned list, so callers compare its size directly with an
    // event count, e.g. 1000 lines for 1000 events.
    EXPECT_EQ(lines.takeFirst(), "x,y");
    for (const QByteArray& line : lines) {
        const QList<QByteArray> values = line.split(',');
        EXPECT_EQ(values.size(), 2) << line.toStdString();
        for (const QByteArray& value : values) {
            bool ok = false;
            EXPECT_TRUE(std::isfinite(value.toDouble(&ok)) && ok) << line.toStdString();
        }
    }
    return lines;
}

TEST(GatrixUmap, WritesOneLinePerEventAndReportsInJson)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("emb.csv"));
    const gxtest::GatrixRun run =
        gatrixUmap({gxtest::demoFcs(), QStringLiteral("--out"), out, QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(run.out, &error).object();
    // The whole standard output must parse as one object, so with --json nothing else may be
    // printed there.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << "standard output must be one JSON object";
    // With neither --train nor --more given, the test expects all 1000 demo events to be fitted,
    // none to be placed afterwards, and the demo sample's 6 parameters to be used.
    EXPECT_EQ(object["events"].toInt(), 1000);
    EXPECT_EQ(object["train"].toInt(), 1000);
    EXPECT_EQ(object["more"].toInt(), 0);
    EXPECT_EQ(object["parameters"].toInt(), 6);
    EXPECT_EQ(object["out"].toString(), out);
    EXPECT_FALSE(object["colouredByGates"].toBool());
    EXPECT_EQ(coordinateLines(gxtest::readFile(out)).size(), 1000);
}

TEST(GatrixUmap, SameSeedSameCoordinatesOnAnyThreadCount)
{
    QTemporaryDir dir;
    QList<QByteArray> results;
    // Three runs with the same seed: the default thread count, then one thread, then two.
    for (const QStringList& threads :
         {QStringList(), QStringList{QStringLiteral("--threads"), QStringLiteral("1")},
          QStringList{QStringLiteral("--threads"), QStringLiteral("2")}}) {
        // results.size() is 0, 1 and 2 on successive runs, so each run writes a file of its own.
        const QString out = dir.filePath(QStringLiteral("emb%1.csv").arg(results.size()));
        ASSERT_EQ(
            gatrixUmap(QStringList{gxtest::demoFcs(), QStringLiteral("--seed"), QStringLiteral("7"),
                                   QStringLiteral("--train"), QStringLiteral("400"), QStringLiteral("--more"),
                                   QStringLiteral("300"), QStringLiteral("--out"), out} +
                       threads)
                .exitCode,
            0)
            << threads.join(' ').toStdString();
        results << gxtest::readFile(out);
    }
    // 400 fitted events plus 300 placed events give 700 coordinate lines.
    EXPECT_EQ(coordinateLines(results.front()).size(), 700);
    // The files are compared byte for byte, so the thread count must not change even the last
    // printed digit.
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
}

TEST(GatrixUmap, PlacesFurtherEventsAfterTheFittedOnes)
{
    const gxtest::GatrixRun run =
        gatrixUmap({gxtest::demoFcs(), QStringLiteral("--train"), QStringLiteral("600"),
                    QStringLiteral("--more"), QStringLiteral("300")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Without --out the coordinates are the standard output; the summary goes to standard error.
    EXPECT_EQ(coordinateLines(run.out).size(), 900);
    EXPECT_TRUE(run.err.contains("900 events")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("600 fitted, 300 placed")) << run.err.toStdString();
}

TEST(GatrixUmap, MoreThanTheSampleHoldsIsCut)
{
    const gxtest::GatrixRun run =
        gatrixUmap({gxtest::demoFcs(), QStringLiteral("--train"), QStringLiteral("900"),
                    QStringLiteral("--more"), QStringLiteral("5000"), QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(run.out).object();
    // 5000 more events are asked for after 900 fitted ones, but the sample holds 1000, so only
    // 1000 - 900 = 100 are placed.
    EXPECT_EQ(object["more"].toInt(), 100);
    EXPECT_EQ(object["events"].toInt(), 1000);
}

TEST(GatrixUmap, DrawsAScatterPlot)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("plot.png"));
    const gxtest::GatrixRun run = gatrixUmap(
        {gxtest::demoFcs(), QStringLiteral("--train"), QStringLiteral("500"), QStringLiteral("--png"), png,
         QStringLiteral("--out"), dir.filePath(QStringLiteral("emb.csv"))});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // With --out the CSV goes to the file, so standard output carries only the notice about the
    // written PNG.
    EXPECT_TRUE(run.out.contains("wrote " + png.toUtf8()));
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(800, 800));
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            coloured += image.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
    // Any pixel that is not pure white counts as drawn; more than 500 drawn pixels for 500 fitted
    // events shows that points reached the image.
    EXPECT_GT(coloured, 500);
}

TEST(GatrixUmap, ColoursTheScatterPlotByTheOperatorsGates)
{
    QTemporaryDir dir;
    QProcess simulate;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The simulate child gets this variable set to a path inside the temporary directory.
    environment.insert(QStringLiteral("GATRIX_USER_DATA"), dir.filePath(QStringLiteral("user")));
    simulate.setProcessEnvironment(environment);
    simulate.start(QStringLiteral(GATRIX_EXE),
                   {QStringLiteral("simulate"), dir.filePath(QStringLiteral("cohort")),
                    QStringLiteral("--patients"), QStringLiteral("1"), QStringLiteral("--events"),
                    QStringLiteral("2000")});
    // Waits at most 60 seconds for the simulated cohort of one patient with 2000 events.
    ASSERT_TRUE(simulate.waitForFinished(60000));
    ASSERT_EQ(simulate.exitCode(), 0) << simulate.readAllStandardError().toStdString();
    // The umap run below takes this XML file of P001 from the simulated cohort instead of an FCS
    // file, and the JSON is then expected to report colouring by gates.
    const QString diva = dir.filePath(QStringLiteral("cohort/diva/P001/P001.xml"));
    ASSERT_TRUE(QFile::exists(diva));

    const QString png = dir.filePath(QStringLiteral("gated.png"));
    const gxtest::GatrixRun run = gatrixUmap({diva, QStringLiteral("--png"), png, QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(run.out).object();
    EXPECT_TRUE(object["colouredByGates"].toBool());
    EXPECT_GT(object["events"].toInt(), 100);
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    EXPECT_GE(colours.size(), 4); // white and at least three populations
}

// One rejected call: its arguments and the exit status it must end with.
struct BadCall
{
    QStringList arguments;
    int exitCode;
};

TEST(GatrixUmap, BadCallsFailWithTheirStatus)
{
    // Status 1 covers malformed calls (no input, two inputs, values that are not numbers or are
    // out of range, rejected options); status 2 covers a sample that cannot be read and an output
    // folder that does not exist.
    const BadCall calls[] = {
        {{}, 1},
        {{gxtest::demoFcs(), gxtest::demoFcs()}, 1},
        {{gxtest::demoFcs(), QStringLiteral("--train"), QStringLiteral("many")}, 1},
        {{gxtest::demoFcs(), QStringLiteral("--train"), QStringLiteral("1")}, 1},
        {{gxtest::demoFcs(), QStringLiteral("--more"), QStringLiteral("-3")}, 1},
        {{gxtest::demoFcs(), QStringLiteral("--seed"), QStringLiteral("x")}, 1},
        {{gxtest::demoFcs(), QStringLiteral("--tube"), QStringLiteral("1")}, 1},
        {{gxtest::demoFcs(), QStringLiteral("--bogus")}, 1},
        {{QStringLiteral("/nonexistent/sample.fcs")}, 2},
        {{gxtest::demoFcs(), QStringLiteral("--train"), QStringLiteral("50"), QStringLiteral("--out"),
          QStringLiteral("/nonexistent/folder/emb.csv")},
         2},
    };
    for (const BadCall& call : calls) {
        const gxtest::GatrixRun run = gatrixUmap(call.arguments);
        EXPECT_EQ(run.exitCode, call.exitCode) << call.arguments.join(' ').toStdString();
        // Every failing call must also explain itself on standard error.
        EXPECT_FALSE(run.err.isEmpty()) << call.arguments.join(' ').toStdString();
    }
}

TEST(GatrixUmap, HelpNamesTheOptions)
{
    const gxtest::GatrixRun run = gatrixUmap({QStringLiteral("--help")});
    ASSERT_EQ(run.exitCode, 0);
    // Help must mention each option the other tests use.
    for (const char* option : {"--train", "--more", "--seed", "--out", "--png", "--json"})
        EXPECT_TRUE(run.out.contains(option)) << option;
}

} // namespace
