#include "details/ImagesList.h"

#include "ArchiveTesting.h"
#include "foundation/Archive.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace testing_archive;

namespace {

ImageRecord record(const char* id, std::int32_t number, const char* name)
{
    ImageRecord r;
    r.id = CObjectID(id);
    r.number = number;
    r.name = QString::fromUtf8(name);
    return r;
}

// A list's stored form with the given records written from their fields.
QByteArray listBytes(const std::vector<ImageRecord>& records, bool group)
{
    return bytesOf([&](vek::Archive& a) {
        a.WriteWord(0x0100);
        a.WriteDword(0);
        a.WriteDword(0);
        a.WriteLong(std::int32_t(records.size()));
        for (const ImageRecord& r : records)
            WriteImageRecordFields(a, r, group);
    });
}

void readList(ImagesList& list, const QByteArray& bytes, bool group)
{
    QByteArray source = bytes;
    vek::ArchiveMemory archive(source.data(), std::uint32_t(source.size()));
    list.Read(archive, group, &source);
    EXPECT_EQ(archive.Remaining(), 0);
}

QByteArray written(const ImagesList& list, bool group)
{
    return bytesOf([&](vek::Archive& a) { list.Write(a, group); });
}

// The hand-made record bytes of one record, from its head (schema to the reserved word after
// the flags) through a tail the caller writes.
QByteArray recordBytes(std::uint16_t schema, std::uint32_t flags, const std::function<void(vek::Archive&)>& adjustments,
                       const std::function<void(vek::Archive&)>& tail)
{
    return bytesOf([&](vek::Archive& a) {
        a.WriteWord(0x0100);
        a.WriteDword(7); // reserved words keep what they held
        a.WriteDword(9);
        a.WriteLong(1);
        a.WriteWord(schema);
        WriteObjectID(a, "A1");
        a.WriteDword(0);
        a.WriteLong(5);
        WriteArchiveString(a, "IMG_0005.JPG");
        a.WriteWord(0x0100);
        a.WriteDouble(0.125);
        a.WriteDouble(-0.25);
        a.WriteDouble(1.5);
        adjustments(a);
        a.WriteDword(flags);
        a.WriteDword(0);
        DetailsValues().Write(a);
        Details().Write(a);
        tail(a);
    });
}

} // namespace

// Every form the writer chooses reads back to the same record and writes back to the same bytes.
TEST(ImagesList, EverySchemaChoiceReadsAndWritesBackByteIdentical)
{
    struct Case {
        const char* name;
        std::function<void(ImageRecord&)> fill;
        std::uint16_t schema;
    };
    const std::vector<Case> cases = {
        {"plain", [](ImageRecord&) {}, 0x0100},
        {"numeric key", [](ImageRecord& r) {
             r.chromaKey().on = 1;
             r.chromaKey().keyColour = 2;
             r.chromaKey().hueOffset = -15;
             r.chromaKey().firstTolerance = 0.125f;
         }, 0x0200},
        {"settings key", [](ImageRecord& r) {
             r.chromaKey().kind = ChromaKey::SettingsText;
             r.chromaKey().on = 1;
             r.chromaKey().settings = QStringLiteral("screen=green;soft=3");
         }, 0x0200},
        {"settings key with samples", [](ImageRecord& r) {
             r.chromaKey().kind = ChromaKey::SettingsText;
             r.chromaKey().settings = QStringLiteral("x");
             r.chromaKey().firstSamples = {{0, {1, -2, 3, 4}}, {1, {5, 6, 7, 8}}};
             r.chromaKey().secondSamples = {{1, {9, 10, 11, -12}}};
         }, 0x0200},
        {"rotation", [](ImageRecord& r) { r.rotation = 450; }, 0x0300},
        {"rotation and key", [](ImageRecord& r) {
             r.rotation = -900;
             r.chromaKey().on = 1;
             r.chromaKey().keyColour = 1;
         }, 0x0300},
        {"corrections", [](ImageRecord& r) {
             r.flags = ImageRecord::HasCorrections | ImageRecord::MaskOn | 0x40000;
             r.correctionFlags() = {3, 0, 0, 0, 1, 0};
             r.lutBytes() = QByteArray("\x00\x01lut", 5);
             r.sharpenBytes() = bytesOf([](vek::Archive& a) { WriteSharpenValues(a, SharpenValues{true, 5, 80}); });
         }, 0x0100},
        {"adjustments and values", [](ImageRecord& r) {
             r.adjustments.values = {20, -40, 5, 10, -25, 30};
             r.values.SetValue("PS", QStringLiteral("pose ä"));
             r.details.values.SetValue("X", std::int32_t(3));
             r.groupText() = QStringLiteral("Class 3B");
         }, 0x0100},
    };
    for (bool group : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (group ? " (group)" : ""));
            ImageRecord r = record("IMG7", 7, "C:\\Photos\\IMG_0007.JPG");
            c.fill(r);
            if (!group)
                r.groupText().clear();
            const QByteArray bytes = listBytes({r}, group);
            EXPECT_EQ(std::uint8_t(bytes[14]) | (std::uint8_t(bytes[15]) << 8), c.schema);
            ImagesList list;
            readList(list, bytes, group);
            ASSERT_EQ(list.GetCount(), 1);
            const ImageRecord back = list.GetAt(0);
            EXPECT_EQ(back.name, r.name);
            EXPECT_EQ(back.rotation, r.rotation);
            EXPECT_EQ(back.flags, r.flags);
            EXPECT_EQ(back.groupText(), r.groupText());
            EXPECT_EQ(back.adjustments, r.adjustments);
            EXPECT_EQ(back.values, r.values);
            EXPECT_EQ(back.lutBytes(), r.lutBytes());
            EXPECT_EQ(written(list, group).toHex(), bytes.toHex());
            // The record itself written from its fields gives the same bytes too.
            EXPECT_EQ(listBytes({back}, group).toHex(), bytes.toHex());
        }
    }
}

