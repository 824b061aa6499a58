/*
 * Holds one sample's description: its folder and file names, acquisition details, and what its
 * gating template supplied. That covers the parameter list, the root gate and the compensation.
 * The path helpers and the parameter lookups in the matching source file build on these fields.
 * The parameter list is replaced wholesale by the loading code once the data has been processed.
 */
#pragma once

#include "GatrixExport.h"

#include "data/CyDimParam.h"
#include "data/CyKaluzaCompensation.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace cyt {

class CyAbstractGate;

// One sample: where its FCS data lives, who and what it is, and what its gating template
// brought with it (parameters and scales, gate tree, compensation).
class GATRIX_EXPORT CyExperiment
{
public:
    // How the sample was described. Only KaluzaAnalysis changes behaviour in the shown code: it
    // enables event masking, log display columns and the shorter raw column count.
    enum FileType { FcsFile = 0, DivaXml = 1, KaluzaAnalysis = 2 };

    QString path() const { return mPath; }
    void setPath(const QString& path) { mPath = path; }
    QString xmlFileName() const { return mXmlFileName; }
    void setXmlFileName(const QString& name) { mXmlFileName = name; }
    QString fcsFileName() const { return mFcsFileName; }
    void setFcsFileName(const QString& name) { mFcsFileName = name; }
    // Names are only appended here; nothing in this class removes them.
    QStringList internalFcsFileNames() const { return mInternalFcsFileNames; }
    void addInternalFcsFileName(const QString& name) { mInternalFcsFileNames << name; }
    QString cytometerName() const { return mCytometerName; }
    void setCytometerName(const QString& name) { mCytometerName = name; }
    QString day() const { return mDay; }
    void setDay(const QString& day) { mDay = day; }
    QString tube() const { return mTube; }
    void setTube(const QString& tube) { mTube = tube; }
    QString preferredTemplate() const { return mPreferredTemplate; }
    void setPreferredTemplate(const QString& name) { mPreferredTemplate = name; }
    QString label() const { return mLabel; }
    void setLabel(const QString& label) { mLabel = label; }
    int totalEventCount() const { return mTotalEventCount; }
    void setTotalEventCount(int count) { mTotalEventCount = count; }
    FileType type() const { return mType; }
    void setType(FileType type) { mType = type; }
    const std::vector<CyDimParam>& dimParams() const { return mDimParams; }
    // Replaces the whole list. References obtained earlier from dimParam() or dimParamByRefName()
    // no longer point into it.
    void setDimParams(const std::vector<CyDimParam>& params) { mDimParams = params; }
    // Root of the gate tree; null when the template brought no gates.
    std::shared_ptr<CyAbstractGate> gate() const { return mGate; }
    void setGate(const std::shared_ptr<CyAbstractGate>& gate) { mGate = gate; }
    const CyKaluzaCompensation& compensation() const { return mCompensation; }
    void setCompensation(const CyKaluzaCompensation& compensation) { mCompensation = compensation; }
    QString patientName() const { return mPatientName; }
    void setPatientName(const QString& name) { mPatientName = name; }

    QString fcsFilePath() const;
    QString xmlFilePath() const;
    QString fileName() const;
    QString filePath() const;
    // True whenever a template file name is set, whatever the type says.
    bool isXml() const { return !mXmlFileName.isEmpty(); }
    // Empty only when neither a template nor an FCS file name is set.
    bool isEmpty() const { return fileName().isEmpty(); }
    bool isCyTof() const;
    // The patient name and the FCS file name joined by a hyphen, so equal FCS names of different
    // patients stay apart.
    QString cacheName() const;
    // Columns read from the file: a Kaluza analysis adds log display columns after them.
    int rawDataSize() const;

    // Never fails: an unknown index appends a new parameter with that index and dataset index.
    CyDimParam& dimParam(int index, int datasetIndex = -1);
    // Returns a copy, so changes to the result do not reach the experiment.
    CyDimParam dimParam(const QString& name, int datasetIndex = -1) const;
    CyDimParam& dimParamByRefName(const QString& name);

    QString toString() const;

private:
    QString mPath;
    QString mXmlFileName;
    QString mFcsFileName;
    QStringList mInternalFcsFileNames;
    QString mCytometerName;
    QString mDay;
    QString mTube;
    QString mPreferredTemplate;
    QString mLabel;
    int mTotalEventCount = 0;
    FileType mType = FcsFile;
    std::vector<CyDimParam> mDimParams;
    std::shared_ptr<CyAbstractGate> mGate;
    CyKaluzaCompensation mCompensation;
    QString mPatientName;
};

} // namespace cyt
