/*
 * Simulates a cohort of patients and writes it to a folder. Each patient gets an FCS file, an XML
 * template carrying operator gates, a truth CSV of each event's population and, for even indices,
 * an .analysis file; a cohort.json manifest closes the run. simulate builds one SimulatedPatient
 * from random streams that simulationStream derives from the seed, the patient index and a stream
 * kind. writePatient turns that patient into files and a manifest entry. write runs writePatient
 * for all patients concurrently, keeps entries in index order and stops at the first failure.
 */
#include "CohortSimulator.h"

#include "MarrowSimulation.h"
#include "OperatorGating.h"
#include "SimulatedPopulations.h"
#include "SimulatedTemplates.h"

#include "data/CyExperiment.h"
#include "sample/CyFcsData.h"
#include "sample/CyFcsSaver.h"
#include "fcs/FCSTools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocale>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace gatrix {

namespace {

using namespace panel;
using namespace population;

// Events per population that show the operator where to draw her gates.
constexpr int kReferenceEvents = 2000;

QString numberText(double value)
{
    // Eight significant digits, e.g. 0.123456789 becomes "0.12345679".
    return QString::number(value, 'g', 8);
}

// The TEXT keywords an acquisition software of this instrument writes.
FCSTools::Header fcsHeader(const SimulatedPatient& patient, std::uint64_t seed)
{
    const std::vector<SimulatedChannel>& channels = CohortSimulator::channels();
    // Keys are kept sorted, and setting the same key again overwrites it.
    std::map<std::string, std::string> keywords;
    const auto set = [&keywords](const QString& key, const QString& value) {
        keywords[key.toStdString()] = value.toStdString();
    };
    const QString fileName = patient.name + QStringLiteral(".fcs");
    // English month names regardless of the system locale: 8 January 2024 becomes "08-JAN-2024"
    // after toUpper.
    const QLocale english(QLocale::English);
    set(QStringLiteral("$BEGINANALYSIS"), QStringLiteral("0"));
    set(QStringLiteral("$ENDANALYSIS"), QStringLiteral("0"));
    set(QStringLiteral("$BEGINSTEXT"), QStringLiteral("0"));
    set(QStringLiteral("$ENDSTEXT"), QStringLiteral("0"));
    set(QStringLiteral("$NEXTDATA"), QStringLiteral("0"));
    set(QStringLiteral("$BYTEORD"), QStringLiteral("4,3,2,1"));
    set(QStringLiteral("$DATATYPE"), QStringLiteral("F"));
    set(QStringLiteral("$MODE"), QStringLiteral("L"));
    set(QStringLiteral("$PAR"), QString::number(channels.size()));
    set(QStringLiteral("$TOT"), QString::number(patient.raw.rows));
    set(QStringLiteral("$CYT"), QStringLiteral("LSRFortessa"));
    set(QStringLiteral("$CYTSN"), QStringLiteral("R66000217"));
    set(QStringLiteral("$DATE"),
        english.toString(patient.acquired.date(), QStringLiteral("dd-MMM-yyyy")).toUpper());
    set(QStringLiteral("$BTIM"), patient.acquired.time().toString(QStringLiteral("hh:mm:ss")));
    set(QStringLiteral("$ETIM"), patient.acquired.addSecs(150).time().toString(QStringLiteral("hh:mm:ss")));
    set(QStringLiteral("$FIL"), fileName);
    set(QStringLiteral("$SRC"), patient.name + QLatin1Char(' ') + patient.day);
    set(QStringLiteral("$OP"), QStringLiteral("operator"));
    set(QStringLiteral("$SYS"), QStringLiteral("Windows 10 10.0"));
    set(QStringLiteral("$INST"), QStringLiteral("Simulated cohort"));
    set(QStringLiteral("APPLY COMPENSATION"), QStringLiteral("TRUE"));
    set(QStringLiteral("EXPERIMENT NAME"), QStringLiteral("B-ALL MRD"));
    set(QStringLiteral("TUBE NAME"), patient.tube);
    set(QStringLiteral("SETTINGS"), QStringLiteral("Cytometer"));
    set(QStringLiteral("THRESHOLD"), QStringLiteral("FSC,5000"));
    set(QStringLiteral("WINDOW EXTENSION"), QStringLiteral("10.00"));
    set(QStringLiteral("FSC ASF"), QStringLiteral("0.78"));
    // A unique identifier that still follows from the seed.
    const QByteArray guid =
        QCryptographicHash::hash(QStringLiteral("%1/%2").arg(seed).arg(patient.name).toUtf8(),
                                 QCryptographicHash::Md5)
            .toHex();
    set(QStringLiteral("GUID"),
        QStringLiteral("%1-%2-%3-%4-%5")
            .arg(QString::fromLatin1(guid.mid(0, 8)), QString::fromLatin1(guid.mid(8, 4)),
                 QString::fromLatin1(guid.mid(12, 4)), QString::fromLatin1(guid.mid(16, 4)),
                 QString::fromLatin1(guid.mid(20, 12))));
    FCSTools::Header header;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const SimulatedChannel& channel = channels[i];
        // FCS parameter keywords are 1-based: channel 0 writes $P1N, $P1S and so on.
        const QString p = QStringLiteral("$P%1").arg(i + 1);
        set(p + QLatin1Char('N'), channel.name);
        // Only channels with a marker get $PnS; in channels() the scatter channels have none.
        if (!channel.marker.isEmpty())
            set(p + QLatin1Char('S'), channel.marker);
        set(p + QLatin1Char('R'), QString::number(static_cast<int>(kRange)));
        set(p + QLatin1Char('B'), QStringLiteral("32"));
        set(p + QLatin1Char('E'), QStringLiteral("0,0"));
        set(p + QLatin1Char('G'), QStringLiteral("1.0"));
        set(p + QLatin1Char('V'), QString::number(channel.voltage));
        // Keywords without $: the display scale (LOG for fluorescence, LIN otherwise) and the
        // channel's biexponential scale.
        const QString q = QStringLiteral("P%1").arg(i + 1);
        set(q + QStringLiteral("DISPLAY"),
            channel.fluorescence ? QStringLiteral("LOG") : QStringLiteral("LIN"));
        set(q + QStringLiteral("BS"), QString::number(channel.biexpScale));
        set(q + QStringLiteral("MS"), QStringLiteral("0"));

        // Parameter entries mirror the keywords: 32-bit values with the range kRange, and byte
        // order 4,3,2,1 written zero-based as {3, 2, 1, 0}.
        FCSTools::NDatum datum;
        datum.name = channel.name.toStdString();
        datum.longName = channel.marker.toStdString();
        datum.display = channel.fluorescence ? "LOG" : "LIN";
        datum.bits = 32;
        datum.range = static_cast<std::uint64_t>(kRange);
        datum.byteOrder = {3, 2, 1, 0};
        header.parameters.push_back(datum);
    }
    // $SPILLOVER holds the count n, the n fluorescence channel names from Syto41 on, then the n×n
    // matrix row by row. With n = 2 that is "2,a,b,s00,s01,s10,s11".
    QStringList spill{QString::number(kFluorescenceChannels)};
    for (int f = 0; f < kFluorescenceChannels; ++f)
        spill << channels[static_cast<std::size_t>(Syto41 + f)].name;
    for (int r = 0; r < kFluorescenceChannels; ++r)
        for (int c = 0; c < kFluorescenceChannels; ++c)
            spill << numberText(patient.spillover.at<double>(r, c));
    set(QStringLiteral("$SPILLOVER"), spill.join(QLatin1Char(',')));

