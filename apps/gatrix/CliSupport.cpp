#include "CliSupport.h"

#include "sample/CyFcsLoader.h"

#include "data/CyExperiment.h"
#include "import/CyXmlLoader.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QStringDecoder>

#include <cstdio>

namespace gatrix {

QString bytesToText(const std::string& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!decoder.hasError())
        return text;
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void printJson(const QJsonObject& object)
{
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
    std::fflush(stdout);
}

void printOut(const QString& text)
{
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

bool isTemplatePath(const QString& path)
{
    return path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".analysis"), Qt::CaseInsensitive);
}

bool readTemplate(const QString& path, std::vector<cyt::CyExperiment>& experiments, QString& error)
{
    if (!QFileInfo(path).isFile()) {
        error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    const std::shared_ptr<cyt::CyXmlLoader> loader = cyt::CyXmlLoader::getXmlLoader(path);
    if (!loader) {
        error = QStringLiteral("%1 is not a FACSDiva export or Kaluza analysis").arg(path);
        return false;
    }
    loader->load();
    experiments = loader->experiments();
    return true;
}

bool parseArguments(QCommandLineParser& parser, const QStringList& arguments, int& status)
{
    if (!parser.parse(arguments)) {
        printError(parser.errorText());
        status = ExitUsage;
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        printOut(parser.helpText());
        status = ExitOk;
        return false;
    }
    return true;
}

int loadSample(const QString& path, int tube, std::shared_ptr<cyt::CyFcsData>& data)
{
    std::unique_ptr<cyt::CyFcsLoader> loader;
    if (isTemplatePath(path)) {
        std::vector<cyt::CyExperiment> experiments;
        QString error;
        if (!readTemplate(path, experiments, error)) {
            printError(error);
            return ExitInput;
        }
        if (experiments.empty()) {
            printError(QStringLiteral("%1 holds no experiment whose FCS data could be found").arg(path));
            return ExitInput;
        }
        if (tube >= static_cast<int>(experiments.size())) {
            printError(
                QStringLiteral("--tube %1: %2 holds %3 experiment(s)").arg(tube).arg(path).arg(experiments.size()));
            return ExitUsage;
        }
        loader = std::make_unique<cyt::CyFcsLoader>(experiments[static_cast<std::size_t>(tube)]);
    } else {
        if (!QFileInfo(path).isFile()) {
            printError(QStringLiteral("cannot open %1").arg(path));
            return ExitInput;
        }
        if (tube != 0) {
            printError(QStringLiteral("--tube %1: an FCS file holds one experiment").arg(tube));
            return ExitUsage;
        }
        loader = std::make_unique<cyt::CyFcsLoader>(path);
    }
    loader->setLoadGmm(false);
    if (!loader->load()) {
        printError(QStringLiteral("could not load %1 as a sample").arg(path));
        return ExitInput;
    }
    data = loader->data();
    return ExitOk;
}

} // namespace gatrix
