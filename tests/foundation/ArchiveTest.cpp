#include "foundation/Archive.h"
#include "foundation/CodePage.h"
#include "foundation/MemoryStream.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vek;
using com::Variant;

namespace {

QByteArray bytesOf(const ArchiveMemory& archive) { return archive.ToByteArray(); }

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Reads from a fresh archive over a copy of the bytes.
struct Reader {
    explicit Reader(const QByteArray& bytes) : data(bytes), archive(data.data(), std::uint32_t(data.size())) {}
    QByteArray data;
    ArchiveMemory archive;
};

int archiveCode(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ArchiveException& e) {
        return e.code();
    }
    return -1;
}

} // namespace

TEST(Archive, StringLengthPrefixesAtTheirBoundaries)
{
    struct Case {
        int length;
        QByteArray prefix;
    };
    const Case cases[] = {
        {0, hex("00")},
        {254, hex("fe")},
        {255, hex("ffff00")},
        {65533, hex("fffdff")},
        {65534, hex("ffffffFEFF0000")},
        {70000, hex("ffffff70110100")},
    };
    for (const Case& c : cases) {
        ArchiveMemory out;
        QString text(c.length, QLatin1Char('x'));
        WriteArchiveString(out, text);
        QByteArray bytes = bytesOf(out);
        EXPECT_EQ(bytes.left(c.prefix.size()), c.prefix) << c.length;
        EXPECT_EQ(bytes.size(), c.prefix.size() + c.length) << c.length;
        Reader in(bytes);
        EXPECT_EQ(in.archive.ReadString(), text) << c.length;
    }
}

TEST(Archive, WideStringsReadAndWrite)
{
    // The wide marker, a one-byte unit count and three UTF-16 units.
    Reader in(hex("fffeff03") + QByteArray("a\0b\0c\0", 6));
    EXPECT_EQ(in.archive.ReadString(), "abc");

    // A dword of 0xFFFFFFFF also marks the wide form.
    Reader dwordMarker(hex("ffffffffffffff01") + QByteArray("z\0", 2));
    EXPECT_EQ(dwordMarker.archive.ReadString(), "z");

    // Text the narrow code page cannot hold goes out wide and comes back whole.
    const QString greek = QStringLiteral("Αθήνα – €");
    ArchiveMemory out;
    WriteArchiveString(out, greek);
    EXPECT_EQ(bytesOf(out).left(3), hex("fffeff"));
    Reader back(bytesOf(out));
    EXPECT_EQ(back.archive.ReadString(), greek);

    // Windows-1252 holds the euro sign and curly quotes in one byte each.
    ArchiveMemory narrow;
    WriteArchiveString(narrow, QStringLiteral("€“”"));
    EXPECT_EQ(bytesOf(narrow), hex("03809394"));
}

TEST(Archive, DamagedStringsThrowEndOfFile)
{
    const QByteArray cases[] = {
        hex(""),                  // nothing at all
        hex("05616263"),          // ends inside the characters
        hex("ff10"),              // ends inside the word length
        hex("fffeffff"),          // wide form with its length cut
        hex("fffeff05610062"),    // wide form ending inside the units
        hex("fffefffffeff"),      // a wide marker where the wide length belongs
        hex("ffffff00000080"),    // 2 GiB claimed, nothing there: refused before allocating
        hex("fffeffffffff000000f0"), // wide length claiming 8 GiB of units
    };
    for (const QByteArray& bytes : cases) {
        Reader in(bytes);
        EXPECT_EQ(archiveCode([&] { in.archive.ReadString(); }), ArchiveEndOfFile) << bytes.toHex().constData();
    }
}

TEST(Archive, PrimitivesAreLittleEndianAndShortReadsThrow)
{
    ArchiveMemory out;
    out.WriteByte(0x12);
    out.WriteWord(0x3456);
    out.WriteDword(0x789ABCDE);
    out.WriteDouble(1.5);
    out.WriteFloat(-2.0f);
    out.WriteInt64(-2);
    EXPECT_EQ(bytesOf(out), hex("12" "5634" "debc9a78" "000000000000f83f" "000000c0" "feffffffffffffff"));

    Reader in(bytesOf(out));
    EXPECT_EQ(in.archive.ReadByte(), 0x12);
    EXPECT_EQ(in.archive.ReadWord(), 0x3456);
    EXPECT_EQ(in.archive.ReadDword(), 0x789ABCDEu);
    EXPECT_EQ(in.archive.ReadDouble(), 1.5);
    EXPECT_EQ(in.archive.ReadFloat(), -2.0f);
    EXPECT_EQ(in.archive.ReadInt64(), -2);
    EXPECT_EQ(archiveCode([&] { in.archive.ReadByte(); }), ArchiveEndOfFile);

    Reader shortWord(hex("01"));
    EXPECT_EQ(archiveCode([&] { shortWord.archive.ReadWord(); }), ArchiveEndOfFile);
}

