/*
 * Reads a Kaluza analysis into experiments, whether the analysis is a plain XML file or an XML
 * document stored uncompressed inside a ZIP container. parse finds the document, streams it, and
 * builds one experiment per Entry from its data set (parameters, segments, time ranges) and its
 * protocol (measurement scales, gates, compensation, hinged-quadrant constraints, plot sheets).
 * Inside a protocol, the Logicle shapes gathered from the measurements are handed to readSheets,
 * which gives each gate the axes of the plot it is drawn on. Hinged quadrants are built last
 * because they need both the gate tree and those plot axes. An XML error anywhere in the document
 * discards every experiment.
 */
#include "import/CyKaluzaXmlLoader.h"

#include "import/CyXmlWalk.h"

#include "data/CyStoredZip.h"
#include "gating/CyBooleanGate.h"
#include "gating/CyGateLoader.h"
#include "gating/CyKaluzaEllipseGate.h"
#include "gating/CyKaluzaPolygonGate.h"
#include "gating/CyKaluzaRangeGate.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>

namespace cyt {

namespace {

// Tag positions of the format.
enum Tag {
    // The values count up from 0 in declaration order, and kTags lists the names in that same
    // order, so adding or moving a value here requires the same change in kTags.
    Analysis = 0,
    Version,
    Entry,
    DataSet,
    N,
    Name,
    Columns,
    Column,
    Description,
    OriginalName,
    Range,
    SourceColumnIndex,
    SourceDataSetIndex,
    Segments,
    Segment,
    I,
    Upper,
    UpperA,
    UpperB,
    Protocol,
    Log,
    Logicle,
    Measurements,
    Measurement,
    Scales,
    LogScale,
    LogicleScale,
    LinearScale,
    W,
    M,
    X,
    Gates,
    PolygonGate,
    RectangleGate,
    BooleanGate,
    ParentName,
    Axes,
    Axis,
    AxisName,
    AxisKind,
    AxisKindS,
    Points,
    Point,
    Coordinates,
    ExpressionText,
    Compensation,
    SpillValue,
    Spilling,
    Receiving,
    Value
};

// Short names repeat ("A", "B", "M", "P", "S") because the format reuses one short name for
// different elements or attributes. The enum entry that is looked up decides which meaning a read
// takes.
const QList<QString> kTags = {"Analysis",
                              "Version",
                              "Entry",
                              "DataSet",
                              "N",
                              "Name",
                              "Columns",
                              "Column",
                              "Description",
                              "OriginalName",
                              "Range",
                              "SourceColumnIndex",
                              "SourceDataSetIndex",
                              "Segments",
                              "Segment",
                              "I",
                              "Upper",
                              "A",
                              "B",
                              "Protocol",
                              "Log",
                              "Logicle",
                              "Measurements",
                              "Measurement",
                              "Scales",
                              "LogScale",
                              "LogicleScale",
                              "LinearScale",
                              "W",
                              "M",
                              "X",
                              "Gates",
                              "P",
                              "R",
                              "B",
                              "G",
                              "A",
                              "A",
                              "M",
                              "T",
                              "S",
                              "P",
                              "P",
                              "O",
                              "ExpressionText",
                              "Compensation",
                              "SV",
                              "S",
                              "C",
                              "V"};

// Kaluza stores a Logicle scale's width in units of five decades: with five times its W as Parks'
// width, the plots' curved gates (a 128-vertex ellipse drawn on scatter) and the gates drawn across
// the linear region of fluorescence plots count as Kaluza counts them; the window's own rule and
// a plain decade unit move them off.
constexpr double kKaluzaWidthDecades = 5;

// Scatter and time are shown linearly, everything else on the Logicle scale.
const QRegularExpression& scatterOrTime()
{
    // The function-local static compiles the pattern only once. The match is case-insensitive and
    // finds the text anywhere in the reference, so "fsc-a" or "Time LIN" both count as linear
    // axes.
    static const QRegularExpression pattern(QStringLiteral("FSC|SSC|TIME"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool startsXml(const QByteArray& bytes)
{
    // Accepts an XML declaration either at the very start or after a UTF-8 byte order mark. The
    // 8-byte head read by findDocument is exactly large enough for the three BOM bytes plus
    // "<?xml".
    return bytes.startsWith("<?xml") || bytes.startsWith("\xEF\xBB\xBF<?xml");
}

} // namespace

CyKaluzaXmlLoader::CyKaluzaXmlLoader(const QString& path) : CyXmlLoader(path)
{
    // The tags must be set before any parsing, because every tag() lookup in this loader resolves
    // through this list.
    setTags(kTags);
}

// Returns the XML bytes. When opened is given, it reports whether the file could be opened at all,
// which lets the caller tell an unreadable file apart from one that holds no XML (both return
// empty). In a ZIP, each matching entry overwrites the previous one, so the last XML entry in
// directory order wins.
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
            // Only uncompressed entries can be read straight from the file. At least 5 bytes are
            // needed to hold "<?xml", and entries over 2 GiB are passed over.
            if (!entry.stored || entry.size < 5 || entry.size > (std::uint64_t(1) << 31))
                continue;
            // An earlier read that ran out at end of file leaves the stream's fail bits set, and
            // seekg would then do nothing; clear() resets them first.
            stream.clear();
            stream.seekg(static_cast<std::streamoff>(entry.dataOffset));
            char head[8] = {};
            stream.read(head, sizeof(head));
            // gcount() limits the check to the bytes actually read, so an entry lying at the end
            // of a truncated file is tested on what is there.
            if (!startsXml(QByteArray(head, static_cast<int>(stream.gcount()))))
                continue;
            QByteArray bytes(static_cast<qsizetype>(entry.size), Qt::Uninitialized);
            stream.clear();
            stream.seekg(static_cast<std::streamoff>(entry.dataOffset));
            stream.read(bytes.data(), bytes.size());
            // If the archive is cut short, the buffer shrinks to the bytes actually read rather
            // than keeping uninitialized trailing bytes.
            bytes.resize(static_cast<qsizetype>(stream.gcount()));
            document = bytes;
        }
        // A ZIP with no stored XML entry falls through to the raw byte scan below.
        if (!document.isEmpty())
            return document;
    }
    // Not a readable container: take the last XML document in the raw bytes, up to the ZIP
    // central directory when there is one.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Example: a declaration at byte 100 and a central directory signature at byte 5000 give
    // mid(100, 4900). With no signature after the declaration, mid(start, -1) takes everything to
    // the end of the file.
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
    // Only a failure to open is reported here. A file that opens but holds no XML returns no
    // experiments without any message.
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
    // A non-numeric Version attribute becomes 0, and an Entry seen before any Analysis element
    // keeps the largest uint32 value as its version. Unsupported versions only draw a warning and
    // are still read.
    std::uint32_t version = 0xFFFFFFFFu;
    while (!reader.atEnd()) {
        // Only start elements are considered, at any depth, so Analysis and Entry are found
        // wherever they are nested.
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
    // A document cut short or damaged would load as fewer gates, or without its compensation,
    // and look sound: it is refused as a whole.
    if (reader.hasError()) {
        qCritical().noquote() << "could not read the analysis" << path << ": XML error at line"
                              << reader.lineNumber() << ":" << reader.errorString();
        return {};
    }

    // Every experiment uses the analysis file itself as both its XML and its FCS file name, with
    // that file's directory as its path.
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
    // The callback returns true for the DataSet and Protocol elements, which it reads itself, and
    // false for every other descendant.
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

// A failed parse only draws a warning; whatever fields were filled in are still stored. Example:
// "ABC" contains no 'd' and no tube pattern, so the patient is "ABC", the day is empty, and the
// tube falls back to "ABC".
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
    // Both the DataSet's own N attribute and a later Name child can set the sample name. Whichever
    // is read last wins.
    if (reader.attributes().hasAttribute(tag(N)))
        setSampleName(reader.attributes().value(tag(N)).toString(), experiment);
    while (reader.readNextStartElement()) {
        // Columns replaces the whole parameter list. Segments reads that list back, so time maxima
        // only apply when Columns comes before Segments in the document.
        if (reader.name() == tag(Columns)) {
            std::vector<CyDimParam> params;
            while (reader.readNextStartElement()) {
                // A column without an N attribute has no reference name to be found by, so it is
                // skipped together with its children.
                if (reader.name() != tag(Column) || !reader.attributes().hasAttribute(tag(N))) {
                    reader.skipCurrentElement();
                    continue;
                }
                CyDimParam param;
                param.setReferenceName(reader.attributes().value(tag(N)).toString());
                while (reader.readNextStartElement()) {
                    const QStringView element = reader.name();
                    if (element == tag(Description))
                        param.setLongName(reader.readElementText());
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
                // A column is kept even when some of its children are missing; those fields keep
                // the defaults of a freshly constructed CyDimParam.
                params.push_back(param);
            }
            experiment.setDimParams(params);
        } else if (reader.name() == tag(Segments)) {
            // The time columns by (data set, column), so that each upper bound is one look-up.
            std::vector<CyDimParam> params = experiment.dimParams();
            std::map<std::pair<int, int>, std::vector<std::size_t>> timeColumns;
            for (std::size_t i = 0; i < params.size(); ++i)
                if (params[i].name().contains(QLatin1String("TIME"), Qt::CaseInsensitive))
                    timeColumns[{params[i].datasetIndex(), params[i].index()}].push_back(i);
            const QStringList named = experiment.internalFcsFileNames();
            // The set is seeded with the names the experiment already holds, so a segment name is
            // added only the first time it appears.
            QSet<QString> segments(named.cbegin(), named.cend());
            while (reader.readNextStartElement()) {
                if (reader.name() != tag(Segment)) {
                    reader.skipCurrentElement();
                    continue;
                }
                const int dataSetIndex = reader.attributes().value(tag(I)).toInt();
                // A segment named twice is still one data segment: its events are read once.
                const QString segment = reader.attributes().value(tag(N)).toString();
                if (!segments.contains(segment)) {
                    segments.insert(segment);
                    experiment.addInternalFcsFileName(segment);
                }
                while (reader.readNextStartElement()) {
                    if (reader.name() != tag(Upper)) {
                        reader.skipCurrentElement();
                        continue;
                    }
                    while (reader.readNextStartElement()) {
                        // Each child of Upper gives a column in its B attribute and an upper bound
                        // as its text. Example: in a segment with I="0", a child with B="3" and
                        // text 1200 sets the maximum of every time column at (0, 3) to 1200. If a
                        // later segment names the same key, its value replaces the earlier one.
                        const int column = reader.attributes().value(tag(UpperB)).toInt();
                        const double upper = reader.readElementText().toDouble();
                        const auto found = timeColumns.find({dataSetIndex, column});
                        if (found != timeColumns.end())
                            for (const std::size_t i : found->second)
                                params[i].setMax(upper);
                    }
                }
            }
            experiment.setDimParams(params);
        } else if (reader.name() == tag(Name)) {
            if (reader.attributes().hasAttribute(tag(N)))
                setSampleName(reader.attributes().value(tag(N)).toString(), experiment);
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    // The experiment is still returned after an error here; parse then discards all experiments
    // because the reader's error persists.
    if (reader.hasError())
        qCritical() << "Unsupported kaluza analysis version...";
}

void CyKaluzaXmlLoader::readProtocol(QXmlStreamReader& reader, CyExperiment& experiment,
                                     std::uint32_t version) const
{
    // shapes is filled by readMeasurements and read by readSheets, so a Sheets element placed
    // before Measurements finds no Logicle shapes. hinged holds the constraint attributes until
    // every other child has been read.
    QHash<QString, LogicleShape> shapes;
    std::vector<QXmlStreamAttributes> hinged;
    while (reader.readNextStartElement()) {
        if (reader.name() == tag(Measurements))
            readMeasurements(reader, experiment, shapes);
        else if (reader.name() == tag(Gates))
            readGates(reader, experiment, version);
        else if (reader.name() == tag(Compensation))
            readCompensation(reader, experiment);
        else if (reader.name() == u"GateConstraints")
            readGateConstraints(reader, hinged);
        else if (reader.name() == u"Sheets")
            readSheets(reader, experiment, shapes);
        else
            reader.skipCurrentElement();
    }
    // Hinged quadrants take their plot's window, which the sheets (after the constraints) give.
    for (const QXmlStreamAttributes& attributes : hinged)
        buildHinged(attributes, experiment);
}

void CyKaluzaXmlLoader::readMeasurements(QXmlStreamReader& reader, CyExperiment& experiment,
                                         QHash<QString, LogicleShape>& shapes) const
{
    while (reader.readNextStartElement()) {
        if (reader.name() != tag(Measurement)) {
            reader.skipCurrentElement();
            continue;
        }
        const QString reference = reader.attributes().value(tag(N)).toString();
        // The axis kind is decided from the measurement's reference name alone, never from the
        // scale elements themselves.
        const bool linearAxis = scatterOrTime().match(reference).hasMatch();
        while (reader.readNextStartElement()) {
            if (reader.name() != tag(Scales)) {
                reader.skipCurrentElement();
                continue;
            }
            while (reader.readNextStartElement()) {
                const QXmlStreamAttributes attributes = reader.attributes();
                bool ok = false;
                // A Logicle shape is recorded for every measurement, scatter and time included,
                // but only when D parses as a positive number. Example: D="4.5" W="0.5" stores 4.5
                // decades with a width of 2.5. A missing or negative W leaves the shape's default
                // width.
                if (reader.name() == tag(LogicleScale)) {
                    // Plots show scatter on this scale too.
                    LogicleShape shape;
                    shape.decades = attributes.value(QLatin1String("D")).toDouble(&ok);
                    if (ok && shape.decades > 0) {
                        const double width = attributes.value(tag(W)).toDouble(&ok);
                        if (ok && width >= 0)
                            shape.width = kKaluzaWidthDecades * width;
                        shapes.insert(reference, shape);
                    }
                    ok = false;
                }
                // On fluorescence axes, X sets the maximum. M, when it parses, sets the
                // biexponential scale. Only when M is missing does W set the Logicle width, taken
                // here as written and not multiplied by kKaluzaWidthDecades. On scatter and time
                // axes, only a LinearScale sets the maximum.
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
                // Every scale element is skipped to its end here, since only its attributes were
                // read.
                reader.skipCurrentElement();
            }
        }
    }
}

void CyKaluzaXmlLoader::readGates(QXmlStreamReader& reader, CyExperiment& experiment,
                                  std::uint32_t version) const
{
    // Every child element becomes one gate in document order, and labelIndex numbers them from 1.
    // Identifier and name both come from N. An element kind not handled below is still built as a
    // polygon gate, then marked unsupported.
    CyKaluzaGateLoader loader;
    int labelIndex = 1;
    while (reader.readNextStartElement()) {
        const QStringView element = reader.name();
        const bool rectangle = element == tag(RectangleGate);
        const bool boolean = element == tag(BooleanGate);
        const bool ellipse = element == u"E";
        const bool range = element == u"L";
        const auto index = static_cast<uint8_t>(labelIndex);
        std::shared_ptr<CyKaluzaPolygonGate> gate;
        std::shared_ptr<CyBooleanGate> booleanGate;
        std::shared_ptr<CyKaluzaEllipseGate> ellipseGate;
        if (boolean) {
            booleanGate = std::make_shared<CyBooleanGate>(index, version);
            gate = booleanGate;
        } else if (ellipse) {
            ellipseGate = std::make_shared<CyKaluzaEllipseGate>(index, version);
            gate = ellipseGate;
        } else if (range) {
            gate = std::make_shared<CyKaluzaRangeGate>(index, version);
        } else {
            gate = std::make_shared<CyKaluzaPolygonGate>(index, version);
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        gate->setParentName(attributes.value(tag(ParentName)).toString());
        gate->setIdentifier(attributes.value(tag(N)).toString());
        gate->setName(attributes.value(tag(N)).toString());
        if (!rectangle && !boolean && !ellipse && !range && element != tag(PolygonGate)) {
            // Kept in the tree so that it shows as unsupported instead of as an empty population.
            qWarning().noquote() << "unsupported Kaluza gate" << gate->name() << "of kind"
                                 << element.toString() << "- it is not evaluated";
            gate->setSupported(false);
        }
        QList<double> coefficients;

        while (reader.readNextStartElement()) {
            if (reader.name() == tag(Axes)) {
                QStringList names;
                QList<CyPolygonGate::AxisScale> kinds;
                // An Axis whose kind starts with I, O or C adds a scale; any other kind adds the
                // name but no scale, so kinds no longer has two entries and the gate's scales are
                // left unset. skipCurrentElement runs for every child, Axis or not.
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
                // A histogram gate has one axis.
                if (range && names.size() == 1)
                    names << QString();
                if (range && kinds.size() == 1)
                    kinds << CyPolygonGate::Linear;
                if (names.size() >= 2)
                    gate->setDimNames(names[0], names[1]);
                if (kinds.size() == 2) {
                    gate->setXScale(kinds[0]);
                    gate->setYScale(kinds[1]);
                }
            } else if (reader.name() == tag(Points)) {
                while (reader.readNextStartElement()) {
                    // Example: Coordinates="12.5,300" adds the point (12.5, 300). A value that
                    // does not split into exactly two parts adds nothing, and the values are
                    // parsed as float.
                    const QStringList coordinates =
                        reader.attributes().value(tag(Coordinates)).toString().split(QLatin1Char(','));
                    if (reader.name() == tag(Point) && coordinates.size() == 2)
                        gate->addPoint(QPointF(coordinates[0].toFloat(), coordinates[1].toFloat()));
                    reader.skipCurrentElement();
                }
            } else if (ellipseGate && reader.name() == u"Coefficients") {
                while (reader.readNextStartElement()) {
                    bool ok = false;
                    const double value = reader.readElementText().toDouble(&ok);
                    if (ok)
                        coefficients << value;
                }
            } else if (booleanGate && reader.name() == tag(ExpressionText)) {
                QString expression = reader.readElementText();
                // Example: """CD4""" becomes "CD4" before the expression is built.
                expression.replace(QStringLiteral("\"\"\""), QStringLiteral("\""));
                booleanGate->buildFromExpression(expression);
            } else {
                reader.skipCurrentElement();
            }
        }
        // Example: corners (1,2) and (5,8) become the polygon (1,2), (5,2), (5,8), (1,8). A
        // rectangle with any other number of points is kept as read.
        if (rectangle && gate->poly().size() == 2) {
            const QPointF a = gate->poly()[0];
            const QPointF b = gate->poly()[1];
            gate->setPoly(QPolygonF({a, QPointF(b.x(), a.y()), b, QPointF(a.x(), b.y())}));
        }
        if (ellipseGate) {
            bool ok = false;
            const double angle = attributes.value(QLatin1String("L")).toDouble(&ok);
            // An ellipse needs exactly one point (its centre), two coefficients and a numeric L
            // attribute for the angle. Anything else leaves it in the tree, marked unsupported.
            if (coefficients.size() == 2 && ok && gate->poly().size() == 1) {
                ellipseGate->setShape(coefficients[0], coefficients[1], angle);
            } else {
                qWarning().noquote() << "unsupported Kaluza gate" << gate->name()
                                     << "of kind ellipse: no centre, semi-axes or angle";
                gate->setSupported(false);
            }
        }
        if (range && gate->poly().size() != 2) {
            qWarning().noquote() << "unsupported Kaluza gate" << gate->name()
                                 << "of kind range: not two bounds";
            gate->setSupported(false);
        }
        loader.addGate(gate);
        ++labelIndex;
    }
    // The tree built by the loader replaces the experiment's gate once per Gates element.
    experiment.setGate(loader.getGates());
}

namespace {

// Finds the first gate in the tree with this identifier. Returns null when there is no root, the
// identifier is empty, no gate matches, or the match is not a CyKaluzaPolygonGate.
std::shared_ptr<CyKaluzaPolygonGate> kaluzaGate(const std::shared_ptr<CyAbstractGate>& root,
                                                const QString& identifier)
{
    if (!root || identifier.isEmpty())
        return nullptr;
    for (const auto& gate : root->allGates())
        if (gate->identifier() == identifier)
            return std::dynamic_pointer_cast<CyKaluzaPolygonGate>(gate);
    return nullptr;
}

// ok works as an accumulator: it is only ever ANDed, so one bad attribute among several calls
// leaves it false, and callers must start it as true. Example: "3,4" gives (3,4); "3" gives (3,0)
// and sets ok to false.
QPointF pointAttribute(const QXmlStreamAttributes& attributes, QLatin1String name, bool& ok)
{
    const QStringList parts = attributes.value(name).toString().split(QLatin1Char(','));
    bool okX = false, okY = false;
    const QPointF point(parts.value(0).toDouble(&okX), parts.value(1).toDouble(&okY));
    ok = ok && parts.size() == 2 && okX && okY;
    return point;
}

// A plot axis "lo;hi" window.
bool windowAttribute(const QXmlStreamAttributes& attributes, double& low, double& high)
{
    // Example: W="0;262144" sets low to 0 and high to 262144 and returns true. low and high are
    // written only when there are two parts, and the window is refused unless high is greater than
    // low.
    const QStringList parts = attributes.value(QLatin1String("W")).toString().split(QLatin1Char(';'));
    bool okLow = false, okHigh = false;
    if (parts.size() == 2) {
        low = parts[0].toDouble(&okLow);
        high = parts[1].toDouble(&okHigh);
    }
    return okLow && okHigh && high > low;
}

QString baseDimName(const QString& name)
{
    // Example: "FL1 LOG" becomes "FL1", so a gate on a log-suffixed dimension still matches the
    // plot axis named by its measurement.
    return name.endsWith(QLatin1String(" LOG")) ? name.chopped(4) : name;
}

} // namespace

void CyKaluzaXmlLoader::readGateConstraints(QXmlStreamReader& reader,
                                            std::vector<QXmlStreamAttributes>& hinged) const
{
    // The attributes are copied out, because the reader will have moved past these elements by the
    // time buildHinged runs.
    while (reader.readNextStartElement()) {
        if (reader.name() == u"Hinged")
            hinged.push_back(reader.attributes());
        reader.skipCurrentElement();
    }
}

namespace {

// The point where the ray from centre through end leaves the box; end itself when it is not
// beyond the centre.
QPointF toEdge(QPointF centre, QPointF end, const QRectF& box)
{
    // Example in the unit box: a centre of (0.5,0.5) and an end of (0.6,0.5) give a step of
    // (0.1,0) and a reach of 5, so the arm runs to (1,0.5). An end at (1.5,0.5) gives a reach of
    // 0.5 and is returned unchanged. An end equal to the centre leaves reach infinite and is
    // returned unchanged.
    const QPointF step = end - centre;
    double reach = std::numeric_limits<double>::infinity();
    if (step.x() < 0)
        reach = std::min(reach, (box.left() - centre.x()) / step.x());
    if (step.x() > 0)
        reach = std::min(reach, (box.right() - centre.x()) / step.x());
    if (step.y() < 0)
        reach = std::min(reach, (box.top() - centre.y()) / step.y());
    if (step.y() > 0)
        reach = std::min(reach, (box.bottom() - centre.y()) / step.y());
    return std::isfinite(reach) && reach > 1 ? centre + step * reach : end;
}

QPointF clampInto(QPointF point, const QRectF& box)
{
    // std::clamp needs left <= right and top <= bottom, which both callers' boxes satisfy: the
    // unit box, or bounds checked to be strictly increasing.
    return QPointF(std::clamp(point.x(), box.left(), box.right()),
                   std::clamp(point.y(), box.top(), box.bottom()));
}

} // namespace

void CyKaluzaXmlLoader::buildHinged(const QXmlStreamAttributes& attributes, CyExperiment& experiment) const
{
    // A hinged quadrant: four arms from a centre; each child is the region between two neighbouring
    // arms. The arms are straight on the plot and run to its edge; an end beyond the plot's window
    // sits on its edge (Kaluza rewrites the ends so when the window changes).
    const std::shared_ptr<CyAbstractGate> root = experiment.gate();
    // ok must start as true because pointAttribute only ANDs into it. CT is the centre, and LT,
    // LR, RT and UR are the ends of arms 0 to 3.
    bool ok = true;
    const QPointF centre = pointAttribute(attributes, QLatin1String("CT"), ok);
    const QPointF ends[4] = {pointAttribute(attributes, QLatin1String("LT"), ok),
                             pointAttribute(attributes, QLatin1String("LR"), ok),
                             pointAttribute(attributes, QLatin1String("RT"), ok),
                             pointAttribute(attributes, QLatin1String("UR"), ok)};
    bool okBounds[4] = {};
    const double minX = attributes.value(QLatin1String("MINX")).toDouble(&okBounds[0]);
    const double maxX = attributes.value(QLatin1String("MAXX")).toDouble(&okBounds[1]);
    const double minY = attributes.value(QLatin1String("MINY")).toDouble(&okBounds[2]);
    const double maxY = attributes.value(QLatin1String("MAXY")).toDouble(&okBounds[3]);
    ok = ok && okBounds[0] && okBounds[1] && okBounds[2] && okBounds[3] && maxX > minX && maxY > minY;
    // Child i is the region between arm i and arm i+1 (wrapping around) that contains corner i, so
    // the order of the keys, the arm ends and the corners must stay aligned.
    const char* keys[4] = {"LLG", "LRG", "URG", "ULG"};
    std::shared_ptr<CyKaluzaPolygonGate> children[4];
    for (int i = 0; i < 4; ++i)
        children[i] = kaluzaGate(root, attributes.value(QLatin1String(keys[i])).toString());
    // Unreadable arms or bounds leave every child that was found marked unsupported, and its
    // polygon untouched.
    if (!ok) {
        for (const auto& gate : children)
            if (gate) {
                qWarning().noquote() << "unsupported Kaluza gate" << gate->name()
                                     << "of kind hinged quadrant: its arms could not be read";
                gate->setSupported(false);
            }
        return;
    }
    std::shared_ptr<CyKaluzaPolygonGate> shown;
    // The axes come from the last child, in key order, that readSheets gave two valid axes. All
    // four polygons are placed on that one plot.
    for (const auto& gate : children)
        if (gate && gate->xAxis().isValid() && gate->yAxis().isValid())
            shown = gate;

    QPolygonF polygons[4];
    if (shown) {
        // On the plot, in its window's units [0, 1], then back to data units.
        const CyKaluzaAxis x = shown->xAxis(), y = shown->yAxis();
        const QRectF box(0, 0, 1, 1);
        QPolygonF plotted[4];
        try {
            // Clamping the centre and the ends into the box means each arm either reaches the box
            // edge or is extended to it by toEdge.
            const auto toPlot = [&](QPointF p) {
                return clampInto(QPointF(x.toPlot(p.x()), y.toPlot(p.y())), box);
            };
            const QPointF c = toPlot(centre);
            QPointF arm[4];
            for (int i = 0; i < 4; ++i)
                arm[i] = toEdge(c, toPlot(ends[i]), box);
            const QPointF corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int i = 0; i < 4; ++i) {
                plotted[i] = QPolygonF({c, arm[i], corners[i], arm[(i + 1) % 4]});
                for (const QPointF& p : plotted[i])
                    polygons[i] << QPointF(x.fromPlot(p.x()), y.fromPlot(p.y()));
            }
        } catch (const std::exception& error) {
            qCritical() << "hinged quadrant could not be placed on its plot:" << error.what();
            ok = false;
        }
        // Every child gets the same plot axes, so all four are tested in the coordinates their
        // polygons were built in.
        for (const auto& gate : children)
            if (gate && ok)
                gate->setPlotAxes(x, y);
    } else {
        // No plot shows it: the constraint's own box, arms straight in template units.
        const double x0 = std::min(minX, ends[0].x());
        const double x1 = std::max(maxX, ends[2].x());
        const double y0 = std::min(minY, ends[1].y());
        const double y1 = std::max(maxY, ends[3].y());
        const QRectF box(QPointF(x0, y0), QPointF(x1, y1));
        QPointF arm[4];
        for (int i = 0; i < 4; ++i)
            arm[i] = toEdge(centre, ends[i], box);
        const QPointF corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (int i = 0; i < 4; ++i)
            polygons[i] = QPolygonF({centre, arm[i], corners[i], arm[(i + 1) % 4]});
        for (const auto& gate : children)
            if (gate)
                gate->setPlotRange(box);
    }
    for (int i = 0; i < 4; ++i) {
        if (!children[i])
            continue;
        if (!ok) {
            qWarning().noquote() << "unsupported Kaluza gate" << children[i]->name()
                                 << "of kind hinged quadrant: it could not be placed on its plot";
            children[i]->setSupported(false);
            continue;
        }
        // A child whose key names no gate in the tree is skipped, and its polygon is never built
        // into a gate.
        children[i]->setPoly(polygons[i]);
    }
}

namespace {

// A plot axis element (X or Y): its parameter, kind and window.
struct PlotAxis
{
    // name comes from the M attribute and kind is the first character of S. window is true only
    // when W held a valid "lo;hi" pair.
    QString name;
    QChar kind;
    double low = 0;
    double high = 0;
    bool window = false;
};

PlotAxis plotAxis(const QXmlStreamAttributes& attributes)
{
    PlotAxis axis;
    axis.name = attributes.value(QLatin1String("M")).toString();
    const QStringView kind = attributes.value(QLatin1String("S"));
    // An empty S attribute leaves kind as a null QChar, which gatingAxis treats as an unknown kind
    // and turns into an invalid axis.
    axis.kind = kind.isEmpty() ? QChar() : kind.front();
    axis.window = windowAttribute(attributes, axis.low, axis.high);
    return axis;
}

// The axis as the gates are tested on it: 'I' linear, 'O' log, 'C' Logicle with the measurement's
// decades and width; invalid for another kind, without a window or without the decades.
CyKaluzaAxis gatingAxis(const PlotAxis& axis, double decades, double width)
{
    if (!axis.window)
        return CyKaluzaAxis();
    if (axis.kind == u'I')
        return CyKaluzaAxis(CyKaluzaAxis::Linear, axis.low, axis.high, 0);
    if (axis.kind == u'O')
        return CyKaluzaAxis(CyKaluzaAxis::Log, axis.low, axis.high, 0);
    if (axis.kind != u'C')
        return CyKaluzaAxis();
    const CyKaluzaAxis logicle(CyKaluzaAxis::Logicle, axis.low, axis.high, decades, width);
    // A negative width returns the Logicle axis as built, even when it is invalid. A width that
    // does not fit the window falls back to the constructor without a width, after a warning.
    if (logicle.isValid() || width < 0)
        return logicle;
    qWarning().noquote() << "Logicle width" << width << "of" << axis.name
                         << "does not fit its plot; the width is taken from the plot's window";
    return CyKaluzaAxis(CyKaluzaAxis::Logicle, axis.low, axis.high, decades);
}

} // namespace

void CyKaluzaXmlLoader::readSheets(QXmlStreamReader& reader, CyExperiment& experiment,
                                   const QHash<QString, LogicleShape>& shapes) const
{
    // Example: a gate drawn on two dot plots with matching axes is given the first plot's range
    // and axes. On the second plot, its plot range is already set, so it is skipped.
    const std::shared_ptr<CyAbstractGate> root = experiment.gate();
    // Dot plots ("S") and histograms ("H") with the gates they show and their axes; the first plot
    // that shows a gate on the gate's own axes is the one it is tested on.
    walkDescendants(reader, [&](QXmlStreamReader& plot) {
        if (plot.name() != u"S" && plot.name() != u"H")
            return false;
        QStringList shown;
        PlotAxis x, y;
        walkDescendants(plot, [&](QXmlStreamReader& r) {
            const QXmlStreamAttributes attributes = r.attributes();
            if (r.name() == u"Gate")
                shown << attributes.value(QLatin1String("G")).toString();
            else if (r.name() == u"X")
                x = plotAxis(attributes);
            else if (r.name() == u"Y")
                y = plotAxis(attributes);
            return false;
        });
        // A plot without an X window or a measurement name can place no gate, though it still
        // counts as handled.
        if (!x.window || x.name.isEmpty())
            return true;
        const bool histogram = plot.name() == u"H";
        for (const QString& identifier : shown) {
            const auto gate = kaluzaGate(root, identifier);
            // A gate is skipped when it is not in the tree, already has a plot range or a valid x
            // axis from an earlier plot, or its x dimension differs from the plot's.
            if (!gate || !gate->plotRange().isNull() || gate->xAxis().isValid() ||
                baseDimName(gate->xDim()) != x.name)
                continue;
            const bool range = std::dynamic_pointer_cast<CyKaluzaRangeGate>(gate) != nullptr;
            if (range && histogram) {
                // A range gate is placed only on a histogram, with y spanning 0 to 1. Any other
                // gate is placed only on a dot plot whose y axis also has a window and matches the
                // gate's y dimension.
                gate->setPlotRange(QRectF(QPointF(x.low, 0), QPointF(x.high, 1)));
            } else if (!range && !histogram && y.window && baseDimName(gate->yDim()) == y.name) {
                gate->setPlotRange(QRectF(QPointF(x.low, y.low), QPointF(x.high, y.high)));
            } else {
                continue;
            }
            // A gate with a Kaluza version below 200 keeps only its plot range and gets no plot
            // axes.
            if (gate->kaluzaVersion() < 200)
                continue;
            const LogicleShape xShape = shapes.value(x.name), yShape = shapes.value(y.name);
            // A measurement with no recorded shape yields a default LogicleShape from the hash. A
            // histogram's y axis is left invalid.
            gate->setPlotAxes(gatingAxis(x, xShape.decades, xShape.width),
                              histogram ? CyKaluzaAxis() : gatingAxis(y, yShape.decades, yShape.width));
        }
        return true;
    });
}

void CyKaluzaXmlLoader::readCompensation(QXmlStreamReader& reader, CyExperiment& experiment) const
{
    CyKaluzaCompensation compensation;
    walkDescendants(reader, [&](QXmlStreamReader& r) {
        if (r.name() != tag(SpillValue))
            return false;
        const QXmlStreamAttributes attributes = r.attributes();
        bool ok = false;
        // Example: an SV element with S="FL1", C="FL2" and V="0.12" adds CyCompEntry("FL2", "FL1",
        // 0.12), receiving first. An unparsable V is warned about and dropped.
        const double value = attributes.value(tag(Value)).toDouble(&ok);
        if (ok)
            compensation << CyCompEntry(attributes.value(tag(Receiving)).toString(),
                                        attributes.value(tag(Spilling)).toString(), value);
        else
            qWarning() << "Could not parse value from compensation...";
        r.skipCurrentElement();
        return true;
    });
    // The compensation is set even when no SV element gave a value, leaving the experiment with an
    // empty one.
    experiment.setCompensation(compensation);
}

bool CyKaluzaXmlLoader::parseNameDayAndTube(const QString& name, QString& patient, QString& day,
                                            QString& tube)
{
    patient = name;
    // The name is split on every lowercase 'd' anywhere in it, not only on a day marker, and only
    // the first two parts are used.
    const QStringList parts = name.split(QLatin1Char('d'));
    if (parts.size() == 1) {
        // Example: "P1 Tube 3" gives the tube "t3", and "P1 tube_12" gives "t12". The capture
        // takes one or two characters from B, digits and '+'. Without a match the tube stays
        // empty.
        static const QRegularExpression tubePattern(QStringLiteral("(?:[Tt]ube)[ _]?([B\\d+]{1,2})"));
        const QRegularExpressionMatch match = tubePattern.match(name);
        if (match.hasMatch())
            tube = QStringLiteral("t") + match.captured(1);
        return true;
    }
    // Example: "AB_C d5 t2" splits into "AB_C " and "5 t2", giving the patient "AB C" and the day
    // "d5 t2". Every name containing a 'd' reaches this branch, logs a warning and returns false.
    patient = QString(parts[0]).replace(QLatin1Char('_'), QLatin1Char(' ')).simplified();
    day = QStringLiteral("d") + parts[1].simplified();
    static const QRegularExpression separator(QStringLiteral("[ _tT]"));
    qWarning().noquote() << "I could not parse the day from: " + parts[1].split(separator).value(0);
    return false;
}

CyExperiment CyKaluzaXmlLoader::experiment(const QString& day, const QString& tube) const
{
    // The stored tube has its whitespace simplified before the comparison, but the argument is
    // compared as given. When nothing matches, a default CyExperiment is returned.
    for (const CyExperiment& experiment : experiments())
        if (experiment.day() == day && experiment.tube().simplified() == tube)
            return experiment;
    return CyExperiment();
}

} // namespace cyt
