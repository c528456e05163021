/*
 * Checks a reader of ICC profiles against Little CMS on installed profiles, then on profiles and
 * text tags built byte by byte, and last on randomly damaged ones. ReadHeader pulls bytes from a
 * source and gives a visitor the header, then the tags: a tag is first announced without data and,
 * if the answer is 0, delivered with it. An answer of 2 to the announcement skips the tag, while 1
 * from the header call or 7 from a data call ends the walk and is returned. DecodeTextTag splits a
 * tag's bytes into narrow, Unicode and script text.
 */
#include "foundation/IccProfile.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>

#include <lcms2.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

using vek::iccReader;
using vek::iccSignature;

namespace {

// Records what the walk hands over; answers with the given functions.
struct RecordingVisitor : iccReader::Visitor
{
    // The defaults answer 0, which keeps the walk going and asks for the data of each tag.
    std::function<int(vek::IccHeader&)> onHeader = [](vek::IccHeader&) { return 0; };
    std::function<int(std::uint32_t, const std::uint8_t*, std::uint32_t)> onTag
        = [](std::uint32_t, const std::uint8_t*, std::uint32_t) { return 0; };
    int headerCalls = 0;
    int dataCalls = 0;
    std::vector<std::uint32_t> signatures;
    // Keyed by signature, so a repeated tag overwrites the earlier one. Count deliveries with
    // dataCalls, not with the size of this map.
    std::map<std::uint32_t, QByteArray> data;

    int header(vek::IccHeader& h) override
    {
        ++headerCalls;
        return onHeader(h);
    }
    int tag(std::uint32_t signature, const std::uint8_t* bytes, std::uint32_t size) override
    {
        // Null bytes mean the announcement, anything else the delivery. Both are recorded before
        // the answer is given, so a tag that is skipped or stops the walk is still counted.
        if (bytes) {
            ++dataCalls;
            // This constructor copies the bytes, so the record does not depend on how long the
            // walk keeps its buffer.
            data[signature] = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size));
        } else {
            signatures.push_back(signature);
        }
        return onTag(signature, bytes, size);
    }
};

QString lcmsInfo(cmsHPROFILE profile, cmsInfoType info)
{
    char buffer[1024] = {};
    // A return of 0 means that there is no such text. The "en" and "US" asked for here are what
    // ourText has to imitate when it picks a record.
    if (cmsGetProfileInfoASCII(profile, info, "en", "US", buffer, sizeof buffer) == 0)
        return QString();
    return QString::fromLatin1(buffer);
}

// The text our reader decodes from a 'desc' or 'text' tag, as a C string (Little CMS stops at
// the first NUL), or nothing for a type we do not decode.
std::optional<QString> ourText(const QByteArray& tag)
{
    vek::IccTextTag text;
    const int rc = iccReader::DecodeTextTag(reinterpret_cast<const std::uint8_t*>(tag.constData()),
                                            std::size_t(tag.size()), text);
    if (rc == iccReader::NotTextTag) {
        // For a type that is not decoded, the result must be left empty as well as the code
        // returned.
        EXPECT_TRUE(text.narrow == nullptr && text.unicode.empty());
        return std::nullopt;
    }
    EXPECT_EQ(rc, 0);
    if (!text.narrow && !text.unicode.empty()) {
        // 'mluc': Little CMS answers "en" "US", else the first "en", else the first record.
        const vek::IccTextTag::Unicode* best = nullptr;
        for (const auto& record : text.unicode) {
            // language packs four letters, the language in the upper half and the country in the
            // lower: "enUS" is 0x656E5553, and shifting by 16 leaves 0x656E, "en".
            if ((record.language >> 16) != ((std::uint32_t('e') << 8) | 'n'))
                continue;
            // The first English record is kept as a fallback, and the search goes on in case
            // "enUS" comes later.
            if (!best)
                best = &record;
            if (record.language == iccSignature("enUS")) {
                best = &record;
                break;
            }
        }
        const QString wide = (best ? *best : text.unicode.front()).toString();
        // indexOf answers -1 when there is no NUL, and then the whole text is taken.
        return wide.left(wide.indexOf(QChar(0)) < 0 ? wide.size() : wide.indexOf(QChar(0)));
    }
    const QByteArray narrow(text.narrow, qsizetype(text.narrowLength));
    return QString::fromLatin1(narrow.constData()); // up to the first NUL
}

