/*
 * Tests LUT entries from stored bytes to changed pixels. Helpers build entries, write them as
 * records or forge damaged ones, and loading turns an archive exception into a code that can be
 * compared. The tests then follow the data onwards: records into entries and lists, curves into
 * tone tables, and tables into settings that a target or bitmap applies. Lists go through the
 * settings store, and a scripted prompt collects the messages meant for the user wherever a test
 * counts them.
 */
#include "LutSettingsTables.h"

#include "colour/Lut.h"

#include "foundation/Exceptions.h"
#include "imaging/pixels/Corrections.h"
#include "platform/settings/Settings.h"
#include "platform/ui/UserPrompt.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace colour;
using colour::test::tablesOf;

namespace {

// Curve 0 is the master and curve 2 is green; red and blue keep what a new object has. Both set
// curves differ from the identity, so tables lost or swapped in a round trip show up.
LutEntry sampleEntry(const QString& name, const QString& description)
{
    LutEntry entry;
    entry.setName(name);
    entry.setDescription(description);
    // After this call the object's Mode() is 2, as the tests below check, so the master is applied
    // after the channel curves.
    entry.SetMode1();
    auto object = entry.GetObject();
    object->curve(0).setPoints({{0, 0}, {0.5, 0.6}, {1, 1}});
    object->curve(2).setPoints({{0, 0.1}, {1, 0.9}});
    return entry;
}

// Gives the exact bytes SaveLutEntry writes, used both as input for loading and to check that
// writing back changes nothing.
QByteArray recordBytes(const LutEntry& entry)
{
    vek::ArchiveMemory archive;
    SaveLutEntry(archive, entry);
    return archive.ToByteArray();
}

// A record built field by field, so that each can lie.
QByteArray rawRecord(std::uint16_t schema, char marker, std::uint32_t size, const QByteArray& data)
{
    // The stated size is written as given, whatever the length of the data, so a case can claim
    // 0xFFFFFFF0 bytes and supply 10.
    vek::ArchiveMemory archive;
    archive.WriteWord(schema);
    vek::WriteArchiveString(archive, QStringLiteral("name"));
    vek::WriteArchiveString(archive, QStringLiteral("text"));
    archive.WriteByte(std::uint8_t(marker));
    archive.WriteDword(size);
    // With no data the record ends right after the four size bytes, which lets a case cut into the
    // size by dropping the last two.
    if (!data.isEmpty())
        archive.WriteBytes(data.constData(), std::uint32_t(data.size()));
    return archive.ToByteArray();
}

// Returns -1 for a successful load and otherwise the archive exception's code. The bytes are taken
// by value because the archive wants a writable buffer, and the copy outlives it. Any other kind
// of exception passes through and fails the test.
int loadCode(QByteArray bytes, LutEntry& entry)
{
    try {
        vek::ArchiveMemory archive(bytes.data(), std::uint32_t(bytes.size()));
        LoadLutEntry(archive, entry);
        return -1;
    } catch (const vek::ArchiveException& e) {
        return e.code();
    }
}

// Records what it is handed and replies with a result the test chooses. A call is counted before
// the answer is returned, so refused settings count too.
struct Target : ILutSettingsTarget {
    int calls = 0;
    HRESULT answer = S_OK;
    com::Variant last;
    HRESULT ApplyLutSettings(const com::Variant& settings) override
    {
        ++calls;
        last = settings;
        return answer;
    }
};

} // namespace

