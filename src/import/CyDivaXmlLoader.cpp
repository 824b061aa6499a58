/*
 * Reads an XML gating template into experiments, one per tube whose FCS file exists, each with its
 * instrument parameters, polygon gates and a label. parse streams the file once: specimens yield
 * tubes through parseSpecimen and parseTube, worksheet templates yield gate loaders through
 * parseWorkSheet, and keywords set the label. Each gate comes from parseGate, which turns a region
 * into a CyPolygonGate, widening rectangles to whole plot channels and intervals to bands. After
 * the stream ends, worksheets are matched to tubes and replace their gates, and a global worksheet
 * may serve a single unmatched experiment.
 */
#include "import/CyDivaXmlLoader.h"

#include "import/CyXmlWalk.h"

#include "gating/CyGateLoader.h"
#include "gating/CyPolygonGate.h"

#include <QColor>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace cyt {

namespace {

// Each enumerator sits at the same position as its string in kTags. Both lists must keep one
// order, since the enumerators are passed to tag() while kTags is given to setTags.
enum Tag {
    Bdfacs = 0,
    Specimen,
    Tube,
    Name,
    FullName,
    DataFileName,
    InstrumentSettings,
    Parameter,
    DataInstrumentName,
    Gate,
    Region,
    Point,
    Parent,
    Input,
    WorksheetTemplate,
    PrefGlobalWorksheet,
    Keyword,
    Type,
    Value,
    Color,
    Visible,
    Min,
    Max,
    IsLog,
    CompBiexpScale,
    XParm,
    YParm,
    X,
    Y,
    IsXParameterScaled,
    IsYParameterScaled,
    XParameterScaleValue,
    YParameterScaleValue
};

const QList<QString> kTags = {"bdfacs",
                              "specimen",
                              "tube",
                              "name",
                              "fullname",
                              "data_filename",
                              "instrument_settings",
                              "parameter",
                              "data_instrument_name",
                              "gate",
                              "region",
                              "point",
                              "parent",
                              "input",
                              "worksheet_template",
                              "pref_global_worksheet",
                              "keyword",
                              "type",
                              "value",
                              "color",
                              "visible",
                              "min",
                              "max",
                              "is_log",
                              "comp_biexp_scale",
                              "xparm",
                              "yparm",
                              "x",
                              "y",
                              "is_x_parameter_scaled",
                              "is_y_parameter_scaled",
                              "x_parameter_scale_value",
                              "y_parameter_scale_value"};

// One-dimensional interval regions become a band over the whole range of a second axis.
constexpr double kUnbounded = 1e12;

// FACSDiva counts a rectangle on the channels of its plot: 256 per axis, over 0..262143 on a
// linear axis and over the 0..4095 display of a biexponential one. An event counts when its
// channel is one the rectangle touches, so the rectangle reaches out to whole channels. (A real
// export's rectangle counts and the means it recorded for them come out exactly so.)
constexpr double kPlotChannels = 256;
constexpr double kLinearPlotTop = 262143;
constexpr double kScaledPlotTop = 4095;

// The rectangle spanned by corners, out to the channel edges of the axes that have channels; the
// upper edge is the first value of the next channel, which the half-open polygon test leaves out.
QPolygonF toWholeChannels(const QPolygonF& corners, double xChannel, double yChannel)
{
    // Only the bounding box of the corners matters, so any point list becomes an axis-aligned
    // rectangle. QRectF's top is the smaller y, so bottom receives the low edge and top the high
    // one.
    const QRectF box = corners.boundingRect();
    const auto out = [](double low, double high, double channel, double& from, double& to) {
        from = low;
        to = high;
        // A channel width of zero (or NaN) keeps the edges as drawn. Otherwise, on a linear axis
        // with width 262143/256 (about 1024.0), x from 1000 to 3000 becomes 0 to 3 channels, about
        // 3072.0.
        if (!(channel > 0))
            return;
        from = std::floor(low / channel) * channel;
        to = (std::floor(high / channel) + 1) * channel;
    };
    double left = 0, right = 0, bottom = 0, top = 0;
    out(box.left(), box.right(), xChannel, left, right);
    out(box.top(), box.bottom(), yChannel, bottom, top);
    return QPolygonF({{left, top}, {right, top}, {right, bottom}, {left, bottom}});
}

QString withoutSpaces(QString text)
{
    // Removes every space, not just the outer ones. The string is taken by value, so the caller's
    // copy is unchanged.
    return text.remove(QLatin1Char(' '));
}

} // namespace

CyDivaXmlLoader::CyDivaXmlLoader(const QString& path) : CyXmlLoader(path)
{
    setTags(kTags);
}

