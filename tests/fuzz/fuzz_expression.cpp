// libFuzzer entry for the boolean gate expressions: parsing, binding and evaluation.
#include "FuzzInput.h"

#include "gating/CyExpressionParser.h"

// The bytes are decoded as UTF-8 and parsed; input that gives no tree ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    fuzz::quiet();
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    const auto tree = cyt::CyExpressionParser(text).parse();
    if (!tree)
        return 0;
    (void)tree->variables();
    // Binds no gates and evaluates over three events with a lookup that always returns an empty
    // matrix. The result must be empty or exactly three rows long.
    tree->addGates({});
    const cv::Mat column = tree->evaluate([](const cyt::CyAbstractGate*) { return cv::Mat(); }, 3);
    if (column.rows != 3 && !column.empty())
        fuzz::fail("an evaluated column of the wrong length");
    return 0;
}
