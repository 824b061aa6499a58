/*
 * Helpers that move OpenCV matrices between forms: into and out of lossless PNG files, to and from
 * QImage, and out of cv::FileStorage nodes once the declared size has been checked. Alongside
 * these are small numeric routines (evenly spaced values, column merging, column scaling) and row
 * sampling. uniformSample draws from a local cv::RNG seeded by the caller's 64-bit seed, while
 * ScopedRng swaps the thread's shared cv::theRNG() for the lifetime of a guard. unreadableStorage
 * decides whether a file may be handed to OpenCV's storage reader, and storageFormatName picks the
 * format for in-memory writes.
 */
#include "services/CyCv.h"

#include "config/CyFiles.h"

#include <QDebug>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <string>
#include <numeric>
#include <utility>
#include <vector>

namespace cyt {
namespace CyCv {

namespace {

// Names only the four depths this library stores; any other depth shows as unknown in log text.
QString depthName(int depth)
{
    switch (depth) {
    case CV_8U:
        return QStringLiteral("CV_8U");
    case CV_32S:
        return QStringLiteral("CV_32S");
    case CV_32F:
        return QStringLiteral("CV_32F");
    case CV_64F:
        return QStringLiteral("CV_64F");
    default:
        return QStringLiteral("unknown");
    }
}

// Builds a matrix of the picked rows in the order given, so an index may appear twice; every index
// must lie in [0, mat.rows).
cv::Mat selectRows(const cv::Mat& mat, const std::vector<int>& rows)
{
    cv::Mat result(static_cast<int>(rows.size()), mat.cols, mat.type());
    for (int index = 0; index < result.rows; ++index)
        mat.row(rows[static_cast<size_t>(index)]).copyTo(result.row(index));
    return result;
}

// Values per element of an OpenCV type text such as "d" or "3f"; 0 when it is none.
int storedChannels(const std::string& type)
{
    // Counts the leading digits: "3f" has one digit and a count of 3, while "d" has none and means
    // one channel.
    std::size_t digits = 0;
    while (digits < type.size() && type[digits] >= '0' && type[digits] <= '9')
        ++digits;
    // Allows at most three digits and exactly one letter after them, which must be one of the
    // listed type codes; "12" or "ud" gives 0.
    if (digits > 3 || type.size() != digits + 1 ||
        std::string("ucwsifdh").find(type.back()) == std::string::npos)
        return 0;
    const int count = digits == 0 ? 1 : std::stoi(type.substr(0, digits));
    // A count outside 1..CV_CN_MAX becomes 0, which callers read as not a matrix.
    return count >= 1 && count <= CV_CN_MAX ? count : 0;
}

} // namespace

cv::Mat readStoredMatrix(const cv::FileNode& node)
{
    if (!node.isMap())
        return cv::Mat();
    const cv::FileNode rows = node["rows"];
    const cv::FileNode cols = node["cols"];
    const cv::FileNode type = node["dt"];
    const cv::FileNode data = node["data"];
    // All four keys must be present with the right kinds before any size is trusted.
    if (!rows.isInt() || !cols.isInt() || !type.isString() || !data.isSeq())
        return cv::Mat();
    const int channels = storedChannels(type.string());
    // The product is taken in 64 bits so large rows and cols cannot wrap; rows 2, cols 3 and "3f"
    // declare 18 values, which must equal the length of data.
    const std::int64_t declared = std::int64_t(int(rows)) * std::int64_t(int(cols)) * channels;
    if (channels == 0 || int(rows) < 0 || int(cols) < 0 || declared != std::int64_t(data.size()))
        return cv::Mat();
    // OpenCV's own reader allocates and fills the matrix only after these checks have passed.
    cv::Mat matrix;
    node >> matrix;
    return matrix;
}

QString getMatInfo(const cv::Mat& mat)
{
    QString info = QStringLiteral("\n\nimage info:\n");
    if (mat.empty())
        return info + QStringLiteral("   <empty image>\n");

    info += QStringLiteral("   %1 x %2 (rows x cols)\n").arg(mat.rows).arg(mat.cols);
    info += QStringLiteral("   channels: %1\n").arg(mat.channels());
    info += QStringLiteral("   depth: ") + depthName(mat.depth());
    // cv::minMaxLoc takes single-channel input only, so a multi-channel matrix stops after the
    // depth.
    if (mat.channels() != 1)
        return info + QLatin1Char('\n');

    double minimum = 0.0;
    double maximum = 0.0;
    cv::minMaxLoc(mat, &minimum, &maximum);
    return info +
           QStringLiteral("\n   dynamic range: [%1 %2]\n").arg(minimum, 0, 'g', 6).arg(maximum, 0, 'g', 6);
}

bool mat2Png(const cv::Mat& mat, const QString& path, const QMap<QString, QString>& texts)
{
    // Only 4-byte depths fit one RGBA pixel per element; the depth is checked before emptiness.
    if (mat.depth() != CV_32F && mat.depth() != CV_32S) {
        qWarning() << "currently only CV_32F and CV_32S can be converted to png.";
        return false;
    }
    if (mat.empty()) {
        qWarning() << "an empty matrix cannot be stored as png:" << path;
        return false;
    }

    // reshape(1) spreads the channels into columns, and a non-continuous matrix is cloned first so
    // its bytes lie in one block. A 1000 x 3 CV_32F matrix becomes 1000 x 3 four-byte pixels,
    // transposed to 3 rows of 1000: an image 1000 wide and 3 high.
    const cv::Mat elements = (mat.isContinuous() ? mat : mat.clone()).reshape(1);
    // A header over the same bytes with no copy, so each 4-byte element is read as one 8-bit RGBA
    // pixel.
    const cv::Mat pixels(elements.rows, elements.cols, CV_8UC4, elements.data);
    cv::Mat transposed;
    cv::transpose(pixels, transposed);

    // The QImage wraps transposed's bytes without copying, so transposed must stay alive until the
    // save below has run.
    QImage image(transposed.data, transposed.cols, transposed.rows, static_cast<qsizetype>(transposed.step),
                 QImage::Format_RGBA8888);
    for (auto text = texts.begin(); text != texts.end(); ++text)
        image.setText(text.key(), text.value());
    // Encoded in memory and written whole: a kill never leaves a cut image in a cache.
    QByteArray png;
    QBuffer buffer(&png);
    QString error;
    // A result of zero or less from writeWholeFile counts as a failure, and error then holds its
    // message.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") ||
        CyUtils::writeWholeFile(path, png, &error) <= 0) {
        qWarning() << "could not save the matrix image to" << path << error;
        return false;
    }
    return true;
}

cv::Mat png2Mat(const QString& path, int type, bool swapRedBlue, QMap<QString, QString>* texts)
{
    // The element size must be 4 bytes, as for CV_32F, CV_32S or CV_8UC4.
    if (CV_ELEM_SIZE(type) != 4) {
        qWarning() << "png images hold 4-byte elements only, cannot read" << path;
        return {};
    }

    QImage image(path);
    if (image.isNull()) {
        qWarning() << "could not read the matrix image" << path;
        return {};
    }
    // Earlier entries in texts are cleared, not merged with the file's chunks.
    if (texts) {
        texts->clear();
        for (const QString& key : image.textKeys())
            texts->insert(key, image.text(key));
    }
    // Qt loads RGBA PNGs as ARGB32; this conversion gives back the stored bytes.
    image.convertTo(QImage::Format_RGBA8888);

    // The step is bytesPerLine because QImage rows may be padded past width * 4 bytes.
    const cv::Mat pixels(image.height(), image.width(), CV_8UC4, image.bits(),
                         static_cast<size_t>(image.bytesPerLine()));
    // The image is the transposed matrix, so its width gives the rows: an image 1000 wide and 3
    // high yields 1000 rows of 3 elements.
    cv::Mat result(image.width(), image.height(), type);
    // A CV_8UC4 header over result's buffer with the same size and type, so transpose writes
    // straight into result without reallocating.
    cv::Mat resultPixels(result.rows, result.cols, CV_8UC4, result.data);
    cv::transpose(pixels, resultPixels);

    // Exchanges bytes 0 and 2 of every 4-byte element, across all rows x cols elements.
    if (swapRedBlue) {
        uchar* bytes = result.data;
        const size_t count = result.total();
        for (size_t index = 0; index < count; ++index, bytes += 4)
            std::swap(bytes[0], bytes[2]);
    }
    return result;
}

QImage mat2QImage(const cv::Mat& mat)
{
    if (mat.empty())
        return {};
    if (mat.channels() == 1) {
        qWarning() << "cannot convert grayscale cv::Mat to QImage";
        return {};
    }

    const auto step = static_cast<qsizetype>(mat.step);
    // The QImage wraps mat's buffer and is copied before it is returned, so the result does not
    // depend on mat staying alive.
    switch (mat.type()) {
    case CV_8UC4:
        // ARGB32 lies in memory as B, G, R, A on little-endian machines, like OpenCV's BGRA.
        return QImage(mat.data, mat.cols, mat.rows, step, QImage::Format_ARGB32).copy();
    case CV_8UC3:
        return QImage(mat.data, mat.cols, mat.rows, step, QImage::Format_BGR888).copy();
    default:
        qWarning() << "cannot convert cv::Mat of type" << mat.type() << "to QImage";
        return {};
    }
}

cv::Mat qImage2Mat(const QImage& image)
{
    if (image.isNull())
        return {};

    // Images with alpha become 8UC4 in ARGB32 byte order and all others 8UC3 in BGR888; both match
    // OpenCV's BGR(A) order.
    if (image.hasAlphaChannel()) {
        QImage converted = image.convertToFormat(QImage::Format_ARGB32);
        // The clone is needed because converted and its bits are released when the function
        // returns.
        return cv::Mat(converted.height(), converted.width(), CV_8UC4, converted.bits(),
                       static_cast<size_t>(converted.bytesPerLine()))
            .clone();
    }
    QImage converted = image.convertToFormat(QImage::Format_BGR888);
    return cv::Mat(converted.height(), converted.width(), CV_8UC3, converted.bits(),
                   static_cast<size_t>(converted.bytesPerLine()))
        .clone();
}

cv::Mat linspace(double a, double b, int n)
{
    if (n <= 0)
        return {};

    // For a = 0, b = 1 and n = 5 the step is 0.25, giving 0, 0.25, 0.5, 0.75 and 1.
    cv::Mat result(1, n, CV_64F);
    // A single value has no step; (b - a) / 0 would turn it into NaN.
    const double step = n > 1 ? (b - a) / (n - 1) : 0.0;
    auto* values = result.ptr<double>(0);
    for (int index = 0; index < n; ++index)
        values[index] = a + index * step;
    return result;
}

cv::Mat merge(const cv::Mat& left, const cv::Mat& right)
{
    // An empty side returns the other matrix, which shares its data as cv::Mat copies do, so
    // writing to the result also changes that input.
    if (left.empty())
        return right;
    if (right.empty())
        return left;
    if (left.rows != right.rows || left.type() != right.type()) {
        qWarning() << "cannot merge matrices of" << left.rows << "and" << right.rows
                   << "rows or of different types";
        return {};
    }

    cv::Mat result;
    cv::hconcat(left, right, result);
    return result;
}

cv::Mat normalizeCols(const cv::Mat& mat, float low, float high)
{
    cv::Mat result;
    // Converted to CV_32F first, so every column is scaled in float whatever the input type.
    mat.convertTo(result, CV_32F);
    for (int col = 0; col < result.cols; ++col) {
        cv::Mat column = result.col(col);
        double minimum = 0.0;
        double maximum = 0.0;
        cv::minMaxLoc(column, &minimum, &maximum);
        const double range = maximum - minimum;
        // A constant column has no range to scale; it maps onto low instead of NaN.
        const double scale = range > 0.0 ? (high - low) / range : 0.0;
        // convertTo writes back through the column view into result as value * scale + offset: the
        // column 2, 4, 6 onto [0, 1] has scale 0.25 and offset -0.5, giving 0, 0.5 and 1.
        column.convertTo(column, CV_32F, scale, low - minimum * scale);
    }
    return result;
}

std::uint64_t streamSeed(std::uint64_t seed, std::uint64_t key)
{
    // splitmix64 of the seed and the key: nearby keys give unrelated streams.
    std::uint64_t z = seed ^ (key + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t streamSeed(std::uint64_t seed, const QString& key)
{
    // FNV-1a of the UTF-8 bytes, so the stream does not depend on the platform.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : key.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    // The hashed text is mixed with the seed by the integer overload, so text keys and numeric
    // keys share one mixing step.
    return streamSeed(seed, hash);
}

// mSaved copies the thread's generator state before it is replaced, and the destructor puts that
// copy back.
ScopedRng::ScopedRng(std::uint64_t seed) : mSaved(cv::theRNG())
{
    // cv::RNG treats state 0 as a request for its default state.
    cv::theRNG() = cv::RNG(seed == 0 ? 0x9e3779b97f4a7c15ULL : seed);
}

ScopedRng::~ScopedRng()
{
    cv::theRNG() = mSaved;
}

cv::Mat uniformSample(const cv::Mat& mat, int n, std::uint64_t seed)
{
    // A request for all rows or more returns mat itself, neither copied nor shuffled.
    if (n >= mat.rows)
        return mat;
    // n <= 0 gives no rows but keeps the column count and type.
    if (n <= 0)
        return cv::Mat(0, mat.cols, mat.type());

    // The first n steps of a Fisher-Yates shuffle, on OpenCV's generator so that the draw
    // is the same with every standard library.
    std::vector<int> rows(static_cast<size_t>(mat.rows));
    std::iota(rows.begin(), rows.end(), 0);
    cv::RNG generator(seed == 0 ? 0x9e3779b97f4a7c15ULL : seed);
    for (int i = 0; i < n; ++i)
        std::swap(rows[size_t(i)], rows[size_t(i + generator.uniform(0, mat.rows - i))]);
    rows.resize(static_cast<size_t>(n));
    return selectRows(mat, rows);
}

cv::Mat equidistantSample(const cv::Mat& mat, int n)
{
    if (n >= mat.rows)
        return mat;
    if (n <= 0)
        return cv::Mat(0, mat.cols, mat.type());

    // The step is an integer: 10 rows with n = 3 give step 3 and rows 0, 3 and 6, so the rows
    // after the last pick are never taken.
    const int step = mat.rows / n;
    std::vector<int> rows(static_cast<size_t>(n));
    for (int index = 0; index < n; ++index)
        rows[static_cast<size_t>(index)] = index * step;
    return selectRows(mat, rows);
}

std::string storageFormatName(const QString& path)
{
    // The extension is compared in lower case: "data.JSON" gives ".json", while ".yml", ".txt" or
    // no extension all give ".yml".
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("xml") || suffix == QLatin1String("json") || suffix == QLatin1String("yaml"))
        return "." + suffix.toStdString();
    return ".yml";
}

QString unreadableStorage(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gets no reason, since only content that can be read is judged.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray content = file.readAll();
    // Any control byte other than tab, newline or carriage return, or the byte 0x7f, marks the
    // file as not text.
    for (const char byte : content) {
        const auto code = static_cast<unsigned char>(byte);
        if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0x7f)
            return QStringLiteral("holds bytes that are no text");
    }
    // Bytes that pass the control check must still decode as UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(content);
    if (decoder.hasError())
        return QStringLiteral("holds bytes that are no text");
    // The YAML tag, the JSON prefix and the XML type that announce a base64 block.
    static const QRegularExpression xmlBinary(QStringLiteral("type_id\\s*=\\s*[\"']binary[\"']"));
    if (text.contains(QLatin1String("!!binary")) || text.contains(QLatin1String("$base64$")) ||
        xmlBinary.match(text).hasMatch())
        return QStringLiteral("holds base64 blocks, which are not read");
    return QString();
}

} // namespace CyCv
} // namespace cyt