std::vector<CyExperiment> CyDivaXmlLoader::parse(const QString& path, const QList<QString>&) const
{
    std::vector<CyExperiment> experiments;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote() << "could not open the template" << path << ":" << file.errorString();
        return experiments;
    }
    QXmlStreamReader reader(&file);
    reader.setEntityExpansionLimit(1024);
    const QFileInfo info(path);

    std::vector<CyGateLoader> worksheets;
    QString label;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView element = reader.name();
        if (element == tag(Specimen)) {
            CyExperiment specimen;
            const QString name = withoutSpaces(reader.attributes().value(tag(Name)).toString());
            // A name such as "12d3" gives patient "12" and day "d3". With no "d", or more than
            // one, both patient and day are the whole name.
            const QStringList parts = name.split(QLatin1Char('d'));
            specimen.setPatientName(parts.size() == 2 ? parts[0] : name);
            specimen.setDay(parts.size() == 2 ? QStringLiteral("d") + parts[1] : name);
            specimen.setXmlFileName(info.fileName());
            specimen.setPath(info.absolutePath());
            specimen.setType(CyExperiment::DivaXml);
            const std::vector<CyExperiment> tubes = parseSpecimen(reader, specimen);
            experiments.insert(experiments.end(), tubes.begin(), tubes.end());
        } else if (element == tag(WorksheetTemplate)) {
            worksheets.push_back(parseWorkSheet(reader));
        } else if (element == tag(Keyword)) {
            const QXmlStreamAttributes attributes = reader.attributes();
            // A keyword of type 1 sets the label to its name. An "autoflow" keyword (any case)
            // then replaces it with the text of its value child. Later keywords overwrite earlier
            // ones, and the last label is given to every experiment.
            if (attributes.value(tag(Type)).toInt() == 1)
                label = attributes.value(tag(Name)).toString();
            const bool autoflow =
                attributes.value(tag(Name)).toString().toLower() == QLatin1String("autoflow");
            // The keyword's children are consumed here so the outer loop resumes after the keyword
            // element.
            while (reader.readNextStartElement()) {
                if (autoflow && reader.name() == tag(Value))
                    label = reader.readElementText();
                else
                    reader.skipCurrentElement();
            }
        }
    }

    // A damaged or cut-short template would load as fewer tubes or gates and look sound.
    if (reader.hasError()) {
        qCritical().noquote() << "could not read the template" << path << ": XML error at line"
                              << reader.lineNumber() << ":" << reader.errorString();
        // Everything read before the error is dropped.
        return {};
    }

    // A worksheet belongs to the tubes its name names (tube and day) or that prefer it.
    std::vector<bool> named(experiments.size(), false);
    std::vector<std::shared_ptr<CyAbstractGate>> globals;
    for (const CyGateLoader& worksheet : worksheets) {
        // Each worksheet is tried on every experiment, so several tubes can share one, and a later
        // matching worksheet overrides an earlier one's gates.
        bool matched = false;
        for (std::size_t i = 0; i < experiments.size(); ++i) {
            CyExperiment& experiment = experiments[i];
            const bool byName = worksheet.name().contains(withoutSpaces(experiment.tube())) &&
                                worksheet.name().contains(experiment.day());
            if (!byName && worksheet.name() != experiment.preferredTemplate())
                continue;
            matched = true;
            // An experiment counts as named even when the worksheet has no gate tree, which still
            // keeps a global sheet from applying to it.
            named[i] = true;
            // A worksheet without a gate tree has nothing to give: the tube keeps its own gates.
            if (const std::shared_ptr<CyAbstractGate> root = worksheet.getGates())
                experiment.setGate(root);
        }
        const std::shared_ptr<CyAbstractGate> root = worksheet.getGates();
        // Only worksheets that match no experiment, have gates and have "global" in their name
        // (any case) become candidates. The last one found is the one used.
        if (!matched && root && worksheet.name().contains(QLatin1String("global"), Qt::CaseInsensitive))
            globals.push_back(root);
    }
    // A global sheet serves a lone experiment that no worksheet names; it never replaces a match.
    if (experiments.size() == 1 && !named.front() && !globals.empty())
        experiments.front().setGate(globals.back());
    if (!label.isEmpty())
        for (CyExperiment& experiment : experiments)
            experiment.setLabel(label);
    return experiments;
}

