#pragma once

#include <QImage>
#include <QMap>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

#include <cstdint>

namespace cyt {
namespace CyCv {

// Size, channels, depth and (single channel) value range, for log lines.
QString getMatInfo(const cv::Mat& mat);

// Stores a CV_32F or CV_32S matrix losslessly: every element's four bytes become one
// RGBA pixel, and the image is the transposed matrix (N x C becomes C high, N wide).
// The texts go into the file's text chunks.
bool mat2Png(const cv::Mat& mat, const QString& path, const QMap<QString, QString>& texts = {});
// Inverse of mat2Png for any type with 4-byte elements; swapRedBlue exchanges the first
// and third byte of every element. Empty on failure. texts, when given, receives the
// file's text chunks.
cv::Mat png2Mat(const QString& path, int type, bool swapRedBlue = false,
                QMap<QString, QString>* texts = nullptr);

// 8-bit BGR(A) matrices to images and back, in OpenCV's channel order.
QImage mat2QImage(const cv::Mat& mat);
cv::Mat qImage2Mat(const QImage& image);

// A matrix map as cv::FileStorage writes it (rows, cols, dt, data). Empty when the node is not
// one, or when the declared size does not match the number of values the file holds: checked
// before anything is allocated, so that a small file cannot claim a huge matrix.
cv::Mat readStoredMatrix(const cv::FileNode& node);

// One CV_64F row of n values from a to b.
cv::Mat linspace(double a, double b, int n);
// The columns of left followed by those of right; the other one when either is empty.
cv::Mat merge(const cv::Mat& left, const cv::Mat& right);
// CV_32F copy with every column scaled linearly onto [low, high].
cv::Mat normalizeCols(const cv::Mat& mat, float low, float high);
// The seed of random draws that are not given one.
constexpr std::uint64_t defaultSeed = 1;
// A seed of its own for each key (a sample's file name, a population's index): the same
// seed and key give the same stream whatever else runs, on whichever thread.
std::uint64_t streamSeed(std::uint64_t seed, const QString& key);
std::uint64_t streamSeed(std::uint64_t seed, std::uint64_t key);

// OpenCV routines such as cv::kmeans draw from the calling thread's cv::theRNG(). This
// seeds it for the guard's lifetime and then puts back the state it had.
class ScopedRng
{
public:
    explicit ScopedRng(std::uint64_t seed);
    ~ScopedRng();
    ScopedRng(const ScopedRng&) = delete;
    ScopedRng& operator=(const ScopedRng&) = delete;

private:
    cv::RNG mSaved;
};

// n rows picked at random (in random order) from the stream of seed, or mat itself when it
// has no more than n rows.
cv::Mat uniformSample(const cv::Mat& mat, int n, std::uint64_t seed = defaultSeed);
// n rows taken at equal steps, in order, or mat itself when it has no more than n rows.
cv::Mat equidistantSample(const cv::Mat& mat, int n);

// The name that makes OpenCV write an in-memory storage in the format of path's extension
// (".xml", ".json", ".yaml"; YAML otherwise).
std::string storageFormatName(const QString& path);

// Why OpenCV's storage reader must not be given the file at path (empty when it may): it can
// loop without end on damaged base64 blocks and on bytes that are no text, and the files of
// this library are always written as UTF-8 text without base64 blocks.
QString unreadableStorage(const QString& path);

} // namespace CyCv
} // namespace cyt