TEST(Lut, Records)
{
    const LutEntry good = sampleEntry(QStringLiteral("abc"), QStringLiteral("Warm"));
    const QByteArray goodBytes = recordBytes(good);
    const QByteArray foreign = QByteArray::fromHex("00112233445566778899aabbccddeeff") + QByteArray("someone else's curves");
    QByteArray damagedOurs = good.object()->save();
    // The shortened payload is later stored with its own, correct size. The record is then intact
    // and the fault lies inside the payload, which gives ArchiveUnknown and not ArchiveEndOfFile.
    damagedOurs.chop(3);

    struct Case {
        const char* name;
        QByteArray bytes;
        int code; // -1: read
        bool hasObject;
        bool sameWhenWritten = true;
    };
    // Schema 0x0105 is read while 0x0200 is refused, so a different low byte is tolerated. A
    // foreign payload is no error: it loads as an object that is kept but cannot be applied.
    const Case cases[] = {
        {"ours", goodBytes, -1, true},
        {"schema 0x0105", rawRecord(0x0105, '*', 0, {}), -1, false, false}, // written as 0x0100
        {"schema 0x0200", rawRecord(0x0200, '*', 0, {}), vek::ArchiveBadSchema, false},
        {"marker", rawRecord(0x0100, '#', 0, {}), vek::ArchiveBadSchema, false},
        {"cut before the marker", rawRecord(0x0100, '*', 0, {}).left(14), vek::ArchiveEndOfFile, false},
        {"cut in the size", rawRecord(0x0100, '*', 0, {}).chopped(2), vek::ArchiveEndOfFile, false},
        {"size 0", rawRecord(0x0100, '*', 0, {}), -1, false},
        {"size past the end", rawRecord(0x0100, '*', 0xFFFFFFF0u, QByteArray(10, 'x')), vek::ArchiveEndOfFile, false},
        {"foreign payload", rawRecord(0x0100, '*', std::uint32_t(foreign.size()), foreign), -1, true},
        {"our payload damaged", rawRecord(0x0100, '*', std::uint32_t(damagedOurs.size()), damagedOurs), vek::ArchiveUnknown, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LutEntry entry;
        EXPECT_EQ(loadCode(c.bytes, entry), c.code);
        // For a failed load only the code matters; what the entry then holds is not compared.
        if (c.code != -1)
            continue;
        EXPECT_EQ(entry.isEmpty(), !c.hasObject);
        // Forged records all carry the name "name". The string_view makes this a comparison of
        // text, since comparing c.name directly would compare pointers.
        EXPECT_EQ(entry.name(), std::string_view(c.name) == "ours" ? "abc" : "name");
        // Written back, a record is the bytes it was read from.
        if (c.sameWhenWritten) {
            // This covers the foreign payload as well, so data that cannot be understood still has
            // to survive loading and saving byte for byte.
            EXPECT_EQ(recordBytes(entry), c.bytes);
        }
    }
    LutEntry read;
    ASSERT_EQ(loadCode(goodBytes, read), -1);
    EXPECT_EQ(read.object()->Mode(), 2);
    // Equal tables show that the curves survived along with the mode.
    EXPECT_EQ(read.object()->toneTables(), good.object()->toneTables());

    // Size 0 has no settings; a foreign LUT neither.
    LutEntry empty;
    loadCode(rawRecord(0x0100, '*', 0, {}), empty);
    // Starts with a value in it, so the empty result below proves that GetSettings cleared the
    // variant and did not just leave it alone.
    com::Variant settings = com::Variant::fromInt(3);
    empty.GetSettings(settings);
    EXPECT_TRUE(settings.isEmpty());
    LutEntry other;
    loadCode(rawRecord(0x0100, '*', std::uint32_t(foreign.size()), foreign), other);
    other.GetSettings(settings);
    EXPECT_TRUE(settings.isEmpty());
    // The object exists, since its bytes are kept for writing back, but it says itself that it
    // cannot be applied.
    EXPECT_FALSE(other.object()->IsApplicable());
}

TEST(Lut, FindByNameIsCaseSensitive)
{
    // The two names differ only in case and the descriptions tell which entry was found. A third
    // spelling finds neither, and a miss gives an entry without object or name.
    LutList list;
    list.Append(sampleEntry(QStringLiteral("AbC"), QStringLiteral("first")));
    list.Append(sampleEntry(QStringLiteral("abc"), QStringLiteral("second")));
    EXPECT_EQ(list.FindByName(QStringLiteral("abc")).description(), "second");
    EXPECT_EQ(list.FindByName(QStringLiteral("AbC")).description(), "first");
    EXPECT_TRUE(list.FindByName(QStringLiteral("ABC")).isEmpty());
    EXPECT_TRUE(list.FindByName(QStringLiteral("ABC")).name().isEmpty());
}

TEST(Lut, CurvesOnBitmaps)
{
    LutObject identity;
    LutObject inverting;
    for (int c = 0; c < 4; ++c)
        identity.curve(c).setPoints({{0, 0}, {1, 1}});
    // Only the master is set here. The channel curves of a new object leave values alone, so the
    // expected result is a plain 255 - v.
    inverting.curve(0).setPoints({{0, 1}, {1, 0}});
    // RGB32 has 8 bits per channel and RGBA64 has 16, so the 256-entry tables are also tried on
    // finer pixels.
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGBA64}) {
        SCOPED_TRACE(int(format));
        QImage source(256, 2, QImage::Format_RGB32);
        for (int x = 0; x < 256; ++x) {
            // Each channel runs through all 256 values in its own order; 7 is odd, so x * 7 modulo
            // 256 hits every value once. Mixed-up channels would therefore show. The second row
            // holds plain greys.
            source.setPixel(x, 0, qRgb(x, 255 - x, (x * 7) % 256));
            source.setPixel(x, 1, qRgb(x, x, x));
        }
        source = source.convertToFormat(format);
        QImage same = source;
        vekImage::applyToneTables(same, tablesOf(identity.GetSettings()));
        // Both sides are brought back to 8 bits before comparing, so the check is on what each
        // value becomes and not on the storage format.
        EXPECT_EQ(same.convertToFormat(QImage::Format_RGB32), source.convertToFormat(QImage::Format_RGB32));
        QImage inverted = source;
        vekImage::applyToneTables(inverted, tablesOf(inverting.GetSettings()));
        const QImage out = inverted.convertToFormat(QImage::Format_RGB32), in = source.convertToFormat(QImage::Format_RGB32);
        for (int x = 0; x < 256; ++x)
            for (int y = 0; y < 2; ++y) {
                // No tolerance is given: an input of 0 must become exactly 255, on the 16-bit
                // image as well.
                EXPECT_EQ(qRed(out.pixel(x, y)), 255 - qRed(in.pixel(x, y)));
                EXPECT_EQ(qBlue(out.pixel(x, y)), 255 - qBlue(in.pixel(x, y)));
            }
    }
    // Mode 2 puts the master after the channel: a channel that clips and an inverting master.
    LutObject order;
    order.curve(0).setPoints({{0, 1}, {1, 0}});
    order.curve(1).setPoints({{0, 0}, {0.5, 1}, {1, 1}});
    order.SetMode(1);
    const LutToneTables first = order.toneTables();
    EXPECT_EQ(first[1][first[0][0]], 255); // 0 → master 255 → red 255
    order.SetMode(2);
    // The tables are read the same way in both modes, entry 0 first and then the channel's, so
    // mode 2 has to be worked into the tables themselves. With the bare curves, 200 would become
    // 55 in the master and be raised by red, and never end at 0.
    const LutToneTables second = order.toneTables();
    EXPECT_EQ(second[1][second[0][0]], 255); // 0 → red 0 → master 255
    EXPECT_EQ(second[1][second[0][200]], 0); // 200 → red 255 → master 0
    EXPECT_GT(first[1][first[0][200]], 55);   // 200 → master 55 → red lifts it
    // Curves through their points, monotone between them.
    const LutCurve curve({{0, 0}, {0.25, 0.5}, {0.5, 0.6}, {1, 1}});
    EXPECT_NEAR(curve.evaluate(0.25), 0.5, 1e-12);
    // Starts below any value the curve can give, so the first comparison holds.
    double last = -1;
    for (int i = 0; i <= 100; ++i) {
        const double y = curve.evaluate(i / 100.0);
        EXPECT_GE(y, last);
        last = y;
    }
}