    // The version field is padded to 10 characters, the 6 version bytes plus the 4 spaces of
    // HEADER.
    header.version = "FCS3.0    ";
    header.fileName = fileName.toStdString();
    header.mode = "L";
    header.dataType = "F";
    // Copied from the keyword map, so these header fields match the TEXT keywords exactly.
    header.beginTime = keywords["$BTIM"];
    header.endTime = keywords["$ETIM"];
    header.system = keywords["$SYS"];
    header.cytometer = keywords["$CYT"];
    header.date = keywords["$DATE"];
    header.total = static_cast<std::uint64_t>(patient.raw.rows);
    header.byteOrder = {3, 2, 1, 0};
    // Copied last, once every keyword including $SPILLOVER is set; error must not be null in
    // writeFile below.
    header.keywords = keywords;
    return header;
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile file(path);
    // A short write counts as failure, like a failed open.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size())
        return true;
    *error = QStringLiteral("cannot write %1").arg(path);
    return false;
}

QByteArray truthCsv(const SimulatedPatient& patient)
{
    // truth holds indices into these names, so encoding each name once avoids re-encoding per
    // event.
    const QStringList& names = CohortSimulator::populationNames();
    std::vector<QByteArray> encoded;
    for (const QString& name : names)
        encoded.push_back(name.toUtf8());
    QByteArray csv("event,population\n");
    // Reserves about 20 bytes per line.
    csv.reserve(static_cast<qsizetype>(patient.truth.size()) * 20);
    for (std::size_t i = 0; i < patient.truth.size(); ++i) {
        // Events are numbered from 0 in file order.
        csv.append(QByteArray::number(static_cast<qulonglong>(i)));
        csv.append(',');
        csv.append(encoded[patient.truth[i]]);
        csv.append('\n');
    }
    return csv;
}

} // namespace

