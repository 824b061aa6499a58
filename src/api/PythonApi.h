#pragma once

#include <opencv2/core.hpp>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace gx {

class CyAutoGate;

// One sample file for a scripting language: standard-library strings and lists and OpenCV
// matrices only, so that a binding needs no Qt types. Copies share the facade. Nothing throws;
// without data every operation returns an empty result, "unknown" or false.
class PythonApi
{
public:
    // Sets the process-wide data setting "rootGate" first.
    PythonApi(const std::string& filePath, const std::string& rootGate);

    bool isEmpty() const;
    std::list<std::string> getTubeNames() const;
    void setTubeIndex(int index);

    cv::Mat events() const;
    cv::Mat filtered_events(double threshold) const;
    std::list<std::string> antibodies() const;
    std::string cytometerName() const;
    std::string cacheName() const;
    std::string medLabel() const;

    bool hasGates() const;
    std::list<std::string> gateNames() const;
    // Events x gates, 1 where the event lies in the gate.
    cv::Mat gateLabels() const;
    cv::Mat filtered_gates(double threshold) const;
    // Gate name, parent name, x and y parameter of every polygon gate with two bound dimensions.
    std::list<std::list<std::string>> gateMarkerInfo() const;
    // The same gates' vertices in normalised plot units, one (x, y) pair per vertex.
    std::list<std::list<std::list<double>>> gatePolygons() const;

    bool autoGate(const std::string& trainPath, int numInitialClusters, int topN);
    std::list<std::string> autoGateNames() const;
    // Events of the intact population x populations, 1 in the column of each event's population.
    cv::Mat autoGateLabels() const;

    std::vector<double> logicleParameters(int dimIndex) const;
    cv::Mat spilloverMatrix() const;
    // Fits on the first numTrain events and places up to numMore further ones (-1: none) below.
    cv::Mat umapEmbedding(int numComponents, int numTrain, int numMore) const;
    cv::Mat umapEmbeddingCache() const;
    cv::Mat umapClusterLabels() const;

    static void disableOptimizations();

    std::shared_ptr<CyAutoGate> facade() const { return mAutoGate; }

private:
    cv::Mat labelsOf(const cv::Mat& events) const;

    std::shared_ptr<CyAutoGate> mAutoGate;
};

} // namespace gx