// What the stored form's own rules would lose survives: every record goes back as it came.
TEST(ImagesList, RecordsTheRulesWouldDamageGoBackExactly)
{
    auto fiveFloats = [](float a, float b, float c, float d, float e) {
        return [=](vek::Archive& archive) {
            archive.WriteWord(0x0100);
            for (float v : {a, b, c, d, e})
                archive.WriteFloat(v);
        };
    };
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        // A settings-text key with an empty text passes for default: its on byte and samples
        // would be dropped by a writer that chooses the schema again.
        {"empty settings key with samples",
         recordBytes(0x0200, 0, fiveFloats(1, 1, 1, 0, 0), [](vek::Archive& a) {
             a.WriteWord(0x0300);
             a.WriteByte(1);
             WriteArchiveString(a, QString());
             WriteArchiveString(a, " 0 1 2 3 4");
             WriteArchiveString(a, " 1 5 6 7 8 junk");
         })},
        // Factors that are no whole slider step.
        {"adjustments between steps", recordBytes(0x0100, 0, fiveFloats(1.013f, 0.977f, 1.5f, 0.011f, -0.3f), [](vek::Archive&) {})},
        {"sixth value", recordBytes(0x0100, 0, [](vek::Archive& a) {
             a.WriteWord(0x0201);
             for (float v : {1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.033f})
                 a.WriteFloat(v);
         }, [](vek::Archive&) {})},
        // A numeric key with a schema-0x0101 record and a version-0x0105 key block.
        {"minor versions", recordBytes(0x0300, 0, fiveFloats(1, 1, 1, 0, 0), [](vek::Archive& a) {
             a.WriteWord(0x0105);
             a.WriteByte(0);
             a.WriteDword(0);
             a.WriteWord(0);
             a.WriteWord(10);
             a.WriteWord(3);
             a.WriteFloat(0.05f);
             a.WriteFloat(0.2f);
             a.WriteLong(0); // a rotation of 0 in a 0x0300 record
         })},
        {"record schema 0x0101", recordBytes(0x0101, 0, fiveFloats(1, 1, 1, 0, 0), [](vek::Archive&) {})},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        ImagesList list;
        readList(list, bytes, false);
        ASSERT_EQ(list.GetCount(), 1);
        EXPECT_EQ(written(list, false).toHex(), bytes.toHex());
        // An edit of the values re-emits the values and details only.
        DetailsValues values;
        values.SetValue("PS", QStringLiteral("edited"));
        list.SetValues("A1", values);
        const QByteArray edited = written(list, false);
        ImagesList again;
        readList(again, edited, false);
        EXPECT_EQ(again.GetById("A1").values, values);
        EXPECT_EQ(written(again, false).toHex(), edited.toHex());
        const QByteArray original = bytes;
        // Everything before the values and after the details is as it was.
        const int head = 14 + 2 + 5 + 4 + 4 + 13 + 26;
        EXPECT_EQ(edited.left(head).toHex(), original.left(head).toHex());
        const int tail = int(original.size()) - list.GetAt(0).stored.tail;
        EXPECT_EQ(edited.right(tail).toHex(), original.right(tail).toHex());
    }
}

