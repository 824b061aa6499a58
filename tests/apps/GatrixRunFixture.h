#pragma once

// A small simulated cohort with a train and a test configuration beside it, shared by the tests
// of gatrix run and of its single-sample steps.
#include "CohortSimulator.h"
#include "GatrixRun.h"

#include "support/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>

inline const char* const kDimensions =
    R"(["FSC-A", "SSC-A", "SYTO 41", "CD45", "CD58", "CD20", "CD19", "CD10", "CD34", "CD38"])";

// Paths in the configurations are relative to the configuration files.
class GatrixRunTest : public ::testing::Test
{
protected:
    void simulate(int patients, int events)
    {
        gatrix::CohortOptions options;
        options.patients = patients;
        options.events = events;
        options.seed = 5;
        QString error;
        ASSERT_FALSE(
            gatrix::CohortSimulator(options).write(mEnv.filePath(QStringLiteral("cohort")), &error).isEmpty())
            << error.toStdString();
        ASSERT_TRUE(gxtest::writeFile(mEnv.filePath(QStringLiteral("train.json")), QByteArray(R"({
  "batch": {"mode": "train", "dataPath": "./cohort/diva", "resultPath": "./results/train.csv",
            "day": "all", "tube": "all", "dimensions": )") + kDimensions + R"(},
  "createModel": {"modelPath": "./models", "minFscore": 0.0, "gmmConfig": [
      {"gate": "lymphocytes", "numGaussians": 3}, {"gate": "monocytes", "numGaussians": 2},
      {"gate": "granulocytes", "numGaussians": 3}, {"gate": "mature B", "numGaussians": 2},
      {"gate": "B precursors", "numGaussians": 2}, {"gate": "blast", "numGaussians": 3}]}
})"));
        ASSERT_TRUE(gxtest::writeFile(mEnv.filePath(QStringLiteral("test.json")), QByteArray(R"({
  "batch": {"mode": "test", "dataPath": "./cohort/diva", "trainPath": "./models",
            "resultPath": "./results/test.csv", "day": "all", "tube": "all", "topN": 3,
            "numInitialClusters": 6, "dimensions": )") + kDimensions + R"(}
})"));
    }

    gxtest::GatrixRun run(const QStringList& arguments) const
    {
        return gxtest::runGatrix(arguments, mEnv.path());
    }
    QString file(const QString& name) const { return mEnv.filePath(name); }

    gxtest::TempEnv mEnv;
};

// The sample lines of a result file, sorted: samples finish in any order on the pool.
inline QList<QByteArray> sortedSampleLines(const QString& path)
{
    QFile file(path);
    QList<QByteArray> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty() && !line.startsWith("//") && !line.startsWith('#'))
            lines << line;
    std::sort(lines.begin(), lines.end());
    return lines;
}
