// libFuzzer entry for the FACSDiva XML template reader.
#include "FuzzInput.h"

#include "gating/CyAbstractGate.h"
#include "import/CyDivaXmlLoader.h"

// Writes the input as input.xml and loads it. It then walks every gate under each experiment's
// root gate; only crashes or aborts count as findings.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    fuzz::quiet();
    cyt::CyDivaXmlLoader loader(fuzz::writeInput(QStringLiteral("input.xml"), bytes, size));
    loader.load();
    for (const cyt::CyExperiment& experiment : loader.experiments())
        if (const auto root = experiment.gate())
            (void)root->allGates();
    return 0;
}
