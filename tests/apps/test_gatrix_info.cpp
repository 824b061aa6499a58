/*
 * Runs the gatrix program through gxtest::runGatrix with the info and write commands and checks
 * what it prints. Each test builds an argument list, runs the program, then parses standard output
 * as JSON or searches it as text, and checks standard error and the exit code. The demo sample
 * from gxtest::demoFcs is the shared input: one test writes a shortened copy into a temporary
 * folder, and another writes a full copy through write and reads it back with info. Exit code 0
 * means success, 2 a file that cannot be loaded or opened, and 1 a bad command line, as the last
 * test's table shows.
 */
#include "GatrixRun.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The key list is sorted before the comparison, so an added or dropped key fails the test while a
// change in key order does not.
TEST(GatrixInfo, JsonHasExactlyTheDocumentedKeys)
{
    // --rows 2 asks for the first two decoded events; the rows array checked at the end must hold
    // exactly two, each with one value per parameter (6, matching par).
    const gxtest::GatrixRun run =
        gxtest::runGatrix({QStringLiteral("info"), gxtest::demoFcs(), QStringLiteral("--json"),
                           QStringLiteral("--rows"), QStringLiteral("2")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QJsonParseError error;
    // Parsing through error tells output that is not JSON at all apart from a valid object that
    // merely has the wrong keys.
    const QJsonObject object = QJsonDocument::fromJson(run.out, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << "standard output must be one JSON object";
    QStringList keys = object.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"byteorder", "datatype", "events", "keywords", "mode", "par", "parameters",
                                 "rows", "tot", "truncated", "version"}));
    EXPECT_FALSE(object["truncated"].toBool());
    EXPECT_EQ(object["version"].toString(), "FCS3.0");
    EXPECT_EQ(object["datatype"].toString(), "F");
    EXPECT_EQ(object["mode"].toString(), "L");
    // byteorder comes back as a JSON array of numbers rather than as the keyword's text.
    EXPECT_EQ(object["byteorder"].toArray(), (QJsonArray{3, 2, 1, 0}));
    EXPECT_EQ(object["par"].toInt(), 6);
    EXPECT_EQ(object["tot"].toInt(), 1000);
    EXPECT_EQ(object["events"].toInt(), 1000);
    // Index 2 is the third parameter, FITC-A with the long name CD45; its own key set is fixed
    // just like the top-level one.
    const QJsonObject third = object["parameters"].toArray().at(2).toObject();
    QStringList parameterKeys = third.keys();
    parameterKeys.sort();
    EXPECT_EQ(parameterKeys,
              (QStringList{"bits", "decades", "display", "longName", "name", "offset", "range"}));
    EXPECT_EQ(third["name"].toString(), "FITC-A");
    EXPECT_EQ(third["longName"].toString(), "CD45");
    EXPECT_EQ(third["range"].toInt(), 262144);
    EXPECT_EQ(third["display"].toString(), "LOG");
    // keywords holds the file's text keywords under their full names, leading $ included.
    EXPECT_EQ(object["keywords"].toObject()["$CYT"].toString(), "FACSCanto II");
    const QJsonArray rows = object["rows"].toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toArray().size(), 6);
}

TEST(GatrixInfo, TruncatedFileIsFlaggedAndWarnedAbout)
{
    QFile demo(gxtest::demoFcs());
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    const QByteArray bytes = demo.readAll();
    // QTemporaryDir deletes the folder and cut.fcs when dir goes out of scope at the end of the
    // test.
    QTemporaryDir dir;
    const QString cut = dir.filePath(QStringLiteral("cut.fcs"));
    QFile file(cut);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 1000 events of 6 floats; keep the first 100 and a part of the next.
    file.write(bytes.left(bytes.size() - 900 * 24 - 7));
    file.close();
    const gxtest::GatrixRun run = gxtest::runGatrix({QStringLiteral("info"), cut, QStringLiteral("--json")});
    // A cut-short file is not a failure: info still exits 0, sets truncated and counts only whole
    // events, while tot keeps the keyword's 1000.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(run.out).object();
    EXPECT_TRUE(object["truncated"].toBool());
    EXPECT_EQ(object["events"].toInt(), 99);
    EXPECT_EQ(object["tot"].toInt(), 1000);
    // The warning must state both counts and name $TOT, so a reader can see how much of the file
    // is lost.
    EXPECT_TRUE(run.err.contains("holds 99 of its 1000 events ($TOT): the data segment is cut short"))
        << run.err.toStdString();
}

// Without --rows the rows key is still there as an empty array, so the key set of the first test
// does not depend on the option.
TEST(GatrixInfo, RowsAreEmptyWithoutTheOption)
{
    const gxtest::GatrixRun run =
        gxtest::runGatrix({QStringLiteral("info"), QStringLiteral("--json"), gxtest::demoFcs()});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(QJsonDocument::fromJson(run.out).object()["rows"].toArray().isEmpty());
}

TEST(GatrixInfo, HumanTextNamesTheParameters)
{
    const gxtest::GatrixRun run = gxtest::runGatrix({QStringLiteral("info"), gxtest::demoFcs()});
    ASSERT_EQ(run.exitCode, 0);
    // The text form is matched with its exact spacing between the label and the count.
    EXPECT_TRUE(run.out.contains("events      1000 decoded"));
    EXPECT_TRUE(run.out.contains("CD34"));
    // The $SPILLOVER keyword is printed as stored, beginning with its count of 3 and the first
    // parameter name.
    EXPECT_TRUE(run.out.contains("$SPILLOVER = 3,FITC-A"));
}