TEST(Lut, SettingsReachTheirTarget)
{
    ui::ScriptedPrompt prompt;
    auto target = std::make_shared<Target>();
    const LutEntry entry = sampleEntry(QStringLiteral("a"), QStringLiteral("b"));
    entry.CopySettingsTo(target);
    EXPECT_EQ(target->calls, 1);
    // Row 0 of the settings array is the master, so its first 256 values must equal the object's
    // master table.
    EXPECT_EQ(tablesOf(target->last)[0], entry.object()->toneTables()[0]);
    target->answer = E_FAIL;
    // A failing result from the target reaches the caller as a ComError. The target has counted
    // this call, which brings the total to 2.
    EXPECT_THROW(entry.CopySettingsTo(target), ComError);
    // An entry without an object has nothing to hand over, so the target is not called and the
    // count stays at 2.
    LutEntry().CopySettingsTo(target);
    EXPECT_EQ(target->calls, 2);
    // Another component's LUT: skipped, and the user told once.
    const QByteArray foreign = QByteArray(16, '\x42') + "data";
    LutEntry other;
    loadCode(rawRecord(0x0100, '*', std::uint32_t(foreign.size()), foreign), other);
    // Handed over twice on purpose: the target is left alone both times, but only the first
    // attempt may produce a message.
    other.CopySettingsTo(target);
    other.CopySettingsTo(target);
    EXPECT_EQ(target->calls, 2);
    EXPECT_EQ(prompt.messages().size(), 1u);
}

