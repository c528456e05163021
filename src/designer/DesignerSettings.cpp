/*
 * Moves one process-wide settings record to and from a single profile section. Loading and saving
 * go through small typed helpers: flags and counts are stored as integers, spacings and nudge
 * distances as decimal text, and unit choices as small integer codes. The text form is made and
 * read by the same pair of number functions that other code can call. Load and Save must agree on
 * each key and on its storage form, so a new setting needs a line in both.
 */
#include "designer/DesignerSettings.h"

#include "platform/settings/Settings.h"

#include <QByteArray>

#include <charconv>
#include <cmath>

namespace designer {

namespace {

const QString kDesignerSettingsSection = QStringLiteral("Designer Settings");

// The value now in the record is the default, so a missing key leaves the flag unchanged. Any
// stored number other than 0 counts as true.
bool readFlag(const char* key, bool current)
{
    return settings::getProfileInt(kDesignerSettingsSection, QLatin1String(key), current ? 1 : 0) != 0;
}

void writeFlag(const char* key, bool value)
{
    settings::writeProfileInt(kDesignerSettingsSection, QLatin1String(key), value ? 1 : 0);
}

// Unlike the flags, the default is a fixed text from the caller and not the record's present
// value. It goes through the same parser as a stored text, so both obey the same rules.
double readNumber(const char* key, const char* defaultText)
{
    return ParseSettingNumber(
        settings::getProfileString(kDesignerSettingsSection, QLatin1String(key), QLatin1String(defaultText)));
}

void writeNumber(const char* key, const QString& text)
{
    settings::writeProfileString(kDesignerSettingsSection, QLatin1String(key), text);
}

// The count travels as a signed int and is cast back here, mirroring writeCount. A missing key
// keeps the current count.
std::uint32_t readCount(const char* key, std::uint32_t current)
{
    return std::uint32_t(settings::getProfileInt(kDesignerSettingsSection, QLatin1String(key), int(current)));
}

void writeCount(const char* key, std::uint32_t value)
{
    settings::writeProfileInt(kDesignerSettingsSection, QLatin1String(key), int(value));
}

// Each unit enumeration is stored as its index plus one; the two read back differently when
// the stored value is out of place (0 or too large): "Percent" for the abstract units, inches
// for the absolute ones. Older profiles depend on this, so it stays.
int abstractUnitsFromStored(int stored)
{
    return stored == 1 ? DesignerSettings::AbstractUnitsUnits : DesignerSettings::AbstractUnitsPercent;
}

int absoluteUnitsFromStored(int stored)
{
    switch (stored) {
    case 2:
        return DesignerSettings::AbsoluteUnitsCm;
    case 3:
        return DesignerSettings::AbsoluteUnitsPercent;
    default:
        return DesignerSettings::AbsoluteUnitsInches;
    }
}

// Inverse of the two readers above: with a count of 3, index 2 is stored as 3 and reads back as
// percent. An index outside the range is stored as 0, which the readers treat as out of place.
int unitsToStored(int index, int count)
{
    return index >= 0 && index < count ? index + 1 : 0;
}

// Kept as a template so that a float is formatted as a float: 0.1f gives "0.1", whereas widened to
// double first it would give 0.10000000149011612.
template <class T>
QString shortestText(T value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc())
        return QStringLiteral("0");
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

} // namespace

// The record is built with its member defaults on the first call and lives until the process ends.
// Callers share this one object, so a change through the reference is seen by all of them at once.
DesignerSettings& DesignerSettings::current()
{
    static DesignerSettings settings;
    return settings;
}

QString designerSettingsSection()
{
    return kDesignerSettingsSection;
}

QString FormatSettingNumber(float value)
{
    return shortestText(value);
}

QString FormatSettingNumber(double value)
{
    return shortestText(value);
}

// Conversion does not depend on the locale: the decimal sign is a point, so "1,5" reads as 1. Text
// after the number is ignored, and a number too large for a double gives 0.
double ParseSettingNumber(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    const char* at = bytes.constData();
    const char* end = at + bytes.size();
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are stepped over by
    // hand. A minus sign is left for it to read.
    while (at < end && (*at == ' ' || (*at >= '\t' && *at <= '\r')))
        ++at;
    if (at < end && *at == '+')
        ++at;
    double value = 0;
    const auto result = std::from_chars(at, end, value, std::chars_format::general);
    // An infinite or undefined spacing would leave the canvas without a usable grid step.
    if (result.ec != std::errc() || !std::isfinite(value))
        return 0;
    return value;
}

void LoadDesignerSettings()
{
    DesignerSettings& s = DesignerSettings::current();
    const QString& section = kDesignerSettingsSection;
    s.showRulers = readFlag("ShowRulers", s.showRulers);
    s.showCutMarks = readFlag("ShowCutMarks", s.showCutMarks);
    s.showGrid = readFlag("ShowGrid", s.showGrid);
    s.snapToGrid = readFlag("SnapToGrid", s.snapToGrid);
    s.gridAbstractAuto = readFlag("GridAbstractAuto", s.gridAbstractAuto);
    // The default 1 is the stored form of index 0, so a missing key means plain units and not the
    // percent that an out-of-place 0 would give.
    s.gridAbstractUnits = abstractUnitsFromStored(settings::getProfileInt(section, QStringLiteral("GridAbstractUnits"), 1));
    s.gridAbstractSpacing = float(readNumber("GridAbstractSpacing", "1"));
    s.gridAbstractSubdivisions = readCount("GridAbstractSubdivisions", s.gridAbstractSubdivisions);
    s.gridAbsoluteAuto = readFlag("GridAbsoluteAuto", s.gridAbsoluteAuto);
    s.gridAbsoluteUnits = absoluteUnitsFromStored(settings::getProfileInt(section, QStringLiteral("GridAbsoluteUnits"), 1));
    s.gridAbsoluteSpacing = float(readNumber("GridAbsoluteSpacing", "1"));
    s.gridAbsoluteSubdivisions = readCount("GridAbsoluteSubdivisions", s.gridAbsoluteSubdivisions);
    s.nudgeAbstractX = readNumber("NudgeAbstractX", "0.1");
    s.nudgeAbstractY = readNumber("NudgeAbstractY", "0.1");
    // This unit is stored without the plus-one shift of the grid units: above 0 means millimetres,
    // anything else inches.
    s.nudgeAbsoluteUnits = settings::getProfileInt(section, QStringLiteral("NudgeAbsoluteUnits"), 0) > 0
                               ? DesignerSettings::NudgeMillimetres
                               : DesignerSettings::NudgeInches;
    s.nudgeAbsoluteX = readNumber("NudgeAbsoluteX", "0.1");
    s.nudgeAbsoluteY = readNumber("NudgeAbsoluteY", "0.1");
}

void SaveDesignerSettings()
{
    const DesignerSettings& s = DesignerSettings::current();
    const QString& section = kDesignerSettingsSection;
    writeFlag("ShowRulers", s.showRulers);
    writeFlag("ShowCutMarks", s.showCutMarks);
    writeFlag("ShowGrid", s.showGrid);
    writeFlag("SnapToGrid", s.snapToGrid);
    writeFlag("GridAbstractAuto", s.gridAbstractAuto);
    settings::writeProfileInt(section, QStringLiteral("GridAbstractUnits"), unitsToStored(s.gridAbstractUnits, 2));
    // The spacing is a float, so the float overload is chosen and the text stays short.
    writeNumber("GridAbstractSpacing", FormatSettingNumber(s.gridAbstractSpacing));
    writeCount("GridAbstractSubdivisions", s.gridAbstractSubdivisions);
    writeFlag("GridAbsoluteAuto", s.gridAbsoluteAuto);
    settings::writeProfileInt(section, QStringLiteral("GridAbsoluteUnits"), unitsToStored(s.gridAbsoluteUnits, 3));
    writeNumber("GridAbsoluteSpacing", FormatSettingNumber(s.gridAbsoluteSpacing));
    writeCount("GridAbsoluteSubdivisions", s.gridAbsoluteSubdivisions);
    writeNumber("NudgeAbstractX", FormatSettingNumber(s.nudgeAbstractX));
    writeNumber("NudgeAbstractY", FormatSettingNumber(s.nudgeAbstractY));
    settings::writeProfileInt(section, QStringLiteral("NudgeAbsoluteUnits"), s.nudgeAbsoluteUnits > 0 ? 1 : 0);
    writeNumber("NudgeAbsoluteX", FormatSettingNumber(s.nudgeAbsoluteX));
    writeNumber("NudgeAbsoluteY", FormatSettingNumber(s.nudgeAbsoluteY));
}

} // namespace designer