TEST(Archive, MemoryArchiveGrowsInStepsAndGuardsCallerBuffers)
{
    ArchiveMemory growing;
    growing.WriteByte(1);
    EXPECT_EQ(growing.Capacity(), 4000u);
    std::vector<char> block(4000, 'x');
    growing.WriteBytes(block.data(), 4000);
    EXPECT_EQ(growing.Size(), 4001u);
    EXPECT_EQ(growing.Capacity(), 8000u);

    char buffer[4] = {'a', 'b', 'c', 'd'};
    ArchiveMemory caller(buffer, 4);
    caller.WriteWord(0x5A5A);
    EXPECT_EQ(buffer[0], 'Z');
    caller.WriteWord(0x5A5A);
    EXPECT_THROW(caller.WriteByte(0), std::runtime_error); // "Archive User Buffer"
    EXPECT_THROW(caller.SetSize(2), std::runtime_error);

    // Seeking past the end succeeds; the next read is refused.
    ArchiveMemory seeker;
    seeker.WriteDword(1);
    EXPECT_EQ(seeker.Seek(10, ArchiveEnd), 14);
    char sink[8];
    try {
        seeker.Read(sink, 1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Archive Offset");
    }
    EXPECT_THROW(seeker.Seek(0, 7), std::invalid_argument);

    // Reading 8 bytes 3 before the end gives 3.
    seeker.Seek(-3, ArchiveEnd);
    EXPECT_EQ(seeker.Read(sink, 8), 3u);

    // An archive that never held data is uninitialised for reads.
    ArchiveMemory empty;
    EXPECT_THROW(empty.Read(sink, 1), std::invalid_argument);

    // Truncate cuts at the position; clearing to 0 releases an owned buffer.
    seeker.Seek(2, ArchiveBegin);
    seeker.Truncate();
    EXPECT_EQ(seeker.Size(), 2u);
    seeker.Clear();
    EXPECT_EQ(seeker.Size(), 0u);
    EXPECT_EQ(seeker.Capacity(), 0u);

    // A copy owns a duplicate of an owned buffer.
    ArchiveMemory original;
    original.WriteDword(0xCAFEBABE);
    ArchiveMemory copy(original);
    original.Seek(0, ArchiveBegin);
    original.WriteDword(0);
    EXPECT_EQ(copy.ToByteArray(), hex("bebafeca"));
}

TEST(Archive, VariantsRoundTripInTheirLayout)
{
    auto array = std::make_shared<com::SafeArray>(com::VT_I2, std::vector<com::SafeArrayBound>{{0, 2}, {1, 2}});
    for (int i = 0; i < 4; ++i)
        array->setAt(std::size_t(i), Variant::fromI2(std::int16_t(10 + i)));
    auto emptyDimension = std::make_shared<com::SafeArray>(com::VT_R8, std::vector<com::SafeArrayBound>{{0, 3}, {0, 0}});
    auto texts = std::make_shared<com::SafeArray>(com::VT_BSTR, std::vector<com::SafeArrayBound>{{0, 2}});

    struct Case {
        Variant value;
        QByteArray layout;
    };
    const Case cases[] = {
        {Variant(), hex("0000")},
        {Variant::null(), hex("0100")},
        {Variant::fromI2(-2), hex("0200feff")},
        {Variant::fromBool(true), hex("0b00ffff")},
        {Variant::fromBool(false), hex("0b000000")},
        {Variant::fromUI1(200), hex("1100c8")},
        {Variant::fromI4(-1), hex("0300ffffffff")},
        {Variant::fromError(0x80004005), hex("0a00054000" "80")},
        {Variant::fromR4(1.0f), hex("04000000803f")},
        {Variant::fromR8(-0.5), hex("0500000000000000e0bf")},
        {Variant::fromDate(2.0), hex("07000000000000000040")},
        {Variant::fromCurrency(com::Currency{15000}), hex("0600983a000000000000")},
        {Variant::fromBstr("hi"), hex("0800040000006800" "6900")},
        {Variant::nullBstr(), hex("080000000000")},
        {Variant::fromArray(array), hex("0220" "0200" "02000000" "00000000" "02000000" "01000000" "02000000" "0a000b000c000d00")},
        {Variant::fromArray(emptyDimension), hex("0520" "0500" "02000000" "00000000" "03000000" "00000000" "00000000")},
        {Variant::fromArray(texts), hex("0820" "0800" "01000000" "00000000" "02000000")},
    };
    int index = 0;
    for (const Case& c : cases) {
        ArchiveMemory out;
        WriteVariant(out, c.value);
        EXPECT_EQ(bytesOf(out).toHex(), c.layout.toHex()) << "case " << index;
        Reader in(bytesOf(out));
        Variant back = ReadVariant(in.archive);
        if (c.value.isNullBstr())
            EXPECT_EQ(back, Variant::fromBstr("")) << "case " << index;
        else
            EXPECT_EQ(back, c.value) << "case " << index;
        ++index;
    }
}

TEST(Archive, RefusedVariantsWriteNothing)
{
    const Variant refused[] = {
        Variant::withRawType(com::VT_DISPATCH),
        Variant::withRawType(com::VT_UNKNOWN),
        Variant::withRawType(com::VT_VARIANT),
        Variant::withRawType(com::VT_DECIMAL),
        Variant::withRawType(com::VT_I1),
        Variant::fromI8(5),
        Variant::withRawType(com::VT_BYREF | com::VT_I4),
        Variant::withRawType(com::VT_VECTOR | com::VT_I4),
        Variant::withRawType(com::VT_ARRAY | com::VT_I4), // an array type without an array
    };
    for (const Variant& value : refused) {
        ArchiveMemory out;
        EXPECT_EQ(archiveCode([&] { WriteVariant(out, value); }), ArchiveBadSchema) << value.vt();
        EXPECT_EQ(out.Size(), 0u) << value.vt();
    }
}

TEST(Archive, DamagedVariantsAreRefused)
{
    struct Case {
        QByteArray bytes;
        int code;
    };
    const Case cases[] = {
        {hex("09000000"), ArchiveBadSchema},                           // a type without a stored form
        {hex("0800030000006100"), ArchiveUnknown},                      // odd byte length of a text
        {hex("08000000f07f"), ArchiveEndOfFile},                        // text claiming 2 GiB
        {hex("0320" "0300" "41000000"), ArchiveBadSchema},               // 65 dimensions
        {hex("0320" "0300" "02000000" "00000000" "ffffffff" "00000000" "ffffffff"), ArchiveBadSchema},
        {hex("0320" "0300" "01000000" "00000000" "00001000"), ArchiveEndOfFile}, // 1M elements, no data
        {hex("0820" "0800" "01000000" "00000000" "ffffff7f"), ArchiveBadSchema}, // byteless but huge
        {hex("0300ffff"), ArchiveEndOfFile},
    };
    for (const Case& c : cases) {
        Reader in(c.bytes);
        EXPECT_EQ(archiveCode([&] { ReadVariant(in.archive); }), c.code) << c.bytes.toHex().constData();
    }
}

TEST(Archive, StreamArchiveWorksOverAStream)
{
    auto stream = std::make_shared<MemoryStream>();
    ArchiveStream archive(stream);
    WriteArchiveString(archive, "stored");
    WriteVariant(archive, Variant::fromI4(42));
    EXPECT_EQ(archive.Seek(0, ArchiveCurrent), 7 + 6);
    archive.Seek(0, ArchiveBegin);
    EXPECT_EQ(archive.ReadString(), "stored");
    EXPECT_EQ(ReadVariant(archive), Variant::fromI4(42));
    EXPECT_EQ(archiveCode([&] { archive.ReadByte(); }), ArchiveEndOfFile);

    // Rewriting shorter data and truncating leaves nothing stale behind.
    archive.Seek(0, ArchiveBegin);
    archive.WriteByte(9);
    archive.Truncate();
    EXPECT_EQ(stream->bytes().size(), 1u);

    // A claimed length larger than the stream is refused before allocating.
    archive.Clear();
    archive.WriteByte(0xFF);
    archive.WriteWord(0xFFFF);
    archive.WriteDword(0x7FFFFFFF);
    archive.Seek(0, ArchiveBegin);
    EXPECT_EQ(archiveCode([&] { archive.ReadString(); }), ArchiveEndOfFile);

    ArchiveStream unbound;
    char c;
    EXPECT_THROW(unbound.Read(&c, 1), std::invalid_argument);
    EXPECT_THROW(unbound.Seek(0, ArchiveBegin), ComError);
}

TEST(Archive, StreamFailuresBecomeRuntimeErrors)
{
    class FailingStream : public storage::Stream {
    public:
        HRESULT read(void*, std::uint32_t, std::uint32_t*) override { return STG_E_READFAULT; }
        HRESULT write(const void*, std::uint32_t, std::uint32_t* done) override
        {
            *done = 1; // a medium that takes one byte and then no more
            return S_OK;
        }
        HRESULT seek(std::int64_t, storage::SeekOrigin, std::uint64_t*) override { return STG_E_SEEKERROR; }
        HRESULT setSize(std::uint64_t) override { return S_OK; }
    };
    ArchiveStream archive(std::make_shared<FailingStream>());
    try {
        archive.ReadByte();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("ArchiveStream COM Error 0x8003001e\n", 0), 0u) << e.what();
    }
    EXPECT_THROW(archive.Seek(0, ArchiveBegin), std::runtime_error);
    EXPECT_THROW(archive.WriteDword(1), std::runtime_error); // a short write is never silent
}
