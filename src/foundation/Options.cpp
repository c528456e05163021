/*
 * Carries the options record between memory and the user's profile. Load fills the fields one by
 * one through small typed readers, which turn missing or unusable values into something the
 * program can work with, and Save writes them back under the same key names. Both use the
 * "Settings" section, apart from three values of "Queue Statistics". GetOptions hands out the
 * single shared record, which holds the header's defaults until Load has run. A key name is
 * spelled out once in Load and again in Save, so a renamed key must change in both.
 */
#include "foundation/Options.h"

#include "platform/settings/Settings.h"

#include <charconv>
#include <cmath>

namespace {

// These strings are built during static initialisation, so Load and Save should not be called from
// another file's static initialisers, which may run earlier.
const QString kSection = QStringLiteral("Settings");
const QString kQueueStatistics = QStringLiteral("Queue Statistics");

// Any nonzero number counts as true. A stored 5 reads as true and goes back as 1 at the next Save.
bool readBool(const char* key, bool current)
{
    return settings::getProfileInt(kSection, QLatin1String(key), current ? 1 : 0) != 0;
}

// A value outside low..high becomes 0, neither the nearest bound nor the fallback in current, so
// the range of a caller must include 0. With 0..3, a stored 4 gives 0.
int readRange(const QString& section, const QString& key, int current, int low, int high)
{
    const int value = settings::getProfileInt(section, key, current);
    return value < low || value > high ? 0 : value;
}

QString readString(const char* key, const QString& current)
{
    return settings::getProfileString(kSection, QLatin1String(key), current);
}

// A page view size: a positive finite number, else 11 inches.
float readSize(const char* key)
{
    bool ok = false;
    const double value = settings::getProfileString(kSection, QLatin1String(key), QStringLiteral("11")).trimmed().toDouble(&ok);
    const float size = float(value);
    // The test is made after narrowing to float: "1e39" is a finite double but infinite as a
    // float, so it gives 11. A NaN fails size > 0.
    return ok && size > 0 && std::isfinite(size) ? size : 11.0f;
}

// An empty stored text gives the null character, which means no such character; the fallback is
// not put in its place. Of a longer text only the first character counts.
QChar readChar(const char* key, QChar current)
{
    const QString text = settings::getProfileString(kSection, QLatin1String(key), QString(current));
    return text.isEmpty() ? QChar() : text.at(0);
}

void writeBool(const char* key, bool value)
{
    settings::writeProfileInt(kSection, QLatin1String(key), value ? 1 : 0);
}

void writeString(const char* key, const QString& value)
{
    settings::writeProfileString(kSection, QLatin1String(key), value);
}

// When the section's key cannot be opened there is nothing to delete, and the call ends quietly.
void deleteValue(const QString& section, const QString& key)
{
    settings::RegistryKey reg;
    if (settings::RegistryKey::open(settings::Root::CurrentUser, settings::profilePath(section), false, &reg)
        == settings::ERROR_SUCCESS)
        reg.deleteValue(key);
}

} // namespace

// The record is built on the first call and lives until the process ends. Load is not called here,
// so the program must do that before it relies on profile values.
COptions& GetOptions()
{
    static COptions options;
    return options;
}

// The index must lie in 0..kKeyMapSize - 1, as it is not checked. Index 7 gives "ImagesCorrect7",
// and 12 takes named[2], giving "ImagesCorrectMinus". The order of the names must follow that of
// kKeyMapDefaults.
QString COptions::KeyMapKey(int index)
{
    static const char* const named[] = {"Divide", "Multiply", "Minus", "Plus", "Dot"};
    if (index < 10)
        return QStringLiteral("ImagesCorrect%1").arg(index);
    return QStringLiteral("ImagesCorrect") + QLatin1String(named[index - 10]);
}

