/*
 * Shared helpers for gatrix commands: output to standard output and standard error, argument
 * parsing with one usage line and one wording for whole-number errors, and loading a sample with
 * diagnostics. loadSample is the main path: it picks the FCS file (given directly or named by a
 * template), runs CyFcsLoader and keeps only processed events. When loading fails, sampleLoadError
 * combines fcsFileProblem's quick check of the HEADER bytes with readFcsDataSet's exception text
 * from a full parse. Both of these locate the data set through CyFcsLoader::proceedToFcsHeader
 * before reading.
 */
#include "CliSupport.h"

#include "sample/CyFcsData.h"
#include "sample/CyFcsLoader.h"

#include "data/CyExperiment.h"
#include "fcs/FCSTools.h"
#include "import/CyXmlLoader.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringDecoder>

#include <cstdio>
#include <fstream>

namespace gatrix {

QString bytesToText(const std::string& bytes)
{
    // Stateless means each call decodes on its own, so a sequence cut at the end counts as an
    // error rather than being held over.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!decoder.hasError())
        return text;
    // Latin-1 maps each byte to one character, so no byte is dropped or replaced; e.g. byte 0xE9
    // becomes 'é'.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void printJson(const QJsonObject& object)
{
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // Written and flushed through C stdio, the same stream printOut uses, so JSON and text lines
    // keep their order.
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
    std::fflush(stdout);
}

void printOut(const QString& text)
{
    // UTF-8 plus a newline; unlike printJson, the stream is not flushed here.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

void printError(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fputc('\n', stderr);
}

void printCommandError(const Command& command, const QString& text)
{
    printError(QStringLiteral("gatrix ") + command.name + QStringLiteral(": ") + text);
}

void printFileError(const Command& command, const QString& path, const QString& what, const QString& reason)
{
    printCommandError(command, path + QStringLiteral(": ") + what +
                                   (reason.isEmpty() ? QString() : QStringLiteral("; reader: ") + reason));
}

// On a parse error, prints Qt's message and the usage line on standard error with ExitUsage. On
// --help, prints help on standard output with ExitOk. Both cases return false.
bool parseArguments(QCommandLineParser& parser, const Command& command, const QStringList& arguments,
                    int& status)
{
    if (!parser.parse(arguments)) {
        printCommandError(command, parser.errorText());
        printError(QStringLiteral("usage: ") + command.usage());
        status = ExitUsage;
        return false;
    }
    // Relies on the command having called addHelpOption; the option is looked up by its name.
    if (parser.isSet(QStringLiteral("help"))) {
        // Qt's first line names the executable's path; the command's own synopsis replaces it.
        const QString help = parser.helpText();
        const qsizetype firstLineEnd = help.indexOf(QLatin1Char('\n'));
        printOut(QStringLiteral("usage: ") + command.usage() +
                 (firstLineEnd < 0 ? QString() : QStringLiteral("\n") + help.mid(firstLineEnd)));
        status = ExitOk;
        return false;
    }
    return true;
}

bool parseFileArgument(QCommandLineParser& parser, const Command& command, const QStringList& arguments,
                       int& status, QString& path)
{
    if (!parseArguments(parser, command, arguments, status))
        return false;
    // No FILE or several FILEs print only the usage line.
    if (parser.positionalArguments().size() != 1) {
        status = usageError(command);
        return false;
    }
    path = parser.positionalArguments().front();
    return true;
}

int usageError(const Command& command)
{
    printError(QStringLiteral("usage: ") + command.usage());
    return ExitUsage;
}

// Leaves value unchanged when the option is neither given nor has a default; a default counts,
// since parser.value returns it. limit is the real upper bound, while maximum only chooses the
// wording. With kNoMaximum the template passes the type's maximum, so "--top-n 3000000000" into an
// int fails with "expected a whole number >= 1".
bool readWholeNumber(const Command& command, const QCommandLineParser& parser,
                     const QCommandLineOption& option, qint64& value, qint64 minimum, qint64 maximum,
                     qint64 limit)
{
    const QString text = parser.value(option);
    if (!parser.isSet(option) && text.isEmpty())
        return true;
    bool ok = false;
    // toLongLong fails for text that is not an integer or that overflows qint64, e.g. "1.5", " 7x"
    // or an empty value.
    const qint64 number = text.toLongLong(&ok);
    if (ok && number >= minimum && number <= limit) {
        value = number;
        return true;
    }
    const QString expected = maximum == kNoMaximum
                                 ? QStringLiteral(">= %1").arg(minimum)
                                 : QStringLiteral("from %1 to %2").arg(minimum).arg(maximum);
    printCommandError(command, QStringLiteral("--%1: expected a whole number %2, got \"%3\"")
                                   .arg(option.names().constFirst(), expected, text));
    return false;
}

bool isTemplatePath(const QString& path)
{
    // Case-insensitive, so "RUN.XML" counts as a template too.
    return path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".analysis"), Qt::CaseInsensitive);
}

bool readTemplate(const QString& path, std::vector<cyt::CyExperiment>& experiments, QString& error)
{
    const QFileInfo info(path);
    // A missing path or a folder is reported without trying any loader.
    if (!info.isFile()) {
        error = info.exists() ? QStringLiteral("is a folder") : QStringLiteral("cannot open: no such file");
        return false;
    }
    const std::shared_ptr<cyt::CyXmlLoader> loader = cyt::CyXmlLoader::getXmlLoader(path);
    // getXmlLoader yields no loader when the file is neither template type. A successful read may
    // still return no experiments; loadSample checks for that.
    if (!loader) {
        error = QStringLiteral("not a FACSDiva export or Kaluza analysis");
        return false;
    }
    loader->load();
    experiments = loader->experiments();
    return true;
}

namespace {

// A few bytes as a C string literal's contents: printable ASCII as it is, the rest escaped.
QString quotedBytes(const QByteArray& bytes)
{
    QString text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Quote and backslash are escaped so the result reads as a C string literal.
        if (c == '"' || c == '\\') {
            text += QLatin1Char('\\');
            text += QLatin1Char(c);
        } else if (byte >= 0x20 && byte < 0x7f) {
            text += QLatin1Char(c);
        } else {
            // Any other byte as two lowercase hex digits, e.g. a newline becomes \x0a.
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        }
    }
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// An 8-byte HEADER offset field: ASCII digits, right-aligned in spaces.
bool headerOffset(const QByteArray& header, int field, qint64& offset)
{
    bool ok = false;
    // FCS HEADER layout: a 6-byte version, 4 spaces, then 8-byte offset fields from byte 10. Field
    // 1 is the end of TEXT and field 3 the end of DATA. A blank field trims to empty and returns
    // false.
    offset = header.mid(10 + 8 * field, 8).trimmed().toLongLong(&ok);
    return ok;
}

} // namespace

// Checks run from cheap to costly: existence, folder, open, empty, then the HEADER bytes. The
// first finding is returned.
QString fcsFileProblem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("cannot open: no such file");
    if (info.isDir())
        return QStringLiteral("is a folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be opened (%1)").arg(file.errorString());
    const qint64 size = file.size();
    if (size == 0)
        return QStringLiteral("empty file (0 bytes)");

