#include "foundation/Options.h"

#include "platform/settings/Settings.h"

namespace {
const QString kSection = QStringLiteral("Settings");
}

COptions& GetOptions()
{
    static COptions options;
    return options;
}

void COptions::Load()
{
    const COptions defaults;
    FileOnNew = settings::getProfileInt(kSection, "FileOnNew", defaults.FileOnNew) != 0;
    FilesPath = settings::getProfileString(kSection, "FilesPath", defaults.FilesPath);
    MatchTableLocked = settings::getProfileInt(kSection, "MatchTableLocked", defaults.MatchTableLocked) != 0;
    PrimaryIsFirst = settings::getProfileInt(kSection, "PrimaryIsFirst", defaults.PrimaryIsFirst) != 0;
    DefaultDraftSize = settings::getProfileInt(kSection, "DefaultDraftSize", defaults.DefaultDraftSize);
    HighQualityResample = settings::getProfileInt(kSection, "HighQualityResample", defaults.HighQualityResample) != 0;
    UseMetricUnits = settings::getProfileInt(kSection, "UseMetricUnits", defaults.UseMetricUnits) != 0;
    MonitorTemplatePaths = settings::getProfileInt(kSection, "MonitorTemplatePaths", defaults.MonitorTemplatePaths) != 0;
}

void COptions::Save() const
{
    settings::writeProfileInt(kSection, "FileOnNew", FileOnNew);
    settings::writeProfileString(kSection, "FilesPath", FilesPath);
    settings::writeProfileInt(kSection, "MatchTableLocked", MatchTableLocked);
    settings::writeProfileInt(kSection, "PrimaryIsFirst", PrimaryIsFirst);
    settings::writeProfileInt(kSection, "DefaultDraftSize", DefaultDraftSize);
    settings::writeProfileInt(kSection, "HighQualityResample", HighQualityResample);
    settings::writeProfileInt(kSection, "UseMetricUnits", UseMetricUnits);
}
