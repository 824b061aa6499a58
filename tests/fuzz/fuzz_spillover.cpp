// libFuzzer entry for the spillover keywords of FCS files ($SPILLOVER, SPILL, INFINISPILL).
// The first byte chooses the keyword and how many parameters the sample has.
#include "FuzzInput.h"

#include "data/CySpillOver.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    fuzz::quiet();
    if (size < 1)
        return 0;
    static const char* const kKeys[] = {"$SPILLOVER", "SPILL", "INFINISPILL", "$SPILLOVER"};
    FCSTools::Header header;
    header.keywords[kKeys[bytes[0] & 3]] = std::string(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    std::vector<cyt::CyDimParam> params;
    const int count = 1 + ((bytes[0] >> 2) & 7);
    for (int i = 0; i < count; ++i)
        params.emplace_back(QStringLiteral("FL%1-A").arg(i + 1));
    const cyt::CySpillOver spillover(header, params);
    if (spillover.isEmpty())
        return 0;
    const cv::Mat matrix = spillover.spillover();
    if (matrix.rows != count || matrix.cols != count)
        fuzz::fail("a spillover matrix that does not fit the parameters");
    (void)spillover.compensateData(cv::Mat::ones(2, count, CV_32F));
    return 0;
}