    // The data set starts where the reader finds it (containers, files that begin with an FCS
    // 2.0 data set), else at the first byte.
    qint64 start = 0;
    {
        std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
        cyt::CyFcsLoader::FcsVersion version = cyt::CyFcsLoader::Undetermined;
        // A failed search leaves start at 0, so the file's first bytes are checked.
        if (in && cyt::CyFcsLoader::proceedToFcsHeader(in, version, QString()))
            start = static_cast<qint64>(in.tellg());
    }
    // 10 bytes of version and spaces plus six 8-byte offsets.
    constexpr qint64 kHeaderSize = 58;
    file.seek(start);
    const QByteArray header = file.read(kHeaderSize);
    const QByteArray version = header.left(6);
    // Checked before the length test, so a short file that is not FCS reports its first bytes (up
    // to 8), quoted.
    if (!version.startsWith("FCS"))
        return QStringLiteral("not an FCS file (starts with %1)").arg(quotedBytes(header.left(8)));
    // The six version bytes must match exactly, e.g. "FCS3.2" is refused as unsupported.
    if (version != "FCS2.0" && version != "FCS3.0" && version != "FCS3.1")
        return QStringLiteral("FCS version %1 is not supported").arg(quotedBytes(version));
    if (header.size() < kHeaderSize)
        return QStringLiteral("HEADER cut short (file has %1 bytes, HEADER ends at byte %2)")
            .arg(size)
            .arg(start + kHeaderSize - 1);
    qint64 textEnd = 0;
    // HEADER offsets count from the data set's start, so start is added. An end at or past the
    // file size means the file is cut. Example: start 0, TEXT end 2000, file 1500 bytes.
    if (headerOffset(header, 1, textEnd) && start + textEnd >= size)
        return QStringLiteral("TEXT segment cut short (file has %1 bytes, TEXT ends at byte %2)")
            .arg(size)
            .arg(start + textEnd);
    // Large data sets give their DATA offsets in TEXT only (0 here).
    qint64 dataEnd = 0;
    if (headerOffset(header, 3, dataEnd) && dataEnd > 0 && start + dataEnd >= size)
        return QStringLiteral("DATA segment cut short (file has %1 bytes, DATA ends at byte %2)")
            .arg(size)
            .arg(start + dataEnd);
    // Empty only means none of these checks found anything; the file may still fail to parse.
    return QString();
}

