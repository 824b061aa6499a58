// libFuzzer entry for the JSON files: run configurations and event group profiles.
// The first byte chooses the reader.
#include "FuzzInput.h"

#include "config/CyBatchConfig.h"
#include "gating/CyEventGroupManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    fuzz::quiet();
    if (size < 1)
        return 0;
    if ((bytes[0] & 1) == 0) {
        const QString path = fuzz::writeInput(QStringLiteral("run.json"), bytes + 1, size - 1);
        const auto config = cyt::CyBatchConfig::fromJsonFile(path);
        (void)config->toJson();
    } else {
        fuzz::writeInput(QStringLiteral("fuzz.json"), bytes + 1, size - 1);
        cyt::CyEventGroupManager manager(QStringLiteral("fuzz"));
        manager.setProfilePath(fuzz::folder());
        manager.load(QStringLiteral("fuzz"));
    }
    return 0;
}
