// What every command shares: its synopsis (one text for both help screens, the usage error and
// the README), whole-number options, --version, and errors that name the file and what was found.
#include "GatrixRun.h"
#include "support/FcsBytes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using gxtest::GatrixRun;
using gxtest::runGatrix;

// The eleven commands the help must list; the tests compare both the count and each synopsis
// against this list.
const QStringList kCommands = {
    QStringLiteral("info"), QStringLiteral("write"),    QStringLiteral("gate"),  QStringLiteral("simulate"),
    QStringLiteral("umap"), QStringLiteral("autogate"), QStringLiteral("run"),   QStringLiteral("train"),
    QStringLiteral("test"), QStringLiteral("merge"),    QStringLiteral("report")};

// Each command's synopsis line as "gatrix --help" lists it: "NAME ARGS...".
std::map<QString, QString> listedSynopses()
{
    // No user data folder is passed, so the tool runs with the private temporary one.
    const GatrixRun help = runGatrix({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    std::map<QString, QString> synopses;
    // Matches a help line indented by two spaces: a lowercase command name, then its arguments
    // taken lazily up to an optional gap of two or more spaces before a description. For "  gate
    // FILE  Gates a sample" the captures are "gate" and "FILE".
    const QRegularExpression line(QStringLiteral(R"(^  ([a-z]+) (.*?)(?:\s{2,}\S.*)?$)"));
    for (const QString& text : QString::fromUtf8(help.out).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        // Indented lines that match but name no known command are skipped.
        if (match.hasMatch() && kCommands.contains(match.captured(1)))
            synopses[match.captured(1)] = match.captured(1) + QLatin1Char(' ') + match.captured(2).trimmed();
    }
    return synopses;
}

TEST(GatrixCli, EachCommandShowsItsOneSynopsisWithItsName)
{
    const std::map<QString, QString> synopses = listedSynopses();
    // Only names from kCommands are stored, and a map holds each name once, so a size equal to
    // kCommands' size means every command was found.
    ASSERT_EQ(synopses.size(), static_cast<std::size_t>(kCommands.size()));
    for (const QString& name : kCommands) {
        SCOPED_TRACE(name.toStdString());
        const QString usage = QStringLiteral("usage: gatrix ") + synopses.at(name);
        const GatrixRun help = runGatrix({name, QStringLiteral("--help")});
        EXPECT_EQ(help.exitCode, 0);
        // section(..., 0, 0) takes the first line of the help output, which must be the usage
        // line.
        EXPECT_EQ(QString::fromUtf8(help.out).section(QLatin1Char('\n'), 0, 0), usage);
        // Never the executable's path.
        EXPECT_FALSE(help.out.contains(QByteArray(GATRIX_EXE))) << help.out.toStdString();
        // A call without its arguments is a usage error that shows the same line.
        const GatrixRun bare = runGatrix({name});
        // A usage error exits with 1 and writes only to standard error.
        EXPECT_EQ(bare.exitCode, 1);
        EXPECT_TRUE(bare.err.contains(usage.toUtf8())) << bare.err.toStdString();
        EXPECT_TRUE(bare.out.isEmpty());
    }
}

TEST(GatrixCli, ReadmeListsTheSynopsesAsTheToolDoes)
{
    QFile readme(QStringLiteral(GATRIX_README));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype section = text.indexOf(QStringLiteral("## The command-line tool"));
    ASSERT_GE(section, 0);
    // The first fenced block after the section heading; the + 4 skips the opening fence and its
    // newline.
    const qsizetype blockStart = text.indexOf(QStringLiteral("```\n"), section);
    const qsizetype blockEnd = text.indexOf(QStringLiteral("```"), blockStart + 4);
    ASSERT_GT(blockEnd, blockStart);
    QStringList listed;
    // Only lines starting with "gatrix " count, each cut at its first double space so that any
    // description is dropped.
    for (const QString& line : text.mid(blockStart + 4, blockEnd - blockStart - 4).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("gatrix ")))
            listed << line.section(QStringLiteral("  "), 0, 0).trimmed();
    QStringList expected;
    for (const QString& name : kCommands)
        expected << QStringLiteral("gatrix ") + listedSynopses().at(name);
    EXPECT_EQ(listed, expected);
}

TEST(GatrixCli, VersionIsTheProjectVersion)
{
    const GatrixRun run = runGatrix({QStringLiteral("--version")});
    EXPECT_EQ(run.exitCode, 0);
    // The output must be exactly the name, the version and one newline.
    EXPECT_EQ(run.out, QByteArray("gatrix " GATRIX_VERSION "\n"));
    EXPECT_TRUE(run.err.isEmpty());
}

struct BadNumber
{
    QStringList arguments;
    // Compared with the whole of standard error plus its newline, not a prefix.
    const char* message; // the whole error line
};

TEST(GatrixCli, WholeNumberOptionsShareOneWording)
{
    gxtest::TempEnv env;
    const QString folder = env.filePath(QStringLiteral("cohort"));
    const QString run = env.filePath(QStringLiteral("run.json"));
    // Each message names the command, the option, the accepted range and the raw value: --patients
    // 1000 falls outside 1 to 999.
    const BadNumber cases[] = {
        {{QStringLiteral("info"), gxtest::demoFcs(), QStringLiteral("--rows"), QStringLiteral("many")},
         R"(gatrix info: --rows: expected a whole number >= 0, got "many")"},
        {{QStringLiteral("info"), gxtest::demoFcs(), QStringLiteral("--rows"), QStringLiteral("-1")},
         R"(gatrix info: --rows: expected a whole number >= 0, got "-1")"},
        {{QStringLiteral("gate"), gxtest::demoFcs(), QStringLiteral("--tube"), QStringLiteral("1.5")},
         R"(gatrix gate: --tube: expected a whole number >= 0, got "1.5")"},
        {{QStringLiteral("simulate"), folder, QStringLiteral("--patients"), QStringLiteral("1000")},
         R"(gatrix simulate: --patients: expected a whole number from 1 to 999, got "1000")"},
        {{QStringLiteral("simulate"), folder, QStringLiteral("--events"), QStringLiteral("ten")},
         R"(gatrix simulate: --events: expected a whole number from 100 to 10000000, got "ten")"},
        {{QStringLiteral("simulate"), folder, QStringLiteral("--seed"), QStringLiteral("-3")},
         R"(gatrix simulate: --seed: expected a whole number >= 0, got "-3")"},
        {{QStringLiteral("umap"), gxtest::demoFcs(), QStringLiteral("--train"), QStringLiteral("1")},
         R"(gatrix umap: --train: expected a whole number >= 2, got "1")"},
        {{QStringLiteral("umap"), gxtest::demoFcs(), QStringLiteral("--seed"), QStringLiteral("99999999999")},
         R"(gatrix umap: --seed: expected a whole number from 0 to 4294967295, got "99999999999")"},
        {{QStringLiteral("autogate"), gxtest::demoFcs(), QStringLiteral("--train"), folder,
          QStringLiteral("--top-n"), QStringLiteral("0")},
         R"(gatrix autogate: --top-n: expected a whole number >= 1, got "0")"},
        {{QStringLiteral("autogate"), gxtest::demoFcs(), QStringLiteral("--train"), folder,
          QStringLiteral("--clusters"), QStringLiteral("")},
         R"(gatrix autogate: --clusters: expected a whole number >= 1, got "")"},
        {{QStringLiteral("autogate"), gxtest::demoFcs(), QStringLiteral("--train"), folder,
          QStringLiteral("--adapt-components"), QStringLiteral("-2")},
         R"(gatrix autogate: --adapt-components: expected a whole number >= 0, got "-2")"},
        {{QStringLiteral("run"), run, QStringLiteral("--threads"), QStringLiteral("0")},
         R"(gatrix run: --threads: expected a whole number >= 1, got "0")"},
    };
    // Every bad value exits with 1, prints its exact error line and writes nothing to standard
    // output.
    for (const BadNumber& c : cases) {
        const GatrixRun result = runGatrix(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(result.err, QByteArray(c.message) + '\n') << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(result.out.isEmpty());
    }
    // The simulate cases never create the cohort folder, so each value is rejected before anything
    // is written.
    EXPECT_FALSE(QDir(folder).exists());
}

// An FCS data set whose $DATATYPE comes last in TEXT, so that a cut just before it leaves a
// TEXT without it; and the HEADER offset of TEXT's last byte.
std::string fcsWithDataTypeLast(std::size_t& textEnd)
{
    gxtest::FcsBytes fcs;
    fcs.set("$PAR", "1");
    fcs.set("$TOT", "2");
    fcs.set("$P1B", "32");
    fcs.set("$P1E", "0,0");
    fcs.set("$P1N", "FSC-A");
    fcs.set("$P1R", "262144");
    fcs.set("$BYTEORD", "1,2,3,4");
    fcs.set("$MODE", "L");
    fcs.set("$NEXTDATA", "0");
    // $DATATYPE is set after every other keyword, as the cut in the test below needs.
    fcs.set("$DATATYPE", "F");
    // Two events of one 32-bit float parameter, matching $TOT 2, $PAR 1 and $P1B 32.
    fcs.data = gxtest::packFloats({1.0F, 2.0F}, false);
    const std::string bytes = fcs.build();
    // In the FCS HEADER, bytes 18 to 25 hold the offset of TEXT's last byte as ASCII digits.
    textEnd = std::stoul(bytes.substr(18, 8));
    return bytes;
}

struct Unreadable
{
    const char* name;
    // Compared after the path and ": ".
    QString what;   // what the tool found, after the path
    QString reason; // the library's own text, empty when it is not asked
};

// Every way a file can fail to be FCS data, through info (which reads the data set itself) and
// through the commands that load a sample: the path, what was found and the reader's reason.
TEST(GatrixCli, UnreadableFilesAreNamedWithWhatWasFound)
{
    gxtest::TempEnv env;
    const auto path = [&](const char* name) { return env.filePath(QString::fromLatin1(name)); };
    // A folder named like an FCS file, to be opened as a sample.
    ASSERT_TRUE(QDir(env.path()).mkdir(QStringLiteral("folder.fcs")));
    ASSERT_TRUE(gxtest::writeFile(path("empty.fcs").toStdString(), std::string()));
    ASSERT_TRUE(gxtest::writeFile(path("notes.fcs").toStdString(), "hello world, these are notes\n"));
    ASSERT_TRUE(gxtest::writeFile(path("binary.fcs").toStdString(), std::string("\x01\x02\"AB\\", 6)));
    std::size_t textEnd = 0;
    const std::string fcs = fcsWithDataTypeLast(textEnd);
    // The cut must fall inside TEXT, so that the file ends before TEXT does.
    const std::size_t cut = fcs.find("$DATATYPE");
    ASSERT_LT(cut, textEnd);
    ASSERT_TRUE(gxtest::writeFile(path("cut.fcs").toStdString(), fcs.substr(0, cut)));
    // 30 bytes, shorter than the 58-byte HEADER whose last byte the message reports as 57.
    ASSERT_TRUE(gxtest::writeFile(path("short.fcs").toStdString(), fcs.substr(0, 30)));
    // Only the 10-byte version field is replaced; the rest of the bytes stay as built.
    ASSERT_TRUE(gxtest::writeFile(path("fcs4.fcs").toStdString(), "FCS4.0    " + fcs.substr(10)));

    // missing.fcs is never created; it has no reader reason because the file cannot be opened.
    const Unreadable cases[] = {
        {"missing.fcs", QStringLiteral("cannot open: no such file"), QString()},
        {"folder.fcs", QStringLiteral("is a folder"), QStringLiteral("Unsupported FCS format")},
        {"empty.fcs", QStringLiteral("empty file (0 bytes)"), QStringLiteral("Unsupported FCS format")},
        {"notes.fcs", QStringLiteral(R"(not an FCS file (starts with "hello wo"))"),
         QStringLiteral("Unsupported FCS format")},
        {"binary.fcs", QStringLiteral(R"(not an FCS file (starts with "\x01\x02\"AB\\"))"),
         QStringLiteral("Unsupported FCS format")},
        {"fcs4.fcs", QStringLiteral(R"(FCS version "FCS4.0" is not supported)"),
         QStringLiteral("Unsupported FCS format")},
        {"short.fcs", QStringLiteral("HEADER cut short (file has 30 bytes, HEADER ends at byte 57)"),
         QString()},
        {"cut.fcs",
         QStringLiteral("TEXT segment cut short (file has %1 bytes, TEXT ends at byte %2)")
             .arg(cut)
             .arg(textEnd),
         QStringLiteral("DATATYPE")},
    };
    for (const Unreadable& c : cases) {
        const QString file = path(c.name);
        const QString found = file + QStringLiteral(": ") + c.what;
        // The "; reader: " suffix is added only when the library's text is expected.
        const QString reason = c.reason.isEmpty() ? QString() : QStringLiteral("; reader: ") + c.reason;
        const GatrixRun info = runGatrix({QStringLiteral("info"), file});
        EXPECT_EQ(info.exitCode, 2) << c.name;
        EXPECT_TRUE(info.out.isEmpty()) << c.name;
        // Without a reason only the start of the line is compared; with one, the whole error line
        // must match.
        if (c.reason.isEmpty())
            EXPECT_TRUE(info.err.startsWith((QStringLiteral("gatrix info: ") + found).toUtf8()))
                << info.err.toStdString();
        else
            EXPECT_EQ(QString::fromUtf8(info.err), QStringLiteral("gatrix info: ") + found + reason + '\n');

        // The same files go through the commands that load a sample; write also needs an output
        // path.
        for (const QString& command :
             {QStringLiteral("gate"), QStringLiteral("umap"), QStringLiteral("write")}) {
            QStringList arguments{command, file};
            if (command == QLatin1String("write"))
                arguments << env.filePath(QStringLiteral("copy.fcs"));
            const GatrixRun loaded = runGatrix(arguments);
            EXPECT_EQ(loaded.exitCode, 2) << command.toStdString() << ' ' << c.name;
            EXPECT_TRUE(loaded.err.startsWith(
                (QStringLiteral("gatrix %1: %2: could not load as a sample: %3").arg(command, file, c.what))
                    .toUtf8()))
                << loaded.err.toStdString();
            if (!c.reason.isEmpty())
                EXPECT_TRUE(loaded.err.contains(reason.toUtf8())) << loaded.err.toStdString();
        }
    }
    // No failing write may leave its output file behind.
    EXPECT_FALSE(QFile::exists(env.filePath(QStringLiteral("copy.fcs"))));
}

} // namespace
