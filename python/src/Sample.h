#pragma once

#include "autogate/CyErrorSet.h"

#include <opencv2/core.hpp>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace cyt {
class CyFcsData;
}

namespace gatrix::python {

struct FcsFile
{
    std::vector<std::string> channels;
    cv::Mat events; // raw values, CV_32F, events x channels
    std::map<std::string, std::string> keywords;
};

// The first data set of an FCS file (or of a container holding one) as the file stores it.
// Throws OpenError when the file cannot be read or parsed.
FcsFile readFcs(const std::string& path, bool strict);

struct OpenError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct ArgumentError : std::invalid_argument
{
    using std::invalid_argument::invalid_argument;
};

struct AutogateOptions
{
    std::string trainDir;
    std::optional<int> topN;
    std::optional<int> clusters;
    std::optional<unsigned int> seed;
};

struct AutogateResult
{
    cv::Mat labels; // one label per event, 255 for none
    double blastShare = 0;
};

// One tube of a template or one FCS file, loaded the way the command-line tool loads it.
class Sample
{
public:
    Sample(const std::string& path, int tube);

    std::vector<std::string> channels() const;
    cv::Mat events() const;
    std::vector<std::string> gateNames() const;
    // One label per event: the deepest gate holding it, 255 for none; empty without gates.
    cv::Mat gateLabels() const;
    AutogateResult autogate(const AutogateOptions& options);
    // Precision, recall and F-score of the last automatic gating against the operator's gates.
    std::tuple<double, double, double> evaluate() const;
    cv::Mat umap(int train, std::optional<int> more, std::optional<unsigned int> seed) const;

    std::string path() const { return mPath; }
    int tube() const { return mTube; }

private:
    std::string mPath;
    int mTube = 0;
    std::shared_ptr<cyt::CyFcsData> mData;
    std::optional<cyt::CyErrorSet> mEvaluation;
};

} // namespace gatrix::python
