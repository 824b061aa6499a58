/*
 * Resolves the sample's files against its folder, with the XML template taking precedence over the
 * FCS file, and looks up or creates entries in the parameter list by index, name or reference
 * name. The index and reference-name lookups append a new parameter when none matches, so they
 * never fail.
 */
#include "data/CyExperiment.h"

#include <QDir>

namespace cyt {

QString CyExperiment::fcsFilePath() const
{
    // An empty file name gives a null string rather than the folder itself.
    return mFcsFileName.isEmpty() ? QString() : QDir(mPath).absoluteFilePath(mFcsFileName);
}

QString CyExperiment::xmlFilePath() const
{
    return mXmlFileName.isEmpty() ? QString() : QDir(mPath).absoluteFilePath(mXmlFileName);
}

QString CyExperiment::fileName() const
{
    // A template file, when set, names the experiment; the FCS file is the fallback.
    return mXmlFileName.isEmpty() ? mFcsFileName : mXmlFileName;
}

QString CyExperiment::filePath() const
{
    return mXmlFileName.isEmpty() ? fcsFilePath() : xmlFilePath();
}

bool CyExperiment::isCyTof() const
{
    // Case-insensitive substring test, so any cytometer name containing "cytof" counts.
    return mCytometerName.contains(QLatin1String("cytof"), Qt::CaseInsensitive);
}

QString CyExperiment::cacheName() const
{
    return mPatientName + QLatin1Char('-') + mFcsFileName;
}

int CyExperiment::rawDataSize() const
{
    // For a Kaluza analysis the first log display column marks the end of the file's own columns.
    // With ten read columns and log copies appended after them, this returns 10. Without any log
    // column it returns the full count.
    if (mType == KaluzaAnalysis)
        for (std::size_t i = 0; i < mDimParams.size(); ++i)
            if (mDimParams[i].isLog())
                return static_cast<int>(i);
    return static_cast<int>(mDimParams.size());
}

CyDimParam& CyExperiment::dimParam(int index, int datasetIndex)
{
    // A negative dataset index matches a parameter from any dataset. The returned reference stays
    // valid only until the list grows again.
    for (CyDimParam& param : mDimParams)
        if (param.index() == index && (datasetIndex < 0 || param.datasetIndex() == datasetIndex))
            return param;
    CyDimParam created;
    created.setIndex(index);
    created.setDatasetIndex(datasetIndex);
    mDimParams.push_back(created);
    return mDimParams.back();
}

CyDimParam CyExperiment::dimParam(const QString& name, int datasetIndex) const
{
    // Searches from the back, so the last parameter with that name wins. The result is a copy, and
    // an empty parameter when nothing matches.
    for (auto it = mDimParams.rbegin(); it != mDimParams.rend(); ++it)
        if ((datasetIndex < 0 || it->datasetIndex() == datasetIndex) && *it == name)
            return *it;
    return CyDimParam();
}

CyDimParam& CyExperiment::dimParamByRefName(const QString& name)
{
    // Unlike the name lookup, this one appends a new parameter carrying only the reference name
    // when none matches.
    for (CyDimParam& param : mDimParams)
        if (param.referenceName() == name)
            return param;
    CyDimParam created;
    created.setReferenceName(name);
    mDimParams.push_back(created);
    return mDimParams.back();
}

QString CyExperiment::toString() const
{
    return QStringLiteral("[CyExperiment] ") + mPatientName + QStringLiteral(" day: ") + mDay +
           QStringLiteral(" tube: ") + mTube;
}

} // namespace cyt
