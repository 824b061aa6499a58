// libFuzzer entry for the INI settings file.
#include "FuzzInput.h"

#include "config/CyConfig.h"

#include <QSettings>

// Writes the bytes as an INI file and loads them into the configuration singleton. Only a crash
// counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    fuzz::quiet();
    const QString path = fuzz::writeInput(QStringLiteral("settings.ini"), bytes, size);
    QSettings settings(path, QSettings::IniFormat);
    cyt::CyConfig::instance().load(settings);
    return 0;
}