// A name stored as its identifier's bytes shares the identifier's text; every other name reads
// as any stored text does, whatever its likeness to the identifier.
TEST(ImagesList, NamesReadAsStoredTextsAndShareTheirIdentifiersText)
{
    struct Case {
        const char* why;
        QString id;
        QString name;
        bool shares;
    } const cases[] = {
        {"the identifier itself", QStringLiteral("IMG_0005.JPG"), QStringLiteral("IMG_0005.JPG"), true},
        {"one letter's case apart", QStringLiteral("IMG_0005.JPG"), QStringLiteral("IMG_0005.jpg"), false},
        {"a prefix", QStringLiteral("IMG_0005.JPG"), QStringLiteral("IMG_0005"), false},
        {"longer", QStringLiteral("A1"), QStringLiteral("A10"), false},
        {"empty", QStringLiteral("A1"), QString(), false},
        {"a code-page letter", QStringLiteral("Ren\u00e9e"), QStringLiteral("Ren\u00e9e"), false},
        {"a code page's own high byte", QStringLiteral("x\u20ac"), QStringLiteral("x\u20ac"), false},
        {"stored wide", QStringLiteral("\u0416A"), QStringLiteral("\u0416A"), false},
        {"a path", QStringLiteral("P1"), QStringLiteral("C:\\Photos\\P1"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ImageRecord r;
        r.id = CObjectID(c.id);
        r.number = 3;
        r.name = c.name;
        const QByteArray bytes = listBytes({r}, false);
        ImagesList list;
        readList(list, bytes, false);
        ASSERT_EQ(list.GetCount(), 1);
        const ImageRecord read = list.GetAt(0);
        EXPECT_EQ(read.id.text(), c.id);
        EXPECT_EQ(read.name, c.name);
        EXPECT_EQ(read.name.isSharedWith(read.id.text()), c.shares);
        EXPECT_EQ(written(list, false).toHex(), bytes.toHex());
    }
}

// A record's key, corrections and group text are held apart and shared by its copies: a change
// through one copy is that copy's alone, and a record that never had them reads the defaults.
TEST(ImagesList, RareRecordPartsChangeInTheCopyWrittenOnly)
{
    ImageRecord plain;
    EXPECT_TRUE(plain.chromaKey().IsDefault());
    EXPECT_TRUE(plain.lutBytes().isNull());
    EXPECT_EQ(plain.correctionFlags(), (std::array<std::uint8_t, 6>{}));

    ImageRecord original = record("A1", 1, "a.jpg");
    original.chromaKey().on = 1;
    original.chromaKey().keyColour = 2;
    original.groupText() = QStringLiteral("Class 1");
    original.lutBytes() = QByteArray("lut");
    ImageRecord copy = original;
    copy.chromaKey().keyColour = 1;
    copy.groupText().clear();
    copy.correctionFlags()[0] = 3;
    EXPECT_EQ(original.chromaKey().keyColour, 2u);
    EXPECT_EQ(original.groupText(), QStringLiteral("Class 1"));
    EXPECT_EQ(original.correctionFlags()[0], 0);
    EXPECT_EQ(copy.chromaKey().keyColour, 1u);
    EXPECT_EQ(copy.chromaKey().on, 1);
    EXPECT_EQ(copy.lutBytes(), QByteArray("lut"));
    EXPECT_TRUE(copy.groupText().isEmpty());
    EXPECT_TRUE(ImageRecord().chromaKey().IsDefault()); // the defaults stay defaults
}

TEST(ImagesList, ChromaKeyFormsAndSampleTexts)
{
    // A group whose kind is not 0 or 1 ends the list.
    const ChromaKeySamples samples = ParseChromaKeySamples(" 0 1 2 3 4 7 5 6 7 8");
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0], (ChromaKeySample{0, {1, 2, 3, 4}}));
    EXPECT_EQ(ParseChromaKeySamples(" 1 -1 2 -3 4 0 9 9").size(), 1u); // an incomplete group is dropped
    EXPECT_EQ(ChromaKeySamplesText({{1, {-1, 2, -3, 4}}, {0, {0, 0, 0, 5}}}), " 1 -1 2 -3 4 0 0 0 0 5");

    // A numeric key with samples is stored in the sample form and comes back as a settings-text key.
    ChromaKey key;
    key.on = 1;
    key.firstSamples = {{0, {1, 2, 3, 4}}};
    const QByteArray bytes = bytesOf([&](vek::Archive& a) { WriteChromaKey(a, key); });
    EXPECT_EQ(bytes.left(2).toHex(), "0003");
    ChromaKey back;
    read(bytes, [&](vek::Archive& a) { ReadChromaKey(a, back); });
    EXPECT_EQ(back.kind, ChromaKey::SettingsText);
    EXPECT_EQ(back.firstSamples, key.firstSamples);

    expectBadSchema(hex("0004"), [](vek::Archive& a) {
        ChromaKey k;
        ReadChromaKey(a, k);
    }, "ChromaKey.cpp(291)");
}

TEST(ImagesList, RejectsUnknownSchemasWhereTheyAre)
{
    const QByteArray good = listBytes({record("A", 1, "a.jpg")}, false);
    auto readBack = [](vek::Archive& a) {
        ImagesList list;
        list.Read(a, false);
    };
    QByteArray badList = good;
    badList[1] = 0x02;
    expectBadSchema(badList, readBack, "ImagesList.cpp(449)");
    QByteArray badRecord = good;
    badRecord[14] = 0x01; // record schema 0x0201
    badRecord[15] = 0x02;
    expectBadSchema(badRecord, readBack, "ImagesList.cpp(386)");
    expectEveryTruncationFails(good, readBack);
    expectHugeCountRefused(good, 10, readBack);
}

