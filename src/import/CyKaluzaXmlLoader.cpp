#include "import/CyKaluzaXmlLoader.h"

#include "data/CyStoredZip.h"
#include "gating/CyBooleanGate.h"
#include "gating/CyGateLoader.h"
#include "gating/CyKaluzaPolygonGate.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fstream>

namespace cyt {

namespace {

// Tag positions of the format.
enum Tag {
    Analysis = 0, Version, Entry, DataSet, N, Name, Columns, Column, Description, OriginalName,
    Range, SourceColumnIndex, SourceDataSetIndex, Segments, Segment, I, Upper, UpperA, UpperB, Protocol,
    Log, Logicle, Measurements, Measurement, Scales, LogScale, LogicleScale, LinearScale, W, M,
    X, Gates, PolygonGate, RectangleGate, BooleanGate, ParentName, Axes, Axis, AxisName, AxisKind,
    AxisKindS, Points, Point, Coordinates, ExpressionText, Compensation, SpillValue, Spilling, Receiving, Value
};

const QList<QString> kTags = {
    "Analysis", "Version", "Entry", "DataSet", "N", "Name", "Columns", "Column", "Description", "OriginalName",
    "Range", "SourceColumnIndex", "SourceDataSetIndex", "Segments", "Segment", "I", "Upper", "A", "B", "Protocol",
    "Log", "Logicle", "Measurements", "Measurement", "Scales", "LogScale", "LogicleScale", "LinearScale", "W", "M",
    "X", "Gates", "P", "R", "B", "G", "A", "A", "M", "T",
    "S", "P", "P", "O", "ExpressionText", "Compensation", "SV", "S", "C", "V"};

// Scatter and time are shown linearly, everything else on the Logicle scale.
const QRegularExpression& scatterOrTime()
{
    static const QRegularExpression pattern(QStringLiteral("FSC|SSC|TIME"), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool startsXml(const QByteArray& bytes)
{
    return bytes.startsWith("<?xml") || bytes.startsWith("\xEF\xBB\xBF<?xml");
}

// Reads the element's start tag attributes then every token up to its end: for elements we
// only look inside for a few descendants.
template <typename Visitor>
void walkDescendants(QXmlStreamReader& reader, Visitor visit)
{
    int depth = 1;
    while (depth > 0 && !reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (visit(reader))
                --depth; // the visitor consumed the element
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
}

} // namespace

CyKaluzaXmlLoader::CyKaluzaXmlLoader(const QString& path) : CyXmlLoader(path)
{
    setTags(kTags);
}

QByteArray CyKaluzaXmlLoader::findDocument(const QString& path, bool* opened)
{
    std::ifstream stream(QFile::encodeName(path).toStdString(), std::ios::binary);
    if (opened)
        *opened = static_cast<bool>(stream);
    if (!stream)
        return QByteArray();
    QByteArray document;
    if (CyStoredZip::isZip(stream)) {
        for (const CyStoredZip::Entry& entry : CyStoredZip::entries(stream)) {
            if (!entry.stored || entry.size < 5 || entry.size > (std::uint64_t(1) << 31))
                continue;
            stream.clear();
            stream.seekg(static_cast<std::streamoff>(entry.dataOffset));
            char head[8] = {};
            stream.read(head, sizeof(head));
            if (!startsXml(QByteArray(head, static_cast<int>(stream.gcount()))))
                continue;
            QByteArray bytes(static_cast<qsizetype>(entry.size), Qt::Uninitialized);
            stream.clear();
            stream.seekg(static_cast<std::streamoff>(entry.dataOffset));
            stream.read(bytes.data(), bytes.size());
            bytes.resize(static_cast<qsizetype>(stream.gcount()));
            document = bytes;
        }
        if (!document.isEmpty())
            return document;
    }
    // Not a readable container: take the last XML document in the raw bytes, up to the ZIP
    // central directory when there is one.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray all = file.readAll();
    const qsizetype start = all.lastIndexOf("<?xml");
    if (start < 0)
        return QByteArray();
    const qsizetype end = all.indexOf(QByteArray("PK\x01\x02", 4), start);
    return all.mid(start, end < 0 ? -1 : end - start);
}

std::vector<CyExperiment> CyKaluzaXmlLoader::parse(const QString& path, const QList<QString>&) const
{
    bool opened = false;
    const QByteArray document = findDocument(path, &opened);
    if (!opened) {
        qCritical().noquote() << "Sorry, I could not open " + path + " for reading...";
        return {};
    }
    std::vector<CyExperiment> experiments;
    if (document.isEmpty())
        return experiments;

    QXmlStreamReader reader(document);
    // Entities from a hostile document must not blow up into gigabytes.
    reader.setEntityExpansionLimit(1024);
    std::uint32_t version = 0xFFFFFFFFu;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == tag(Analysis)) {
            bool ok = false;
            version = reader.attributes().value(tag(Version)).toUInt(&ok);
            if (!ok)
                version = 0;
            if (!mSupportedVersions.contains(version))
                qWarning() << "Unsupported Kaluza version:" << version;
        } else if (reader.name() == tag(Entry)) {
            experiments.push_back(readEntry(reader, version));
        }
    }
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        qWarning() << "the analysis document of" << path << "is not well formed:" << reader.errorString();

    const QFileInfo info(path);
    for (CyExperiment& experiment : experiments) {
        experiment.setXmlFileName(info.fileName());
        experiment.setFcsFileName(info.fileName());
        experiment.setPath(info.absolutePath());
        experiment.setType(CyExperiment::KaluzaAnalysis);
    }
    return experiments;
}

CyExperiment CyKaluzaXmlLoader::readEntry(QXmlStreamReader& reader, std::uint32_t version) const
{
    CyExperiment experiment;
    walkDescendants(reader, [&](QXmlStreamReader& r) {
        if (r.name() == tag(DataSet)) {
            readDataSet(r, experiment);
            return true;
        }
        if (r.name() == tag(Protocol)) {
            readProtocol(r, experiment, version);
            return true;
        }
        return false;
    });
    return experiment;
}

void CyKaluzaXmlLoader::setSampleName(const QString& name, CyExperiment& experiment) const
{
    QString patient, day, tube;
    if (!parseNameDayAndTube(name, patient, day, tube))
        qWarning() << "could not parse name/date properly...";
    if (tube.isEmpty())
        tube = patient + day;
    experiment.setPatientName(patient);
    experiment.setDay(day);
    experiment.setTube(tube);
}

void CyKaluzaXmlLoader::readDataSet(QXmlStreamReader& reader, CyExperiment& experiment) const
{
    if (reader.attributes().hasAttribute(tag(N)))
        setSampleName(reader.attributes().value(tag(N)).toString(), experiment);
    while (reader.readNextStartElement()) {
        if (reader.name() == tag(Columns)) {
            std::vector<CyDimParam> params;
            while (reader.readNextStartElement()) {
                if (reader.name() != tag(Column) || !reader.attributes().hasAttribute(tag(N))) {
                    reader.skipCurrentElement();
                    continue;
                }
                CyDimParam param;
                param.setReferenceName(reader.attributes().value(tag(N)).toString());
                while (reader.readNextStartElement()) {
                    const QStringView element = reader.name();
                    if (element == tag(Description))
                        param.setSpecification(reader.readElementText());
                    else if (element == tag(OriginalName))
                        param.setName(reader.readElementText());
                    else if (element == tag(Range))
                        param.setMax(reader.readElementText().toDouble());
                    else if (element == tag(SourceColumnIndex))
                        param.setIndex(reader.readElementText().toInt());
                    else if (element == tag(SourceDataSetIndex))
                        param.setDatasetIndex(reader.readElementText().toInt());
                    else
                        reader.skipCurrentElement();
                }
                params.push_back(param);
            }
            experiment.setDimParams(params);
        } else if (reader.name() == tag(Segments)) {
            while (reader.readNextStartElement()) {
                if (reader.name() != tag(Segment)) {
                    reader.skipCurrentElement();
                    continue;
                }
                const int dataSetIndex = reader.attributes().value(tag(I)).toInt();
                experiment.addInternalFcsFileName(reader.attributes().value(tag(N)).toString());
                while (reader.readNextStartElement()) {
                    if (reader.name() != tag(Upper)) {
                        reader.skipCurrentElement();
                        continue;
                    }
                    while (reader.readNextStartElement()) {
                        const int column = reader.attributes().value(tag(UpperB)).toInt();
                        const double upper = reader.readElementText().toDouble();
                        std::vector<CyDimParam> params = experiment.dimParams();
                        for (CyDimParam& param : params)
                            if (param.index() == column && param.datasetIndex() == dataSetIndex &&
                                param.name().contains(QLatin1String("TIME"), Qt::CaseInsensitive))
                                param.setMax(upper);
                        experiment.setDimParams(params);
                    }
                }
            }
        } else if (reader.name() == tag(Name)) {
            if (reader.attributes().hasAttribute(tag(N)))
                setSampleName(reader.attributes().value(tag(N)).toString(), experiment);
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    if (reader.hasError())
        qCritical() << "Unsupported kaluza analysis version...";
}

void CyKaluzaXmlLoader::readProtocol(QXmlStreamReader& reader, CyExperiment& experiment, std::uint32_t version) const
{
    while (reader.readNextStartElement()) {
        if (reader.name() == tag(Measurements))
            readMeasurements(reader, experiment);
        else if (reader.name() == tag(Gates))
            readGates(reader, experiment, version);
        else if (reader.name() == tag(Compensation))
            readCompensation(reader, experiment);
        else
            reader.skipCurrentElement();
    }
}

void CyKaluzaXmlLoader::readMeasurements(QXmlStreamReader& reader, CyExperiment& experiment) const
{
    while (reader.readNextStartElement()) {
        if (reader.name() != tag(Measurement)) {
            reader.skipCurrentElement();
            continue;
        }
        const QString reference = reader.attributes().value(tag(N)).toString();
        const bool linearAxis = scatterOrTime().match(reference).hasMatch();
        while (reader.readNextStartElement()) {
            if (reader.name() != tag(Scales)) {
                reader.skipCurrentElement();
                continue;
            }
            while (reader.readNextStartElement()) {
                const QXmlStreamAttributes attributes = reader.attributes();
                bool ok = false;
                if (reader.name() == tag(LogicleScale) && !linearAxis) {
                    CyDimParam& param = experiment.dimParamByRefName(reference);
                    const double top = attributes.value(tag(X)).toDouble(&ok);
                    if (ok)
                        param.setMax(top);
                    const double reference100 = attributes.value(tag(M)).toDouble(&ok);
                    if (ok) {
                        param.setBiexpScale(reference100);
                    } else {
                        const double width = attributes.value(tag(W)).toDouble(&ok);
                        if (ok)
                            param.logicle()->setW(width);
                    }
                } else if (reader.name() == tag(LinearScale) && linearAxis) {
                    const double top = attributes.value(tag(X)).toDouble(&ok);
                    if (ok)
                        experiment.dimParamByRefName(reference).setMax(top);
                }
                reader.skipCurrentElement();
            }
        }
    }
}

void CyKaluzaXmlLoader::readGates(QXmlStreamReader& reader, CyExperiment& experiment, std::uint32_t version) const
{
    CyKaluzaGateLoader loader;
    int labelIndex = 1;
    while (reader.readNextStartElement()) {
        const QStringView element = reader.name();
        const bool polygon = element == tag(PolygonGate);
        const bool rectangle = element == tag(RectangleGate);
        const bool boolean = element == tag(BooleanGate);
        if (!polygon && !rectangle && !boolean) {
            reader.skipCurrentElement();
            continue;
        }
        std::shared_ptr<CyKaluzaPolygonGate> gate;
        std::shared_ptr<CyBooleanGate> booleanGate;
        if (boolean) {
            booleanGate = std::make_shared<CyBooleanGate>(static_cast<uint8_t>(labelIndex), version);
            gate = booleanGate;
        } else {
            gate = std::make_shared<CyKaluzaPolygonGate>(static_cast<uint8_t>(labelIndex), version);
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        gate->setParentName(attributes.value(tag(ParentName)).toString());
        gate->setIdentifier(attributes.value(tag(N)).toString());
        gate->setName(attributes.value(tag(N)).toString());

        while (reader.readNextStartElement()) {
            if (reader.name() == tag(Axes)) {
                QStringList names;
                QList<CyPolygonGate::AxisScale> kinds;
                while (reader.readNextStartElement()) {
                    if (reader.name() == tag(Axis)) {
                        names << reader.attributes().value(tag(AxisName)).toString();
                        const QStringView kind = reader.attributes().value(tag(AxisKindS));
                        if (kind.startsWith(u'I'))
                            kinds << CyPolygonGate::Linear;
                        else if (kind.startsWith(u'O'))
                            kinds << CyPolygonGate::Log;
                        else if (kind.startsWith(u'C'))
                            kinds << CyPolygonGate::KaluzaThird;
                    }
                    reader.skipCurrentElement();
                }
                if (names.size() >= 2)
                    gate->setDimNames(names[0], names[1]);
                if (kinds.size() == 2) {
                    gate->setXScale(kinds[0]);
                    gate->setYScale(kinds[1]);
                }
            } else if (reader.name() == tag(Points)) {
                while (reader.readNextStartElement()) {
                    const QStringList coordinates =
                        reader.attributes().value(tag(Coordinates)).toString().split(QLatin1Char(','));
                    if (reader.name() == tag(Point) && coordinates.size() == 2)
                        gate->addPoint(QPointF(coordinates[0].toFloat(), coordinates[1].toFloat()));
                    reader.skipCurrentElement();
                }
            } else if (booleanGate && reader.name() == tag(ExpressionText)) {
                QString expression = reader.readElementText();
                expression.replace(QStringLiteral("\"\"\""), QStringLiteral("\""));
                booleanGate->buildFromExpression(expression);
            } else {
                reader.skipCurrentElement();
            }
        }
        if (rectangle && gate->poly().size() == 2) {
            const QPointF a = gate->poly()[0];
            const QPointF b = gate->poly()[1];
            gate->setPoly(QPolygonF({a, QPointF(b.x(), a.y()), b, QPointF(a.x(), b.y())}));
        }
        loader.addGate(gate);
        ++labelIndex;
    }
    experiment.setGate(loader.getGates());
}

void CyKaluzaXmlLoader::readCompensation(QXmlStreamReader& reader, CyExperiment& experiment) const
{
    CyKaluzaCompensation compensation;
    walkDescendants(reader, [&](QXmlStreamReader& r) {
        if (r.name() != tag(SpillValue))
            return false;
        const QXmlStreamAttributes attributes = r.attributes();
        bool ok = false;
        const double value = attributes.value(tag(Value)).toDouble(&ok);
        if (ok)
            compensation << CyCompEntry(attributes.value(tag(Receiving)).toString(),
                                        attributes.value(tag(Spilling)).toString(), value);
        else
            qWarning() << "Could not parse value from compensation...";
        r.skipCurrentElement();
        return true;
    });
    experiment.setCompensation(compensation);
}

bool CyKaluzaXmlLoader::parseNameDayAndTube(const QString& name, QString& patient, QString& day, QString& tube)
{
    patient = name;
    const QStringList parts = name.split(QLatin1Char('d'));
    if (parts.size() == 1) {
        static const QRegularExpression tubePattern(QStringLiteral("(?:[Tt]ube)[ _]?([B\\d+]{1,2})"));
        const QRegularExpressionMatch match = tubePattern.match(name);
        if (match.hasMatch())
            tube = QStringLiteral("t") + match.captured(1);
        return true;
    }
    patient = QString(parts[0]).replace(QLatin1Char('_'), QLatin1Char(' ')).simplified();
    day = QStringLiteral("d") + parts[1].simplified();
    static const QRegularExpression separator(QStringLiteral("[ _tT]"));
    qWarning().noquote() << "I could not parse the day from: " + parts[1].split(separator).value(0);
    return false;
}

CyExperiment CyKaluzaXmlLoader::experiment(const QString& day, const QString& tube) const
{
    for (const CyExperiment& experiment : experiments())
        if (experiment.day() == day && experiment.tube().simplified() == tube)
            return experiment;
    return CyExperiment();
}

} // namespace cyt