TEST(IccProfile, AgreesWithLittleCmsOnSystemProfiles)
{
    // Counted so that a machine without suitable profiles fails at the end, where otherwise the
    // loop would compare nothing and the test would pass.
    int checked = 0;
    int unaligned = 0;
    int textsCompared = 0;
    QDirIterator it("/usr/share/color/icc", {"*.icc", "*.icm", "*.ICC", "*.ICM"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        SCOPED_TRACE(path.toStdString());
        // Closes the profile at the end of each pass, also when an ASSERT leaves the test early.
        std::unique_ptr<void, decltype(&cmsCloseProfile)> owner(
            cmsOpenProfileFromFile(QFile::encodeName(path).constData(), "r"), &cmsCloseProfile);
        cmsHPROFILE profile = owner.get();
        // A file that Little CMS cannot open gives nothing to compare with, so it is left out and
        // not counted.
        if (!profile)
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        vek::IccDeviceSource source(file);
        RecordingVisitor visitor;
        vek::IccHeader header{};
        visitor.onHeader = [&](vek::IccHeader& h) {
            // The header is copied out because the visitor sees it only during the call. HostOrder
            // below turns its fields into numbers that can be compared with those from Little CMS.
            header = h;
            return 0;
        };
        const int rc = iccReader::ReadHeader(source, iccReader::HostOrder, visitor);

        EXPECT_EQ(header.deviceClass, std::uint32_t(cmsGetDeviceClass(profile)));
        EXPECT_EQ(header.colourSpace, std::uint32_t(cmsGetColorSpace(profile)));
        EXPECT_EQ(header.connectionSpace, std::uint32_t(cmsGetPCS(profile)));
        // Little CMS drops the bug-fix digits of the version.
        EXPECT_EQ(header.version & 0xFFFF0000u, cmsGetEncodedICCversion(profile) & 0xFFFF0000u);
        EXPECT_EQ(header.renderingIntent, cmsGetHeaderRenderingIntent(profile));
        EXPECT_EQ(header.flags, cmsGetHeaderFlags(profile));
        EXPECT_EQ(header.manufacturer, cmsGetHeaderManufacturer(profile));
        EXPECT_EQ(header.creator, cmsGetHeaderCreator(profile));

        // Little CMS's own old profiles (LCMSLABI.ICM, LCMSXYZI.ICM) hold tags at offsets that
        // are not a multiple of 4: they are read like any other.
        const cmsInt32Number count = cmsGetTagCount(profile);
        // The loop below indexes the visitor's list by Little CMS's tag count, so a failed walk or
        // a different count has to end the test here.
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(visitor.signatures.size(), std::size_t(count));
        for (cmsInt32Number i = 0; i < count; ++i) {
            const cmsTagSignature signature = cmsGetTagSignature(profile, cmsUInt32Number(i));
            EXPECT_EQ(visitor.signatures[std::size_t(i)], std::uint32_t(signature));
            const QByteArray ours = visitor.data[std::uint32_t(signature)];
            // The first call, without a buffer, returns the size, and the second fills an array of
            // that size.
            QByteArray theirs(qsizetype(cmsReadRawTag(profile, signature, nullptr, 0)), '\0');
            cmsReadRawTag(profile, signature, theirs.data(), cmsUInt32Number(theirs.size()));
            EXPECT_EQ(ours, theirs);
        }

        const std::pair<std::uint32_t, cmsInfoType> texts[] = {
            {iccSignature("desc"), cmsInfoDescription},
            {iccSignature("cprt"), cmsInfoCopyright},
        };
        for (const auto& [signature, info] : texts) {
            if (!visitor.data.count(signature))
                continue;
            // A text of a type that is not decoded is passed over without being counted, so
            // textsCompared tells how much was really compared.
            if (const auto text = ourText(visitor.data[signature])) {
                EXPECT_EQ(text->toStdString(), lcmsInfo(profile, info).toStdString());
                ++textsCompared;
            }
        }
        ++checked;
        for (cmsInt32Number i = 0; i < count; ++i) {
            // Entry i starts at 132 + 12 * i, after the 128-byte header and the 4-byte count, and
            // its offset field is 4 bytes in. The field is big-endian, so its last byte decides
            // the remainder: 0x000001A2 ends in 0xA2, which is 162, and 162 % 4 is 2. One such tag
            // is enough, as profiles are counted here and not tags.
            ASSERT_TRUE(file.seek(136 + 12 * qint64(i)));
            if (std::uint8_t(file.read(4).at(3)) % 4 != 0) {
                ++unaligned;
                break;
            }
        }
    }
    EXPECT_GE(checked, 5);
    EXPECT_GE(unaligned, 2) << "no profile with unaligned tags (LCMSLABI.ICM, LCMSXYZI.ICM of liblcms2-utils)";
    EXPECT_GE(textsCompared, 10);
}

// A profile made in code: header, tag table and the tags' data, each tag's offset and size
// stated separately so that tables can lie.
struct TagEntry
{
    std::uint32_t signature;
    std::uint32_t offset;
    std::uint32_t size;
};

// Writes big-endian, the byte order of the format, and grows the array where needed. Writing at
// size() therefore appends, which makeProfile and descTag rely on.
void put32(QByteArray& bytes, qsizetype at, std::uint32_t value)
{
    if (bytes.size() < at + 4)
        bytes.resize(at + 4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

// Lays out the 128-byte header, the tag count, 12 bytes for each entry and then dataBytes of data,
// which begin with "text" and are otherwise zero. One tag with the defaults makes 132 + 12 + 64 =
// 208 bytes. A declaredSize other than 0 is stored as given while the array keeps its real length,
// so a tag can claim bytes that do not exist.
QByteArray makeProfile(const std::vector<TagEntry>& tags, std::uint32_t declaredSize = 0, qsizetype dataBytes = 64)
{
    QByteArray bytes(128, '\0');
    put32(bytes, 12, iccSignature("mntr"));
    put32(bytes, 16, iccSignature("RGB "));
    put32(bytes, 36, iccSignature("acsp"));
    put32(bytes, 128, std::uint32_t(tags.size()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        put32(bytes, qsizetype(132 + 12 * i), tags[i].signature);
        put32(bytes, qsizetype(136 + 12 * i), tags[i].offset);
        put32(bytes, qsizetype(140 + 12 * i), tags[i].size);
    }
    const qsizetype dataStart = bytes.size();
    bytes.resize(dataStart + dataBytes, '\0');
    put32(bytes, dataStart, iccSignature("text"));
    // Written last, because the real length is known only once the data has been added.
    put32(bytes, 0, declaredSize ? declaredSize : std::uint32_t(bytes.size()));
    return bytes;
}

// The first byte after the tag table: 144 for one tag, 168 for three. The count must match the
// number of entries passed to makeProfile.
std::uint32_t dataOffset(std::size_t tagCount) { return std::uint32_t(132 + 12 * tagCount); }

TEST(IccProfile, WalkResultsOnMadeProfiles)
{
    const std::uint32_t sig = iccSignature("cprt");
    struct Case
    {
        const char* name;
        QByteArray profile;
        // 0 for a complete walk, -2 when the bytes run out after the header, -3 for a header that
        // is cut short or lacks "acsp", and -4 for a tag whose offset or size is refused.
        int expected;
        int headerCalls;
        // Counts announcements. It is 0 when the entry is refused before the visitor hears of it
        // and 1 when the failure comes later: 0x80000 bytes are refused after the announcement,
        // while 0x7FFFF pass that limit and fail for want of data.
        std::size_t tagCalls;
    };
    QByteArray notAcsp = makeProfile({});
    put32(notAcsp, 36, iccSignature("acsq"));
    const std::uint32_t at = dataOffset(1);
    // With one tag the data runs from 144 to the declared size of 208. Eight bytes at at + 57 end
    // at 209, one too many, and at + 64 is 208 itself, where nothing is left.
    const std::vector<Case> cases = {
        {"not acsp", notAcsp, -3, 0, 0},
        {"short header", makeProfile({}).left(100), -3, 0, 0},
        {"no tags", makeProfile({}), 0, 1, 0},
        {"good tag", makeProfile({{sig, at, 12}}), 0, 1, 1},
        {"offset 2 mod 4", makeProfile({{sig, at + 2, 8}}), 0, 1, 1},
        {"offset 1 mod 4", makeProfile({{sig, at + 1, 8}}), 0, 1, 1},
        {"offset 3 mod 4, runs past the size", makeProfile({{sig, at + 57, 8}}), -4, 1, 0},
        {"offset at the size", makeProfile({{sig, at + 64, 8}}), -4, 1, 0},
        {"runs past the size", makeProfile({{sig, at + 60, 8}}), -4, 1, 0},
        {"below 8 bytes", makeProfile({{sig, at, 7}}), -4, 1, 0},
        // 0xFFFFFFF8 + 0x10 wraps to 8 in 32 bits and would pass a 32-bit check.
        {"offset plus size wraps", makeProfile({{sig, 0xFFFFFFF8u, 0x10}}, 0xFFFFFFFFu), -4, 1, 0},
        {"tag of 0x80000 bytes", makeProfile({{sig, at, 0x80000}}, 0x100000), -4, 1, 1},
        {"tag data missing", makeProfile({{sig, at, 0x7FFFF}}, 0x100000), -2, 1, 1},
        {"table cut short", makeProfile({{sig, at, 8}, {sig, at, 8}}).left(140), -2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vek::IccMemorySource source(c.profile);
        RecordingVisitor visitor;
        // Walks without HostOrder, so the checks and results must hold whether or not the values
        // are swapped for the visitor.
        EXPECT_EQ(iccReader::ReadHeader(source, 0, visitor), c.expected);
        EXPECT_EQ(visitor.headerCalls, c.headerCalls);
        EXPECT_EQ(visitor.signatures.size(), c.tagCalls);
    }

    // An unaligned tag's data is the bytes at its offset, not those of the boundary before it.
    QByteArray unaligned = makeProfile({{sig, at + 1, 12}});
    // Fills bytes 145 to 156. Byte 144 still holds the 't' of "text", so a reader that rounded the
    // offset down would deliver "tabcdefghijk".
    for (int i = 0; i < 12; ++i)
        unaligned[at + 1 + i] = char('a' + i);
    vek::IccMemorySource source(unaligned);
    RecordingVisitor visitor;
    ASSERT_EQ(iccReader::ReadHeader(source, 0, visitor), 0);
    ASSERT_EQ(visitor.data.size(), 1u);
    EXPECT_EQ(visitor.data.begin()->second, QByteArray("abcdefghijkl"));
}

TEST(IccProfile, TagCountLimitAndVisitorAnswers)
{
    // The largest tag count accepted and the one above it. All the entries point at the same 12
    // bytes, which keeps the profile small and shows that tags may share data.
    for (std::uint32_t count : {5000u, 5001u}) {
        const std::vector<TagEntry> tags(count, TagEntry{iccSignature("cprt"), dataOffset(count), 12});
        const QByteArray profile = makeProfile(tags);
        vek::IccMemorySource source(profile);
        RecordingVisitor visitor;
        // With 5001 tags the header has already been handed over, but the walk ends before any tag
        // data is delivered.
        EXPECT_EQ(iccReader::ReadHeader(source, 0, visitor), count == 5000 ? 0 : -4);
        EXPECT_EQ(visitor.headerCalls, 1);
        EXPECT_EQ(visitor.dataCalls, count == 5000 ? 5000 : 0);
    }

    const std::uint32_t at = dataOffset(3);
    const QByteArray profile = makeProfile({{iccSignature("desc"), at, 12}, {iccSignature("cprt"), at, 12},
                                            {iccSignature("wtpt"), at, 0x80000}},
                                           0x100000);
    // The data is only 64 bytes long, so the third tag, with its 0x80000 bytes, could not be
    // delivered. The walks below succeed by skipping it or by ending before it.
    vek::IccMemorySource source(profile);

    RecordingVisitor skipping; // skipping every tag reads no data, so even the oversized one passes
    skipping.onTag = [](std::uint32_t, const std::uint8_t*, std::uint32_t) { return 2; };
    EXPECT_EQ(iccReader::ReadHeader(source, iccReader::HostOrder, skipping), 0);
    EXPECT_EQ(skipping.dataCalls, 0);
    EXPECT_EQ(skipping.signatures, (std::vector<std::uint32_t>{iccSignature("desc"), iccSignature("cprt"),
                                                                iccSignature("wtpt")}));

    RecordingVisitor refusing;
    // An answer other than 0 to the header ends the walk before the tag table matters, and
    // ReadHeader returns it.
    refusing.onHeader = [](vek::IccHeader&) { return 1; };
    EXPECT_EQ(iccReader::ReadHeader(source, 0, refusing), 1);
    EXPECT_TRUE(refusing.signatures.empty());

    RecordingVisitor stopping; // stops on the second tag's data
    stopping.onTag = [](std::uint32_t s, const std::uint8_t* d, std::uint32_t) {
        // The test for d leaves the announcement alone, so "cprt" is stopped at its data.
        // Comparing with iccSignature works because this walk uses HostOrder.
        return d && s == iccSignature("cprt") ? 7 : 0;
    };
    EXPECT_EQ(iccReader::ReadHeader(source, iccReader::HostOrder, stopping), 7);
    // "desc" was delivered and answered 0, "cprt" was delivered and answered 7. The oversized
    // third tag is never reached, or the result would be -4.
    EXPECT_EQ(stopping.dataCalls, 2);

    // Without host order the signature arrives as stored and the header stays big-endian.
    RecordingVisitor raw;
    std::uint32_t deviceClass = 0;
    raw.onHeader = [&](vek::IccHeader& h) {
        deviceClass = h.deviceClass;
        return 0;
    };
    // Skips all tags, since the third one would end the walk with -4.
    raw.onTag = [](std::uint32_t, const std::uint8_t*, std::uint32_t) { return 2; };
    EXPECT_EQ(iccReader::ReadHeader(source, 0, raw), 0);
    std::uint32_t stored;
    // Copying the letters gives the value as it lies in the file, so the comparison holds on
    // machines of either byte order.
    std::memcpy(&stored, "desc", 4);
    EXPECT_EQ(raw.signatures.front(), stored);
    std::memcpy(&stored, "mntr", 4);
    EXPECT_EQ(deviceClass, stored);
}

struct FailingSource : iccReader::ByteSource
{
    // None of the results the reader gives elsewhere in these tests is -9, so getting it back
    // shows that the source's own code is passed on unchanged.
    int read(std::uint64_t, void*, std::size_t) override { return -9; }
};

TEST(IccProfile, ByteSourceFailurePassesThrough)
{
    FailingSource source;
    RecordingVisitor visitor;
    EXPECT_EQ(iccReader::ReadHeader(source, 0, visitor), -9);
    EXPECT_EQ(visitor.headerCalls, 0);
}

// Builds the ASCII count and text, a language code, the Unicode count and big-endian text, a
// script code, a one-byte script count and the script text. No terminator is added: a caller that
// wants one includes it in the text, and it is then counted. With all three parts empty the tag
// has 8 + 4 + 4 + 4 + 2 + 1 = 23 bytes.
QByteArray descTag(const QByteArray& ascii, const std::u16string& unicode, const QByteArray& script)
{
    // The length is given because the literal holds NULs, at which the one-argument constructor
    // would stop.
    QByteArray tag("desc\0\0\0\0", 8);
    put32(tag, 8, std::uint32_t(ascii.size()));
    tag += ascii;
    // The Unicode part follows the ASCII text without padding, so its fields can lie at any
    // offset.
    const qsizetype u = tag.size();
    put32(tag, u, iccSignature("enUS"));
    put32(tag, u + 4, std::uint32_t(unicode.size()));
    for (char16_t c : unicode) {
        tag.append(char(c >> 8));
        tag.append(char(c));
    }
    tag.append("\x12\x34", 2);
    // The count is a single byte, so the script text may have at most 255 bytes.
    tag.append(char(script.size()));
    tag += script;
    return tag;
}

// An 'mluc' tag: records of (language and country, text), texts after the records.
QByteArray mlucTag(const std::vector<std::pair<const char*, std::u16string>>& records, std::uint32_t recordSize = 12)
{
    QByteArray tag("mluc\0\0\0\0", 8);
    put32(tag, 8, std::uint32_t(records.size()));
    put32(tag, 12, recordSize);
    // With one record of 12 bytes the texts start at 28. The array is grown to that point first,
    // so that the appends in the loop land behind all the records.
    qsizetype textAt = 16 + qsizetype(records.size() * recordSize);
    tag.resize(textAt, '\0');
    for (std::size_t i = 0; i < records.size(); ++i) {
        const qsizetype at = 16 + qsizetype(i * recordSize);
        const char* code = records[i].first;
        // Each letter goes through uint8_t first, or a negative char would spread its sign over
        // the other bytes.
        put32(tag, at, std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16
                           | std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint8_t(code[3]));
        // The length is in bytes, two for each UTF-16 unit: "sRGB" is stored as 8.
        put32(tag, at + 4, std::uint32_t(2 * records[i].second.size()));
        // The offset counts from the start of the tag, and the text is appended right after this,
        // so the current size is where it will begin.
        put32(tag, at + 8, std::uint32_t(tag.size()));
        for (char16_t c : records[i].second) {
            tag.append(char(c >> 8));
            tag.append(char(c));
        }
    }
    return tag;
}

TEST(IccProfile, DecodeTextTags)
{
    QByteArray mlucPastEnd = mlucTag({{"enUS", u"sRGB"}});
    // Byte 20 is the first record's length field. Its text starts at 28, and 0xFFFFFFF0 + 28 is 12
    // in 32 bits, which lies inside the tag.
    put32(mlucPastEnd, 20, 0xFFFFFFF0u); // length + offset wraps in 32 bits
    QByteArray mlucOddLength = mlucTag({{"enUS", u"sRGB"}});
    // Seven bytes would fit in the eight that are there, so the odd length alone is the reason for
    // refusal.
    put32(mlucOddLength, 20, 7);
    QByteArray mlucHugeCount = mlucTag({{"enUS", u"sRGB"}});
    put32(mlucHugeCount, 8, 0x20000000u); // count × record size wraps in 32 bits

    QByteArray hugeAscii = descTag(QByteArray("ab\0", 3), {}, {});
    // The tag has 26 bytes, so a wrapped sum of 22 would pass as fitting.
    put32(hugeAscii, 8, 0xFFFFFFFFu); // 23 + count wraps to 22 in 32 bits
    QByteArray hugeUnicode = descTag(QByteArray("ab\0", 3), {}, {});
    // The position is the Unicode count: 8 bytes of type, the 4-byte ASCII count, 3 bytes of text
    // and the 4-byte language code come before it.
    put32(hugeUnicode, 8 + 4 + 3 + 4, 0x80000000u); // twice the count wraps to 0 in 32 bits

    struct Case
    {
        const char* name;
        QByteArray tag;
        int expected;
        const char* narrow;
        // Null means that no Unicode record is expected, otherwise exactly one for "enUS".
        const char16_t* unicode;
        const char* script;
    };
    // A text type whose counts or lengths do not fit answers -4, and a type that holds no text,
    // such as "XYZ ", answers -5. Terminators are dropped from the result, so "sRGB" stored with
    // its NUL gives four letters. The two cut 'desc' tags lack one byte each: 22 of the smallest
    // 23, and 25 of 26 with a script count of 3.
    const Case cases[] = {
        {"text with NUL", QByteArray("text\0\0\0\0abc\0", 12), 0, "abc", nullptr, ""},
        {"text without NUL", QByteArray("text\0\0\0\0abcd", 12), 0, "abcd", nullptr, ""},
        {"empty text", QByteArray("text\0\0\0\0", 8), 0, "", nullptr, ""},
        {"short", QByteArray("text\0\0\0", 7), -4, "", nullptr, ""},
        {"mluc without records", QByteArray("mluc\0\0\0\0\0\0\0\0\0\0\0\x0c", 16), 0, "", nullptr, ""},
        {"mluc one record", mlucTag({{"enUS", u"Display P3"}}), 0, "", u"Display P3", ""},
        {"mluc terminated", mlucTag({{"enUS", std::u16string(u"sRGB\0", 5)}}), 0, "", u"sRGB", ""},
        {"mluc short", QByteArray("mluc\0\0\0\0\0\0\0\0", 12), -4, "", nullptr, ""},
        {"mluc record size 8", mlucTag({{"enUS", u"sRGB"}}, 8), -4, "", nullptr, ""},
        {"mluc text past end", mlucPastEnd, -4, "", nullptr, ""},
        {"mluc odd length", mlucOddLength, -4, "", nullptr, ""},
        {"mluc count past end", mlucHugeCount, -4, "", nullptr, ""},
        {"XYZ", QByteArray("XYZ \0\0\0\0\0\0\0\0", 12), -5, "", nullptr, ""},
        {"desc all parts", descTag(QByteArray("sRGB\0", 5), std::u16string(u"s\u00e9RGB\0", 6), QByteArray("mac\0", 4)), 0, "sRGB",
         u"s\u00e9RGB", "mac"},
        {"desc counts 0", descTag({}, {}, {}), 0, "", nullptr, ""},
        {"desc ASCII without NUL", descTag("sRGB", {}, {}), -4, "", nullptr, ""},
        {"desc Unicode without 0", descTag(QByteArray("a\0", 2), u"ab", {}), -4, "", nullptr, ""},
        {"desc too short", descTag({}, {}, {}).left(22), -4, "", nullptr, ""},
        {"desc script past end", descTag({}, {}, "abc").left(25), -4, "", nullptr, ""},
        {"desc ASCII count wraps", hugeAscii, -4, "", nullptr, ""},
        {"desc Unicode count wraps", hugeUnicode, -4, "", nullptr, ""},
    };
    {
        // Every record is kept, in the tag's order.
        const QByteArray two = mlucTag({{"deDE", u"Farbe"}, {"enGB", u"Colour"}});
        vek::IccTextTag text;
        ASSERT_EQ(iccReader::DecodeTextTag(reinterpret_cast<const std::uint8_t*>(two.constData()), std::size_t(two.size()), text), 0);
        ASSERT_EQ(text.unicode.size(), 2u);
        EXPECT_EQ(text.unicode[0].language, iccSignature("deDE"));
        EXPECT_EQ(text.unicode[0].toString(), "Farbe");
        EXPECT_EQ(text.unicode[1].toString(), "Colour");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vek::IccTextTag text;
        // Left over as if from an earlier call, to show that a failing call clears the pointer and
        // does not leave old text to be read.
        text.narrow = "stale";
        text.narrowLength = 5;
        EXPECT_EQ(iccReader::DecodeTextTag(reinterpret_cast<const std::uint8_t*>(c.tag.constData()),
                                           std::size_t(c.tag.size()), text),
                  c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(text.narrow, nullptr);
            EXPECT_TRUE(text.unicode.empty());
            continue;
        }
        // Built from the length, so a terminator wrongly counted in narrowLength would make the
        // strings differ.
        EXPECT_EQ(std::string(text.narrow ? text.narrow : "", text.narrowLength), c.narrow);
        EXPECT_EQ(std::string(text.script ? text.script : "", text.scriptLength), c.script);
        if (c.unicode) {
            ASSERT_EQ(text.unicode.size(), 1u);
            EXPECT_EQ(text.unicode[0].language, iccSignature("enUS"));
            EXPECT_EQ(text.unicode[0].toString(), QString::fromUtf16(c.unicode));
            // The script code belongs to 'desc' tags, where descTag writes 0x1234. For 'mluc' it
            // has to be 0.
            EXPECT_EQ(text.scriptCode, c.tag.startsWith("mluc") ? 0 : 0x1234);
        } else {
            EXPECT_TRUE(text.unicode.empty());
        }
    }
}

TEST(IccProfile, WideToNarrow)
{
    struct Case
    {
        unsigned codePage;
        const char16_t* wide;
        QByteArray narrow;
        bool usedDefault;
    };
    // The euro sign is byte 0x80 in the ANSI page but has no place in Latin-1, where '?' replaces
    // it and the flag is set. UTF-8 can hold every character, and the surrogate pair in the last
    // case becomes one sequence of four bytes.
    const Case cases[] = {
        {vek::kCodePageAnsi, u"caf\u00e9 \u20ac", QByteArray("caf\xe9 \x80"), false},
        {vek::kCodePageWindows1252, u"\u0394x", QByteArray("?x"), true},
        {vek::kCodePageLatin1, u"\u00ff\u20ac", QByteArray("\xff?"), true},
        {vek::kCodePageAscii, u"a\u00e9", QByteArray("a?"), true},
        {vek::kCodePageUtf8, u"\u00e9\U0001F600", QByteArray("\xc3\xa9\xf0\x9f\x98\x80"), false},
    };
    for (const Case& c : cases) {
        QByteArray narrow;
        // Starts as the opposite of the expected answer, so a call that never writes the flag
        // fails the check.
        bool usedDefault = !c.usedDefault;
        // A length of -1 means that the text runs up to its terminator.
        ASSERT_TRUE(vek::WideToNarrow(c.codePage, 0, c.wide, -1, narrow, nullptr, &usedDefault));
        // Compared as hex so that a failure prints readable bytes.
        EXPECT_EQ(narrow.toHex(), c.narrow.toHex());
        EXPECT_EQ(usedDefault, c.usedDefault);
    }
    QByteArray narrow;
    // The caller's own replacement is used here instead of '?'.
    EXPECT_TRUE(vek::WideToNarrow(vek::kCodePageAnsi, 0, u"\u0394", 1, narrow, "#"));
    EXPECT_EQ(narrow, "#");
    // An unsupported code page and a null text are both reported by returning false.
    EXPECT_FALSE(vek::WideToNarrow(866, 0, u"x", 1, narrow));
    EXPECT_FALSE(vek::WideToNarrow(vek::kCodePageAnsi, 0, nullptr, 1, narrow));
}

} // namespace

namespace {

// Damaged profiles: the walk and the text decoder stay inside the bytes they are given
// (AddressSanitizer watches), whatever the tag table and the text counts say.
TEST(IccProfile, DamagedProfilesAreReadSafely)
{
    const std::uint32_t at = dataOffset(3);
    // The data starts at 168. The three tags take 48 + 16 + 20 = 84 of the 96 bytes, so the
    // undamaged profile is consistent and the damage starts from something the walk accepts.
    QByteArray base = makeProfile({{iccSignature("desc"), at, 48}, {iccSignature("cprt"), at + 48, 16},
                                   {iccSignature("wtpt"), at + 64, 20}},
                                  0, 96);
    const QByteArray desc = descTag(QByteArray("abc\0", 4), std::u16string(u"ab\0", 3), QByteArray("s\0", 2));
    // Replaces as many bytes as it inserts, so the offsets in the table stay right. The 'desc' tag
    // has 35 bytes and fits in its 48.
    base.replace(at, desc.size(), desc);
    base.replace(at + 48, 12, QByteArray("text\0\0\0\0abc\0", 12));

    struct DecodingVisitor : iccReader::Visitor
    {
        int header(vek::IccHeader&) override { return 0; }
        int tag(std::uint32_t, const std::uint8_t* data, std::uint32_t size) override
        {
            // Answering 0 to the announcement brings the data, which is then decoded whatever the
            // tag's signature says.
            if (data) {
                vek::IccTextTag text;
                const int rc = iccReader::DecodeTextTag(data, size, text);
                if (rc == 0) {
                    // volatile keeps the compiler from dropping the reads below. They touch every
                    // byte of the narrow and script results, so a pointer or length that reaches
                    // outside the tag is noticed.
                    volatile char sink = 0;
                    for (std::size_t i = 0; i < text.narrowLength; ++i)
                        sink = sink + text.narrow[i];
                    for (const auto& u : text.unicode)
                        sink = sink + char(u.toString().size());
                    for (std::size_t i = 0; i < text.scriptLength; ++i)
                        sink = sink + text.script[i];
                }
            }
            return 0;
        }
    };

    // A fixed seed gives the same damage in each run, so a failing round can be repeated.
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after a short period, so they are shifted out.
        return state >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        QByteArray damaged = base;
        const int changes = 1 + int(next() % 4);
        for (int k = 0; k < changes; ++k) {
            const qsizetype where = qsizetype(next() % std::uint32_t(damaged.size()));
            // About a third of the changes write 0xFF, which makes counts and offsets very large,
            // the values at which sums can wrap.
            damaged[where] = char(next() % 3 == 0 ? 0xFF : next());
        }
        if (next() % 5 == 0)
            damaged.truncate(qsizetype(next() % std::uint32_t(damaged.size())));
        // Exact copies, so that a read past the end is a read past an allocation.
        std::vector<std::uint8_t> bytes(damaged.begin(), damaged.end());
        vek::IccMemorySource source(bytes.data(), bytes.size());
        DecodingVisitor visitor;
        const int rc = iccReader::ReadHeader(source, iccReader::HostOrder, visitor);
        // The visitor answers 0 throughout, so only the walk's own results can appear here.
        EXPECT_TRUE(rc == 0 || rc == -2 || rc == -3 || rc == -4) << rc;
        // Also decodes from every fourth position, so the decoder meets damaged bytes even when
        // the walk refused the profile. The condition leaves at least 8 bytes. The result is not
        // checked, as this loop is there for the memory accesses.
        for (std::size_t from = 0; from + 8 <= bytes.size(); from += 4) {
            std::vector<std::uint8_t> tag(bytes.begin() + long(from), bytes.end());
            vek::IccTextTag text;
            iccReader::DecodeTextTag(tag.data(), tag.size(), text);
        }
    }
}

} // namespace