// A stored factor converts to a whole slider value; one with no such value (past every int, or
// no number) is a damaged record, refused as the list's own damage, while the widest factors
// that still convert read as they are.
TEST(ImagesList, StoredFactorsWithoutAWholeValueAreABadRecord)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> stored; // five, or six with the sixth value
        bool refused;
    };
    const Case cases[] = {
        {"gamma far below (-8.5e39 steps)", {1, 1, 1, -1.7e38f, 0}, true},
        {"contrast far above", {1, 1, 1, 0, 1.7e38f}, true},
        {"a colour far below one", {-1.1e38f, 1, 1, 0, 0}, true},
        {"a colour far above one", {1, 3.0e38f, 1, 0, 0}, true},
        {"a colour that is no number", {1, 1, nan, 0, 0}, true},
        {"an infinite gamma", {1, 1, 1, -inf, 0}, true},
        {"the sixth value far above", {1, 1, 1, 0, 0, 1.0e20f}, true},
        {"the widest colour that converts", {1.0e8f, 1, 1, 0, 0}, false},
        {"the widest step that converts", {1, 1, 1, -4.0e7f, 4.0e7f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = recordBytes(0x0100, 0, [&](vek::Archive& a) {
            a.WriteWord(c.stored.size() == 6 ? 0x0200 : 0x0100);
            for (float v : c.stored)
                a.WriteFloat(v);
        }, [](vek::Archive&) {});
        const Failure failure = readFailure(bytes, [](vek::Archive& a) {
            ImagesList list;
            list.Read(a, false);
        });
        if (c.refused) {
            EXPECT_EQ(failure.code, vek::ArchiveGeneric) << failure.message;
            EXPECT_NE(failure.message.find("ImagesList.cpp"), std::string::npos) << failure.message;
            continue;
        }
        EXPECT_EQ(failure.code, -1) << failure.message;
        ImagesList list;
        readList(list, bytes, false);
        EXPECT_EQ(written(list, false).toHex(), bytes.toHex());
    }
}

TEST(ImagesList, LookupsAndNames)
{
    ImagesList list;
    ImageRecord a = record("A", 12, "Smith.jpg");
    ImageRecord b = record("B", 13, "D:\\Shoot\\smith.JPG");
    b.flags = ImageRecord::ExternalFile;
    ImageRecord c = record("C", 14, "\\\\server\\share\\Jones.tif");
    c.flags = ImageRecord::ExternalFile;
    for (const ImageRecord& r : {a, b, c})
        list.Add(r);

    EXPECT_EQ(list.GetByNumber(13).id.text(), "B");
    EXPECT_TRUE(list.HasId("C"));
    EXPECT_FALSE(list.HasNumber(15));
    EXPECT_THROW(list.GetById("Z"), CMyException);
    EXPECT_THROW(list.GetByNumber(99), CMyException);
    EXPECT_THROW(list.GetAt(3), std::out_of_range);

    struct Find {
        const char* text;
        std::vector<QString> ids;
    };
    const Find finds[] = {
        {"SMITH.JPG", {"A", "B"}}, // the stored name, and an external file by its file name
        {"jones", {"C"}},          // no name matched: the title (without extension) is tried
        {"Shoot\\smith.JPG", {}},
        {"smith", {"B"}},          // "Smith.jpg" is no external file: its title is its whole name
    };
    for (const Find& f : finds) {
        CObjectIDList ids;
        list.FindAllByName(QString::fromUtf8(f.text), ids);
        EXPECT_EQ(std::vector<QString>(ids.begin(), ids.end()), f.ids) << f.text;
    }

    // An id that comes again leaves the id to the record that had it first, added or read; a
    // number that comes again goes to the later record.
    list.Add(record("A", 20, "Other.jpg"));
    EXPECT_EQ(list.GetById("A").number, 12);
    EXPECT_EQ(list.GetByNumber(20).id.text(), "A");
    list.Add(record("Z", 12, "Again.jpg"));
    EXPECT_EQ(list.GetByNumber(12).id.text(), "Z");
    ImagesList read;
    readList(read, listBytes({record("A", 1, "x"), record("B", 2, "y"), record("A", 3, "z"), record("C", 2, "w")}, false),
             false);
    EXPECT_EQ(read.GetById("A").number, 1);
    EXPECT_EQ(read.GetById("B").number, 2);
    EXPECT_EQ(read.GetByNumber(2).id.text(), "C");
    EXPECT_EQ(read.GetByNumber(3).id.text(), "A");
}

// A name whose accents are stored as combining marks (as some exports and file systems write
// them) is found by the same name typed with precomposed letters, and the other way round,
// whatever the case.
TEST(ImagesList, NamesMatchWhateverFormTheirAccentsAreStoredIn)
{
    const QString composed[] = {QString::fromUtf8("Zoé.jpg"), QString::fromUtf8("Müller.jpg")};
    ImagesList list;
    list.Add(record("A", 1, composed[0].toUtf8().constData()));
    list.Add(record("B", 2, composed[1].normalized(QString::NormalizationForm_D).toUtf8().constData()));
    const std::pair<QString, QString> finds[] = {
        {composed[0].normalized(QString::NormalizationForm_D), "A"},
        {composed[0].toUpper().normalized(QString::NormalizationForm_D), "A"},
        {composed[1], "B"},
        {composed[1].toUpper(), "B"},
    };
    for (const auto& [text, id] : finds) {
        CObjectIDList ids;
        list.FindAllByName(text, ids);
        EXPECT_EQ(std::vector<QString>(ids.begin(), ids.end()), std::vector<QString>{id}) << text.toStdString();
    }
}

TEST(ImagesList, CopiesShareUntilOneChanges)
{
    ImagesList list;
    list.Add(record("A", 1, "a.jpg"));
    const std::uint64_t generation = list.GetGeneration();
    ImagesList copy(list);
    DetailsValues values;
    values.SetValue("PS", QStringLiteral("x"));
    copy.SetValues("A", values);
    EXPECT_TRUE(list.GetById("A").values.IsEmpty());
    EXPECT_EQ(copy.GetById("A").values, values);
    EXPECT_EQ(list.GetGeneration(), generation);
    EXPECT_NE(copy.GetGeneration(), generation);
    EXPECT_TRUE(copy.IsModified());
}

TEST(ImagesList, CorrectionsComeFromTheBlock)
{
    ImagesList list;
    ImageRecord r = record("A", 1, "a.jpg");
    r.correctionFlags() = {3, 0, 0, 0, 0, 1};
    r.lutBytes() = QByteArray("lut");
    r.sharpenBytes() = bytesOf([](vek::Archive& a) { WriteSharpenValues(a, SharpenValues{true, 7, 60}); });
    // Without the flag the block is not there.
    EXPECT_FALSE(list.GetCorrections(r).IsSet());
    r.flags = ImageRecord::HasCorrections;
    const ImageCorrections c = list.GetCorrections(r);
    EXPECT_EQ(c.rotation, 3);
    EXPECT_EQ(c.mirrorA, 0);
    EXPECT_EQ(c.mirrorB, 1);
    EXPECT_EQ(c.lut.record, QByteArray("lut"));
    EXPECT_EQ(c.sharpen, (SharpenValues{true, 7, 60}));

    ImageCorrections defaults;
    EXPECT_FALSE(defaults.IsSet());
    defaults.sharpen.Strength = 0;
    EXPECT_FALSE(defaults.IsSet());
    defaults.sharpen.On = true;
    EXPECT_TRUE(defaults.IsSet());
}

// A list written for a save keeps the bytes it wrote as its records' stored form: later writes
// copy the records not changed since and give exactly what writing every record anew would,
// through several rounds of edits, while a copy taken before goes on writing its own bytes.
TEST(ImagesList, BytesWrittenForASaveServeTheNextWrites)
{
    // A record read from a job whose bytes the writer's own rules would not give back (an empty
    // settings-text key that still has its on byte and samples), then records made in code.
    const QByteArray readBytes = recordBytes(0x0200, 0, [](vek::Archive& a) {
        a.WriteWord(0x0100);
        for (float v : {1.0f, 1.0f, 1.0f, 0.0f, 0.0f})
            a.WriteFloat(v);
    }, [](vek::Archive& a) {
        a.WriteWord(0x0300);
        a.WriteByte(1);
        WriteArchiveString(a, QString());
        WriteArchiveString(a, " 0 1 2 3 4");
        WriteArchiveString(a, " 1 5 6 7 8 junk");
    });
    for (bool group : {false, true}) {
        SCOPED_TRACE(group ? "group" : "individual");
        // (Group records carry a text the hand-made bytes have not: made in code only there.)
        const bool withRead = !group;
        ImagesList list;
        if (withRead)
            readList(list, readBytes, false);
        std::vector<ImageRecord> made;
        for (int n = 0; n < 6; ++n) {
            ImageRecord r = record(qPrintable(QStringLiteral("M%1").arg(n)), 10 + n, "IMG.JPG");
            r.values.SetValue("PS", QStringLiteral("pose %1").arg(n));
            if (group)
                r.groupText() = QStringLiteral("Class %1").arg(n);
            if (n == 1)
                r.rotation = 900;
            if (n == 2) {
                r.flags = ImageRecord::HasCorrections;
                r.lutBytes() = QByteArray("lut", 3);
            }
            if (n == 3) {
                r.chromaKey().on = 1;
                r.chromaKey().keyColour = 2;
            }
            made.push_back(r);
            list.Add(r);
        }
        // What the list must write: the read record as it came, the others from their fields.
        auto expected = [&] {
            return bytesOf([&](vek::Archive& a) {
                a.WriteWord(0x0100);
                a.WriteDword(withRead ? 7 : 0);
                a.WriteDword(withRead ? 9 : 0);
                a.WriteLong(std::int32_t((withRead ? 1 : 0) + made.size()));
                if (withRead)
                    a.WriteBytes(readBytes.constData() + 14, std::uint32_t(readBytes.size() - 14));
                for (const ImageRecord& r : made)
                    WriteImageRecordFields(a, r, group);
            });
        };
        // As the save does: the section's own version word comes first.
        auto writeAndKeep = [&] {
            vek::ArchiveMemory composed;
            composed.WriteWord(0x0100);
            list.WriteAndKeep(composed, group);
            return composed.ToByteArray().mid(2);
        };
        const ImagesList before = list;
        const QByteArray beforeBytes = written(before, group);
        const std::uint64_t generation = list.GetGeneration();
        EXPECT_EQ(writeAndKeep().toHex(), expected().toHex());
        EXPECT_EQ(list.GetGeneration(), generation);
        EXPECT_EQ(written(list, group).toHex(), expected().toHex());

        // Edits in three rounds, each kept by a write before the next.
        const std::vector<std::vector<int>> rounds = {{0, 5}, {1}, {0, 2, 3}};
        for (std::size_t round = 0; round < rounds.size(); ++round) {
            for (int n : rounds[round]) {
                ImageRecord& r = made[std::size_t(n)];
                r.values.SetValue("PS", QStringLiteral("round %1 of a longer pose %2").arg(round).arg(n));
                list.SetValues(r.id.text(), r.values);
                if (n == 3) {
                    r.details.values.SetValue("X", std::int32_t(round));
                    list.SetDetails(r.id.text(), r.details);
                }
            }
            EXPECT_EQ(written(list, group).toHex(), expected().toHex());
            EXPECT_EQ(writeAndKeep().toHex(), expected().toHex());
            ImagesList back;
            readList(back, written(list, group), group);
            for (const ImageRecord& r : made) {
                EXPECT_EQ(back.GetById(r.id.text()).values, r.values);
                EXPECT_EQ(back.GetById(r.id.text()).details, r.details);
            }
        }
        EXPECT_EQ(written(before, group).toHex(), beforeBytes.toHex());
    }
}

// A list read with its bytes kept holds its records as those bytes and decodes one when asked;
// a list read from an archive that is not over kept bytes holds every record decoded, as every
// list once did. Both answer the same, before and after an edit and its save.
TEST(ImagesList, RecordsKeptAsBytesAnswerAsDecodedRecords)
{
    auto same = [](const ImageRecord& a, const ImageRecord& b) {
        EXPECT_EQ(a.id.text(), b.id.text());
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.cropScale, b.cropScale);
        EXPECT_EQ(a.adjustments, b.adjustments);
        EXPECT_EQ(a.rotation, b.rotation);
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_TRUE(a.values == b.values);
        EXPECT_TRUE(a.details == b.details);
        EXPECT_EQ(a.chromaKey(), b.chromaKey());
        EXPECT_EQ(a.groupText(), b.groupText());
        EXPECT_EQ(a.correctionFlags(), b.correctionFlags());
        EXPECT_EQ(a.lutBytes(), b.lutBytes());
        EXPECT_EQ(a.sharpenBytes(), b.sharpenBytes());
    };
    struct Made {
        const char* id;
        std::int32_t number;
        const char* name;
        std::uint32_t flags;
        int extra; // 0 none, 1 values, 2 rotation, 3 chroma key, 4 corrections
    } const cases[] = {
        {"I1", 11, "I1", 0, 1},
        {"I2", 12, "Smith.jpg", ImageRecord::Excluded, 2},
        {"X", 12, "D:\\Shoot\\Smith John.jpg", ImageRecord::ExternalFile, 3},
        {"I1", 13, "again", 0, 0},
        {"\xC3\xA9t\xC3\xA9", 14, "\xC3\xA9t\xC3\xA9.jpg", 0, 4},
        {"007", 15, "smith.JPG", 0, 1},
        {"7", 16, "Jones.tif", ImageRecord::ExternalFile, 0},
    };
    for (bool group : {false, true}) {
        SCOPED_TRACE(group ? "group" : "individual");
        std::vector<ImageRecord> records;
        for (const Made& m : cases) {
            ImageRecord r = record(m.id, m.number, m.name);
            r.flags = m.flags;
            r.cropScale = {0.25, -0.5, 1.5, 0, 1, 1};
            r.adjustments.values = {3, -2, 0, 1, 0, m.extra == 1 ? 4 : 0};
            if (m.extra == 1)
                r.values.SetValue("PS", QStringLiteral("pose %1").arg(m.number));
            if (m.extra == 2)
                r.rotation = 900;
            if (m.extra == 3) {
                r.chromaKey().on = 1;
                r.chromaKey().keyColour = 2;
            }
            if (m.extra == 4) {
                r.flags |= ImageRecord::HasCorrections;
                r.correctionFlags() = {1, 0, 0, 0, 1, 0};
                r.lutBytes() = QByteArray("lut", 3);
            }
            if (group && m.number % 2 == 0)
                r.groupText() = QStringLiteral("Class %1").arg(m.number);
            records.push_back(r);
        }
        const QByteArray bytes = listBytes(records, group);
        ImagesList kept;
        readList(kept, bytes, group);
        ImagesList decoded;
        QByteArray copy = bytes;
        vek::ArchiveMemory archive(copy.data(), std::uint32_t(copy.size()));
        decoded.Read(archive, group);

        auto compare = [&](const char* when) {
            SCOPED_TRACE(when);
            ASSERT_EQ(kept.GetCount(), decoded.GetCount());
            for (int i = 0; i < kept.GetCount(); ++i)
                same(kept.GetAt(i), decoded.GetAt(i));
            for (const Made& m : cases) {
                const QString id = QString::fromUtf8(m.id);
                same(kept.GetById(id), decoded.GetById(id));
                same(kept.GetByNumber(m.number), decoded.GetByNumber(m.number));
                EXPECT_TRUE(kept.HasId(id));
                for (const char* text : {m.name, "smith.jpg", "Smith John", "JONES"}) {
                    CObjectIDList a, b;
                    kept.FindAllByName(QString::fromUtf8(text), a);
                    decoded.FindAllByName(QString::fromUtf8(text), b);
                    EXPECT_EQ(std::vector<QString>(a.begin(), a.end()), std::vector<QString>(b.begin(), b.end())) << text;
                }
            }
            EXPECT_FALSE(kept.HasId("I3"));
            EXPECT_FALSE(kept.HasNumber(17));
            EXPECT_THROW(kept.GetById("I3"), CMyException);
            std::vector<QString> a, b;
            kept.ForEach([&](const ImageRecord& r) { a.push_back(r.id.text()); });
            decoded.ForEach([&](const ImageRecord& r) { b.push_back(r.id.text()); });
            EXPECT_EQ(a, b);
            EXPECT_EQ(written(kept, group).toHex(), written(decoded, group).toHex());
        };
        compare("as read");
        EXPECT_EQ(written(kept, group).toHex(), bytes.toHex());

        DetailsValues values;
        values.SetValue("PS", QStringLiteral("edited"));
        for (ImagesList* list : {&kept, &decoded}) {
            list->SetValues("I2", values);
            list->Add(record("N1", 12, "New.jpg"));
        }
        compare("edited");
        vek::ArchiveMemory save;
        kept.WriteAndKeep(save, group);
        compare("saved");
        EXPECT_EQ(kept.GetById("I2").values.GetValue("PS").toString(), QStringLiteral("edited"));
    }
}

