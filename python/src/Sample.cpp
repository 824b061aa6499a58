/*
 * Loads flow-cytometry data for Python callers in two ways. readFcs parses the first FCS data set
 * of a file straight into channel names, raw float events and keywords. Sample loads one
 * experiment through the library's loader: either the chosen tube of a template (.xml or
 * .analysis) or a lone FCS file. It then keeps that data shared with the library, and the gate,
 * autogate and umap calls all read it. autogate stores an evaluation that evaluate reads later, so
 * evaluate needs a successful autogate first. Bad arguments throw ArgumentError and unreadable
 * input throws OpenError, which the module turns into ValueError and OSError.
 */
#include "Sample.h"

#include "autogate/CyAutoGate.h"
#include "config/CyConfig.h"
#include "fcs/FCSTools.h"
#include "gating/CyEventGroupManager.h"
#include "gating/CyGateGroupManager.h"
#include "gating/CyLabelCache.h"
#include "import/CyXmlLoader.h"
#include "sample/CyFcsData.h"
#include "sample/CyFcsLoader.h"
#include "umap/CyUmap.h"
#include "umap/CyUmapCache.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <fstream>

namespace gatrix::python {

namespace {

std::string describe(const std::string& path, const QString& reason)
{
    return path + ": " + reason.toStdString();
}

// The checks run in the order existence, then not-a-folder, then readability, so the message names
// the first condition that fails. The check runs before any parser sees the path, so a missing
// file always surfaces as OpenError.
void requireFile(const std::string& path)
{
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists())
        throw OpenError(describe(path, QStringLiteral("cannot open: no such file")));
    if (!info.isFile())
        throw OpenError(describe(path, QStringLiteral("is a folder")));
    if (!info.isReadable())
        throw OpenError(describe(path, QStringLiteral("cannot open: not readable")));
}

// The decision rests on the suffix alone, without case: "Panel.XML" counts as a template, and the
// file's content is not looked at.
bool isTemplatePath(const QString& path)
{
    return path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".analysis"), Qt::CaseInsensitive);
}

} // namespace

FcsFile readFcs(const std::string& path, bool strict)
{
    requireFile(path);
    // encodeName turns the path into the local file-system encoding so that std::ifstream can open
    // paths with non-ASCII characters.
    std::ifstream in(QFile::encodeName(QString::fromStdString(path)).toStdString(), std::ios::binary);
    if (!in)
        throw OpenError(describe(path, QStringLiteral("cannot open")));
    // The data set may sit inside a container or after an FCS 2.0 one; else read from the start
    // so that the parser names what is wrong.
    cyt::CyFcsLoader::FcsVersion version = cyt::CyFcsLoader::Undetermined;
    // A failed search can leave the stream at end of file or in a failed state. The flags must be
    // cleared first, because seekg does nothing on a failed stream.
    if (!cyt::CyFcsLoader::proceedToFcsHeader(in, version, QString())) {
        in.clear();
        in.seekg(0);
    }
    FCSTools::DataSet dataSet;
    // Parser exceptions get the path as a prefix and become OpenError, so Python sees an OSError
    // instead of a bare RuntimeError.
    try {
        FCSTools::Header header;
        header.readText(in, strict);
        dataSet.readData(in, header, strict);
    } catch (const std::exception& error) {
        throw OpenError(path + ": " + error.what());
    }
    FcsFile file;
    for (const FCSTools::NDatum& parameter : dataSet.header.parameters)
        file.channels.push_back(parameter.name);
    file.keywords = dataSet.header.keywords;
    // Data that is already float is shared through cv::Mat's reference counting; any other depth
    // is copied by convertTo.
    if (dataSet.data.depth() == CV_32F)
        file.events = dataSet.data;
    else
        dataSet.data.convertTo(file.events, CV_32F);
    // With no events the result is still shaped events x channels. For example, five parameters
    // and no events give a 0 x 5 matrix, so the column count matches the channel list.
    if (file.events.empty())
        file.events = cv::Mat(0, static_cast<int>(file.channels.size()), CV_32F);
    return file;
}

