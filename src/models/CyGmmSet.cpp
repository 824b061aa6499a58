/*
 * Holds a set of model groups read from the .yml files of one folder, with optional per-group
 * priors in mK that stay index-aligned with mGmms. load rebuilds the set in file-name order and
 * drops the priors. save writes each group to its own numbered file. The other methods work on the
 * loaded groups: default uniform priors, the shortest dimension list, a prior-weighted merge into
 * one group, removal of groups with an outlying blast share, and per-position k-means centres of
 * component means.
 */
#include "models/CyGmmSet.h"

#include "config/CyConfig.h"
#include "gating/CyMath.h"
#include "models/CyGmmGroupLoader.h"
#include "services/CyTimer.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace cyt {

CyGmmSet::CyGmmSet(const QString& path) : mPath(path) {}

bool CyGmmSet::load(const QString& excludeName)
{
    const CyTimer timer;
    const QDir dir(mPath);
    const QString absolutePath = QFileInfo(mPath).absoluteFilePath();
    if (mPath.isEmpty() || !dir.exists()) {
        qWarning().noquote() << "I cannot load the GMMs from" << absolutePath
                             << "since it is not existing...";
        return false;
    }
    // Entries come sorted by name, so the groups, their save numbers and the prior positions all
    // follow file-name order.
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    if (entries.isEmpty()) {
        qWarning().noquote() << "sorry, I could not load the GMMs from: " << absolutePath;
        return false;
    }

    // Loading replaces what was there; the priors belonged to the old groups.
    mGmms.clear();
    // A prior row left from an earlier load would be matched by index to the new groups; cleared,
    // k() gives uniform priors until setK is called.
    mK = cv::Mat();
    for (const QString& entry : entries) {
        if (!entry.endsWith(QLatin1String(".yml"), Qt::CaseSensitive))
            continue;
        const QString baseName = QFileInfo(entry).completeBaseName();
        // This is a substring test, so excludeName "P1" also drops "P10" and "P12". An empty
        // excludeName drops nothing.
        if (!excludeName.isEmpty() && baseName.contains(excludeName, Qt::CaseSensitive)) {
            qInfo().noquote() << entry << "removed from train set";
            continue;
        }
        CyGmmGroup group = loadGmm(dir.filePath(entry));
        group.setName(baseName);
        // An unreadable file only costs its own group; the load fails only when no group survives.
        if (group.isEmpty())
            qWarning().noquote() << "could not load" << entry;
        else
            mGmms.push_back(group);
    }

    if (mGmms.empty()) {
        qWarning().noquote() << "Sorry, I could not load the GMM set from" << absolutePath;
        return false;
    }
    qInfo() << "GMM set loaded in" << timer;
    return true;
}

bool CyGmmSet::save(const QString& dirPath, const QString& fileName) const
{
    const QFileInfo target(QDir(dirPath).absoluteFilePath(fileName));
    const QDir folder = target.absoluteDir();
    if (!folder.exists())
        QDir().mkpath(folder.absolutePath());

    const QString baseName = target.completeBaseName();
    for (size_t i = 0; i < mGmms.size(); ++i) {
        // The number is padded to two digits. For example, i = 3 gives "-03" and i = 12 gives
        // "-12", so fileName "set.yml" produces set-03.yml. Files written before a failing one
        // stay on disk.
        const QString number = (i < 10 ? QStringLiteral("-0") : QStringLiteral("-")) + QString::number(i);
        const QString path = folder.filePath(baseName + number + QStringLiteral(".yml"));
        CyGmmGroupLoader loader(path, mGmms[i]);
        if (!loader.save()) {
            qWarning().noquote() << "could not save GMM Set to" << path;
            return false;
        }
    }
    return true;
}

cv::Mat CyGmmSet::k() const
{
    // Stored priors are returned untouched in their own type and shape. Otherwise four groups give
    // the CV_64F row [0.25 0.25 0.25 0.25]. An empty set without priors yields an empty matrix.
    if (!mK.empty() || mGmms.empty())
        return mK;
    return cv::Mat(1, size(), CV_64F, cv::Scalar(1.0 / size()));
}

QStringList CyGmmSet::dimNames() const
{
    QStringList result;
    for (const CyGmmGroup& group : mGmms) {
        const QStringList names = group.dimNames();
        // The shortest list wins, and on equal lengths the earliest group keeps it.
        if (result.isEmpty() || names.size() < result.size())
            result = names;
    }
    return result;
}

bool CyGmmSet::filterDims(const QStringList& names)
{
    bool all = true;
    for (CyGmmGroup& group : mGmms)
        all = group.filterDims(names) && all;
    return all;
}

CyGmmGroup CyGmmSet::toGmmGroup() const
{
    cv::Mat priors;
    k().convertTo(priors, CV_64F);
    CyGmmGroup merged;
    for (size_t i = 0; i < mGmms.size(); ++i) {
        // Every group's weights carry its prior before merging: CyGmmGroup::append copies a
        // population it does not know yet unscaled, which would leave the first group (and every
        // population new to the merge) unweighted.
        const double prior = int(i) < int(priors.total()) ? priors.at<double>(int(i)) : 1.0;
        const CyGmmGroup scaled = mGmms[i].copy();
        for (const auto& gmm : scaled.groups())
            if (!gmm->weights().empty())
                gmm->setWeights(gmm->weights() * prior);
        merged.append(scaled, 1.0);
    }
    merged.normWeights();
    return merged;
}

