// Aspect ratios: defaults, the stored form and its schema choice, damaged records, the profile.
#include "_common/include/PictureRatios.h"

#include "foundation/Archive.h"
#include "platform/settings/Settings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The profile lives under the configuration folder; give this process a folder of its own
// before anything opens the store, so that tests never touch a real profile or each other.
struct PrivateConfigFolder {
    QTemporaryDir dir;
    PrivateConfigFolder() { setenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit().constData(), 1); }
};
const PrivateConfigFolder privateConfigFolder;

AspectRatioEntry Entry(const char* id, const QString& label, std::int32_t n, std::int32_t d,
                       std::uint32_t colour, std::uint8_t shown)
{
    AspectRatioEntry e;
    e.id = CObjectID(id);
    e.label = label;
    e.numerator = n;
    e.denominator = d;
    e.colour = colour;
    e.shown = shown;
    return e;
}

QByteArray Stored(const AspectRatios& set)
{
    vek::ArchiveMemory archive;
    WriteAspectRatios(archive, set);
    return archive.ToByteArray();
}

std::uint16_t SchemaOf(const QByteArray& bytes)
{
    return std::uint16_t(std::uint8_t(bytes[0]) | (std::uint8_t(bytes[1]) << 8));
}

AspectRatios ReadFrom(QByteArray bytes, AspectRatios set = {})
{
    vek::ArchiveMemory archive(bytes.data(), std::uint32_t(bytes.size()));
    ReadAspectRatios(archive, set);
    return set;
}

// A set with every field away from its default.
AspectRatios FullSet()
{
    AspectRatios set;
    set.entries = {Entry("12", "8:10", 8, 10, 0x123456, 0),
                   Entry("", QString::fromUtf8("Panorama \u2192 3:1"), 3, 1, 0xFFFFFFFF, 1),
                   Entry("a7", "", -1, 0, 0, 255)};
    set.arrange = {1, 4, 5};
    set.lock.IsLocked = 1;
    set.lock.values = {0.25f, -1.5f, 1e30f};
    set.lock.LockedX = -7;
    set.lock.LockedY = 9;
    return set;
}

std::int32_t ArchiveCodeOf(const QByteArray& bytes, AspectRatios* set)
{
    QByteArray copy = bytes;
    vek::ArchiveMemory archive(copy.data(), std::uint32_t(copy.size()));
    try {
        ReadAspectRatios(archive, *set);
    } catch (const vek::ArchiveException& e) {
        return e.code();
    }
    return -1;
}

} // namespace

TEST(AspectRatios, DefaultsInTheirOrder)
{
    AspectRatios set;
    EXPECT_TRUE(set.arrange.isDefault());
    EXPECT_TRUE(set.lock.isDefault());
    set.AppendDefaults();
    const AspectRatioEntry expected[] = {Entry("", "4:5", 4, 5, 0x0000FF, 1),
                                         Entry("", "5:7", 5, 7, 0x00FFFF, 1),
                                         Entry("", "2:3", 2, 3, 0x40FF00, 1)};
    ASSERT_EQ(set.entries.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(set.entries[i], expected[i]) << i;
        EXPECT_FALSE(set.entries[i].builtIn);
    }
}

