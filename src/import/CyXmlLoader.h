#pragma once

#include "GatrixExport.h"

#include "data/CyExperiment.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace cyt {

// Reads a gating template (a Kaluza analysis or a FACSDiva export) into one experiment per
// sample, each with its parameters, compensation and gate tree.
class GATRIX_EXPORT CyXmlLoader
{
public:
    explicit CyXmlLoader(const QString& path);
    virtual ~CyXmlLoader() = default;

    // The reader for the file's extension (".xml" FACSDiva, ".analysis" Kaluza); null otherwise.
    static std::shared_ptr<CyXmlLoader> getXmlLoader(const QString& path);

    virtual std::vector<CyExperiment> parse(const QString& path, const QList<QString>& tags) const = 0;
    virtual void setExperiments(const std::vector<CyExperiment>& experiments);
    virtual std::vector<CyExperiment> experiments() const;
    // The experiment of one day and tube; an empty one when none matches.
    virtual CyExperiment experiment(const QString& day, const QString& tube) const = 0;

    void load();
    QString filePath() const { return mFilePath; }
    QList<QString> tags() const { return mTags; }
    bool isEmpty() const { return mExperiments.empty(); }

protected:
    QString tag(int position) const { return mTags.value(position); }
    void setTags(const QList<QString>& tags) { mTags = tags; }

private:
    QString mFilePath;
    QList<QString> mTags;
    std::vector<CyExperiment> mExperiments;
};

} // namespace cyt