namespace {

// Records of every stored part: values, rotation, chroma keys of each form, corrections, group
// texts, and ids stored narrow in ASCII, narrow beyond it, wide, long and empty.
std::vector<ImageRecord> recordsOfEveryPart()
{
    std::vector<ImageRecord> records;
    const QString ids[] = {QStringLiteral("A1"), QString::fromUtf8("\xC3\xA9t\xC3\xA9"), QString::fromUtf8("\xE6\xBC\xA2"),
                           QString(300, QLatin1Char('L')), QString(), QStringLiteral("A10")};
    std::int32_t number = 0;
    for (const QString& id : ids) {
        ImageRecord r;
        r.id = CObjectID(id);
        r.number = ++number;
        r.name = id + QStringLiteral(".jpg");
        r.adjustments.values = {number, -number, 0, 1, 0, number % 2};
        records.push_back(r);
    }
    records[0].values.SetValue("PS", QStringLiteral("pose"));
    records[1].rotation = 450;
    records[2].chromaKey().on = 1;
    records[2].chromaKey().keyColour = 1;
    records[3].chromaKey().kind = ChromaKey::SettingsText;
    records[3].chromaKey().settings = QStringLiteral("hue 12");
    records[3].chromaKey().firstSamples = {{1, {1, 2, 3, 4}}};
    records[4].flags = ImageRecord::HasCorrections;
    records[4].correctionFlags() = {1, 0, 0, 0, 0, 1};
    records[4].lutBytes() = QByteArray("lut bytes");
    records[4].sharpenBytes() = QByteArray("sharp");
    records[5].groupText() = QStringLiteral("Class 5");
    return records;
}

struct ReadOutcome {
    Failure failure;
    std::vector<QString> ids; // of the records the list holds after the read
};

// Reads bytes into a list, keeping them as its records' stored form or not, and tells how the
// read ended and what the list holds after it.
ReadOutcome readKeepingOrNot(const QByteArray& bytes, bool group, bool keep, ImagesList& list)
{
    ReadOutcome outcome;
    QByteArray source = bytes;
    vek::ArchiveMemory archive(source.data(), std::uint32_t(source.size()));
    try {
        list.Read(archive, group, keep ? &source : nullptr);
    } catch (const vek::ArchiveException& error) {
        outcome.failure = {error.code(), error.what()};
    }
    list.ForEach([&](const ImageRecord& r) { outcome.ids.push_back(r.id.text()); });
    return outcome;
}

} // namespace

