/*
 * Loads and stores a whole model group as one cv::FileStorage file. Reading opens the file only
 * when it is a regular file and CyCv::unreadableStorage gives no reason against it. It then takes
 * the "groups" name list and reads each named model through CyGmmLoader::read. Writing first
 * checks that no two population names map to the same key, then builds the full text in memory and
 * writes it at once with CyUtils::writeWholeFile. loadFromExperimentPath finds the cached .yml
 * file of an experiment and loads it.
 */
#include "models/CyGmmGroupLoader.h"

#include "services/CyCv.h"
#include "services/CyTimer.h"
#include "services/CyUtils.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace cyt {

namespace {

bool refusedStorage(const QString& path)
{
    // A non-empty reason means the file is refused, and the reason is logged.
    const QString reason = CyCv::unreadableStorage(path);
    if (reason.isEmpty())
        return false;
    qWarning().noquote() << path << reason;
    return true;
}

} // namespace

CyGmmGroupLoader::CyGmmGroupLoader(const QString& filePath, const CyGmmGroup& group)
    : CyGmmLoader(filePath), mGroup(group)
{
}

bool CyGmmGroupLoader::load()
{
    // A failed read leaves an empty group in place of the previous one.
    mGroup = load(mFilePath);
    return !mGroup.isEmpty();
}

bool CyGmmGroupLoader::save() const
{
    return save(mFilePath, mGroup);
}

CyGmmGroup CyGmmGroupLoader::load(const QString& path)
{
    CyGmmGroup group;
    bool opened = false;
    try {
        cv::FileStorage storage;
        // OpenCV reports a missing file on standard error itself; it is not asked to open one.
        opened = QFileInfo(path).isFile() && !refusedStorage(path) &&
                 storage.open(QFile::encodeName(path).toStdString(), cv::FileStorage::READ);
        if (opened) {
            const QStringList names = readNames(storage["groups"]);
            for (const QString& name : names)
                if (const auto gmm = read(storage, name))
                    group.append(*gmm);
        }
    } catch (const std::exception& error) {
        // A file that is no model file at all: OpenCV throws cv::Exception, and standard
        // exceptions such as std::length_error on some damaged files.
        opened = false;
        qWarning() << error.what();
    }
    // A file that cannot be opened, or that throws while being read, gives an empty group.
    if (!opened) {
        qWarning().noquote() << "Sorry, I could not read from: " << path;
        return CyGmmGroup();
    }
    if (group.isEmpty())
        qWarning().noquote() << QFileInfo(path).fileName() << "NOT loaded...";
    return group;
}

bool CyGmmGroupLoader::save(const QString& path, const CyGmmGroup& group)
{
    if (group.isEmpty()) {
        qWarning() << "cannot write empty gmm group";
        return false;
    }

    QStringList keys;
    for (const QString& name : group.groupNames()) {
        // Distinct names can share a key: "1a" and "_1a" both become "_1a", and writing both would
        // let one overwrite the other.
        const QString key = storageKey(name);
        if (keys.contains(key)) {
            qWarning().noquote() << "could not write the model file" << path
                                 << ": two populations share the key" << key;
            return false;
        }
        keys << key;
    }

    // Built in memory first: a model that cannot be written (a name OpenCV rejects as a key)
    // leaves no half-written file behind.
    std::string text;
    bool complete = true;
    try {
        // The format is chosen from the path, and MEMORY keeps everything out of the file until
        // the end.
        cv::FileStorage storage(CyCv::storageFormatName(path), cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        writeNames(storage, QStringLiteral("groups"), group.groupNames());
        for (const auto& gmm : group.groups()) {
            // The first model that is refused stops the loop, and then nothing is written.
            complete = CyGmmLoader::save(storage, *gmm);
            if (!complete)
                break;
        }
        text = storage.releaseAndGetString();
    } catch (const cv::Exception& error) {
        qWarning().noquote() << "could not write the model file" << path << ":" << error.what();
        return false;
    }
    if (!complete)
        return false;

    QString error;
    // A result of zero or less counts as a failure.
    if (CyUtils::writeWholeFile(path, QByteArray::fromStdString(text), &error) <= 0) {
        qWarning().noquote() << "could not write the model file" << path << ":" << error;
        return false;
    }
    return true;
}

CyGmmGroup CyGmmGroupLoader::loadFromExperimentPath(const QString& experimentPath, const QString& cacheName,
                                                    const QString& cacheDir)
{
    const CyTimer timer;
    const QString path =
        CyUtils::experimentCachePath(experimentPath, cacheName, QStringLiteral(".yml"), cacheDir);
    // A missing cache file returns an empty group quietly, without the warnings of load.
    if (!QFileInfo::exists(path))
        return CyGmmGroup();
    CyGmmGroupLoader loader(path);
    if (!loader.load())
        return CyGmmGroup();
    // The time is logged only after a successful load.
    qInfo().noquote() << QFileInfo(path).absoluteFilePath() << "gmm loaded in" << timer;
    return loader.gmm();
}

} // namespace cyt