TEST(AspectRatios, SchemaFollowsTheSettingsThatDifferFromTheirDefaults)
{
    struct Case { const char* name; void (*change)(AspectRatios&); std::uint16_t schema; int size; };
    const Case cases[] = {
        {"defaults", [](AspectRatios&) {}, 0x0100, 6},
        {"NoAcross", [](AspectRatios& s) { s.arrange.NoAcross = 2; }, 0x0200, 6 + 11},
        {"Arrange", [](AspectRatios& s) { s.arrange.Arrange = 1; }, 0x0200, 6 + 11},
        {"IsLocked", [](AspectRatios& s) { s.lock.IsLocked = 1; }, 0x0300, 6 + 11 + 23},
        {"a float by one bit", [](AspectRatios& s) { s.lock.values[1] = std::nextafter(0.08f, 1.0f); },
         0x0300, 6 + 11 + 23},
        {"LockedY", [](AspectRatios& s) { s.lock.LockedY = 4; }, 0x0300, 6 + 11 + 23},
        {"both", [](AspectRatios& s) { s.arrange.NoDown = 3; s.lock.LockedX = 0; }, 0x0300, 6 + 11 + 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AspectRatios set;
        c.change(set);
        const QByteArray bytes = Stored(set);
        EXPECT_EQ(SchemaOf(bytes), c.schema);
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(ReadFrom(bytes), set);
    }
    EXPECT_EQ(Stored(AspectRatios()), QByteArray::fromHex("000100000000"));
}

TEST(AspectRatios, EntryLayout)
{
    AspectRatios set;
    set.entries = {Entry("7", "4:5", 4, 5, 0x0000FF, 1)};
    EXPECT_EQ(Stored(set).toHex(),
              QByteArray("0001" "01000000"                // schema, count
                         "0001" "0001" "01" "37"          // entry version, identifier "7"
                         "03" "343a35"                    // label "4:5"
                         "04000000" "05000000" "ff000000" "01"));
}

TEST(AspectRatios, RoundTripAndAppending)
{
    const AspectRatios full = FullSet();
    EXPECT_EQ(ReadFrom(Stored(full)), full);

    // Reading appends to the entries already there and keeps groups the schema does not carry.
    AspectRatios before;
    before.AppendDefaults();
    before.arrange = {1, 2, 3};
    AspectRatios onlyEntries;
    onlyEntries.entries = {Entry("5", "1:1", 1, 1, 0, 1)};
    const AspectRatios after = ReadFrom(Stored(onlyEntries), before);
    ASSERT_EQ(after.entries.size(), 4);
    EXPECT_EQ(after.entries[3], onlyEntries.entries[0]);
    EXPECT_EQ(after.arrange, before.arrange);
    EXPECT_EQ(after.lock, before.lock);
}

TEST(AspectRatios, DamagedRecordsAreRefused)
{
    const QByteArray good = Stored(FullSet());
    // Offsets: schema 0, count 2, first entry version 6, its identifier version 8; the arrange
    // group's version 11 bytes and the lock group's 23 bytes before the end.
    struct Case { const char* name; int offset; std::uint16_t word; std::int32_t code; };
    const Case cases[] = {
        {"schema 0x0400", 0, 0x0400, vek::ArchiveBadSchema},
        {"schema 0x0000", 0, 0x0000, vek::ArchiveBadSchema},
        {"schema 0x0101", 0, 0x0101, vek::ArchiveBadSchema},
        {"entry version", 6, 0x0200, vek::ArchiveBadSchema},
        {"identifier version", 8, 0x0000, vek::ArchiveBadSchema},
        {"arrange version", int(good.size()) - 34, 0x0000, vek::ArchiveBadSchema},
        {"lock version", int(good.size()) - 23, 0x0200, vek::ArchiveBadSchema},
        {"entry version 0x01FF", 6, 0x01FF, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = good;
        bytes[c.offset] = char(c.word & 0xFF);
        bytes[c.offset + 1] = char(c.word >> 8);
        AspectRatios set;
        EXPECT_EQ(ArchiveCodeOf(bytes, &set), c.code);
    }

    // Every cut short of the whole record is "EndOfFile"; the entries read in full stay.
    for (int cut = 0; cut < good.size(); ++cut) {
        AspectRatios set;
        ASSERT_EQ(ArchiveCodeOf(good.left(cut), &set), vek::ArchiveEndOfFile) << cut;
        EXPECT_LE(set.entries.size(), 3);
        EXPECT_TRUE(set.arrange.isDefault());
        EXPECT_TRUE(set.lock.isDefault());
    }
    // A count far beyond the data ends in "EndOfFile" after the entries that are there.
    AspectRatios entriesOnly;
    entriesOnly.entries = FullSet().entries;
    QByteArray huge = Stored(entriesOnly);
    huge[2] = huge[3] = huge[4] = huge[5] = char(0xFF);
    AspectRatios set;
    EXPECT_EQ(ArchiveCodeOf(huge, &set), vek::ArchiveEndOfFile);
    EXPECT_EQ(set.entries.size(), 3);
}

TEST(AspectRatios, LookUps)
{
    AspectRatios set = FullSet();
    set.AppendDefaults();
    EXPECT_EQ(set.FindById("12"), 0);
    EXPECT_EQ(set.FindById("a7"), 2);
    EXPECT_EQ(set.FindById("012"), -1);
    EXPECT_EQ(set.FindById(""), 1);
    EXPECT_EQ(set.FindByLabel("5:7"), 4);
    EXPECT_EQ(set.FindByLabel(QString::fromUtf8("PANORAMA \u2192 3:1")), 1);
    EXPECT_EQ(set.FindByLabel("16:9"), -1);
    EXPECT_DOUBLE_EQ(*set.entries[3].ratio(), 0.8);
    EXPECT_FALSE(set.entries[2].ratio().has_value());
    set.Clear();
    EXPECT_EQ(set, AspectRatios());
}

TEST(AspectRatios, ProfileValue)
{
    const QString section = QStringLiteral("General");
    const QString entry = QStringLiteral("AspectRatios");

    // No value: the defaults.
    AspectRatios set;
    QByteArray none;
    ASSERT_FALSE(settings::getProfileBinary(section, entry, &none));
    EXPECT_TRUE(LoadAspectRatios(set));
    ASSERT_EQ(set.entries.size(), 3);
    EXPECT_EQ(set.entries[0].label, "4:5");

    // A stored value replaces the defaults.
    const AspectRatios full = FullSet();
    ASSERT_TRUE(settings::writeProfileBinary(section, entry, Stored(full)));
    AspectRatios loaded;
    EXPECT_TRUE(LoadAspectRatios(loaded));
    EXPECT_EQ(loaded, full);

    // A damaged value fails the load and keeps the entries read before the damage; the
    // application-wide set swallows the failure and keeps them too.
    const QByteArray stored = Stored(full);
    ASSERT_TRUE(settings::writeProfileBinary(section, entry, stored.left(stored.size() - 3)));
    AspectRatios damaged;
    EXPECT_THROW(LoadAspectRatios(damaged), vek::ArchiveException);
    EXPECT_EQ(damaged.entries, full.entries);
    const AspectRatios& application = ApplicationAspectRatios();

    // An empty value is damaged data too.
    ASSERT_TRUE(settings::writeProfileBinary(section, entry, QByteArray()));
    AspectRatios empty;
    try {
        LoadAspectRatios(empty);
        ADD_FAILURE() << "no exception";
    } catch (const vek::ArchiveException& e) {
        EXPECT_EQ(e.code(), vek::ArchiveEndOfFile);
    }
    EXPECT_TRUE(empty.entries.isEmpty());
    EXPECT_EQ(application.entries, full.entries);
    EXPECT_EQ(&ApplicationAspectRatios(), &application);
}

namespace {

QString g_warnings;

void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg)
        g_warnings += text + QLatin1Char('\n');
}

} // namespace