TEST(Lut, ListIsSavedAndReadBack)
{
    ui::ScriptedPrompt prompt;
    const QString name = QStringLiteral("TestList");
    {
        LutList list;
        list.Append(sampleEntry(QStringLiteral("one"), QStringLiteral("Warm")));
        // A new entry has a name but no object, so the list also has to carry an empty entry
        // through the store.
        list.Append(LutEntry::makeNew(1));
        EXPECT_EQ(list.at(1).name().size(), 25);
        // Two calls with the same argument must still give different names.
        EXPECT_NE(list.at(1).name(), LutEntry::makeNew(1).name());
        ASSERT_TRUE(SaveLutList(name, list));
    }
    LutList back;
    ASSERT_TRUE(LoadLutList(name, back));
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_EQ(back.at(0).description(), "Warm");
    // The tables depend on the curves alone, so a sample entry under another name serves as the
    // reference.
    EXPECT_EQ(back.at(0).object()->toneTables(), sampleEntry("x", "y").object()->toneTables());
    EXPECT_TRUE(back.at(1).isEmpty());

    // A damaged stored list: what could be read is kept, and it is never saved over.
    QByteArray stored;
    ASSERT_TRUE(settings::getProfileBinary(QStringLiteral("LUTs"), name, &stored));
    // The last three bytes belong to the second entry, so the first can still be read and the
    // count below is 1.
    const QByteArray damaged = stored.left(stored.size() - 3);
    settings::writeProfileBinary(QStringLiteral("LUTs"), name, damaged);
    LutList partial;
    EXPECT_FALSE(LoadLutList(name, partial));
    EXPECT_TRUE(partial.loadFailed());
    EXPECT_EQ(partial.GetCount(), 1);
    // The list remembers that its load failed, and saving is refused so that the partial content
    // cannot replace the stored bytes. Load and refused save together give one message.
    EXPECT_FALSE(SaveLutList(name, partial));
    EXPECT_EQ(prompt.messages().size(), 1u);
    QByteArray after;
    settings::getProfileBinary(QStringLiteral("LUTs"), name, &after);
    EXPECT_EQ(after, damaged);

    // An absent value is an empty list that loaded well.
    LutList none;
    EXPECT_TRUE(LoadLutList(QStringLiteral("Nothing"), none));
    EXPECT_EQ(none.GetCount(), 0);

    // Empties the lists that are still alive without being given them, so nothing after this point
    // may rely on their entries.
    ReleaseAllLuts();
    EXPECT_EQ(back.GetCount(), 0);
    EXPECT_EQ(partial.GetCount(), 0);
}