CohortSimulator::CohortSimulator(const CohortOptions& options) : mOptions(options) {}

// Scatter channels come first, with no marker and the fluorescence flag false; this order is the
// FCS parameter order.
const std::vector<SimulatedChannel>& CohortSimulator::channels()
{
    // Biexponential scales as the instrument's software sets them per detector.
    static const std::vector<SimulatedChannel> list = {
        {QStringLiteral("FSC-A"), QString(), QStringLiteral("FSC"), false, 0, 380},
        {QStringLiteral("FSC-H"), QString(), QStringLiteral("FSC"), false, 0, 380},
        {QStringLiteral("FSC-W"), QString(), QStringLiteral("FSC"), false, 0, 380},
        {QStringLiteral("SSC-A"), QString(), QStringLiteral("SSC"), false, 0, 250},
        {QStringLiteral("BV421-A"), QStringLiteral("SYTO 41"), QStringLiteral("BV421"), true, 150, 420},
        {QStringLiteral("BV510-A"), QStringLiteral("CD45"), QStringLiteral("BV510"), true, 180, 450},
        {QStringLiteral("FITC-A"), QStringLiteral("CD58"), QStringLiteral("FITC"), true, 110, 480},
        {QStringLiteral("PE-A"), QStringLiteral("CD20"), QStringLiteral("PE"), true, 160, 460},
        {QStringLiteral("PerCP-Cy5-5-A"), QStringLiteral("7-AAD"), QStringLiteral("PerCP-Cy5-5"), true, 260,
         560},
        {QStringLiteral("PE-Cy7-A"), QStringLiteral("CD19"), QStringLiteral("PE-Cy7"), true, 280, 590},
        {QStringLiteral("APC-A"), QStringLiteral("CD10"), QStringLiteral("APC"), true, 430, 520},
        {QStringLiteral("APC-R700-A"), QStringLiteral("CD34"), QStringLiteral("APC-R700"), true, 350, 540},
        {QStringLiteral("APC-H7-A"), QStringLiteral("CD38"), QStringLiteral("APC-H7"), true, 360, 550},
    };
    return list;
}

const QStringList& CohortSimulator::populationNames()
{
    // Index order matches the population numbers stored in truth and the PopulationCount loops of
    // simulate and writePatient.
    static const QStringList names = {
        QStringLiteral("debris"),      QStringLiteral("dead"),         QStringLiteral("doublets"),
        QStringLiteral("lymphocytes"), QStringLiteral("monocytes"),    QStringLiteral("granulocytes"),
        QStringLiteral("mature B"),    QStringLiteral("B precursors"), QStringLiteral("blast"),
    };
    return names;
}