TEST(AspectRatios, ADamagedProfileValueIsLoggedInWordsNamingTheValueAndWhatIsWrong)
{
    struct Store {
        const char* name;
        QByteArray bytes;
        const char* cause;
    };
    const QByteArray full = Stored(FullSet());
    QByteArray entryOfNoKnownVersion = full;
    entryOfNoKnownVersion.replace(6, 2, QByteArray::fromHex("0007"));
    const Store stores[] = {
        {"a later schema", QByteArray::fromHex("000400000000"), "they were written by a newer version of the program"},
        {"cut short", full.left(full.size() - 3), "they are damaged: their data ends too soon"},
        {"empty", QByteArray(), "they are damaged: their data ends too soon"},
        {"an entry of no known version", entryOfNoKnownVersion, "they are damaged"},
    };
    // The application-wide set is loaded once a process: each store is tried in a process of
    // its own, which ends 0 when its warning says what it should.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        EXPECT_EXIT(
            {
                settings::writeProfileBinary(QStringLiteral("General"), QStringLiteral("AspectRatios"), store.bytes);
                qInstallMessageHandler(keepWarning);
                ApplicationAspectRatios();
                // The first line is the user's: the value, and what is wrong in words.
                const QString said = g_warnings.section(QLatin1Char('\n'), 0, 0);
                const bool words =
                    said.startsWith(QStringLiteral("The aspect ratios stored in the user's profile (section \"General\", "
                                                   "value \"AspectRatios\") cannot be read: "))
                    && said.contains(QString::fromLatin1(store.cause)) && g_warnings.count(QLatin1Char('\n')) == 1;
                std::fprintf(stderr, "%s\n", qPrintable(g_warnings));
                std::fflush(stderr);
                std::_Exit(words ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
