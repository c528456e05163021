/*
 * Moves the sharpen settings between a profile section, an archive and SharpenValues. Both ways in
 * bring the kernel size down to 3, 5 or 7, so what they hand on fits the filter, while both
 * writers store the values as given.
 */
#include "_common/include/SharpenValues.h"

#include "foundation/Archive.h"
#include "foundation/Exceptions.h"
#include "platform/settings/Settings.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kMark = '*';
constexpr std::uint16_t kVersion = 0x0100;

// Clamps instead of wrapping: -5 becomes 0 and 70000 becomes 65535, where a bare cast would turn
// 70000 into 4464.
std::uint16_t toWord(int value)
{
    return static_cast<std::uint16_t>(std::clamp(value, 0, 0xFFFF));
}

} // namespace

SharpenValues LoadSharpenValues(const QString& section)
{
    SharpenValues values;
    values.On = settings::getProfileInt(section, QStringLiteral("On"), 0) != 0;
    // Stays an int until it is checked; narrowed first, 65539 would become 3 and other stray
    // numbers could pass as 5 or 7.
    const int kernel = settings::getProfileInt(section, QStringLiteral("Kernel"), 3);
    values.Kernel = IsValidSharpenKernel(kernel) ? static_cast<std::uint16_t>(kernel) : 3;
    values.Strength = toWord(settings::getProfileInt(section, QStringLiteral("Strength"), 50));
    return values;
}

SharpenValues LoadSharpenSettings(const QString& name)
{
    return LoadSharpenValues(QStringLiteral("Sharpen\\") + name);
}

void SaveSharpenValues(const QString& section, const SharpenValues& values)
{
    settings::writeProfileInt(section, QStringLiteral("On"), values.On ? 1 : 0);
    settings::writeProfileInt(section, QStringLiteral("Kernel"), values.Kernel);
    settings::writeProfileInt(section, QStringLiteral("Strength"), values.Strength);
}

void ReadSharpenValues(vek::Archive& archive, SharpenValues& values)
{
    if (archive.ReadByte() != kMark)
        THROW_ARCHIVE_EXCEPTION(vek::ArchiveBadSchema);
    if ((archive.ReadWord() >> 8) != (kVersion >> 8))
        THROW_ARCHIVE_EXCEPTION(vek::ArchiveBadSchema);
    // Collected in a local and assigned at the end, so a read that throws half-way leaves the
    // caller's values whole.
    SharpenValues read;
    read.On = archive.ReadByte() != 0;
    const std::uint16_t kernel = archive.ReadWord();
    read.Strength = archive.ReadWord();
    // A damaged kernel size would reach the sharpen filter as a huge matrix; the profile's
    // rule (anything else is 3) applies to stored records too.
    read.Kernel = IsValidSharpenKernel(kernel) ? kernel : 3;
    values = read;
}

void WriteSharpenValues(vek::Archive& archive, const SharpenValues& values)
{
    archive.WriteByte(kMark);
    archive.WriteWord(kVersion);
    archive.WriteByte(values.On ? 1 : 0);
    archive.WriteWord(values.Kernel);
    archive.WriteWord(values.Strength);
}
