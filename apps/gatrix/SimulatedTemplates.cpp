/*
 * Turns one simulated patient into two analysis-software exports built from the same gates,
 * channels and spill: a FACSDiva XML experiment (divaExport) and a Kaluza analysis archive
 * (kaluzaAnalysis). Gates come from patient.gates as a tree linked by parent indices, where a
 * negative parent marks the root. fullName walks that tree for FACSDiva paths, while Kaluza refers
 * to a gate's parent by plain name. Display-unit vertices are converted into each program's own
 * units: divaCoordinate for FACSDiva, kaluzaCoordinate for Kaluza. The Kaluza archive needs its
 * analysis document built before its manifest, because the manifest records each entry's length
 * and CRC-32.
 */
#include "SimulatedTemplates.h"

#include "StoredZipWriter.h"

#include "data/CyLogicle.h"

#include <QCryptographicHash>
#include <QXmlStreamWriter>

#include <cmath>

namespace gatrix {

namespace {

using namespace panel;

// Shared by the FACSDiva experiment, its worksheet names and the Kaluza protocol name, so both
// exports name the experiment alike.
const QString kExperimentName = QStringLiteral("B-ALL MRD");

// Seventeen significant digits are enough to write any double so that it reads back bit for bit.
QString exact(double value)
{
    return QString::number(value, 'g', 17);
}

// Rounds to float first, then prints nine significant digits, which is enough for a float to read
// back exactly; for example 0.1 prints as 0.100000001.
QString single(double value)
{
    return QString::number(static_cast<float>(value), 'g', 9);
}

// Lower-case words for the FACSDiva XML. Kaluza attributes spell "True" and "False" with their own
// literals instead.
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// FACSDiva keeps linear axes in channel values and biexponential ("scaled") axes on a 0 to
// 4096 display axis whose scale is the channel's biexponential scale.
double divaCoordinate(const SimulatedChannel& channel, double display)
{
    // A point at half of kDisplayTop becomes 2048 on a fluorescence axis and kRange / 2 on a
    // scatter axis.
    return display / kDisplayTop * (channel.fluorescence ? 4096 : kRange);
}

QString divaColor(const QColor& color)
{
    // Drops the alpha byte and pads to six lower-case hex digits, so QColor(0, 102, 204) becomes
    // 0x0066cc.
    return QStringLiteral("0x%1").arg(color.rgb() & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

QString worksheetName(const SimulatedPatient& patient)
{
    // Used both as the worksheet template's name and as the tube's preferred worksheet, so the two
    // must come from this one function to match.
    return kExperimentName + QLatin1Char(' ') + patient.day + QLatin1Char(' ') + patient.tube;
}

// Joins the names from the root down with backslashes: a gate "B" under "Lymph" under root "All"
// gives "All\Lymph\B". Recursion stops only at a gate with a negative parent, so every parent
// chain must reach one.
QString fullName(const std::vector<OperatorGate>& gates, int index)
{
    const OperatorGate& gate = gates[static_cast<std::size_t>(index)];
    return gate.parent < 0 ? gate.name : fullName(gates, gate.parent) + QLatin1Char('\\') + gate.name;
}

// Writes one gate. The root becomes a disabled event source without a region. Every other gate
// becomes a region classifier on its x and y channels, with its vertices converted to FACSDiva
// units.
void writeDivaGate(QXmlStreamWriter& xml, const std::vector<OperatorGate>& gates, int index)
{
    const std::vector<SimulatedChannel>& channels = CohortSimulator::channels();
    const OperatorGate& gate = gates[static_cast<std::size_t>(index)];
    xml.writeStartElement(QStringLiteral("gate"));
    xml.writeAttribute(QStringLiteral("fullname"), fullName(gates, index));
    xml.writeAttribute(QStringLiteral("type"), gate.parent < 0 ? QStringLiteral("EventSource_Classifier")
                                                               : QStringLiteral("Region_Classifier"));
    xml.writeTextElement(QStringLiteral("name"), gate.name);
    xml.writeTextElement(QStringLiteral("color"), divaColor(gate.color));
    xml.writeTextElement(QStringLiteral("visible"), QStringLiteral("true"));
    // Only non-root gates are enabled.
    xml.writeTextElement(QStringLiteral("enabled"), boolText(gate.parent >= 0));
    xml.writeTextElement(QStringLiteral("num_events"), QString::number(gate.count));
    // The root closes here, so it carries no parent, region or axis-scale elements.
    if (gate.parent < 0) {
        xml.writeEndElement();
        return;
    }
    const QString parent = fullName(gates, gate.parent);
    xml.writeTextElement(QStringLiteral("parent"), parent);
    // gate.x and gate.y index the full channel list, scatter channels included, not only the
    // fluorescence channels.
    const SimulatedChannel& x = channels[static_cast<std::size_t>(gate.x)];
    const SimulatedChannel& y = channels[static_cast<std::size_t>(gate.y)];
    xml.writeStartElement(QStringLiteral("region"));
    xml.writeAttribute(QStringLiteral("name"), gate.name);
    xml.writeAttribute(QStringLiteral("xparm"), x.name);
    xml.writeAttribute(QStringLiteral("yparm"), y.name);
    xml.writeAttribute(QStringLiteral("type"), gate.rectangle ? QStringLiteral("RECTANGLE_REGION")
                                                              : QStringLiteral("POLYGON_REGION"));
    xml.writeStartElement(QStringLiteral("points"));
    // Every vertex is written, so a rectangle keeps all its corners here, unlike in the Kaluza
    // document.
    for (const QPointF& point : gate.polygon) {
        xml.writeEmptyElement(QStringLiteral("point"));
        xml.writeAttribute(QStringLiteral("x"), exact(divaCoordinate(x, point.x())));
        xml.writeAttribute(QStringLiteral("y"), exact(divaCoordinate(y, point.y())));
    }
    xml.writeEndElement();
    xml.writeEndElement();
    // The scaled and log flags both follow the fluorescence flag, which leaves scatter axes
    // linear.
    xml.writeTextElement(QStringLiteral("is_x_parameter_scaled"), boolText(x.fluorescence));
    xml.writeTextElement(QStringLiteral("is_y_parameter_scaled"), boolText(y.fluorescence));
    xml.writeTextElement(QStringLiteral("is_x_parameter_log"), boolText(x.fluorescence));
    xml.writeTextElement(QStringLiteral("is_y_parameter_log"), boolText(y.fluorescence));
    xml.writeTextElement(QStringLiteral("x_parameter_scale_value"), QString::number(x.biexpScale));
    xml.writeTextElement(QStringLiteral("y_parameter_scale_value"), QString::number(y.biexpScale));
    // The input repeats the parent's full path written just above.
    xml.writeTextElement(QStringLiteral("input"), parent);
    xml.writeEndElement();
}

// Writes one channel's acquisition parameter. Its compensation row is row index - Syto41 of the
// given matrix, so fluorescence channels must sit from Syto41 on, in the same order as the
// spillover's rows.
void writeDivaParameter(QXmlStreamWriter& xml, const cv::Mat& compensation, int index)
{
    const SimulatedChannel& channel = CohortSimulator::channels()[static_cast<std::size_t>(index)];
    const bool width = channel.name.endsWith(QLatin1String("-W"));
    const bool height = channel.name.endsWith(QLatin1String("-H"));
    xml.writeStartElement(QStringLiteral("parameter"));
    xml.writeAttribute(QStringLiteral("name"), channel.name);
    // Type code 20 for width channels, 10 for height channels, and 30 for everything else (areas
    // and fluorescence), decided by the name's suffix.
    xml.writeAttribute(QStringLiteral("type"), width    ? QStringLiteral("20")
                                               : height ? QStringLiteral("10")
                                                        : QStringLiteral("30"));
    xml.writeTextElement(QStringLiteral("is_log"), boolText(channel.fluorescence));
    xml.writeTextElement(QStringLiteral("is_quantitated"), QStringLiteral("false"));
    xml.writeTextElement(QStringLiteral("min"), QStringLiteral("0.0"));
    // A fluorescence maximum is given in decades, as log10 of the top channel value. A scatter
    // maximum is a fixed literal.
    xml.writeTextElement(QStringLiteral("max"),
                         channel.fluorescence ? exact(std::log10(kRange - 1)) : QStringLiteral("262143.0"));
    // All indices are one-based. The log index is shifted by ChannelCount, and the final index
    // picks the log index for fluorescence and the linear one otherwise; channel 5 on fluorescence
    // gives 6 + ChannelCount.
    xml.writeTextElement(QStringLiteral("raw_index"), QString::number(index + 1));
    xml.writeTextElement(QStringLiteral("linear_index"), QString::number(index + 1));
    xml.writeTextElement(QStringLiteral("log_index"), QString::number(index + 1 + ChannelCount));
    xml.writeTextElement(QStringLiteral("final_index"),
                         QString::number(index + 1 + (channel.fluorescence ? ChannelCount : 0)));
    xml.writeTextElement(QStringLiteral("fl"), channel.detector);
    xml.writeTextElement(QStringLiteral("voltage"), QString::number(channel.voltage));
    xml.writeTextElement(QStringLiteral("target"), QStringLiteral("3"));
    xml.writeTextElement(QStringLiteral("brightness"), QStringLiteral("1.0"));
    xml.writeTextElement(QStringLiteral("threshold"), QStringLiteral("5000"));
    // Only FSC-A is marked as the trigger.
    xml.writeTextElement(QStringLiteral("trigger"), boolText(index == FscA));
    xml.writeTextElement(QStringLiteral("labels_only"), QStringLiteral("false"));
    // The acquisition scale differs a little from the scale of the compensated data.
    const QString scale = width ? QStringLiteral("-1") : QString::number(channel.biexpScale);
    // For fluorescence the acquisition scale is 0.9 times the channel scale, rounded (150 gives
    // 135), while comp_biexp_scale keeps the full value.
    xml.writeTextElement(QStringLiteral("biexp_scale"),
                         channel.fluorescence ? QString::number(std::round(channel.biexpScale * 0.9))
                                              : scale);
    xml.writeTextElement(QStringLiteral("comp_biexp_scale"), scale);
    xml.writeTextElement(QStringLiteral("manual_biexp_scale"), QStringLiteral("0"));
    xml.writeTextElement(QStringLiteral("can_be_compensated"), boolText(channel.fluorescence));
    if (channel.fluorescence) {
        xml.writeStartElement(QStringLiteral("compensation"));
        // One coefficient per column of this detector's row, with eight significant digits. The
        // matrix is the inverse of the spillover, made in divaExport.
        for (int c = 0; c < compensation.cols; ++c)
            xml.writeTextElement(QStringLiteral("compensation_coefficient"),
                                 QString::number(compensation.at<double>(index - Syto41, c), 'g', 8));
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

// Writes a text keyword with a fixed type of 2 and a fixed length of 64, whatever the value's
// length.
void writeKeyword(QXmlStreamWriter& xml, const QString& name, const QString& description,
                  const QString& value)
{
    xml.writeStartElement(QStringLiteral("keyword"));
    xml.writeAttribute(QStringLiteral("name"), name);
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("2"));
    xml.writeTextElement(QStringLiteral("description"), description);
    xml.writeTextElement(QStringLiteral("visible"), QStringLiteral("true"));
    xml.writeTextElement(QStringLiteral("length"), QStringLiteral("64"));
    xml.writeTextElement(QStringLiteral("value"), value);
    xml.writeEndElement();
}

// Kaluza stores a gate's vertices in the channel's own units: linear values on linear axes,
// data values (before the Logicle display) on Logicle axes.
double kaluzaCoordinate(int channelIndex, double display)
{
    // Scatter maps display units linearly onto 0 to kRange. Fluorescence builds a fresh Logicle
    // scale for each vertex coordinate and inverts it, so the result is a data value, which can be
    // negative.
    const SimulatedChannel& channel = CohortSimulator::channels()[static_cast<std::size_t>(channelIndex)];
    if (!channel.fluorescence)
        return display / kDisplayTop * kRange;
    cyt::CyLogicle scale(channel.biexpScale, kDisplayTop, kRange);
    return scale.constApplyInv(display);
}

QString kaluzaColor(const QColor& color)
{
    // Prefixes "SFF" to the six RGB hex digits and upper-cases all of it, so QColor(0, 102, 204)
    // becomes SFF0066CC.
    return QStringLiteral("SFF%1").arg(color.rgb() & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

void writeKaluzaGateAttributes(QXmlStreamWriter& xml, const QString& name, const QString& parent,
                               const QColor& color)
{
    // Attributes are always written in the order C, F, G, N, U, T, R, E.
    xml.writeAttribute(QStringLiteral("C"), kaluzaColor(color));
    xml.writeAttribute(QStringLiteral("F"), QStringLiteral("A"));
    // G, the parent's name, is left out when the parent is empty, which makes the gate top-level.
    if (!parent.isEmpty())
        xml.writeAttribute(QStringLiteral("G"), parent);
    xml.writeAttribute(QStringLiteral("N"), name);
    xml.writeAttribute(QStringLiteral("U"), QStringLiteral("N"));
    xml.writeAttribute(QStringLiteral("T"), QStringLiteral("False"));
    xml.writeAttribute(QStringLiteral("R"), QStringLiteral("False"));
    xml.writeAttribute(QStringLiteral("E"), QStringLiteral("1"));
}

// Looks up gates[gate.parent] directly, so it must never be given a gate whose parent is negative.
// A gate whose parent is the root is written without a parent name, so in Kaluza it hangs from the
// data set itself.
void writeKaluzaGate(QXmlStreamWriter& xml, const std::vector<OperatorGate>& gates, int index)
{
    const std::vector<SimulatedChannel>& channels = CohortSimulator::channels();
    const OperatorGate& gate = gates[static_cast<std::size_t>(index)];
    const OperatorGate& parent = gates[static_cast<std::size_t>(gate.parent)];
    // The element name is R for a rectangle and P for a polygon.
    xml.writeStartElement(gate.rectangle ? QStringLiteral("R") : QStringLiteral("P"));
    writeKaluzaGateAttributes(xml, gate.name, parent.parent < 0 ? QString() : parent.name, gate.color);
    xml.writeStartElement(QStringLiteral("A"));
    for (const int axis : {gate.x, gate.y}) {
        xml.writeEmptyElement(QStringLiteral("A"));
        xml.writeAttribute(QStringLiteral("M"), channels[static_cast<std::size_t>(axis)].name);
        xml.writeAttribute(QStringLiteral("S"), channels[static_cast<std::size_t>(axis)].fluorescence
                                                    ? QStringLiteral("C")
                                                    : QStringLiteral("I"));
    }
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("P"));
    // A rectangle is given by two opposite corners.
    QPolygonF points = gate.polygon;
    // Only a four-vertex rectangle is cut down, to vertices 0 and 2, which are taken as opposite
    // corners; any other rectangle keeps all its points.
    if (gate.rectangle && points.size() == 4)
        points = QPolygonF({points[0], points[2]});
    for (const QPointF& point : points) {
        xml.writeEmptyElement(QStringLiteral("P"));
        // Each vertex is written as one "x,y" string of float-precision data values.
        xml.writeAttribute(QStringLiteral("O"), single(kaluzaCoordinate(gate.x, point.x())) +
                                                    QLatin1Char(',') +
                                                    single(kaluzaCoordinate(gate.y, point.y())));
    }
    xml.writeEndElement();
    xml.writeEndElement();
}

// Builds the Kaluza analysis XML as a single worklist entry. It holds the data set (columns, FCS
// metadata and per-column bounds), the protocol (detectors, measurement scales, link identifier
// and gates) and the compensation taken from the patient's spillover. fcsEntry names the archive
// entry that holds the event data.
QByteArray kaluzaDocument(const SimulatedPatient& patient, const QString& fcsEntry)
{
    const std::vector<SimulatedChannel>& channels = CohortSimulator::channels();
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.writeStartElement(QStringLiteral("Analysis"));
    xml.writeAttribute(QStringLiteral("U"), QStringLiteral("N"));
    xml.writeAttribute(QStringLiteral("Version"), QStringLiteral("201"));
    xml.writeStartElement(QStringLiteral("Worklist"));
    xml.writeAttribute(QStringLiteral("F"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("S"), QStringLiteral("N"));
    xml.writeStartElement(QStringLiteral("Entries"));
    xml.writeStartElement(QStringLiteral("Entry"));
    xml.writeAttribute(QStringLiteral("F"), QStringLiteral("1"));
    xml.writeAttribute(QStringLiteral("L"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("U"), QStringLiteral("NNP"));
    xml.writeEmptyElement(QStringLiteral("ControlDetector"));

    xml.writeStartElement(QStringLiteral("DataSet"));
    xml.writeAttribute(QStringLiteral("K"), QStringLiteral("=DATASETNAME()"));
    xml.writeAttribute(QStringLiteral("N"), patient.name + QLatin1Char(' ') + patient.day);
    xml.writeAttribute(QStringLiteral("L"), QStringLiteral("False"));
    xml.writeAttribute(QStringLiteral("U"), QString());
    xml.writeStartElement(QStringLiteral("Columns"));
    // Every channel becomes a column, and its zero-based position is its SourceColumnIndex.
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const SimulatedChannel& channel = channels[i];
        xml.writeStartElement(QStringLiteral("Column"));
        xml.writeAttribute(QStringLiteral("N"), channel.name);
        // The unit code depends only on whether the channel is fluorescence or scatter.
        xml.writeAttribute(QStringLiteral("U"),
                           channel.fluorescence ? QStringLiteral("IAFV") : QStringLiteral("IASV"));
        xml.writeAttribute(QStringLiteral("ColumnType"), QStringLiteral("0"));
        xml.writeTextElement(QStringLiteral("Description"),
                             channel.marker.isEmpty() ? channel.name : channel.marker);
        xml.writeTextElement(QStringLiteral("Detector"), channel.detector);
        xml.writeTextElement(QStringLiteral("Gain"), QStringLiteral("0"));
        xml.writeTextElement(QStringLiteral("HighBits"), QStringLiteral("-1"));
        xml.writeTextElement(QStringLiteral("LogBase"), QStringLiteral("0"));
        xml.writeTextElement(QStringLiteral("LogDecades"), QStringLiteral("0"));
        xml.writeTextElement(QStringLiteral("MaximumValue"), QString::number(kRange - 1));
        xml.writeTextElement(QStringLiteral("OriginalName"), channel.name);
        xml.writeTextElement(QStringLiteral("Range"), QString::number(kRange));
        xml.writeTextElement(QStringLiteral("SourceColumnIndex"), QString::number(i));
        xml.writeTextElement(QStringLiteral("SourceDataSetIndex"), QStringLiteral("0"));
        xml.writeTextElement(QStringLiteral("Voltage"), QString::number(channel.voltage));
        xml.writeTextElement(QStringLiteral("IndexSorting"), QStringLiteral("None"));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("Metadata"));
    const auto metadata = [&xml](const QString& key, const QString& value) {
        xml.writeStartElement(QStringLiteral("Entry"));
        xml.writeTextElement(QStringLiteral("Key"), key);
        xml.writeTextElement(QStringLiteral("Value"), value);
        xml.writeEndElement();
    };
    // Keys follow FCS keyword names. $PAR is the channel count and $TOT the number of raw event
    // rows.
    metadata(QStringLiteral("$CYT"), QStringLiteral("LSRFortessa"));
    metadata(QStringLiteral("$FIL"), patient.name + QStringLiteral(".fcs"));
    metadata(QStringLiteral("$PAR"), QString::number(channels.size()));
    metadata(QStringLiteral("$TOT"), QString::number(patient.raw.rows));
    metadata(QStringLiteral("$SRC"), patient.name + QLatin1Char(' ') + patient.day);
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("Segments"));
    xml.writeStartElement(QStringLiteral("Segment"));
    xml.writeAttribute(QStringLiteral("I"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("N"), fcsEntry);
    // Lower is always 0. Upper is each raw column's maximum, found by minMaxLoc; the minimum it
    // also returns is not used.
    for (const QString& bound : {QStringLiteral("Lower"), QStringLiteral("Upper")}) {
        xml.writeStartElement(bound);
        for (int c = 0; c < patient.raw.cols; ++c) {
            double low = 0, high = 0;
            cv::minMaxLoc(patient.raw.col(c), &low, &high);
            xml.writeStartElement(QStringLiteral("A"));
            xml.writeAttribute(QStringLiteral("B"), QString::number(c));
            xml.writeCharacters(bound == QLatin1String("Lower") ? QStringLiteral("0") : single(high));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement(); // DataSet

    xml.writeStartElement(QStringLiteral("Children"));
    xml.writeAttribute(QStringLiteral("F"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("S"), QStringLiteral("N"));
    xml.writeEmptyElement(QStringLiteral("Entries"));
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("Protocol"));
    xml.writeAttribute(QStringLiteral("F"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("N"), kExperimentName + QLatin1Char(' ') + patient.day);
    xml.writeAttribute(QStringLiteral("C"), QStringLiteral("FullRange"));
    xml.writeAttribute(QStringLiteral("O"), QStringLiteral("False"));
    xml.writeAttribute(QStringLiteral("YL"), QStringLiteral("True"));
    xml.writeStartElement(QStringLiteral("Detectors"));
    for (const SimulatedChannel& channel : channels) {
        // Height and width channels are skipped, so only area scatter and fluorescence channels
        // give a detector entry.
        if (channel.name.endsWith(QLatin1String("-H")) || channel.name.endsWith(QLatin1String("-W")))
            continue;
        xml.writeStartElement(QStringLiteral("Detector"));
        xml.writeAttribute(QStringLiteral("N"), channel.detector);
        xml.writeAttribute(QStringLiteral("ST"),
                           channel.fluorescence ? QStringLiteral("F") : QStringLiteral("S"));
        xml.writeAttribute(QStringLiteral("OrgN"), QString());
        xml.writeTextElement(QStringLiteral("Description"), channel.detector);
        xml.writeTextElement(QStringLiteral("Gain"), QStringLiteral("0.0000"));
        xml.writeTextElement(QStringLiteral("Voltage"), QString::number(channel.voltage));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("Measurements"));
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const SimulatedChannel& channel = channels[i];
        xml.writeStartElement(QStringLiteral("Measurement"));
        xml.writeAttribute(QStringLiteral("N"), channel.name);
        // The type is the last letter of the name, so "FSC-A" gives "A".
        xml.writeAttribute(QStringLiteral("T"), channel.name.right(1));
        xml.writeAttribute(QStringLiteral("FU"), QStringLiteral("False"));
        xml.writeTextElement(QStringLiteral("Description"),
                             channel.marker.isEmpty() ? channel.name : channel.marker);
        xml.writeTextElement(QStringLiteral("Detector"), channel.detector);
        xml.writeTextElement(QStringLiteral("ID"), QString::number(i));
        xml.writeTextElement(QStringLiteral("Range"), QString::number(kRange));
        xml.writeTextElement(QStringLiteral("IndexSorting"), QStringLiteral("None"));
        xml.writeStartElement(QStringLiteral("Scales"));
        const QString top = QString::number(kRange);
        xml.writeEmptyElement(QStringLiteral("LinearScale"));
        xml.writeAttribute(QStringLiteral("DR"), QStringLiteral("1024"));
        xml.writeAttribute(QStringLiteral("OFF"), QStringLiteral("0"));
        xml.writeAttribute(QStringLiteral("X"), top);
        xml.writeAttribute(QStringLiteral("M"), QStringLiteral("0"));
        xml.writeEmptyElement(QStringLiteral("LogScale"));
        xml.writeAttribute(QStringLiteral("D"), QStringLiteral("4"));
        xml.writeAttribute(QStringLiteral("DR"), QStringLiteral("1024"));
        xml.writeAttribute(QStringLiteral("X"), top);
        // The log scale's minimum is kRange / 10^4, four decades below the top.
        xml.writeAttribute(QStringLiteral("M"), single(kRange / 1e4));
        // Kaluza keeps the Logicle width both as W and as the (negative) data value it reaches.
        cyt::CyLogicle logicle(channel.fluorescence ? channel.biexpScale : 100, kDisplayTop, kRange);
        xml.writeEmptyElement(QStringLiteral("LogicleScale"));
        xml.writeAttribute(QStringLiteral("D"), QStringLiteral("4.5"));
        xml.writeAttribute(QStringLiteral("DR"), QStringLiteral("1024"));
        // W is stored as a fraction of kDisplayTop, and M as the negative of the Logicle's r().
        xml.writeAttribute(QStringLiteral("W"), single(logicle.w() / kDisplayTop));
        xml.writeAttribute(QStringLiteral("X"), top);
        xml.writeAttribute(QStringLiteral("M"), single(-logicle.r()));
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEmptyElement(QStringLiteral("CustomizedParameters"));
    // MD5 of the name and the ISO acquisition time, as 32 hex digits, so the same patient and time
    // always give the same identifier.
    const QByteArray link = QCryptographicHash::hash(
        (patient.name + patient.acquired.toString(Qt::ISODate)).toUtf8(), QCryptographicHash::Md5);
    xml.writeTextElement(QStringLiteral("LinkIdentifier"),
                         QStringLiteral("guid:") + QString::fromLatin1(link.toHex()));
    xml.writeTextElement(QStringLiteral("DefaultEventColor"), QStringLiteral("SFF808080"));

    // Flattened labels give a boolean gate's events 255, not the gate's index; listed first, the
    // boolean gate hands its events on to every gate that follows in the tree.
    xml.writeStartElement(QStringLiteral("Gates"));
    // The boolean gate refers to the other gates only by name through its expression, so "mature
    // B", "B precursors" and "blast" must match gate names in patient.gates.
    xml.writeStartElement(QStringLiteral("B"));
    writeKaluzaGateAttributes(xml, QStringLiteral("B cells"), QString(), QColor(0, 102, 204));
    xml.writeEmptyElement(QStringLiteral("A"));
    xml.writeTextElement(QStringLiteral("ExpressionText"),
                         QStringLiteral("\"\"\"mature B\"\"\" OR \"\"\"B precursors\"\"\" OR blast"));
    xml.writeEmptyElement(QStringLiteral("P"));
    xml.writeEndElement();
    // Starts at 1 to skip gate 0 as the root. Each later gate must therefore have a non-negative
    // parent, which writeKaluzaGate needs.
    for (std::size_t g = 1; g < patient.gates.size(); ++g)
        writeKaluzaGate(xml, patient.gates, static_cast<int>(g));
    xml.writeEndElement();
    xml.writeEmptyElement(QStringLiteral("GateConstraints"));

    xml.writeStartElement(QStringLiteral("Compensation"));
    xml.writeAttribute(QStringLiteral("CF"), QStringLiteral("True"));
    xml.writeTextElement(QStringLiteral("Frozen"), QStringLiteral("False"));
    xml.writeStartElement(QStringLiteral("CompensatedDetectors"));
    // One detector per spillover row, taken from channels in order starting at Syto41.
    xml.writeAttribute(QStringLiteral("size"), QString::number(patient.spillover.rows));
    for (int f = 0; f < patient.spillover.rows; ++f)
        xml.writeTextElement(QStringLiteral("D"), channels[static_cast<std::size_t>(Syto41 + f)].detector);
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("AF"));
    xml.writeTextElement(QStringLiteral("DA"), QStringLiteral("0"));
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("S"));
    // Only off-diagonal, nonzero spill values are written, named by channel: C is the spilling row
    // and S the receiving column. These are the raw spill values, not the inverted coefficients
    // FACSDiva gets.
    for (int from = 0; from < patient.spillover.rows; ++from)
        for (int to = 0; to < patient.spillover.cols; ++to) {
            if (from == to || patient.spillover.at<double>(from, to) == 0)
                continue;
            xml.writeEmptyElement(QStringLiteral("SV"));
            xml.writeAttribute(QStringLiteral("C"), channels[static_cast<std::size_t>(Syto41 + from)].name);
            xml.writeAttribute(QStringLiteral("S"), channels[static_cast<std::size_t>(Syto41 + to)].name);
            xml.writeAttribute(QStringLiteral("V"),
                               QString::number(patient.spillover.at<double>(from, to), 'g', 8));
        }
    xml.writeEndElement();
    xml.writeEndElement(); // Compensation
    xml.writeEmptyElement(QStringLiteral("Statistics"));
    xml.writeEndElement(); // Protocol
    xml.writeEndElement(); // Entry
    xml.writeEndElement(); // Entries
    xml.writeEndElement(); // Worklist
    xml.writeEndElement(); // Analysis
    // Kaluza writes its documents on one line, after a byte order mark.
    return QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>") + body;
}

// Lists each entry's name, byte length and CRC-32 as eight lower-case hex digits, in the order
// given.
QByteArray kaluzaManifest(const std::vector<std::pair<QString, QByteArray>>& entries)
{
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.writeStartElement(QStringLiteral("Kaluza"));
    xml.writeTextElement(QStringLiteral("Version"), QStringLiteral("1"));
    xml.writeStartElement(QStringLiteral("Entries"));
    for (const auto& [name, bytes] : entries) {
        xml.writeStartElement(QStringLiteral("Entry"));
        xml.writeTextElement(QStringLiteral("Name"), name);
        xml.writeTextElement(QStringLiteral("Length"), QString::number(bytes.size()));
        xml.writeTextElement(
            QStringLiteral("Checksum"),
            QStringLiteral("%1").arg(StoredZipWriter::crc32(bytes), 8, 16, QLatin1Char('0')));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    // Same byte order mark and declaration as the analysis document.
    return QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>") + body;
}

} // namespace

// Builds a FACSDiva XML export for one tube. The global worksheet holds every gate, the specimen
// and tube hold the file name, times, labels and keywords, and the instrument settings hold one
// parameter per channel with its compensation coefficients.
QByteArray divaExport(const SimulatedPatient& patient, const QString& fcsFileName)
{
    const std::vector<SimulatedChannel>& channels = CohortSimulator::channels();
    const QString acquired = patient.acquired.toString(Qt::ISODate);
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.writeStartElement(QStringLiteral("bdfacs"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("Version 8.0.1"));
    xml.writeAttribute(QStringLiteral("release_version"), QStringLiteral("Version 8.0.1"));
    xml.writeStartElement(QStringLiteral("experiment"));
    xml.writeAttribute(QStringLiteral("name"), kExperimentName);
    xml.writeTextElement(QStringLiteral("date"), acquired);
    xml.writeTextElement(QStringLiteral("is_use_global_settings"), QStringLiteral("true"));
    xml.writeTextElement(QStringLiteral("log_decades"), QStringLiteral("5"));
    xml.writeTextElement(QStringLiteral("owner_name"), QStringLiteral("operator"));
    // Export time is set one hour after acquisition.
    xml.writeTextElement(QStringLiteral("export_time"), patient.acquired.addSecs(3600).toString(Qt::ISODate));
    xml.writeStartElement(QStringLiteral("keywords"));
    writeKeyword(xml, QStringLiteral("EXPERIMENT NAME"), QStringLiteral("Name of the experiment"),
                 kExperimentName);
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("acquisition_worksheets"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Global Worksheets"));
    xml.writeStartElement(QStringLiteral("worksheet_template"));
    xml.writeAttribute(QStringLiteral("name"), worksheetName(patient));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("ANALYSIS_WORKSHEET"));
    xml.writeStartElement(QStringLiteral("gates"));
    // Every gate is written, the root included.
    for (std::size_t g = 0; g < patient.gates.size(); ++g)
        writeDivaGate(xml, patient.gates, static_cast<int>(g));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("specimen"));
    xml.writeAttribute(QStringLiteral("name"), patient.name + QLatin1Char(' ') + patient.day);
    xml.writeTextElement(QStringLiteral("is_auto_comp"), QStringLiteral("false"));
    xml.writeTextElement(QStringLiteral("is_calibration_control"), QStringLiteral("false"));
    xml.writeStartElement(QStringLiteral("tube"));
    xml.writeAttribute(QStringLiteral("name"), patient.tube);
    xml.writeTextElement(QStringLiteral("date"), acquired);
    xml.writeTextElement(QStringLiteral("data_filename"), fcsFileName);
    xml.writeTextElement(QStringLiteral("data_begin_date"), acquired);
    // Acquisition is recorded as lasting 150 seconds.
    xml.writeTextElement(QStringLiteral("data_end_date"),
                         patient.acquired.addSecs(150).toString(Qt::ISODate));
    xml.writeTextElement(QStringLiteral("data_instrument_serial_number"), QStringLiteral("R66000217"));
    xml.writeTextElement(QStringLiteral("data_instrument_name"), QStringLiteral("LSRFortessa"));
    xml.writeTextElement(QStringLiteral("data_instrument_type"), QStringLiteral("LSRFortessa"));
    xml.writeTextElement(QStringLiteral("pref_global_worksheet"), worksheetName(patient));
    xml.writeTextElement(QStringLiteral("acquirable"), QStringLiteral("true"));
    xml.writeTextElement(QStringLiteral("record_user"), QStringLiteral("operator"));
    xml.writeStartElement(QStringLiteral("keywords"));
    writeKeyword(xml, QStringLiteral("TUBE NAME"), QStringLiteral("Name of the tube"), patient.tube);
    writeKeyword(xml, QStringLiteral("$OP"),
                 QStringLiteral("User name of application operator when data was collected"),
                 QStringLiteral("operator"));
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("labels"));
    // Only fluorescence channels get a label, mapping detector to marker.
    for (const SimulatedChannel& channel : channels) {
        if (!channel.fluorescence)
            continue;
        xml.writeStartElement(QStringLiteral("fl"));
        xml.writeAttribute(QStringLiteral("name"), channel.detector);
        xml.writeTextElement(QStringLiteral("label"), channel.marker);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("instrument_settings"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Cytometer Settings"));
    xml.writeAttribute(QStringLiteral("template"), QStringLiteral("false"));
    xml.writeTextElement(QStringLiteral("threshold_op"), QStringLiteral("2"));
    xml.writeTextElement(QStringLiteral("flow_rate"), QStringLiteral("0"));
    xml.writeTextElement(QStringLiteral("auto_compensation"), QStringLiteral("false"));
    xml.writeTextElement(QStringLiteral("compensation_enabled"), QStringLiteral("true"));
    xml.writeTextElement(QStringLiteral("scales_recorded"), QStringLiteral("true"));
    xml.writeTextElement(QStringLiteral("use_auto_biexp_scale"), QStringLiteral("true"));
    // FACSDiva lists the coefficients that undo the spill, one row per detector.
    const cv::Mat compensation = patient.spillover.inv();
    // Every channel gets a parameter; only fluorescence ones carry compensation.
    for (int c = 0; c < static_cast<int>(channels.size()); ++c)
        writeDivaParameter(xml, compensation, c);
    xml.writeEndElement();
    xml.writeEndElement(); // tube
    xml.writeEndElement(); // specimen
    xml.writeEndElement(); // experiment
    xml.writeEndElement(); // bdfacs
    // Unlike the Kaluza files, no byte order mark is added, and a newline follows the declaration.
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + body;
}

// Packs the FCS bytes, a manifest and the analysis document into a stored zip. The FCS entry is
// dated at acquisition, and the other two entries two hours later.
QByteArray kaluzaAnalysis(const SimulatedPatient& patient, const QByteArray& fcs)
{
    // Entry names as Kaluza numbers them; the manifest is stored before the document.
    const QString fcsEntry = QStringLiteral("000001.fcs");
    const QString documentEntry = QStringLiteral("000002.xml");
    // Built first because the manifest needs the document's bytes for its length and checksum.
    const QByteArray document = kaluzaDocument(patient, fcsEntry);
    const QDateTime analysed = patient.acquired.addSecs(2 * 3600);
    StoredZipWriter zip;
    zip.addEntry(fcsEntry, fcs, patient.acquired);
    // Stored ahead of the document. It lists the FCS data and the document but not itself.
    zip.addEntry(QStringLiteral("000003.app"), kaluzaManifest({{fcsEntry, fcs}, {documentEntry, document}}),
                 analysed);
    zip.addEntry(documentEntry, document, analysed);
    return zip.bytes();
}

} // namespace gatrix
