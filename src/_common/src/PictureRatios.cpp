/*
 * Turns a set of picture proportions into its stored form and back, and keeps the application-wide
 * set. The writer picks the lowest schema that still carries the settings that differ from their
 * defaults, and the reader takes the fields in the same order, so the two must change together.
 * LoadAspectRatios feeds the profile's bytes to that same reader, and ApplicationAspectRatios
 * wraps the load so that an exception becomes a warning. Reading adds to the entries already
 * present, so a caller that wants just the stored ones starts with an empty set.
 */
#include "_common/include/PictureRatios.h"

#include "foundation/Archive.h"
#include "foundation/Exceptions.h"
#include "platform/settings/Settings.h"

#include <QtGlobal>

#include <bit>
#include <exception>

namespace {

constexpr std::uint16_t kSchemaEntriesOnly = 0x0100;
constexpr std::uint16_t kSchemaWithArrange = 0x0200;
constexpr std::uint16_t kSchemaWithLock = 0x0300;
constexpr std::uint16_t kRecordVersion = 0x0100;

// Checks the high byte alone, so 0x0105 passes as a compatible variant of 0x0100 while 0x0200 is
// refused. Entries and both settings groups start with such a word.
void ReadRecordVersion(vek::Archive& archive)
{
    if ((archive.ReadWord() >> 8) != 0x01)
        THROW_ARCHIVE_EXCEPTION(vek::ArchiveBadSchema);
}

// The fields come in WriteEntry's order, which must stay the same on both sides because nothing in
// the data marks where a field begins. A throw part-way loses this entry alone, as the caller
// appends it after the return.
AspectRatioEntry ReadEntry(vek::Archive& archive)
{
    ReadRecordVersion(archive);
    AspectRatioEntry entry;
    entry.id = ReadObjectID(archive);
    entry.label = archive.ReadString();
    entry.numerator = archive.ReadLong();
    entry.denominator = archive.ReadLong();
    entry.colour = archive.ReadDword();
    entry.shown = archive.ReadByte();
    return entry;
}

void WriteEntry(vek::Archive& archive, const AspectRatioEntry& entry)
{
    archive.WriteWord(kRecordVersion);
    WriteObjectID(archive, entry.id.text());
    WriteArchiveString(archive, entry.label);
    archive.WriteLong(entry.numerator);
    archive.WriteLong(entry.denominator);
    archive.WriteDword(entry.colour);
    archive.WriteByte(entry.shown);
}

// Leaves the identifier as constructed and shown at 1, so default entries are found by label
// rather than by an identifier of their own.
AspectRatioEntry DefaultEntry(const char* label, std::int32_t numerator, std::int32_t denominator,
                              std::uint32_t colour)
{
    AspectRatioEntry entry;
    entry.label = QString::fromLatin1(label);
    entry.numerator = numerator;
    entry.denominator = denominator;
    entry.colour = colour;
    return entry;
}

} // namespace

std::optional<double> AspectRatioEntry::ratio() const
{
    // A zero numerator still gives a ratio, 0.0; just the denominator is guarded. Both are
    // converted before dividing, so 4:5 gives 0.8 where an integer division would give 0.
    if (denominator == 0)
        return std::nullopt;
    return double(numerator) / double(denominator);
}

bool AspectRatioArrangeSettings::isDefault() const
{
    return *this == AspectRatioArrangeSettings();
}

bool AspectRatioLockSettings::isDefault() const
{
    const AspectRatioLockSettings d;
    // Comparing bit patterns makes a float one bit away from its default count as changed, so
    // WriteAspectRatios stores it instead of dropping the group.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (std::bit_cast<std::uint32_t>(values[i]) != std::bit_cast<std::uint32_t>(d.values[i]))
            return false;
    return IsLocked == d.IsLocked && LockedX == d.LockedX && LockedY == d.LockedY;
}

void AspectRatios::AppendDefaults()
{
    // The colours have red in the lowest byte: 0x0000FF is pure red, 0x00FFFF red plus green, and
    // 0x40FF00 full green with a little blue (0x40). Calling this on a filled set adds the three
    // again, as duplicates are not looked for.
    entries.append(DefaultEntry("4:5", 4, 5, 0x0000FF));
    entries.append(DefaultEntry("5:7", 5, 7, 0x00FFFF));
    entries.append(DefaultEntry("2:3", 2, 3, 0x40FF00));
}

void AspectRatios::Clear()
{
    *this = AspectRatios();
}

// Compares the identifier's text exactly, case included, and returns the first match when several
// entries share it.
int AspectRatios::FindById(const QString& id) const
{
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].id.text() == id)
            return i;
    return -1;
}

