#include "models/CyGmmLoader.h"

#include "config/CyConfig.h"
#include "services/CyCv.h"

#include <QDebug>

#include <exception>

namespace cyt {

namespace {

// OpenCV accepts only letters, digits, '-', '_' and blanks in keys, starting with a letter or '_'.
// Other characters of a population name ("CD19+", "CD45 (dim)") are written as _xHHHH_; names that
// were valid keys stay as they are, so files written before still load. Names are read from the
// "groups" list, never decoded from keys.
QString keyStem(const QString& name)
{
    QString stem;
    stem.reserve(name.size());
    for (const QChar c : name) {
        const char16_t code = c.unicode();
        const bool plain = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
                           (code >= '0' && code <= '9') || code == '-' || code == '_' || code == ' ';
        stem += plain ? QString(c) : QStringLiteral("_x%1_").arg(unsigned(code), 4, 16, QLatin1Char('0'));
    }
    const QChar first = stem.isEmpty() ? QChar() : stem.front();
    if (first.isNull() || !(first.isLetter() || first == QLatin1Char('_')))
        stem.prepend(QLatin1Char('_'));
    return stem;
}

std::string key(const QString& name, const char* suffix)
{
    return (keyStem(name) + QLatin1String(suffix)).toStdString();
}

// A matrix map as CV_64F; empty when the node is missing or not a map.
cv::Mat readMatrix(const cv::FileNode& node)
{
    const cv::Mat mat = CyCv::readStoredMatrix(node);
    cv::Mat result;
    if (!mat.empty())
        mat.convertTo(result, CV_64F);
    return result;
}

// Sizes that later computations rely on; a model read from a foreign or damaged file may break them.
bool consistent(const CyGmm& gmm)
{
    const cv::Mat means = gmm.means();
    const int components = means.rows;
    const int dims = means.cols;
    const std::vector<cv::Mat> covs = gmm.covs();
    bool valid = int(covs.size()) == components && int(gmm.weights().total()) == components &&
                 (gmm.gmmNames().isEmpty() || gmm.size() == components) &&
                 (gmm.dimNames().isEmpty() || gmm.numDims() == dims) &&
                 (gmm.maxVals().empty() || int(gmm.maxVals().total()) == dims);
    for (const cv::Mat& cov : covs)
        valid = valid && cov.rows == dims && cov.cols == dims;
    return valid;
}

// OpenCV's YAML writer keeps a string that starts and ends with the same quote as it is, and its
// reader then drops those quotes: such a name is quoted and escaped here, which the reader undoes.
std::string storedName(const cv::FileStorage& storage, const QString& name)
{
    const std::string text = name.toStdString();
    const bool selfQuoted =
        !text.empty() && (text.front() == '"' || text.front() == '\'') && text.front() == text.back();
    if (!selfQuoted || storage.getFormat() != cv::FileStorage::FORMAT_YAML)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace

CyGmmLoader::CyGmmLoader(const QString& filePath) : mFilePath(filePath) {}

QString CyGmmLoader::storageKey(const QString& name)
{
    return keyStem(name);
}

std::shared_ptr<CyGmm> CyGmmLoader::read(const cv::FileStorage& storage, const QString& name)
{
    try {
        auto gmm = std::make_shared<CyGmm>();
        gmm->setName(name);
        gmm->setGmmNames(readNames(storage[key(name, "Gmmnames")]));
        gmm->setDimNames(readNames(storage[key(name, "Labels")]));
        if (gmm->gmmNames().isEmpty() || gmm->dimNames().isEmpty())
            qWarning() << "Sorry I could not read the metadata";
        gmm->setNumEvents(readNumEvents(storage, name));
        gmm->setMaxVals(readMaxVals(storage, name, gmm->numDims()));
        gmm->setMeans(readMeans(storage, name));
        gmm->setWeights(readWeights(storage, name));
        gmm->setCovs(readCovs(storage, name));
        if (gmm->weights().empty() && gmm->size() > 0)
            gmm->setWeights(cv::Mat(1, gmm->size(), CV_64F, cv::Scalar(1.0 / gmm->size())));

        if (gmm->means().empty() || gmm->weights().empty() || gmm->covs().empty())
            return nullptr;
        if (!consistent(*gmm)) {
            qWarning().noquote() << "the sizes of the model" << name << "do not fit together - ignoring it";
            return nullptr;
        }
        return gmm;
    } catch (const std::exception& error) {
        // OpenCV throws its own exceptions and standard ones (std::length_error) on damaged files.
        qWarning().noquote() << "could not read the model" << name << ":" << error.what();
        return nullptr;
    }
}

QStringList CyGmmLoader::readNames(const cv::FileNode& node)
{
    QStringList names;
    if (!node.isSeq())
        return names;
    for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it) {
        const cv::FileNode element = *it;
        if (element.isInt())
            names << QString::number(int(element));
        else if (element.isReal())
            names << QString::number(double(element));
        else
            names << QString::fromStdString(element.string());
    }
    return names;
}

cv::Mat CyGmmLoader::readMeans(const cv::FileStorage& storage, const QString& name)
{
    return readMatrix(storage[key(name, "Mu")]);
}

std::vector<cv::Mat> CyGmmLoader::readCovs(const cv::FileStorage& storage, const QString& name)
{
    std::vector<cv::Mat> covs;
    const cv::FileNode node = storage[key(name, "Sigma")];
    if (!node.isSeq())
        return covs;
    for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it) {
        const cv::FileNode element = *it;
        if (!element.isMap())
            return {};
        covs.push_back(readMatrix(element));
    }
    return covs;
}

cv::Mat CyGmmLoader::readWeights(const cv::FileStorage& storage, const QString& name)
{
    const cv::Mat weights = readMatrix(storage[key(name, "C")]);
    return weights.empty() ? weights : weights.reshape(1, 1);
}

double CyGmmLoader::readNumEvents(const cv::FileStorage& storage, const QString& name)
{
    const cv::FileNode node = storage[key(name, "NumEvents")];
    return node.isReal() || node.isInt() ? double(node) : 0.0;
}

cv::Mat CyGmmLoader::readMaxVals(const cv::FileStorage& storage, const QString& name, int numDims)
{
    const cv::FileNode node = storage[key(name, "MaxVals")];
    if (node.isNone())
        return cv::Mat::zeros(1, numDims, CV_64F);
    const cv::Mat maxVals = readMatrix(node);
    return maxVals.empty() ? maxVals : maxVals.reshape(1, 1);
}

bool CyGmmLoader::save(cv::FileStorage& storage, const CyGmm& gmm)
{
    if (gmm.isEmpty()) {
        qWarning() << "cannot write empty gmm";
        return false;
    }
    const QString name = gmm.name();
    const auto asDouble = [](const cv::Mat& mat) {
        cv::Mat result;
        mat.convertTo(result, CV_64F);
        return result;
    };

    writeNames(storage, QString::fromStdString(key(name, "Gmmnames")), gmm.gmmNames());
    writeNames(storage, QString::fromStdString(key(name, "Labels")), gmm.dimNames());
    cv::write(storage, key(name, "Mu"), asDouble(gmm.means()));
    storage.startWriteStruct(key(name, "Sigma"), cv::FileNode::SEQ);
    for (const cv::Mat& cov : gmm.covs())
        cv::write(storage, std::string(), asDouble(cov));
    storage.endWriteStruct();
    cv::write(storage, key(name, "C"), asDouble(gmm.weights()));
    cv::write(storage, key(name, "NumEvents"), gmm.numEvents());
    cv::Mat maxVals = asDouble(gmm.maxVals());
    if (maxVals.empty()) {
        const int dims = gmm.numDims() > 0 ? gmm.numDims() : gmm.means().cols;
        maxVals = cv::Mat(1, dims, CV_64F, cv::Scalar(CyConfig::data().logicleRange));
    }
    cv::write(storage, key(name, "MaxVals"), maxVals);
    return true;
}

void CyGmmLoader::writeNames(cv::FileStorage& storage, const QString& nodeName, const QStringList& names)
{
    // Written element by element, so that a name such as "[x" stays a name and opens no structure.
    storage.startWriteStruct(nodeName.toStdString(), cv::FileNode::SEQ | cv::FileNode::FLOW);
    for (const QString& name : names)
        cv::write(storage, std::string(), storedName(storage, name));
    storage.endWriteStruct();
}

} // namespace cyt
