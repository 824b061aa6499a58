// libFuzzer entry for the OpenCV storage files: model groups and spillover statistics.
// The first byte chooses the reader, the second the format (YAML, XML, JSON).
#include "FuzzInput.h"

#include "data/CySpilloverStatistics.h"
#include "models/CyGmmGroupLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    fuzz::quiet();
    if (size < 2)
        return 0;
    static const char* const kSuffixes[] = {"yml", "xml", "json", "yml"};
    const QString name = QStringLiteral("input.") + QLatin1String(kSuffixes[bytes[1] & 3]);
    const QString path = fuzz::writeInput(name, bytes + 2, size - 2);
    if ((bytes[0] & 1) == 0) {
        cyt::CyGmmGroupLoader loader(path);
        loader.load();
        const cyt::CyGmmGroup group = loader.gmm();
        std::size_t values = 0;
        for (const auto& gmm : group.groups()) {
            values += gmm->means().total() + gmm->weights().total();
            for (const cv::Mat& cov : gmm->covs())
                values += cov.total();
        }
        // Every value read is written in the file, in at least one byte.
        if (values > size)
            fuzz::fail("a model holds more values than the file has bytes");
    } else {
        cyt::CySpilloverStatistics statistics;
        statistics.loadStatistics(path);
    }
    return 0;
}