TEST(GatrixInfo, ProcessedShowsDisplayUnitsAndTheSpillover)
{
    const gxtest::GatrixRun run = gxtest::runGatrix(
        {QStringLiteral("info"), gxtest::demoFcs(), QStringLiteral("--processed"), QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(run.out).object();
    const QJsonArray processed = object["processed"].toArray();
    // processed has one entry per parameter, 6 here, in the file's parameter order.
    ASSERT_EQ(processed.size(), 6);
    const QJsonObject scatter = processed[0].toObject();
    const QJsonObject cd45 = processed[2].toObject();
    QStringList keys = cd45.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"logicle", "longName", "m", "max", "median", "min", "name", "r", "range",
                                 "t", "w"}));
    EXPECT_FALSE(scatter["logicle"].toBool());
    EXPECT_TRUE(cd45["logicle"].toBool()); // fluorescence of an FCS 3.x file
    EXPECT_EQ(cd45["longName"].toString(), "CD45");
    // In display units every channel lies in -0.5 to 4.5, with a 1e-5 allowance on the top for
    // rounding, and its median lies between its min and max.
    for (const QJsonValue& value : processed) {
        const QJsonObject p = value.toObject();
        EXPECT_GE(p["min"].toDouble(), -0.5) << p["name"].toString().toStdString();
        EXPECT_LE(p["max"].toDouble(), 4.5 + 1e-5) << p["name"].toString().toStdString();
        EXPECT_LE(p["min"].toDouble(), p["median"].toDouble());
        EXPECT_LE(p["median"].toDouble(), p["max"].toDouble());
    }
    const QJsonObject spillover = object["spillover"].toObject();
    // source "file" means the matrix comes from the file's own keyword.
    EXPECT_EQ(spillover["source"].toString(), "file");
    const QJsonArray matrix = spillover["matrix"].toArray();
    // The matrix has a row for each of the 6 parameters although the keyword lists 3; scatter row
    // 0 keeps 1 on its diagonal.
    ASSERT_EQ(matrix.size(), 6);
    EXPECT_NEAR(matrix[2].toArray()[3].toDouble(), 0.12, 1e-6); // FITC-A into PE-A
    EXPECT_NEAR(matrix[0].toArray()[0].toDouble(), 1.0, 1e-9);
}

TEST(GatrixWrite, WritesASampleThatReadsBack)
{
    // The write test works in a gxtest::TempEnv folder, so copy.fcs never lands beside the demo
    // file.
    gxtest::TempEnv env;
    const QString out = env.filePath(QStringLiteral("copy.fcs"));
    const gxtest::GatrixRun written =
        gxtest::runGatrix({QStringLiteral("write"), gxtest::demoFcs(), out, QStringLiteral("--json")});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    // write reports in JSON how many events it wrote, and info on the copy must see the same 1000
    // events, data type and $CYT keyword.
    EXPECT_EQ(QJsonDocument::fromJson(written.out).object()["events"].toInt(), 1000);
    const gxtest::GatrixRun info = gxtest::runGatrix({QStringLiteral("info"), out, QStringLiteral("--json")});
    ASSERT_EQ(info.exitCode, 0);
    const QJsonObject object = QJsonDocument::fromJson(info.out).object();
    EXPECT_EQ(object["events"].toInt(), 1000);
    EXPECT_EQ(object["datatype"].toString(), "F");
    EXPECT_EQ(object["keywords"].toObject()["$CYT"].toString(), "FACSCanto II");
    // A source path that does not exist makes write exit 2 with "could not load"; out is left as
    // the destination so only the missing input differs.
    const gxtest::GatrixRun missing =
        gxtest::runGatrix({QStringLiteral("write"), env.filePath(QStringLiteral("none.fcs")), out});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.err.contains("could not load"));
}

TEST(GatrixInfo, FailuresExitNonZeroWithAMessage)
{
    gxtest::TempEnv env;
    QFile notFcs(env.filePath(QStringLiteral("notes.fcs")));
    ASSERT_TRUE(notFcs.open(QIODevice::WriteOnly));
    // The file has an .fcs name but plain text content, so it is the content check, not the name,
    // that must refuse it.
    notFcs.write("these are lab notes, not list-mode data\n");
    notFcs.close();

    struct Case
    {
        QStringList arguments;
        int exitCode;
        const char* message;
    };
    // Loading failures exit 2 and command-line errors exit 1; each case pairs its arguments with
    // that code and a piece of the error text.
    const Case cases[] = {
        {{QStringLiteral("info"), notFcs.fileName()}, 2, "Unsupported FCS format"},
        {{QStringLiteral("info"), env.filePath(QStringLiteral("missing.fcs"))}, 2, "cannot open"},
        {{QStringLiteral("info")}, 1, "usage: gatrix info"},
        {{QStringLiteral("info"), gxtest::demoFcs(), QStringLiteral("--rows"), QStringLiteral("many")},
         1,
         "--rows"},
        {{QStringLiteral("frobnicate")}, 1, "unknown command"},
    };
    for (const Case& c : cases) {
        const gxtest::GatrixRun run = gxtest::runGatrix(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        // On every failure standard output stays empty, so nothing there can be mistaken for a
        // result.
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

} // namespace