int AspectRatios::FindByLabel(const QString& label) const
{
    for (int i = 0; i < entries.size(); ++i)
        if (QString::compare(entries[i].label, label, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void WriteAspectRatios(vek::Archive& archive, const AspectRatios& set)
{
    // The lock group comes last, so a changed lock forces the arrange group out too, even at its
    // defaults. With arrange untouched and LockedX at 4 the schema is 0x0300 and both groups
    // follow; with both untouched it is 0x0100 and the data ends after the entries.
    std::uint16_t schema = kSchemaWithLock;
    if (set.lock.isDefault())
        schema = set.arrange.isDefault() ? kSchemaEntriesOnly : kSchemaWithArrange;

    archive.WriteWord(schema);
    archive.WriteDword(std::uint32_t(set.entries.size()));
    for (const AspectRatioEntry& entry : set.entries)
        WriteEntry(archive, entry);

    if (schema >= kSchemaWithArrange) {
        archive.WriteWord(kRecordVersion);
        archive.WriteByte(set.arrange.Arrange);
        archive.WriteLong(set.arrange.NoAcross);
        archive.WriteLong(set.arrange.NoDown);
    }
    if (schema >= kSchemaWithLock) {
        archive.WriteWord(kRecordVersion);
        archive.WriteByte(set.lock.IsLocked);
        for (float f : set.lock.values)
            archive.WriteFloat(f);
        archive.WriteLong(set.lock.LockedX);
        archive.WriteLong(set.lock.LockedY);
    }
}

void ReadAspectRatios(vek::Archive& archive, AspectRatios& set)
{
    const std::uint16_t schema = archive.ReadWord();
    // Compares high bytes, so 0x0400 is reported as newer, while 0x0301 (3 is not above 3) falls
    // through to the exact test below and is a plain BadSchema.
    if ((schema >> 8) > (kSchemaWithLock >> 8))
        throw AspectRatiosNewerError(vek::ArchiveBadSchema, __FILE__, __LINE__);
    if (schema != kSchemaEntriesOnly && schema != kSchemaWithArrange && schema != kSchemaWithLock)
        THROW_ARCHIVE_EXCEPTION(vek::ArchiveBadSchema);

    // Entries are appended one by one as they are read, so a damaged count runs into
    // "EndOfFile" instead of sizing anything.
    const std::uint32_t count = archive.ReadDword();
    for (std::uint32_t i = 0; i < count; ++i)
        set.entries.append(ReadEntry(archive));

    // The settings change only when every group the schema carries was read in full.
    AspectRatioArrangeSettings arrange = set.arrange;
    AspectRatioLockSettings lock = set.lock;
    // A group the schema leaves out keeps the value the set came with; it is not put back to its
    // default.
    if (schema >= kSchemaWithArrange) {
        ReadRecordVersion(archive);
        arrange.Arrange = archive.ReadByte();
        arrange.NoAcross = archive.ReadLong();
        arrange.NoDown = archive.ReadLong();
    }
    if (schema >= kSchemaWithLock) {
        ReadRecordVersion(archive);
        lock.IsLocked = archive.ReadByte();
        for (float& f : lock.values)
            f = archive.ReadFloat();
        lock.LockedX = archive.ReadLong();
        lock.LockedY = archive.ReadLong();
    }
    set.arrange = arrange;
    set.lock = lock;
}

bool LoadAspectRatios(AspectRatios& set)
{
    QByteArray stored;
    // The defaults stand in for a missing value only. A value that is present but holds zero
    // entries leaves the set without proportions.
    if (!settings::getProfileBinary(QStringLiteral("General"), QStringLiteral("AspectRatios"), &stored)) {
        set.AppendDefaults();
        return true;
    }
    // An empty value is a short read, not a misuse of the archive (which refuses a buffer
    // without bytes).
    if (stored.isEmpty())
        throw vek::ArchiveException(vek::ArchiveEndOfFile);
    vek::ArchiveMemory archive(stored.data(), std::uint32_t(stored.size()));
    ReadAspectRatios(archive, set);
    return true;
}

QString AspectRatiosFaultText(const std::exception& error)
{
    // This test must come first: the newer error is itself an ArchiveException, and its BadSchema
    // code would otherwise end up as "are damaged".
    if (dynamic_cast<const AspectRatiosNewerError*>(&error))
        return QStringLiteral("were written by a newer version of the program");
    const auto* archive = dynamic_cast<const vek::ArchiveException*>(&error);
    if (archive && archive->code() == vek::ArchiveEndOfFile)
        return QStringLiteral("are damaged: their data ends too soon");
    return QStringLiteral("are damaged");
}

const AspectRatios& ApplicationAspectRatios()
{
    // The static is initialised once, even with several threads calling, and load failures are
    // caught inside the lambda, so the warning is given once per process rather than at each call.
    // After a fault before the first entry the set is empty; the three defaults are not put in its
    // place.
    static const AspectRatios set = [] {
        AspectRatios loaded;
        try {
            LoadAspectRatios(loaded);
        } catch (const std::exception& e) {
            // The program runs on with what was read; a damaged profile value must not stop it.
            // The exception's own text, with the reader's location, is kept on one line for
            // whoever looks into it.
            const QString detail = QString::fromUtf8(e.what()).replace(QLatin1Char('\n'), QLatin1Char(' '));
            qWarning("The aspect ratios stored in the user's profile (section \"General\", value \"AspectRatios\") "
                     "cannot be read: they %s. The program goes on with the %d of them read before the fault. (%s)",
                     qUtf8Printable(AspectRatiosFaultText(e)), int(loaded.entries.size()), qUtf8Printable(detail));
        } catch (...) {
            qWarning("The aspect ratios stored in the user's profile (section \"General\", value \"AspectRatios\") "
                     "cannot be read.");
        }
        return loaded;
    }();
    return set;
}