void CyGmmSet::removeInconsistent()
{
    const QString blastName = CyConfig::data().blastName;
    cv::Mat shares(1, size(), CV_32F);
    for (int i = 0; i < size(); ++i)
        shares.at<float>(i) = float(mGmms[size_t(i)].group(blastName)->sumWeights());
    // True only for an empty set.
    if (shares.empty())
        return;

    const double q1 = CyMath::statMomentMat(shares, 0.25, 10000);
    const double q3 = CyMath::statMomentMat(shares, 0.75, 10000);
    // This is the upper Tukey fence. For example, Q1 = 0.02 and Q3 = 0.06 give 0.06 + 1.5 × 0.04 =
    // 0.12, so a group with share 0.15 is dropped. Low shares are never dropped.
    const double fence = q3 + 1.5 * (q3 - q1);
    // For example, all shares at zero give a fence of 0, and the set stays as it is.
    if (fence <= 0)
        return;

    std::vector<CyGmmGroup> kept;
    cv::Mat keptK;
    cv::Mat priors;
    mK.convertTo(priors, CV_64F);
    for (int i = 0; i < size(); ++i) {
        if (shares.at<float>(i) > fence)
            continue;
        kept.push_back(mGmms[size_t(i)]);
        // Priors are kept only for the groups kept, so mK still lines up with mGmms. keptK grows
        // as a column and is reshaped to a row.
        if (!priors.empty() && i < int(priors.total()))
            keptK.push_back(priors.at<double>(i));
    }
    mGmms = kept;
    if (!mK.empty())
        mK = keptK.empty() ? cv::Mat() : cv::Mat(keptK.reshape(1, 1));
}

cv::Mat CyGmmSet::groupCenters(int numClusters, std::uint64_t seed) const
{
    size_t positions = 0;
    for (const CyGmmGroup& group : mGmms)
        positions = std::max(positions, size_t(group.size()));

    cv::Mat result;
    for (size_t p = 0; p < positions; ++p) {
        cv::Mat means;
        for (const CyGmmGroup& group : mGmms) {
            if (size_t(group.size()) <= p)
                continue;
            cv::Mat rows;
            group.groups()[p]->means().convertTo(rows, CV_32F);
            // Rows whose width differs from the first accepted at this position are skipped, since
            // push_back needs equal columns.
            if (rows.empty() || (!means.empty() && rows.cols != means.cols))
                continue;
            means.push_back(rows);
        }
        if (means.empty())
            continue;
        // A position whose width differs from what is already stacked is left out, so the result
        // stays one matrix.
        if (!result.empty() && means.cols != result.cols)
            continue;
        cv::Mat centers;
        if (means.rows <= numClusters || numClusters < 1) {
            // Too few means for k-means: each is its own centre.
            centers = means;
        } else {
            cv::Mat labels;
            // Each position gets its own random stream derived from seed and p, so the k-means
            // starts repeat from run to run.
            const CyCv::ScopedRng rng(CyCv::streamSeed(seed, std::uint64_t(p)));
            // Three attempts with k-means++ starts, each stopping after 100 iterations or a shift
            // below 1e-4. The best attempt gives numClusters centre rows.
            cv::kmeans(means, numClusters, labels,
                       cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-4), 3,
                       cv::KMEANS_PP_CENTERS, centers);
        }
        cv::Mat converted;
        centers.convertTo(converted, CV_64F);
        result.push_back(converted);
    }
    return result;
}

bool CyGmmSet::operator==(const CyGmmSet& other) const
{
    if (mGmms.size() != other.mGmms.size())
        return false;
    // Matching ignores order and multiplicity. For example, {A, A, B} equals {A, B, B}, since both
    // have three groups and each group finds an equal one.
    for (const CyGmmGroup& group : mGmms)
        if (std::none_of(other.mGmms.begin(), other.mGmms.end(),
                         [&group](const CyGmmGroup& candidate) { return candidate == group; }))
            return false;
    // Priors are compared only when both sets store them. One stored and one empty still counts as
    // equal.
    if (!mK.empty() && !other.mK.empty()) {
        cv::Mat a;
        cv::Mat b;
        mK.convertTo(a, CV_64F);
        other.mK.convertTo(b, CV_64F);
        a = a.reshape(1, 1);
        b = b.reshape(1, 1);
        if (a.size() != b.size() || cv::countNonZero(a != b) != 0)
            return false;
    }
    return true;
}

CyGmmGroup CyGmmSet::loadGmm(const QString& path)
{
    // A missing file yields an empty group, which load skips with a warning.
    if (!QFileInfo::exists(path)) {
        qWarning().noquote() << "Could not open GMM from" << path;
        return CyGmmGroup();
    }
    CyGmmGroupLoader loader(path);
    loader.load();
    return loader.gmm();
}

} // namespace cyt
