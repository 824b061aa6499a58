// libFuzzer entry for the Kaluza analysis reader: ZIP container, then its XML document.
#include "FuzzInput.h"

#include "data/CyStoredZip.h"
#include "gating/CyAbstractGate.h"
#include "import/CyKaluzaXmlLoader.h"

#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    fuzz::quiet();
    // Every entry the container walk gives must lie inside the bytes.
    std::istringstream stream(std::string(reinterpret_cast<const char*>(bytes), size));
    for (const cyt::CyStoredZip::Entry& entry : cyt::CyStoredZip::entries(stream))
        if (entry.dataOffset + entry.size > size)
            fuzz::fail("a ZIP entry runs past the end of the container");

    cyt::CyKaluzaXmlLoader loader(fuzz::writeInput(QStringLiteral("input.analysis"), bytes, size));
    loader.load();
    for (const cyt::CyExperiment& experiment : loader.experiments()) {
        if (static_cast<std::size_t>(experiment.internalFcsFileNames().size()) > size)
            fuzz::fail("more data segments than input bytes");
        if (const auto root = experiment.gate())
            (void)root->allGates();
    }
    return 0;
}