Sample::Sample(const std::string& path, int tube) : mPath(path), mTube(tube)
{
    // The tube number is checked before the file is touched, so a negative tube throws
    // ArgumentError even for a missing path.
    if (tube < 0)
        throw ArgumentError("tube " + std::to_string(tube) + ": expected a whole number >= 0");
    requireFile(path);
    const QString qpath = QString::fromStdString(path);
    std::unique_ptr<cyt::CyFcsLoader> loader;
    if (isTemplatePath(qpath)) {
        const std::shared_ptr<cyt::CyXmlLoader> templateLoader = cyt::CyXmlLoader::getXmlLoader(qpath);
        if (!templateLoader)
            throw OpenError(describe(path, QStringLiteral("not a FACSDiva export or Kaluza analysis")));
        templateLoader->load();
        const std::vector<cyt::CyExperiment> experiments = templateLoader->experiments();
        if (experiments.empty())
            throw OpenError(
                describe(path, QStringLiteral("holds no experiment whose FCS data could be found")));
        // Tubes count from zero: a template with three experiments accepts 0 to 2, and tube 3
        // throws an error that names the count.
        if (tube >= static_cast<int>(experiments.size()))
            throw ArgumentError("tube " + std::to_string(tube) + ": " + path + " holds " +
                                std::to_string(experiments.size()) + " experiment(s)");
        loader = std::make_unique<cyt::CyFcsLoader>(experiments[static_cast<std::size_t>(tube)]);
    } else {
        if (tube != 0)
            throw ArgumentError("tube " + std::to_string(tube) + ": an FCS file holds one experiment");
        loader = std::make_unique<cyt::CyFcsLoader>(qpath);
    }
    loader->setLoadGmm(false);
    // On failure with an FCS file, the file is parsed again leniently only to borrow the parser's
    // reason, which is appended in parentheses. If that parse succeeds, or the input is a
    // template, only the general message remains.
    if (!loader->load() || !loader->data()) {
        std::string reason = "could not load as a sample";
        if (!isTemplatePath(qpath)) {
            try {
                readFcs(path, false);
            } catch (const OpenError& error) {
                reason += std::string(" (") + error.what() + ")";
            }
        }
        throw OpenError(path + ": " + reason);
    }
    mData = loader->data();
}

std::vector<std::string> Sample::channels() const
{
    std::vector<std::string> names;
    // Names follow the header's parameter order, so index i matches column i of events().
    for (const cyt::CyDimParam& param : mData->header().params())
        names.push_back(param.preferredName().toStdString());
    return names;
}

cv::Mat Sample::events() const
{
    return mData->data();
}

std::vector<std::string> Sample::gateNames() const
{
    std::vector<std::string> names;
    // Without a root gate the list is empty rather than an error.
    if (const auto root = mData->experiment().gate())
        for (const QString& name : root->allNames())
            names.push_back(name.toStdString());
    return names;
}

cv::Mat Sample::gateLabels() const
{
    // Without a root gate there is nothing to label, so an empty matrix is returned instead of
    // asking the gate manager.
    if (!mData->experiment().gate())
        return cv::Mat();
    return mData->gateManager()->labelCache()->labels();
}

