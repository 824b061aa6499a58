#pragma once

#include "GatrixExport.h"

#include "import/CyXmlLoader.h"

#include <QXmlStreamReader>

#include <memory>

namespace cyt {

class CyAbstractGate;
class CyGateLoader;

// Reads a BD FACSDiva XML export: one experiment per tube whose FCS file is present, each
// with the gate tree of its worksheet (or, as FACSDiva 6 writes them, of its own tube).
class GATRIX_EXPORT CyDivaXmlLoader : public CyXmlLoader
{
public:
    explicit CyDivaXmlLoader(const QString& path);

    std::vector<CyExperiment> parse(const QString& path, const QList<QString>& tags) const override;
    CyExperiment experiment(const QString& day, const QString& tube) const override;

protected:
    std::vector<CyExperiment> parseSpecimen(QXmlStreamReader& reader, const CyExperiment& specimen) const;
    void parseTube(QXmlStreamReader& reader, CyExperiment& experiment, CyGateLoader& tubeGates) const;
    void parseInstrument(QXmlStreamReader& reader, CyExperiment& experiment) const;
    CyGateLoader parseWorkSheet(QXmlStreamReader& reader) const;
    std::shared_ptr<CyAbstractGate> parseGate(QXmlStreamReader& reader, int labelIndex) const;
};

} // namespace cyt