QString readFcsDataSet(const QString& path, FCSTools::DataSet& dataSet)
{
    // encodeName turns the path into the local 8-bit file-name encoding that std::ifstream
    // expects.
    std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
    if (!in)
        return QStringLiteral("cannot open");
    // The data set may sit inside a container or after an FCS 2.0 one; else read from the start
    // so that the parser names what is wrong.
    cyt::CyFcsLoader::FcsVersion version = cyt::CyFcsLoader::Undetermined;
    if (!cyt::CyFcsLoader::proceedToFcsHeader(in, version, QString())) {
        // The failed search may leave the stream in a failed state, which must be cleared before
        // seeking back.
        in.clear();
        in.seekg(0);
    }
    try {
        FCSTools::Header header;
        header.readText(in, false);
        dataSet.readData(in, header);
    } catch (const std::exception& error) {
        // Only exceptions derived from std::exception are caught; their text is the returned
        // reason.
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// One error line: "could not load as a sample", the quick check's finding when there is one, and
// the parser's reason. The parse runs only when something exists at path.
int sampleLoadError(const Command& command, const QString& path)
{
    QString what = QStringLiteral("could not load as a sample");
    const QString problem = fcsFileProblem(path);
    if (!problem.isEmpty())
        what += QStringLiteral(": ") + problem;
    QString reason;
    if (QFileInfo::exists(path)) {
        FCSTools::DataSet dataSet;
        reason = readFcsDataSet(path, dataSet);
    }
    printFileError(command, path, what, reason);
    return ExitInput;
}

int loadSample(const Command& command, const QString& path, int tube, std::shared_ptr<cyt::CyFcsData>& data)
{
    std::unique_ptr<cyt::CyFcsLoader> loader;
    // The file whose events are read: the FCS file itself, or the one a template names.
    QString fcsPath = path;
    if (isTemplatePath(path)) {
        std::vector<cyt::CyExperiment> experiments;
        QString error;
        if (!readTemplate(path, experiments, error)) {
            printFileError(command, path, error);
            return ExitInput;
        }
        if (experiments.empty()) {
            printFileError(command, path,
                           QStringLiteral("holds no experiment whose FCS data could be found"));
            return ExitInput;
        }
        // A tube past the last experiment is a usage error: --tube 2 with 2 experiments fails.
        if (tube >= static_cast<int>(experiments.size())) {
            printCommandError(command, QStringLiteral("--tube %1: %2 holds %3 experiment(s)")
                                           .arg(tube)
                                           .arg(path)
                                           .arg(experiments.size()));
            return ExitUsage;
        }
        const cyt::CyExperiment& experiment = experiments[static_cast<std::size_t>(tube)];
        // A Kaluza analysis carries its FCS data inside.
        if (experiment.internalFcsFileNames().isEmpty() && !experiment.fcsFilePath().isEmpty())
            fcsPath = experiment.fcsFilePath();
        loader = std::make_unique<cyt::CyFcsLoader>(experiment);
    } else {
        // A missing path or a folder goes straight to the diagnostic, without a loader.
        if (!QFileInfo(path).isFile())
            return sampleLoadError(command, path);
        if (tube != 0) {
            printCommandError(command,
                              QStringLiteral("--tube %1: an FCS file holds one experiment").arg(tube));
            return ExitUsage;
        }
        loader = std::make_unique<cyt::CyFcsLoader>(path);
    }
    loader->setLoadGmm(false);
    // For a template, the diagnostic looks at fcsPath: the FCS file the template names, or the
    // template itself when its data lies inside.
    if (!loader->load())
        return sampleLoadError(command, fcsPath);
    data = loader->data();
    // Every command that loads a sample here works on the processed events only.
    data->releaseRawData();
    return ExitOk;
}

// True when fileRows has one entry per processed event, or when both are empty. For example, 1000
// events with 998 rows fail and print the reason.
bool fileRowsKnown(const Command& command, const cyt::CyFcsData& data)
{
    const std::vector<int>& rows = data.fileRows();
    if (!rows.empty() && static_cast<int>(rows.size()) == data.data().rows)
        return true;
    if (rows.empty() && data.data().rows == 0)
        return true;
    printCommandError(command, QStringLiteral("the events of %1 are not the rows of one FCS file in order; "
                                              "labels per file row cannot be written")
                                   .arg(data.experiment().filePath()));
    return false;
}

} // namespace gatrix
