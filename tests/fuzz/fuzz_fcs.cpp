// libFuzzer entry for the FCS reader: HEADER/TEXT then DATA on arbitrary bytes.
// Only FCSTools::fcs_error is an expected outcome; anything else is a finding.
#include "data/CyFcsLocator.h"
#include "fcs/FCSTools.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

// Whatever was decoded must come from the bytes given: a matrix larger than that means a
// keyword sized it.
void checkResult(const FCSTools::DataSet& dataSet, std::size_t inputSize)
{
    const cv::Mat& data = dataSet.data;
    if (data.empty())
        return;
    const bool typeOk = data.type() == CV_32F || data.type() == CV_32S || data.type() == CV_64F;
    const bool columnsOk = static_cast<std::size_t>(data.cols) == dataSet.header.parameters.size();
    const bool sizeOk = data.total() * data.elemSize() <= 4 * inputSize;
    if (!typeOk || !columnsOk || !sizeOk) {
        std::fprintf(stderr, "bad matrix: %d x %d type %d for %zu input bytes\n", data.rows, data.cols,
                     data.type(), inputSize);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 1)
        return 0;
    // First byte: bit 0 chooses strict reading, bits 1-3 how many of the following bytes
    // come before the data set, so offsets relative to a non-zero start get exercised; bit 4
    // searches the data set as the loader does (lines, ZIP containers), bit 5 asks for a
    // named container entry.
    const bool strict = (bytes[0] & 1) != 0;
    const std::size_t skip = (bytes[0] >> 1) & 7;
    const bool locate = (bytes[0] & 16) != 0;
    const std::string content(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    std::istringstream in(content);
    if (locate) {
        cyt::CyFcsLocator::Version version = cyt::CyFcsLocator::Undetermined;
        if (!cyt::CyFcsLocator::locate(in, version, (bytes[0] & 32) ? "1.fcs" : ""))
            return 0;
    } else {
        in.seekg(static_cast<std::streamoff>(std::min(skip, content.size())));
    }
    try {
        FCSTools::Header header;
        header.readText(in, strict);
        FCSTools::DataSet dataSet;
        dataSet.readData(in, header, strict);
        checkResult(dataSet, content.size());
    } catch (const FCSTools::fcs_error&) {
    }
    return 0;
}