// The images' hook: a stored record's bytes become the LUT object, which an engine bitmap takes
// through its apply-settings interface, on 8- and 16-bit pixels alike.
TEST(Lut, RecordsBecomeObjectsThatBitmapsTake)
{
    ui::ScriptedPrompt prompt;
    LutEntry identity = LutEntry::makeNew(0);
    for (int c = 0; c < 4; ++c)
        identity.GetObject()->curve(c).setPoints({{0, 0}, {1, 1}});
    LutEntry inverting = LutEntry::makeNew(0);
    inverting.GetObject()->curve(0).setPoints({{0, 1}, {1, 0}});

    const QByteArray foreign = QByteArray(16, '\x42') + "data";
    // Five bytes are missing from the end while the size field still states the full payload, so
    // the record itself is cut short.
    const QByteArray damaged = recordBytes(inverting).chopped(5);
    // No bytes, no payload, a refused schema and a cut record all give a null object. Unlike
    // LoadLutEntry, this path lets no archive exception out.
    for (const QByteArray& none : {QByteArray(), rawRecord(0x0100, '*', 0, {}), rawRecord(0x0200, '*', 0, {}), damaged})
        EXPECT_FALSE(LutObjectFromRecord(none));
    const auto object = com::queryInterface<ILut>(LutObjectFromRecord(recordBytes(sampleEntry("a", "b"))));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->Mode(), 2);
    EXPECT_EQ(tablesOf(object->GetSettings()), sampleEntry("a", "b").object()->toneTables());

    QImage source(256, 1, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x)
        source.setPixel(x, 0, qRgb(x, 255 - x, (x * 7) % 256));
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGBA64}) {
        SCOPED_TRACE(int(format));
        auto bitmap = vekImage::Bitmap::create();
        ASSERT_EQ(bitmap->setPixels(source.convertToFormat(format)), S_OK);
        const QImage stored = bitmap->pixels();
        // Makes sure the bitmap kept the depth it was given, or the 16-bit round would silently
        // repeat the 8-bit one.
        ASSERT_EQ(bitmap->bitsPerChannel(), format == QImage::Format_RGB32 ? 8 : 16);

        CopyLutSettingsTo(LutObjectFromRecord(recordBytes(identity)), bitmap);
        // Compared with the bitmap's own earlier pixels and not with the source, so any change at
        // the stored depth counts.
        EXPECT_EQ(bitmap->pixels(), stored);
        CopyLutSettingsTo(LutObjectFromRecord(rawRecord(0x0100, '*', std::uint32_t(foreign.size()), foreign)), bitmap);
        EXPECT_EQ(bitmap->pixels(), stored) << "another program's LUT is left out";
        CopyLutSettingsTo(LutObjectFromRecord(recordBytes(inverting)), bitmap);
        const QImage out = bitmap->pixels().convertToFormat(QImage::Format_RGB32);
        for (int x = 0; x < 256; ++x) {
            const QRgb in = source.pixel(x, 0), p = out.pixel(x, 0);
            ASSERT_EQ(qRed(p), 255 - qRed(in)) << x;
            ASSERT_EQ(qGreen(p), 255 - qGreen(in)) << x;
            ASSERT_EQ(qBlue(p), 255 - qBlue(in)) << x;
        }
    }
    // The foreign LUT is handed over once per format, each time as a new object, and still at most
    // one message is allowed.
    EXPECT_LE(prompt.messages().size(), 1u);
}