QString CohortSimulator::patientName(int index)
{
    // Padded to three digits: index 0 gives "P001", 41 gives "P042", and 999 gives "P1000".
    return QStringLiteral("P%1").arg(index + 1, 3, 10, QLatin1Char('0'));
}

bool CohortSimulator::hasKaluzaAnalysis(int index)
{
    // Even indices, i.e. P001, P003, P005 and so on.
    return index % 2 == 0;
}

QString CohortSimulator::kindName(CohortKind kind)
{
    return kind == CohortKind::Marrow ? QStringLiteral("marrow") : QStringLiteral("demo");
}

SimulatedPatient CohortSimulator::simulate(int index) const
{
    const DisplayScales scales;
    const bool marrow = mOptions.kind == CohortKind::Marrow;
    // The marrow model is built only for the marrow kind; its base then serves as the shared
    // PatientModel.
    const MarrowPatientModel marrowModel =
        marrow ? marrowPatientModel(mOptions.seed, index, scales) : MarrowPatientModel();
    const PatientModel model =
        marrow ? marrowModel.base : simulatedPatientModel(mOptions.seed, index, scales);
    const auto generate = [&](int population, cv::RNG& rng, float* display, double* raw) {
        if (marrow)
            generateMarrowEvent(population, marrowModel, scales, rng, display, raw);
        else
            generateEvent(population, model, scales, rng, display, raw);
    };
    SimulatedPatient patient;
    patient.index = index;
    patient.name = patientName(index);
    patient.day = QStringLiteral("d15");
    patient.tube = QStringLiteral("tube1");
    // One day per index after a fixed day, at 9:00 plus 37 minutes times the index modulo 11.
    // Index 13 gives 13 % 11 = 2, so 10:14.
    patient.acquired =
        QDateTime(QDate(2024, 1, 8).addDays(index), QTime(9, 0).addSecs(37 * 60 * (index % 11)));
    patient.blastShare = model.blastShare;
    if (marrow)
        patient.aberrantMarkers = markerNames(marrowModel.aberrantChannels);
    patient.spillover = model.spillover.clone();
    patient.populationCounts = populationCounts(model.shares, mOptions.events);

    // Events arrive in random order.
    patient.truth.reserve(static_cast<std::size_t>(mOptions.events));
    // truth first holds each population's events in one block; counts {3, 2} give 0,0,0,1,1.
    for (int p = 0; p < PopulationCount; ++p)
        patient.truth.insert(patient.truth.end(),
                             static_cast<std::size_t>(patient.populationCounts[static_cast<std::size_t>(p)]),
                             static_cast<std::uint8_t>(p));
    cv::RNG order = simulationStream(mOptions.seed, index, SimulationStream::Order);
    // Fisher-Yates shuffle on its own Order stream: position i-1 swaps with a uniform index in [0,
    // i), since cv::RNG::uniform excludes the upper bound.
    for (std::size_t i = patient.truth.size(); i > 1; --i)
        std::swap(patient.truth[i - 1],
                  patient.truth[static_cast<std::size_t>(order.uniform(0, static_cast<int>(i)))]);

    // A separate Events stream, so drawing the order does not shift the event values.
    cv::RNG rng = simulationStream(mOptions.seed, index, SimulationStream::Events);
    patient.raw.create(mOptions.events, ChannelCount, CV_32F);
    patient.display.create(mOptions.events, ChannelCount, CV_32F);
    // Holds one event's true values for every channel; scatter is copied as it is.
    std::array<double, ChannelCount> raw{};
    std::array<double, kFluorescenceChannels> spilled{};
    for (int e = 0; e < mOptions.events; ++e) {
        float* display = patient.display.ptr<float>(e);
        generate(patient.truth[static_cast<std::size_t>(e)], rng, display, raw.data());
        float* out = patient.raw.ptr<float>(e);
        for (int c = FscA; c <= SscA; ++c)
            out[c] = static_cast<float>(raw[static_cast<std::size_t>(c)]);
        // The detectors see every fluorochrome's light spilled over: raw = true × spillover.
        spilled.fill(0);
        // spilled[to] sums raw[from] × spillover[from][to]. A dye of 1000 with row (1, 0.1) adds
        // 1000 to its own detector and 100 to the next.
        for (int from = 0; from < kFluorescenceChannels; ++from) {
            const double value = raw[static_cast<std::size_t>(Syto41 + from)];
            const double* row = model.spillover.ptr<double>(from);
            for (int to = 0; to < kFluorescenceChannels; ++to)
                spilled[static_cast<std::size_t>(to)] += value * row[to];
        }
        for (int f = 0; f < kFluorescenceChannels; ++f)
            out[Syto41 + f] = static_cast<float>(spilled[static_cast<std::size_t>(f)]);
    }

    // The operator knows where every population lies, also the ones this sample hardly has.
    cv::RNG referenceRng = simulationStream(mOptions.seed, index, SimulationStream::Reference);
    // Reference events use a third stream, so drawing them does not change the sample's events.
    std::vector<cv::Mat> references;
    for (int p = 0; p < PopulationCount; ++p) {
        cv::Mat reference(kReferenceEvents, ChannelCount, CV_32F);
        for (int e = 0; e < kReferenceEvents; ++e)
            generate(p, referenceRng, reference.ptr<float>(e), raw.data());
        references.push_back(reference);
    }
    // Gates are drawn from the references and then counted on the sample's display values.
    patient.gates = marrow ? drawMarrowGates(marrowModel, references) : drawOperatorGates(references);
    countGateEvents(patient.gates, patient.display);
    return patient;
}