std::vector<CyExperiment> CyDivaXmlLoader::parseSpecimen(QXmlStreamReader& reader,
                                                         const CyExperiment& specimen) const
{
    std::vector<CyExperiment> tubes;
    while (reader.readNextStartElement()) {
        if (reader.name() != tag(Tube)) {
            reader.skipCurrentElement();
            continue;
        }
        // Each tube starts as a copy of the specimen, inheriting its patient, day, file names and
        // type.
        CyExperiment tube = specimen;
        tube.setTube(reader.attributes().value(tag(Name)).toString());
        CyGateLoader tubeGates;
        parseTube(reader, tube, tubeGates);
        // FACSDiva 6 keeps each tube's gates with the tube; a worksheet may still replace them.
        if (!tubeGates.gates().empty())
            tube.setGate(tubeGates.getGates());
        // Tubes whose FCS file is not on disk are left out, together with their gates.
        if (QFileInfo::exists(tube.fcsFilePath()))
            tubes.push_back(tube);
    }
    return tubes;
}

void CyDivaXmlLoader::parseTube(QXmlStreamReader& reader, CyExperiment& experiment,
                                CyGateLoader& tubeGates) const
{
    while (reader.readNextStartElement()) {
        const QStringView element = reader.name();
        if (element == tag(DataFileName)) {
            experiment.setFcsFileName(reader.readElementText().trimmed());
        } else if (element == tag(DataInstrumentName)) {
            experiment.setCytometerName(reader.readElementText().trimmed());
        } else if (element == tag(PrefGlobalWorksheet)) {
            experiment.setPreferredTemplate(reader.readElementText());
        } else if (element == tag(InstrumentSettings)) {
            parseInstrument(reader, experiment);
        } else if (element == QLatin1String("gates")) {
            // Each tube's gates are numbered from 0 in document order, and that number becomes the
            // gate's label index.
            int labelIndex = 0;
            while (reader.readNextStartElement()) {
                if (reader.name() == tag(Gate))
                    tubeGates.addGate(parseGate(reader, labelIndex++));
                else
                    reader.skipCurrentElement();
            }
        } else {
            reader.skipCurrentElement();
        }
    }
}

void CyDivaXmlLoader::parseInstrument(QXmlStreamReader& reader, CyExperiment& experiment) const
{
    std::vector<CyDimParam> params;
    while (reader.readNextStartElement()) {
        if (reader.name() != tag(Parameter)) {
            reader.skipCurrentElement();
            continue;
        }
        CyDimParam param(reader.attributes().value(tag(Name)).toString());
        while (reader.readNextStartElement()) {
            const QStringView element = reader.name();
            if (element == tag(Min)) {
                param.setMin(reader.readElementText().toDouble());
            } else if (element == tag(Max)) {
                param.setLogicleScale();
                reader.skipCurrentElement();
            } else if (element == tag(IsLog)) {
                // Only the exact text "true" turns the flag on.
                param.setLogicle(reader.readElementText() == QLatin1String("true"));
            } else if (element == tag(CompBiexpScale)) {
                param.setBiexpScale(reader.readElementText().toFloat());
            } else {
                reader.skipCurrentElement();
            }
        }
        params.push_back(param);
    }
    experiment.setDimParams(params);
}

CyGateLoader CyDivaXmlLoader::parseWorkSheet(QXmlStreamReader& reader) const
{
    CyGateLoader loader;
    loader.setName(reader.attributes().value(tag(Name)).toString());
    // Label indices run from 0 across the whole worksheet in document order, whatever the nesting
    // depth.
    int labelIndex = 0;
    // Gates may sit at any depth of the worksheet.
    walkDescendants(reader, [&](QXmlStreamReader& element) {
        if (element.name() != tag(Gate))
            return false;
        loader.addGate(parseGate(element, labelIndex++));
        return true;
    });
    return loader;
}