QString COptions::SizeText(float inches)
{
    // One decimal lost what the metric fields hold (8.27 in, that is 210 mm, came back as 211 mm):
    // the shortest text of the float keeps every value as it was.
    char buffer[32];
    // Without a precision argument, to_chars picks the shortest digits that identify this float.
    // No float needs more than 32 characters that way. It writes no terminating zero, hence the
    // explicit length on the next line.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, inches);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

// The fallbacks given here repeat the member defaults of the header, so a changed default has to
// be changed in both places. Calling Load again resets fields whose keys are absent to these
// fallbacks.
void COptions::Load()
{
    FilesPath = readString("FilesPath", QString());
    UseMetricUnits = settings::getProfileInt(kSection, QStringLiteral("UseMetricUnits"), 0) != 0;
    ViewSizeWidth = readSize("ViewSizeWidth");
    ViewSizeHeight = readSize("ViewSizeHeight");
    // This field and EditImageFormat pass their own present value as the fallback, unlike the
    // rest, so a repeated Load keeps them when their keys are absent.
    EditImageEXE = readString("EditImageEXE", EditImageEXE);
    EditImageFormat = readRange(kSection, QStringLiteral("EditImageFormat"), EditImageFormat, 0, 1);
    ViewImageTags = readBool("ViewImageTags", false);
    ViewImageTagExt = readBool("ViewImageTagExt", true);
    ViewImageTagged = readBool("ViewImageTagged", true);
    ClickImageOnOff = readBool("ClickImageOnOff", true);
    SolidARLines = readBool("SolidARLines", false);
    QueueResetCopies = readBool("QueueResetCopies", true);
    QueueFollowObject = readBool("QueueFollowObject", false);
    QueueStatsGroupBy = settings::getProfileInt(kQueueStatistics, QStringLiteral("GroupBy"), 0);
    QueueStatsAll = settings::getProfileInt(kQueueStatistics, QStringLiteral("All"), 0) != 0;
    QueueStatsExportPath = settings::getProfileString(kQueueStatistics, QStringLiteral("ExportPath"));
    DefaultDraftSize = settings::getProfileInt(kSection, QStringLiteral("DefaultDraftSize"), 524288);
    ResizeDraftOnly = readBool("ResizeDraftOnly", false);
    ImagesPurge = readRange(kSection, QStringLiteral("ImagesPurge"), 0, 0, 1);
    ImagesFilter = readRange(kSection, QStringLiteral("ImagesFilter"), 0, 0, 3);
    ImagesFilterUsingPrimary = readBool("ImagesFilterUsingPrimary", false);
    ImagesFilterUsingPoses = readBool("ImagesFilterUsingPoses", false);
    ImagesFilterUsingPose = readString("ImagesFilterUsingPose", QString());
    ImagesFilterNot = readBool("ImagesFilterNot", false);
    HasOrderedQueue = readBool("HasOrderedQueue", true);
    HasOrderedQueueAny = readBool("HasOrderedQueueAny", true);
    HasOrderedOrder = readBool("HasOrderedOrder", false);
    HasOrderedOrderPack = readBool("HasOrderedOrderPack", true);
    HasOrderedOrderPackIgnore = readString("HasOrderedOrderPackIgnore", QString());
    HasOrderedOrderComposite = readBool("HasOrderedOrderComposite", false);
    HasOrderedOrderGroup = readBool("HasOrderedOrderGroup", false);
    PagePopup = readBool("PagePopup", false);
    ImagesCorrectSpins = readBool("ImagesCorrectSpins", false);
    ImagesCorrectDirectionKeys = readBool("ImagesCorrectDirectionKeys", false);
    ImagesCorrectUseKbd = readBool("ImagesCorrectUseKbd", false);
    // An absent key takes its own default, while a number outside 0..12 becomes 0. A stored 13 for
    // digit 0 therefore reads as 0, Save deletes the key, and the next Load gives the default 8.
    for (int i = 0; i < kKeyMapSize; ++i)
        ImagesCorrect[std::size_t(i)] = readRange(kSection, KeyMapKey(i), kKeyMapDefaults[std::size_t(i)], 0, 12);
    ImagesCorrectUseDevice = readBool("ImagesCorrectUseDevice", false);
    ImagesCorrectUseChromaKey = readBool("ImagesCorrectUseChromaKey", false);
    FileOnNew = readBool("FileOnNew", false);
    PrintSectionChar = readChar("PrintSectionChar", QLatin1Char('^'));
    PrintIndexChar = readChar("PrintIndexChar", QLatin1Char('#'));
    FilterTemplates = readBool("FilterTemplates", false);
    MatchTableLocked = readBool("MatchTableLocked", false);
    PrimaryIsFirst = readBool("PrimaryIsFirst", false);
    UnphotographedPath = readString("UnphotographedPath", QString());
    // The profile holds signed integers, so the colour is cast here and cast back in Save; the
    // bits survive both ways. The backslash is part of the key text passed on.
    SpillSuppressColor = std::uint32_t(settings::getProfileInt(kSection, QStringLiteral("Primatte\\SpillSuppressColor"), 0x7F7F7F));
    MonitorTemplatePaths = readBool("MonitorTemplatePaths", true);
    HighQualityResample = readBool("HighQualityResample", true);
}

// Writes its fields whether or not they changed, so Load must have run first. Saving a fresh
// record would replace the user's stored choices with the defaults.
void COptions::Save() const
{
    // "FileOnNew", the two print characters and "MonitorTemplatePaths" are set by hand in the
    // profile only: they are read, never written.
    writeString("FilesPath", FilesPath);
    settings::writeProfileInt(kSection, QStringLiteral("UseMetricUnits"), UseMetricUnits ? 1 : 0);
    // The sizes are stored as text because the profile's integers would drop the fraction: 8.27 is
    // written as "8.27", which readSize turns back into the same float.
    writeString("ViewSizeWidth", SizeText(ViewSizeWidth));
    writeString("ViewSizeHeight", SizeText(ViewSizeHeight));
    writeString("EditImageEXE", EditImageEXE);
    settings::writeProfileInt(kSection, QStringLiteral("EditImageFormat"), EditImageFormat);
    writeBool("ViewImageTags", ViewImageTags);
    writeBool("ViewImageTagExt", ViewImageTagExt);
    writeBool("ViewImageTagged", ViewImageTagged);
    writeBool("ClickImageOnOff", ClickImageOnOff);
    writeBool("SolidARLines", SolidARLines);
    writeBool("QueueResetCopies", QueueResetCopies);
    writeBool("QueueFollowObject", QueueFollowObject);
    settings::writeProfileInt(kQueueStatistics, QStringLiteral("GroupBy"), QueueStatsGroupBy);
    settings::writeProfileInt(kQueueStatistics, QStringLiteral("All"), QueueStatsAll ? 1 : 0);
    settings::writeProfileString(kQueueStatistics, QStringLiteral("ExportPath"), QueueStatsExportPath);
    settings::writeProfileInt(kSection, QStringLiteral("DefaultDraftSize"), DefaultDraftSize);
    writeBool("ResizeDraftOnly", ResizeDraftOnly);
    settings::writeProfileInt(kSection, QStringLiteral("ImagesPurge"), ImagesPurge);
    settings::writeProfileInt(kSection, QStringLiteral("ImagesFilter"), ImagesFilter);
    writeBool("ImagesFilterUsingPrimary", ImagesFilterUsingPrimary);
    writeBool("ImagesFilterUsingPoses", ImagesFilterUsingPoses);
    writeString("ImagesFilterUsingPose", ImagesFilterUsingPose);
    writeBool("ImagesFilterNot", ImagesFilterNot);
    writeBool("HasOrderedQueue", HasOrderedQueue);
    writeBool("HasOrderedQueueAny", HasOrderedQueueAny);
    writeBool("HasOrderedOrder", HasOrderedOrder);
    writeBool("HasOrderedOrderPack", HasOrderedOrderPack);
    writeString("HasOrderedOrderPackIgnore", HasOrderedOrderPackIgnore);
    writeBool("HasOrderedOrderComposite", HasOrderedOrderComposite);
    writeBool("HasOrderedOrderGroup", HasOrderedOrderGroup);
    writeBool("PagePopup", PagePopup);
    writeBool("ImagesCorrectSpins", ImagesCorrectSpins);
    writeBool("ImagesCorrectDirectionKeys", ImagesCorrectDirectionKeys);
    writeBool("ImagesCorrectUseKbd", ImagesCorrectUseKbd);
    // An entry of 0 is deleted, so that the next start reads the key's default.
    for (int i = 0; i < kKeyMapSize; ++i) {
        const int value = ImagesCorrect[std::size_t(i)];
        // A written 0 would be accepted by readRange and stay 0. After deletion digit 0 returns to
        // 8, while digit 7, Minus and Plus return to 0, which is their default.
        if (value == 0)
            deleteValue(kSection, KeyMapKey(i));
        else
            settings::writeProfileInt(kSection, KeyMapKey(i), value);
    }
    writeBool("ImagesCorrectUseDevice", ImagesCorrectUseDevice);
    writeBool("ImagesCorrectUseChromaKey", ImagesCorrectUseChromaKey);
    writeBool("FilterTemplates", FilterTemplates);
    writeBool("MatchTableLocked", MatchTableLocked);
    writeBool("PrimaryIsFirst", PrimaryIsFirst);
    writeString("UnphotographedPath", UnphotographedPath);
    settings::writeProfileInt(kSection, QStringLiteral("Primatte\\SpillSuppressColor"), int(SpillSuppressColor));
    writeBool("HighQualityResample", HighQualityResample);
}