// Returns an empty object with error set on failure; write treats any empty entry as a failed
// patient.
QJsonObject CohortSimulator::writePatient(int index, const QString& folder, QString* error) const
{
    const QDir root(folder);
    const SimulatedPatient patient = simulate(index);
    const QString divaFolder = QStringLiteral("diva/") + patient.name;
    if (!root.mkpath(divaFolder)) {
        *error = QStringLiteral("cannot create %1").arg(root.filePath(divaFolder));
        return {};
    }
    const QString fcsName = patient.name + QStringLiteral(".fcs");
    const QString fcsPath = root.filePath(divaFolder + QLatin1Char('/') + fcsName);
    auto data = std::make_shared<cyt::CyFcsData>();
    data->setExperiment(cyt::CyExperiment());
    // The header from fcsHeader and the raw matrix go into a fresh CyFcsData that CyFcsSaver then
    // writes.
    data->setRawHeader(fcsHeader(patient, mOptions.seed));
    data->setRawData(patient.raw);
    // The experiment's raw data size must equal the raw column count before saving.
    if (data->experiment().rawDataSize() != patient.raw.cols || !cyt::CyFcsSaver(data, fcsPath).save()) {
        *error = QStringLiteral("cannot write %1").arg(fcsPath);
        return {};
    }
    const QByteArray truth = truthCsv(patient);
    const QString divaName = divaFolder + QLatin1Char('/') + patient.name + QStringLiteral(".xml");
    // The template names the FCS file by its file name in the same folder; truth.csv is written
    // next to it.
    if (!writeFile(root.filePath(divaName), divaExport(patient, fcsName), error) ||
        !writeFile(root.filePath(divaFolder + QStringLiteral("/truth.csv")), truth, error))
        return {};

    QJsonObject entry;
    entry["name"] = patient.name;
    entry["day"] = patient.day;
    entry["tube"] = patient.tube;
    // Paths in the entry are relative to folder.
    entry["events"] = patient.raw.rows;
    entry["blastShare"] = patient.blastShare;
    if (mOptions.kind == CohortKind::Marrow)
        entry["aberrantMarkers"] = QJsonArray::fromStringList(patient.aberrantMarkers);
    entry["fcs"] = divaFolder + QLatin1Char('/') + fcsName;
    entry["diva"] = divaName;
    entry["truth"] = divaFolder + QStringLiteral("/truth.csv");
    entry["kaluza"] = QJsonValue::Null;
    if (hasKaluzaAnalysis(index)) {
        const QString kaluzaFolder = QStringLiteral("kaluza/") + patient.name;
        QFile fcs(fcsPath);
        // A failed mkpath and a failed reopen of the saved FCS file are both reported as "cannot
        // create".
        if (!root.mkpath(kaluzaFolder) || !fcs.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot create %1").arg(root.filePath(kaluzaFolder));
            return {};
        }
        const QString analysis = kaluzaFolder + QLatin1Char('/') + patient.name + QStringLiteral(".analysis");
        // The analysis is built from the FCS bytes just saved, read back from disk.
        if (!writeFile(root.filePath(analysis), kaluzaAnalysis(patient, fcs.readAll()), error) ||
            !writeFile(root.filePath(kaluzaFolder + QStringLiteral("/truth.csv")), truth, error))
            return {};
        entry["kaluza"] = analysis;
    }
    QJsonObject counts;
    for (int p = 0; p < PopulationCount; ++p)
        counts[populationNames()[p]] = patient.populationCounts[static_cast<std::size_t>(p)];
    entry["populations"] = counts;
    QJsonObject gateCounts;
    for (const OperatorGate& gate : patient.gates)
        gateCounts[gate.name] = gate.count;
    entry["operatorCounts"] = gateCounts;
    return entry;
}