// A list that keeps its records as their bytes reads them past what it does not file, but
// refuses a damaged stream exactly as the list that decodes them does: at the same record, with
// the same error, the records before it kept and found.
TEST(ImagesList, KeptRecordsAreRefusedWhereDecodedRecordsAre)
{
    for (bool group : {false, true}) {
        SCOPED_TRACE(group ? "group" : "individual");
        const QByteArray good = listBytes(recordsOfEveryPart(), group);
        std::vector<std::pair<std::string, QByteArray>> damaged;
        for (qsizetype cut = 0; cut < good.size(); ++cut)
            damaged.push_back({"cut at " + std::to_string(cut), good.left(cut)});
        // Each byte in turn replaced: schemas, lengths, counts and factors go wrong somewhere.
        for (qsizetype at = 14; at < good.size(); ++at)
            for (char b : {char(0x7F), char(0xFF)}) {
                QByteArray bad = good;
                bad[at] = b;
                damaged.push_back({"byte " + std::to_string(at) + " set to " + std::to_string(int(b)), bad});
            }
        for (const auto& [why, bytes] : damaged) {
            SCOPED_TRACE(why);
            ImagesList kept;
            ImagesList decoded;
            const ReadOutcome k = readKeepingOrNot(bytes, group, true, kept);
            const ReadOutcome d = readKeepingOrNot(bytes, group, false, decoded);
            EXPECT_EQ(k.failure.code, d.failure.code);
            EXPECT_EQ(k.failure.message, d.failure.message);
            ASSERT_EQ(k.ids, d.ids);
            for (const QString& id : d.ids) {
                EXPECT_TRUE(kept.HasId(id));
                EXPECT_EQ(kept.GetById(id).number, decoded.GetById(id).number);
            }
        }
    }
}

