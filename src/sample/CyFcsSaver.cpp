#include "sample/CyFcsSaver.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

namespace cyt {

namespace {

constexpr std::size_t kTextBegin = 256;
constexpr std::size_t kGap = 25;
// HEADER offset fields hold 8 digits; larger offsets live only in $BEGINDATA/$ENDDATA.
constexpr std::uint64_t kLargestHeaderOffset = 99999999;

std::string field(std::uint64_t value, int width)
{
    std::string text = std::to_string(value);
    return std::string(text.size() < static_cast<std::size_t>(width) ? width - text.size() : 0, ' ') + text;
}

// A delimiter inside a value is written twice, as readers expect.
std::string escaped(const std::string& text, char delimiter)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        result += c;
        if (c == delimiter)
            result += delimiter;
    }
    return result;
}

// "/" as usual; but a doubled delimiter in a keyword name or at the start of a value cannot
// be told from an empty value, so then take a byte that no name or value uses.
char chooseDelimiter(const std::map<std::string, std::string>& keywords)
{
    bool ambiguous = false;
    std::string used;
    for (const auto& [key, value] : keywords) {
        ambiguous = ambiguous || key.find('/') != std::string::npos || (!value.empty() && value.front() == '/');
        used += key;
        used += value;
    }
    if (!ambiguous)
        return '/';
    for (const char candidate : {'|', '\\', '\x0c', '!', '~', '^', '#', '\t'})
        if (used.find(candidate) == std::string::npos)
            return candidate;
    return '/';
}

// The source's keywords with the parameter keywords made true for 4-byte float values.
std::map<std::string, std::string> floatKeywords(const FCSTools::Header& source)
{
    std::map<std::string, std::string> keywords = source.keywords;
    for (std::size_t n = 1; n <= source.parameters.size(); ++n) {
        const std::string prefix = "$P" + std::to_string(n);
        keywords[prefix + "B"] = "32";
        // Float values are linear: a reader exponentiates them when $PnE says log. A
        // log-amplified source keeps its channel numbers as they are, so its gain is 1.
        const auto amplification = keywords.find(prefix + "E");
        if (amplification != keywords.end() &&
            QByteArray::fromStdString(amplification->second).split(',').first().trimmed().toDouble() > 0)
            keywords.erase(prefix + "G");
        keywords[prefix + "E"] = "0,0";
    }
    // This file holds one data set; a link to another would point into nothing.
    if (keywords.count("$NEXTDATA"))
        keywords["$NEXTDATA"] = "0";
    return keywords;
}

} // namespace

CyFcsSaver::CyFcsSaver(const std::shared_ptr<CyFcsData>& data, const QString& path) : mData(data), mFilePath(path) {}

bool CyFcsSaver::save() const
{
    if (!mData)
        return false;
    FCSTools::DataSet dataSet;
    dataSet.header = mData->header().rawHeader();
    dataSet.header.dataType = "F";
    const int columns = std::min(mData->experiment().rawDataSize(), mData->rawData().cols);
    const cv::Mat raw = mData->rawData();
    dataSet.data = columns > 0 && columns < raw.cols ? raw.colRange(0, columns) : raw;

    const std::uint64_t events = static_cast<std::uint64_t>(dataSet.data.rows);
    const std::uint64_t dataLength = events * static_cast<std::uint64_t>(dataSet.data.cols) * 4;
    const std::string creator = (QCoreApplication::applicationName() + QLatin1Char(' ') +
                                 QCoreApplication::applicationVersion()).toStdString();

    const std::map<std::string, std::string> keywords = floatKeywords(dataSet.header);
    const char delimiter = chooseDelimiter(keywords);
    const std::string d(1, delimiter);
    std::string text;
    for (const auto& [key, value] : keywords) {
        if (key.empty() || value.empty() || key.find('\0') != std::string::npos ||
            value.find('\0') != std::string::npos)
            continue;
        if (key == "$TOT" || key == "$BEGINDATA" || key == "$ENDDATA" || key == "CREATOR" || key == "$DATATYPE")
            continue;
        text += d + escaped(key, delimiter) + d + escaped(value, delimiter);
    }
    text += d + "CREATOR" + d + escaped(creator, delimiter);
    text += d + "$DATATYPE" + d + "F";
    text += d + "$TOT" + d + std::to_string(events);
    const std::uint64_t dataBegin = kTextBegin + text.size() + 223 + kGap;
    const std::uint64_t dataEnd = dataLength == 0 ? dataBegin : dataBegin + dataLength - 1;
    text += d + "$BEGINDATA" + d + field(dataBegin, 100) + d + "$ENDDATA" + d + field(dataEnd, 100) + d;

    const bool headerFits = dataEnd <= kLargestHeaderOffset;
    std::string header = "FCS3.0    ";
    header += field(kTextBegin, 8) + field(kTextBegin + text.size() - 1, 8);
    header += field(headerFits ? dataBegin : 0, 8) + field(headerFits ? dataEnd : 0, 8);
    header += field(0, 8) + field(0, 8);
    header.resize(kTextBegin, ' ');

    std::ofstream out(QFile::encodeName(mFilePath).toStdString(), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out << header << text << std::string(kGap, ' ');

    const std::vector<std::int64_t>& order = dataSet.header.byteOrder;
    const bool bigEndian = order.empty() || order.front() != 0;
    std::vector<char> row(static_cast<std::size_t>(dataSet.data.cols) * 4);
    for (int r = 0; r < dataSet.data.rows; ++r) {
        const float* values = dataSet.data.ptr<float>(r);
        std::memcpy(row.data(), values, row.size());
        if (bigEndian)
            for (std::size_t i = 0; i < row.size(); i += 4) {
                std::swap(row[i], row[i + 3]);
                std::swap(row[i + 1], row[i + 2]);
            }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    out.flush();
    return static_cast<bool>(out);
}

} // namespace cyt