// error may be null. When progress is given, it is called with (0, total) first and then after
// each patient, in index order.
QJsonObject CohortSimulator::write(const QString& folder, QString* error,
                                   const std::function<void(int done, int total)>& progress) const
{
    QString ignored;
    if (!error)
        error = &ignored;
    const QDir root(folder);
    if (!root.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("cannot create %1").arg(folder);
        return {};
    }
    struct Written
    {
        QJsonObject entry;
        QString error;
    };
    // Patients are independent (each has its own random streams), so they are written side by side.
    std::vector<int> indices(static_cast<std::size_t>(mOptions.patients));
    std::iota(indices.begin(), indices.end(), 0);
    // Runs writePatient on Qt's global thread pool; the lambda copies folder and uses this, so the
    // simulator must outlive the future.
    QFuture<Written> future = QtConcurrent::mapped(indices, [this, folder](int index) {
        Written written;
        written.entry = writePatient(index, folder, &written.error);
        return written;
    });
    if (progress)
        progress(0, mOptions.patients);
    QJsonArray patients;
    for (int index = 0; index < mOptions.patients; ++index) {
        // resultAt waits for that index, so entries arrive in index order even when patients
        // finish out of order.
        const Written written = future.resultAt(index);
        if (written.entry.isEmpty()) {
            future.cancel();
            // cancel stops patients not yet started, and waiting lets running ones finish before
            // return; files already written stay.
            future.waitForFinished();
            *error = written.error;
            return {};
        }
        patients.append(written.entry);
        if (progress)
            progress(index + 1, mOptions.patients);
    }

    QJsonObject manifest;
    manifest["seed"] = static_cast<qint64>(mOptions.seed);
    // kind is written only for non-demo cohorts.
    if (mOptions.kind != CohortKind::Demo)
        manifest["kind"] = kindName(mOptions.kind);
    manifest["events"] = mOptions.events;
    QJsonArray channelNames;
    for (const SimulatedChannel& channel : channels())
        channelNames.append(channel.marker.isEmpty() ? channel.name
                                                     : channel.name + QLatin1Char(' ') + channel.marker);
    manifest["channels"] = channelNames;
    manifest["patients"] = patients;
    // The manifest is written last, only after every patient succeeded.
    if (!writeFile(root.filePath(QStringLiteral("cohort.json")), QJsonDocument(manifest).toJson(), error))
        return {};
    return manifest;
}

} // namespace gatrix