// An array of texts stores no bytes for its elements, and claims their count in four: a damaged
// list of a few hundred bytes whose values claim 2^20 empty elements each, value after value,
// would make each of them. What the arrays of a list claim is counted over the whole list, as
// if each element took a byte: more than its bytes pay for is refused before any is made, in the
// list that keeps its records as bytes as in the one that decodes them, and what they pay for
// reads, each array with its elements.
TEST(ImagesList, ArraysOfElementsWithoutBytesAreCountedOverTheWholeList)
{
    // One record whose values are `values` arrays of `elements` texts each.
    const auto listWithArrays = [](int values, std::uint32_t elements) {
        return bytesOf([&](vek::Archive& a) {
            a.WriteWord(0x0100);
            a.WriteDword(0);
            a.WriteDword(0);
            a.WriteLong(1);
            a.WriteWord(0x0100);
            WriteObjectID(a, "A1");
            a.WriteDword(0);
            a.WriteLong(5);
            WriteArchiveString(a, "IMG_0005.JPG");
            a.WriteWord(0x0100);
            a.WriteDouble(0);
            a.WriteDouble(0);
            a.WriteDouble(1);
            a.WriteWord(0x0100);
            for (float v : {1.0f, 1.0f, 1.0f, 0.0f, 0.0f})
                a.WriteFloat(v);
            a.WriteDword(0);
            a.WriteDword(0);
            a.WriteWord(0x0100);
            a.WriteDword(std::uint32_t(values));
            for (int v = 0; v < values; ++v) {
                WriteObjectID(a, QStringLiteral("V%1").arg(v, 2, 10, QLatin1Char('0')));
                a.WriteWord(com::VT_ARRAY | com::VT_BSTR);
                a.WriteWord(com::VT_BSTR);
                a.WriteDword(1);
                a.WriteDword(0);
                a.WriteDword(elements);
            }
            Details().Write(a);
        });
    };
    const QByteArray damaged = listWithArrays(10, 1u << 20);
    ASSERT_LT(damaged.size(), 400);
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept as bytes" : "decoded");
        ImagesList list;
        const ReadOutcome outcome = readKeepingOrNot(damaged, false, keep, list);
        EXPECT_EQ(outcome.failure.code, vek::ArchiveBadSchema) << outcome.failure.message;
        EXPECT_TRUE(outcome.ids.empty());
    }
    // One such array beyond the list's bytes is refused as well: the count is the list's.
    const QByteArray one = listWithArrays(1, 1000);
    ASSERT_LT(one.size(), 1000);
    EXPECT_EQ(readFailure(one, [](vek::Archive& a) { ImagesList().Read(a, false); }).code, vek::ArchiveBadSchema);

    const QByteArray paid = listWithArrays(3, 20);
    ASSERT_GT(paid.size(), 3 * 20);
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept as bytes" : "decoded");
        ImagesList list;
        const ReadOutcome outcome = readKeepingOrNot(paid, false, keep, list);
        EXPECT_EQ(outcome.failure.code, -1) << outcome.failure.message;
        ASSERT_TRUE(list.HasId("A1"));
        const DetailsValues values = list.GetById("A1").values;
        for (const char* id : {"V00", "V01", "V02"}) {
            const com::Variant& value = values.GetValue(id);
            ASSERT_TRUE(value.vt() & com::VT_ARRAY) << id;
            ASSERT_TRUE(value.array());
            EXPECT_EQ(value.array()->elementCount(), 20u) << id;
        }
    }
    ImagesList list;
    readList(list, paid, false);
    EXPECT_EQ(written(list, false).toHex(), paid.toHex());
}