AutogateResult Sample::autogate(const AutogateOptions& options)
{
    // Counts are checked before the training folder, so a bad number is reported even when the
    // folder is also wrong.
    if (options.topN && *options.topN < 1)
        throw ArgumentError("top_n: expected a whole number >= 1, got " + std::to_string(*options.topN));
    if (options.clusters && *options.clusters < 1)
        throw ArgumentError("clusters: expected a whole number >= 1, got " +
                            std::to_string(*options.clusters));
    const QString train = QString::fromStdString(options.trainDir);
    if (!QFileInfo(train).isDir())
        throw OpenError(options.trainDir + ": not a folder of training models");
    // Without a seed the OpenCV generator keeps whatever state earlier calls left it in, so
    // repeated runs may differ.
    if (options.seed)
        cv::theRNG().state = *options.seed;
    cyt::CyAutoGate autoGate(mData, train);
    // Unset options fall back to the configured defaults at call time.
    autoGate.setTopN(options.topN.value_or(cyt::CyConfig::data().topN));
    autoGate.setNumInitialClusters(options.clusters.value_or(cyt::CyConfig::data().numInitialClusters));
    const cyt::CyGmmGroup group = autoGate.compute();
    if (group.isEmpty())
        throw std::runtime_error("Sorry, I could not AutoGate " + mPath + " against " + options.trainDir +
                                 ": " + autoGate.errorString().toStdString());
    // Each successful call replaces the stored evaluation, so evaluate always refers to the latest
    // gating.
    mEvaluation = cyt::CyErrorSet::evaluate(mData, group);
    const std::shared_ptr<cyt::CyEventGroupManager> groups = mData->groupManager();
    AutogateResult result;
    result.labels = groups ? groups->labels() : cv::Mat();
    const int events = static_cast<int>(result.labels.total());
    const QString blastName = cyt::CyConfig::data().blastName;
    // The blast share is the matching group's event count over all labelled events, matched
    // without case. For example, 250 of 1000 gives 0.25. It stays 0 when no group matches or there
    // are no labels.
    for (const QString& name : group.groupNames())
        if (name.compare(blastName, Qt::CaseInsensitive) == 0 && events > 0)
            result.blastShare = static_cast<double>(groups->numEvents(name)) / events;
    return result;
}

std::tuple<double, double, double> Sample::evaluate() const
{
    if (!mEvaluation)
        throw ArgumentError("evaluate: call autogate() first");
    if (mEvaluation->isEmpty())
        throw ArgumentError("evaluate: " + mPath + " carries no operator gating to compare with");
    return {mEvaluation->precision(), mEvaluation->recall(), mEvaluation->fScore()};
}

cv::Mat Sample::umap(int train, std::optional<int> more, std::optional<unsigned int> seed) const
{
    if (train < 2)
        throw ArgumentError("n_train: expected a whole number >= 2, got " + std::to_string(train));
    if (more && *more < 0)
        throw ArgumentError("n_more: expected a whole number >= 0, got " + std::to_string(*more));
    cv::Mat events = mData->data();
    // Coordinates of a cached embedding were appended as columns; they are not measurements.
    const std::shared_ptr<cyt::CyUmapCache> cache = mData->umap();
    // Cached embedding columns are dropped only when the row counts agree and the embedding is
    // narrower. For example, 1000x12 data with a 1000x2 cache keeps the first 10 columns.
    if (cache && cache->embedding().rows == events.rows && cache->embedding().cols < events.cols)
        events = events.colRange(0, events.cols - cache->embedding().cols);
    if (events.rows < 2)
        throw ArgumentError(mPath + ": " + std::to_string(events.rows) + " events, too few to embed");
    // The row counts are clamped to the data. With 1000 events, n_train 800 and n_more 500, fitted
    // is 800 and placed is min(500, 200) = 200; with n_more unset, placed is 0.
    const int fitted = std::min(train, events.rows);
    const int placed = std::min(more.value_or(0), events.rows - fitted);
    umap::CyUmap embedder;
    // An unset seed defaults to 1, so runs without a seed are repeatable.
    embedder.setRandomSeed(seed.value_or(1));
    cv::Mat embedding = embedder.fit_transform(events.rowRange(0, fitted));
    if (embedding.empty())
        throw std::runtime_error(mPath + ": could not embed the events");
    if (placed > 0) {
        const cv::Mat further = embedder.transform(events.rowRange(fitted, fitted + placed));
        if (further.empty())
            throw std::runtime_error(mPath + ": could not place further events");
        // The output rows follow event order: the fitted rows first, then the placed rows right
        // after them.
        cv::vconcat(embedding, further, embedding);
    }
    return embedding;
}

} // namespace gatrix::python