std::shared_ptr<CyAbstractGate> CyDivaXmlLoader::parseGate(QXmlStreamReader& reader, int labelIndex) const
{
    // The cast to uint8_t keeps the index modulo 256, e.g. 257 becomes 1.
    auto gate = std::make_shared<CyPolygonGate>(static_cast<uint8_t>(labelIndex));
    gate->setIdentifier(reader.attributes().value(tag(FullName)).toString());
    QString xParam, yParam, regionType;
    bool xScaled = false, yScaled = false, xLog = false, yLog = false;
    // Everything below the gate element, at any depth.
    walkDescendants(reader, [&](QXmlStreamReader& node) {
        const QStringView element = node.name();
        const QXmlStreamAttributes attributes = node.attributes();
        // Branches that read the element's text return true. Region and point, whose data sit in
        // attributes, and unknown elements return false.
        if (element == tag(Region)) {
            if (!attributes.value(tag(Name)).isEmpty())
                gate->setName(attributes.value(tag(Name)).toString());
            xParam = attributes.value(tag(XParm)).toString();
            yParam = attributes.value(tag(YParm)).toString();
            regionType = attributes.value(tag(Type)).toString();
            return false;
        } else if (element == tag(Point)) {
            // Points are added in document order, so the polygon's vertex order follows the file.
            gate->addPoint(QPointF(attributes.value(tag(X)).toDouble(), attributes.value(tag(Y)).toDouble()));
            return false;
        } else if (element == tag(Color)) {
            const QString text = node.readElementText();
            if (text == QLatin1String("No color")) {
                gate->setInheritColor(true);
            } else if (text.contains(QLatin1String("0x"))) {
                // Text such as "0x..." becomes "#..." so QColor can parse it. An invalid result
                // leaves the gate's colour unchanged.
                const QColor color(QString(text).replace(QLatin1String("0x"), QLatin1String("#")));
                if (color.isValid())
                    gate->setColor(color);
            }
        } else if (element == tag(Visible)) {
            gate->setEnabled(node.readElementText() == QLatin1String("true"));
        } else if (element == tag(Parent)) {
            gate->setParentName(node.readElementText());
        } else if (element == tag(Input)) {
            // The text is read even when unused, so the reader moves past the element. Input sets
            // the parent only while none is set, and a later parent element overwrites it, so the
            // parent element wins in either order.
            const QString input = node.readElementText();
            if (gate->parentName().isEmpty())
                gate->setParentName(input);
        } else if (element == tag(IsXParameterScaled)) {
            // Scaled flags are ORed: any true element in the gate's subtree makes that axis
            // scaled. The log flags keep the last value read.
            xScaled = xScaled || node.readElementText() == QLatin1String("true");
        } else if (element == tag(IsYParameterScaled)) {
            yScaled = yScaled || node.readElementText() == QLatin1String("true");
        } else if (element == u"is_x_parameter_log") {
            xLog = node.readElementText() == QLatin1String("true");
        } else if (element == u"is_y_parameter_log") {
            yLog = node.readElementText() == QLatin1String("true");
        } else if (element == tag(XParameterScaleValue)) {
            gate->setXScaleVal(node.readElementText().toDouble());
        } else if (element == tag(YParameterScaleValue)) {
            gate->setYScaleVal(node.readElementText().toDouble());
        } else {
            return false;
        }
        return true;
    });
    gate->setXScaled(xScaled);
    gate->setYScaled(yScaled);
    // Log axes store decades (a real export's interval counts exactly so, with the mean FACSDiva
    // recorded for it).
    gate->setXDecades(xLog && !xScaled);
    gate->setYDecades(yLog && !yScaled);
    // A rectangle needs at least two points. A biexponential axis uses channels of 4095/256 (about
    // 16.0), a linear one 262143/256 (about 1024.0), and a non-scaled log axis 0.
    if (regionType == QLatin1String("RECTANGLE_REGION") && gate->poly().size() >= 2) {
        // A log axis that is not biexponential keeps the rectangle as drawn: its channels are not
        // known.
        const auto channel = [](bool scaled, bool log) {
            if (scaled)
                return kScaledPlotTop / kPlotChannels;
            return log ? 0.0 : kLinearPlotTop / kPlotChannels;
        };
        gate->setPoly(toWholeChannels(gate->poly(), channel(xScaled, xLog), channel(yScaled, yLog)));
    }
    if (regionType == QLatin1String("INTERVAL_REGION") && yParam.isEmpty() && gate->poly().size() >= 2) {
        // A range on one axis: the band between its two x values over every value of the other.
        yParam = xParam == QLatin1String("Time") ? QStringLiteral("FSC-A") : QStringLiteral("Time");
        const double low = gate->poly()[0].x();
        const double high = gate->poly()[1].x();
        gate->setYScaled(false);
        gate->setYDecades(false);
        gate->setPoly(QPolygonF({QPointF(low, -kUnbounded), QPointF(high, -kUnbounded),
                                 QPointF(high, kUnbounded), QPointF(low, kUnbounded)}));
    }
    // Dimension names are set only when the region named at least one parameter.
    if (!xParam.isEmpty() || !yParam.isEmpty())
        gate->setDimNames(xParam, yParam);
    // Without a region name, the gate takes the last backslash-separated part of its full name,
    // e.g. "A\B\C" gives "C".
    if (gate->name().isEmpty())
        gate->setName(gate->identifier().split(QLatin1Char('\\')).last());
    return gate;
}

CyExperiment CyDivaXmlLoader::experiment(const QString& day, const QString& tube) const
{
    // Returns the first experiment whose day and space-free tube name match. An empty day or tube
    // matches any, and no match gives a default-constructed experiment.
    const QString tubeKey = withoutSpaces(tube);
    for (const CyExperiment& experiment : experiments())
        if ((day.isEmpty() || experiment.day() == day) &&
            (tubeKey.isEmpty() || withoutSpaces(experiment.tube().simplified()) == tubeKey))
            return experiment;
    return CyExperiment();
}

} // namespace cyt