// Ids are found by their texts whatever their stored form, and only by them: the bytes of an
// ASCII id are compared where they lie, and ids of other bytes, wide or long ones as decoded.
TEST(ImagesList, IdsAreFoundByTheirTextsWhateverTheirStoredForm)
{
    std::vector<ImageRecord> records = recordsOfEveryPart();
    // An id that comes again is the first record's.
    for (const char* again : {"A1", "\xC3\xA9t\xC3\xA9", "\xE6\xBC\xA2"}) {
        ImageRecord r = record(again, 100 + std::int32_t(records.size()), "again.jpg");
        records.push_back(r);
    }
    const QByteArray bytes = listBytes(records, false);
    ImagesList kept;
    readList(kept, bytes, false);
    ImagesList decoded;
    readKeepingOrNot(bytes, false, false, decoded);
    ImagesList added;
    for (const ImageRecord& r : records)
        added.Add(r);

    const QString misses[] = {QStringLiteral("A"),  QStringLiteral("A2"),  QStringLiteral("a1"),
                              QStringLiteral("A1 "), QString::fromUtf8("\xC3\xA9t\xC3\xA8"), QString::fromUtf8("et\xC3\xA9"),
                              QString::fromUtf8("\xE6\xBC\xA3"), QString(299, QLatin1Char('L')), QString(301, QLatin1Char('L')),
                              QStringLiteral("A100")};
    for (const ImagesList* list : {&kept, &decoded, &added}) {
        for (std::size_t i = 0; i < 6; ++i) {
            const QString id = records[i].id.text();
            SCOPED_TRACE(id.left(12).toStdString());
            EXPECT_TRUE(list->HasId(id));
            EXPECT_EQ(list->GetById(id).id.text(), id);
            EXPECT_EQ(list->GetById(id).number, records[i].number);
        }
        for (const QString& miss : misses) {
            SCOPED_TRACE(miss.left(12).toStdString());
            EXPECT_FALSE(list->HasId(miss));
        }
    }
}

// A batch of look-ups answers as HasId does for each id, over batches of every length around
// the look-ups it keeps in flight, and leaves the answers of other lists where it has none.
TEST(ImagesList, ABatchOfLookupsAnswersAsEachLookup)
{
    std::vector<ImageRecord> records = recordsOfEveryPart();
    for (int i = 0; i < 40; ++i)
        records.push_back(record(QByteArray("I" + QByteArray::number(i)).constData(), 1000 + i, "x.jpg"));
    ImagesList kept;
    readList(kept, listBytes(records, false), false);
    ImagesList added;
    added.Add(record("N1", 1, "n.jpg"));
    added.Add(record("I7", 2, "n.jpg"));

    std::vector<QString> ids;
    for (std::size_t i = 0; i < records.size(); ++i) {
        ids.push_back(records[i].id.text());
        ids.push_back(i % 3 ? records[i].id.text() + QStringLiteral("x") : QStringLiteral("N1"));
    }
    for (const ImagesList* list : {&kept, &added}) {
        for (std::size_t length : {std::size_t(0), std::size_t(1), std::size_t(5), std::size_t(17), ids.size()}) {
            SCOPED_TRACE(length);
            const std::span<const QString> batch(ids.data(), length);
            std::vector<std::uint8_t> found(length, 0);
            // Answers already given by another list stay.
            for (std::size_t i = 0; i < length; i += 7)
                found[i] = 1;
            const std::vector<std::uint8_t> before = found;
            list->MarkIds(batch, found);
            for (std::size_t i = 0; i < length; ++i)
                EXPECT_EQ(found[i] != 0, before[i] != 0 || list->HasId(ids[i])) << ids[i].left(12).toStdString();
        }
    }
}
