#pragma once

#include "GatrixExport.h"

#include "import/CyXmlLoader.h"

#include <QByteArray>
#include <QHash>
#include <QXmlStreamReader>

#include <cstdint>
#include <vector>

namespace cyt {

class CyKaluzaGateLoader;

// Reads a Beckman Coulter Kaluza analysis: a ZIP container that stores the FCS data and the
// analysis document uncompressed.
class GATRIX_EXPORT CyKaluzaXmlLoader : public CyXmlLoader
{
public:
    explicit CyKaluzaXmlLoader(const QString& path);

    std::vector<CyExperiment> parse(const QString& path, const QList<QString>& tags) const override;
    CyExperiment experiment(const QString& day, const QString& tube) const override;

    // Patient, day and tube from a sample name; false when the day could not be parsed.
    static bool parseNameDayAndTube(const QString& name, QString& patient, QString& day, QString& tube);
    // The analysis document inside the container (the last one when there are several).
    static QByteArray findDocument(const QString& path, bool* opened = nullptr);

    QList<std::uint32_t> supportedVersions() const { return mSupportedVersions; }

private:
    // A measurement's Logicle scale as plots show it: its decades and its width in decades
    // (negative when the document gives none).
    struct LogicleShape
    {
        double decades = 0;
        double width = -1;
    };

    CyExperiment readEntry(QXmlStreamReader& reader, std::uint32_t version) const;
    void readDataSet(QXmlStreamReader& reader, CyExperiment& experiment) const;
    void readProtocol(QXmlStreamReader& reader, CyExperiment& experiment, std::uint32_t version) const;
    // Fills shapes with the Logicle scale of every measurement, scatter included.
    void readMeasurements(QXmlStreamReader& reader, CyExperiment& experiment,
                          QHash<QString, LogicleShape>& shapes) const;
    void readGates(QXmlStreamReader& reader, CyExperiment& experiment, std::uint32_t version) const;
    void readCompensation(QXmlStreamReader& reader, CyExperiment& experiment) const;
    // Quadrant geometry kept outside the gates: the hinged quadrants' attributes, built into their
    // children's polygons once the plots' axes are known (buildHinged).
    void readGateConstraints(QXmlStreamReader& reader, std::vector<QXmlStreamAttributes>& hinged) const;
    void buildHinged(const QXmlStreamAttributes& attributes, CyExperiment& experiment) const;
    // The plots' axes (kind and window) for the gates they show.
    void readSheets(QXmlStreamReader& reader, CyExperiment& experiment,
                    const QHash<QString, LogicleShape>& shapes) const;
    void setSampleName(const QString& name, CyExperiment& experiment) const;

    QList<std::uint32_t> mSupportedVersions{199, 200, 201};
};

} // namespace cyt
