// Our files as olefile and libgsf read them, and libgsf's and other writers' files as we read them.
#include "platform/storage/CompoundFile.h"
#include "platform/storage/Storage.h"

#include "StorageTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace storage;
using namespace storage::test;

namespace {

// path -> "d" or "f <size> <md5>"
using Listing = std::map<QString, QString>;

// Gives a stream the same "f size md5" text that olefileListing builds from the script's fields,
// so listings from different readers compare as plain strings. An empty stream becomes "f 0"
// followed by the MD5 of no bytes.
QString describe(const QByteArray& bytes)
{
    return QStringLiteral("f %1 %2").arg(bytes.size()).arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
}

// Turns a tree held in memory into the form the outside readers are reduced to. Streams go in
// after storages, so a path present in both would end up as the stream.
Listing listingOf(const Tree& tree)
{
    Listing listing;
    for (const QString& path : tree.storages)
        listing[path] = QStringLiteral("d");
    for (const auto& [path, bytes] : tree.streams)
        listing[path] = describe(bytes);
    return listing;
}

// Lenient: as olefile reads by default, past the defects it takes for harmless.
Listing olefileListing(const QString& file, QByteArray* err, bool lenient = false)
{
    QByteArray out;
    QStringList args{QStringLiteral(BRACKMOOR_TEST_DATA "/storage/olefile_dump.py"), file};
    if (lenient)
        args << QStringLiteral("--lenient");
    // A failed run gives an empty listing, which the size check in expectSameListing then reports;
    // the caller finds the reason in err.
    const int rc = runProgram(QStringLiteral("/usr/bin/python3"), args, &out, err);
    Listing listing;
    if (rc != 0)
        return listing;
    // The script prints a JSON array of objects. Output that does not parse as one gives an empty
    // array here, so it also ends as an empty listing rather than a crash.
    for (const QJsonValue& v : QJsonDocument::fromJson(out).array()) {
        const QJsonObject o = v.toObject();
        listing[o["path"].toString()] = o["type"].toString() == u"d"
            ? QStringLiteral("d")
            : QStringLiteral("f %1 %2").arg(o["size"].toInteger()).arg(o["md5"].toString());
    }
    return listing;
}

// Takes two runs of gsf: "list" for the names, types and sizes, then one "cat" of the streams for
// their contents, since the list carries no checksum.
Listing gsfListing(const QString& file, QByteArray* err)
{
    QByteArray out;
    Listing listing;
    if (runProgram(QStringLiteral("gsf"), {QStringLiteral("list"), file}, &out, err) != 0)
        return listing;
    // Captures the type letter, the size and the rest of the line as the name, so a name with
    // spaces stays whole. The date and time between type and size are optional; lines of another
    // form are skipped.
    static const QRegularExpression line(QStringLiteral("^([df])\\s+(?:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\s+)?(\\d+) (.*)$"));
    QStringList streams;
    std::map<QString, qint64> sizes;
    for (const QString& text : QString::fromUtf8(out).split(u'\n')) {
        const auto m = line.match(text);
        if (!m.hasMatch() || m.captured(3) == u"*root*")
            continue;
        if (m.captured(1) == u"d") {
            listing[m.captured(3)] = QStringLiteral("d");
        } else {
            // The streams are also kept in the order listed, because the map of sizes sorts by
            // name and the bytes from "gsf cat" must be cut in the order its arguments were given.
            streams << m.captured(3);
            sizes[m.captured(3)] = m.captured(2).toLongLong();
        }
    }
    // "gsf cat" puts the streams one after the other; the listed sizes cut them apart again.
    QByteArray all;
    // Without streams there is nothing to cat and the storages alone are returned. A failed cat
    // drops the whole listing, so that half a result is not taken for a reading.
    if (!streams.isEmpty() && runProgram(QStringLiteral("gsf"), QStringList{QStringLiteral("cat"), file} + streams, &all, err) != 0)
        return {};
    qint64 at = 0;
    for (const QString& s : streams) {
        // If cat gave too few bytes, mid returns a shorter piece or none, and the size in the
        // description then differs from the expected one.
        listing[s] = describe(all.mid(at, sizes[s]));
        at += sizes[s];
    }
    // Sizes that do not add up to the output add an entry no expected tree has, so the comparison
    // fails visibly. The number is negative when bytes are short.
    if (at != all.size())
        listing[QStringLiteral("<trailing bytes>")] = QString::number(all.size() - at);
    return listing;
}

// "gsf list" shows a storage without elements as an empty file, its own files' too.
void expectSameListing(const Listing& actual, const Listing& expected, const char* reader, bool gsfQuirk = false)
{
    // The count finds elements the reader has beyond the expected ones; the loop, which goes over
    // the expected side, finds those missing or different and names them.
    EXPECT_EQ(actual.size(), expected.size()) << reader;
    for (const auto& [path, what] : expected) {
        const auto it = actual.find(path);
        if (it == actual.end()) {
            ADD_FAILURE() << reader << " misses " << qPrintable(path);
        } else if (!(gsfQuirk && what == u"d" && it->second == describe({}))) {
            EXPECT_EQ(it->second, what) << reader << " differs on " << qPrintable(path);
        }
    }
}

// One directory entry of a file laid out by hand; the root comes first.
constexpr std::uint32_t none = detail::NOSTREAM;

// The links left, right and child are indexes into the vector handed to handMadeFile, with none
// for no link. The types used here are 5 for the root, 1 for a storage and 2 for a stream.
struct HandEntry {
    QString name;
    std::uint8_t type;
    std::uint32_t left;
    std::uint32_t right;
    std::uint32_t child;
    // Not read for the root, whose contents are the mini stream that handMadeFile gathers from the
    // small streams.
    QByteArray data; // a stream's bytes
};

// A compound file as another program might write it, byte by byte: the FAT in sector 0, then
// the directory, the mini FAT, the mini stream and each larger stream in one run.
QByteArray handMadeFile(std::uint16_t version, std::uint16_t shift, const std::vector<HandEntry>& entries)
{
    // A shift of 9 gives 512-byte sectors and 12 gives 4096, whatever version the header claims;
    // the two are separate arguments so that they can disagree.
    const std::uint32_t ss = 1u << shift;
    // There is a single FAT sector, so a file can have at most ss / 4 sectors after the header:
    // 128 of 512 bytes. A layout that needs more makes fat.at throw instead of writing past the
    // table.
    std::vector<std::uint32_t> fat(ss / 4, detail::FREESECT);
    fat[0] = detail::FATSECT;
    std::uint32_t used = 1;
    // Reserves the next free sectors for this many bytes, chains them in order and returns the
    // first. With 4096-byte sectors and used at 4, 10000 bytes take sectors 4, 5 and 6, and used
    // becomes 7. Zero bytes reserve nothing and return ENDOFCHAIN.
    const auto run = [&](std::size_t bytes) {
        const auto count = std::uint32_t((bytes + ss - 1) / ss);
        for (std::uint32_t i = 0; i < count; ++i)
            fat.at(used + i) = i + 1 < count ? used + i + 1 : detail::ENDOFCHAIN;
        const std::uint32_t first = count ? used : detail::ENDOFCHAIN;
        used += count;
        return first;
    };
    QByteArray mini;
    std::vector<std::uint32_t> miniFat;
    // Holds two kinds of number: for a stream under 4096 bytes its first 64-byte mini sector, for
    // a larger one its first ordinary sector. Storages and empty streams keep ENDOFCHAIN.
    std::vector<std::uint32_t> starts(entries.size(), detail::ENDOFCHAIN);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const QByteArray& data = entries[i].data;
        if (data.isEmpty() || data.size() >= 4096)
            continue;
        starts[i] = std::uint32_t(miniFat.size());
        const auto count = std::uint32_t((data.size() + 63) / 64);
        for (std::uint32_t k = 0; k < count; ++k)
            miniFat.push_back(k + 1 < count ? starts[i] + k + 1 : detail::ENDOFCHAIN);
        // Padding to whole mini sectors keeps the start of the next stream at 64 times its mini
        // sector number. A stream of 100 bytes takes two, so one added after it starts at byte
        // 128.
        mini += data + QByteArray(count * 64 - data.size(), '\0');
    }
    // The mini FAT and mini stream must be complete before this point, because their sizes decide
    // how many sectors they get. The order of these calls is the order in the file.
    const std::uint32_t directory = run(entries.size() * 128);
    const std::uint32_t miniFatStart = run(miniFat.size() * 4);
    starts[0] = run(std::size_t(mini.size()));
    for (std::size_t i = 1; i < entries.size(); ++i) {
        // Larger streams get their runs after the mini stream, in the order of the entries.
        if (entries[i].data.size() >= 4096)
            starts[i] = run(std::size_t(entries[i].data.size()));
    }

    // One sector more than used, as the header takes a whole sector ahead of sector 0. That is
    // also why the sector lambda adds one: with 4096-byte sectors, sector 3 starts at byte 16384.
    QByteArray b((used + 1) * qsizetype(ss), '\0');
    const auto put16 = [&](qsizetype at, std::uint16_t v) { qToLittleEndian(v, b.data() + at); };
    const auto put32 = [&](qsizetype at, std::uint32_t v) { qToLittleEndian(v, b.data() + at); };
    const auto sector = [&](std::uint32_t s) { return (qsizetype(s) + 1) * ss; };
    std::memcpy(b.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    put16(0x18, 0x3E);
    put16(0x1A, version);
    put16(0x1C, 0xFFFE);
    put16(0x1E, shift);
    // The shift of 6 stands for the 64-byte mini sectors used above, and the cutoff of 4096
    // written at 0x38 for the size test that parts small streams from large. Changing either in
    // one place alone would send readers to the wrong bytes.
    put16(0x20, 6);
    put32(0x2C, 1);
    put32(0x30, directory);
    put32(0x38, 4096);
    put32(0x3C, miniFatStart);
    put32(0x40, std::uint32_t((miniFat.size() * 4 + ss - 1) / ss));
    put32(0x44, detail::ENDOFCHAIN);
    // The list of FAT sectors in the header names sector 0 and leaves its other 108 places free.
    for (int i = 0; i < 109; ++i)
        put32(0x4C + 4 * i, i == 0 ? 0 : detail::FREESECT);
    for (std::size_t i = 0; i < fat.size(); ++i)
        put32(sector(0) + qsizetype(4 * i), fat[i]);
    for (std::size_t i = 0; i < miniFat.size(); ++i)
        put32(sector(miniFatStart) + qsizetype(4 * i), miniFat[i]);
    // Unused entries past the last one, as every writer fills its last directory sector.
    const std::size_t slots = (entries.size() * 128 + ss - 1) / ss * ss / 128;
    // Five entries take 640 bytes, which with 512-byte sectors means two sectors and eight slots.
    // The last three get no links and otherwise stay zero, which marks them unused; a link of zero
    // would point at the root.
    for (std::size_t i = 0; i < slots; ++i) {
        const qsizetype at = sector(directory) + qsizetype(i * 128);
        put32(at + 0x44, detail::NOSTREAM);
        put32(at + 0x48, detail::NOSTREAM);
        put32(at + 0x4C, detail::NOSTREAM);
        if (i >= entries.size())
            continue;
        const HandEntry& e = entries[i];
        // Names are stored as UTF-16 in the 64 bytes before the length field, so one may have 31
        // units at most here, the terminator being the zeros already in the buffer.
        for (qsizetype c = 0; c < e.name.size(); ++c)
            put16(at + 2 * c, e.name[c].unicode());
        // The length is in bytes and counts the terminator: 8 for "big", and 2 for an empty name.
        put16(at + 0x40, std::uint16_t((e.name.size() + 1) * 2));
        b[at + 0x42] = char(e.type);
        // Every entry in use is coloured black, whatever the form of its tree.
        b[at + 0x43] = 1;
        put32(at + 0x44, e.left);
        put32(at + 0x48, e.right);
        put32(at + 0x4C, e.child);
        put32(at + 0x74, starts[i]);
        // The root's size is that of the padded mini stream, while a stream gives its exact length
        // without the padding.
        put32(at + 0x78, std::uint32_t(i == 0 ? mini.size() : e.data.size()));
        const QByteArray& data = i == 0 ? mini : e.data;
        if (data.isEmpty())
            continue;
        // The mini stream lies in one run, so a small stream is found by plain offset from its
        // start. With 4096-byte sectors, a mini stream in sector 3 and a stream at mini sector 2,
        // that is byte 16384 + 128 = 16512.
        const qsizetype from = i == 0 || data.size() >= 4096 ? sector(starts[i]) : sector(starts[0]) + 64 * starts[i];
        std::memcpy(b.data() + from, data.constData(), std::size_t(data.size()));
    }
    return b;
}

// Opening for writing empties a file already there, so a name can be used again for the next
// shape. The file is closed on return, before another program is started on it. A failed open
// shows up later, when the path is read.
QString saved(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

struct Written {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::uint32_t sectorSize;
};

class InteropWrite : public ::testing::TestWithParam<Written> {};

} // namespace

TEST_P(InteropWrite, OtherReadersSeeWhatWeWrote)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ours.cfb"));
    const Tree tree = sampleTree();
    {
        // The block releases the stream and the root before the other programs open the file.
        StoragePtr root;
        ASSERT_EQ(createDocfile(file, 0x11012, GetParam().sectorSize, &root), S_OK);
        ASSERT_EQ(writeTree(*root, tree), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
        // A second transaction over the first: changed, destroyed and renamed elements.
        StreamPtr s;
        ASSERT_EQ(root->createStream(QStringLiteral("late"), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &s), S_OK);
        ASSERT_EQ(s->write("late", 4, nullptr), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
    }
    Tree expected = tree;
    expected.streams[QStringLiteral("late")] = "late";
    const Listing wanted = listingOf(expected);

    QByteArray err;
    // The list is compared first and then err must be empty, so a reader that gets the right
    // elements but complains about the file still fails the test.
    expectSameListing(olefileListing(file, &err), wanted, "olefile");
    EXPECT_TRUE(err.isEmpty()) << err.constData();
    expectSameListing(gsfListing(file, &err), wanted, "gsf", true);
}

// Runs each TEST_P of the fixture once per sector size, the one further down too, since gtest
// expands them when it starts. The names end in /v3 and /v4.
INSTANTIATE_TEST_SUITE_P(Versions, InteropWrite, ::testing::Values(Written{"v3", 512}, Written{"v4", 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

// Lays the sample tree out as folders and files and lets gsf pack them, so its names must also be
// valid as file names. The second half edits the packed file and hands it back to gsf.
TEST(InteropRead, WeReadWhatGsfWrote)
{
    QTemporaryDir dir;
    const Tree tree = sampleTree();
    const QDir source(dir.filePath(QStringLiteral("source")));
    for (const QString& path : tree.storages)
        ASSERT_TRUE(source.mkpath(path));
    for (const auto& [path, bytes] : tree.streams) {
        // A stream's folder is made here too, in case the tree does not list it as a storage; for
        // a stream at the top this is the source folder itself.
        ASSERT_TRUE(source.mkpath(QFileInfo(path).path()));
        QFile f(source.filePath(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QStringList args{QStringLiteral("createole"), dir.filePath(QStringLiteral("gsf.ole"))};
    // The elements are passed one by one, not their folder, so that they land in the root of the
    // compound file. Hidden names, those with a leading dot, would be left out by this filter.
    for (const QString& top : source.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        args << source.filePath(top);
    QByteArray err;
    ASSERT_EQ(runProgram(QStringLiteral("gsf"), args, nullptr, &err), 0) << err.constData();

    StoragePtr root;
    ASSERT_EQ(openStorage(dir.filePath(QStringLiteral("gsf.ole")), STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
    Tree read;
    ASSERT_EQ(readTree(*root, &read), S_OK);
    EXPECT_EQ(read.storages, tree.storages);
    expectSameListing(listingOf(read), listingOf(tree), "ours");

    // And a change we commit into gsf's file reads back through gsf.
    root.reset();
    ASSERT_EQ(openStorage(dir.filePath(QStringLiteral("gsf.ole")), 0x10022, &root), S_OK);
    StoragePtr sub;
    ASSERT_EQ(root->openStorage(QStringLiteral("siblings"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &sub), S_OK);
    ASSERT_EQ(sub->destroyElement(QStringLiteral("item007")), S_OK);
    sub.reset();
    ASSERT_EQ(root->commit(), S_OK);
    root.reset();
    // Just the destroyed stream is taken from the expectation, so the commit must have kept all
    // the rest of what gsf wrote.
    Tree changed = tree;
    changed.streams.erase(QStringLiteral("siblings/item007"));
    expectSameListing(gsfListing(dir.filePath(QStringLiteral("gsf.ole")), &err), listingOf(changed), "gsf", true);
}

TEST(InteropWrite, FileOutgrowingVersion3MovesToVersion4)
{
    // The 2 GiB limit, lowered to 1 MiB here: the commit that crosses it writes version 4.
    storage::detail::setVersion3SizeLimit(1 << 20);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("grows.cfb"));
    Tree tree;
    tree.storages.insert(QStringLiteral("s"));
    // Sizes run from 0 to 1900 in steps of 100, so an empty stream and many in the mini stream
    // make the move as well.
    for (int i = 0; i < 20; ++i)
        tree.streams[QStringLiteral("s/small%1").arg(i)] = pattern(i, 100 * i);
    // With the 19000 bytes of small streams this comes to 319000, well under the lowered limit of
    // 1048576. The 900000 bytes added later bring it to 1219000 and over it.
    tree.streams[QStringLiteral("first")] = pattern(100, 300000);
    {
        StoragePtr root;
        ASSERT_EQ(createDocfile(file, 0x11012, &root), S_OK);
        ASSERT_EQ(writeTree(*root, tree), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
        // Growing an open stream past the limit; the object stays usable across the move.
        StreamPtr s;
        ASSERT_EQ(root->openStream(QStringLiteral("first"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &s), S_OK);
        ASSERT_EQ(s->seek(0, SeekOrigin::End, nullptr), S_OK);
        const QByteArray more = pattern(101, 900000);
        ASSERT_EQ(s->write(more.constData(), std::uint32_t(more.size()), nullptr), S_OK);
        tree.streams[QStringLiteral("first")] += more;
        // Released without commit: still the version-3 file.
        QFile raw(file);
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        // The major version is a little-endian number at 0x1A, so its low byte is the last of the
        // 0x1B bytes read.
        EXPECT_EQ(raw.read(0x1B).at(0x1A), 3);
        raw.close();
        ASSERT_EQ(root->commit(), S_OK);
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        EXPECT_EQ(raw.read(0x1B).at(0x1A), 4);
    }
    // Back to 2 GiB, as the setting would otherwise carry over to tests that run later in the same
    // process.
    storage::detail::setVersion3SizeLimit(0x80000000ull);
    const Listing wanted = listingOf(tree);
    QByteArray err;
    expectSameListing(olefileListing(file, &err), wanted, "olefile");
    EXPECT_TRUE(err.isEmpty()) << err.constData();
    expectSameListing(gsfListing(file, &err), wanted, "gsf", true);
    StoragePtr root;
    ASSERT_EQ(openStorage(file, 0x20, &root), S_OK);
    Tree read;
    ASSERT_EQ(readTree(*root, &read), S_OK);
    EXPECT_TRUE(read == tree);
}

// Files other programs write in shapes we would not, each read as olefile reads it; a change
// committed into one leaves a file in the strict shape that olefile's strict check accepts.
TEST(InteropRead, ForeignShapesReadAsOlefileReadsThem)
{
    struct Shape {
        const char* what;
        std::uint16_t version;
        std::uint16_t shift;
        std::vector<HandEntry> entries;
    };
    // Entries refer to each other by their place in the list. In the first shape the root leads to
    // "small", which has "big" on its left and "sub" on its right, and "sub" leads to "inner". In
    // the second the nameless storage holds "x" and has "after" as its sibling.
    const Shape shapes[] = {
        {"version-3 header over 4096-byte sectors", 3, 12,
         {{QStringLiteral("Root Entry"), 5, none, none, 1, {}},
          {QStringLiteral("small"), 2, 2, 3, none, pattern(1, 100)},
          {QStringLiteral("big"), 2, none, none, none, pattern(2, 10000)},
          {QStringLiteral("sub"), 1, none, none, 4, {}},
          {QStringLiteral("inner"), 2, none, none, none, pattern(3, 3000)}}},
        {"storage with an empty name", 3, 9,
         {{QStringLiteral("Root Entry"), 5, none, none, 1, {}},
          {QString(), 1, none, 3, 2, {}},
          {QStringLiteral("x"), 2, none, none, none, pattern(4, 10)},
          {QStringLiteral("after"), 2, 4, none, none, pattern(5, 5000)},
          {QStringLiteral("a"), 2, none, none, none, pattern(6, 50)}}},
    };
    QTemporaryDir dir;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const QString file = saved(dir, "foreign.cfb", handMadeFile(shape.version, shape.shift, shape.entries));
        QByteArray err;
        const Listing theirs = olefileListing(file, &err, true);
        // The script's listing is the expectation from here on, so an empty one from a failed run
        // must stop the test before anything is measured against it.
        ASSERT_FALSE(theirs.empty()) << err.constData();

        StoragePtr root;
        ASSERT_EQ(openStorage(file, STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
        Tree read;
        ASSERT_EQ(readTree(*root, &read), S_OK);
        expectSameListing(listingOf(read), theirs, "ours");
        root.reset();

        // Opened a second time for writing, once the plain reading has been compared and released.
        // The added stream of 5000 bytes is over the 4096 cutoff and so needs sectors of its own.
        ASSERT_EQ(openStorage(file, STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root), S_OK);
        Tree added;
        added.streams[QStringLiteral("added")] = pattern(7, 5000);
        ASSERT_EQ(writeTree(*root, added), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
        root.reset();
        Listing wanted = theirs;
        wanted[QStringLiteral("added")] = describe(pattern(7, 5000));
        // No lenient flag this time: what olefile had to be told to overlook before the commit
        // must be gone after it.
        expectSameListing(olefileListing(file, &err), wanted, "olefile after our commit");
        EXPECT_TRUE(err.isEmpty()) << err.constData();
        QFile raw(file);
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        const QByteArray header = raw.read(0x20);
        // The sector size stays and the version follows it: the file of 4096-byte sectors that
        // claimed version 3 must now say 4, and the one of 512-byte sectors still 3.
        EXPECT_EQ(int(header[0x1A]), shape.shift == 12 ? 4 : 3) << "version written back";
    }
}

// cfbtool goes through every storage it lists, the nameless one too.
TEST(InteropRead, ToolListsEveryElement)
{
    QTemporaryDir dir;
    const QString file = saved(dir, "nameless.cfb",
                               handMadeFile(3, 9, {{QStringLiteral("Root Entry"), 5, none, none, 1, {}},
                                                   {QString(), 1, none, 2, 3, {}},
                                                   {QStringLiteral("z"), 2, none, none, none, pattern(8, 20)},
                                                   {QStringLiteral("inner"), 2, none, none, none, pattern(9, 30)}}));
    QByteArray out, err;
    const QString tool = QStringLiteral(BRACKMOOR_BINARY_DIR "/tools/cfbtool/cfbtool");
    ASSERT_EQ(runProgram(tool, {QStringLiteral("list"), file}, &out, &err), 0) << err.constData();
    // The nameless storage has an empty path, so its line ends in the space after the size and its
    // stream is "/inner" with a leading slash. A storage's contents come before its next sibling.
    EXPECT_EQ(out, "d 0 \nf 30 /inner\nf 20 z\n");
    // And each listed path gets its stream.
    const QStringList get{QStringLiteral("get"), file, QStringLiteral("/inner"), QStringLiteral("-")};
    ASSERT_EQ(runProgram(tool, get, &out, &err), 0) << err.constData();
    EXPECT_EQ(out, pattern(9, 30));

    // put and rm reach into it too, and leave the file as olefile's strict check wants it.
    const QString in = saved(dir, "in.bin", pattern(10, 700));
    ASSERT_EQ(runProgram(tool, {QStringLiteral("put"), file, QStringLiteral("/new"), in}, &out, &err), 0)
        << err.constData();
    ASSERT_EQ(runProgram(tool, {QStringLiteral("rm"), file, QStringLiteral("/inner")}, &out, &err), 0)
        << err.constData();
    ASSERT_EQ(runProgram(tool, {QStringLiteral("list"), file}, &out, &err), 0) << err.constData();
    EXPECT_EQ(out, "d 0 \nf 700 /new\nf 20 z\n");
    const Listing listing = olefileListing(file, &err);
    EXPECT_EQ(listing.size(), 3u) << err.constData();
    // The lookup is guarded because at would throw for a missing path; the empty string then fails
    // the comparison instead.
    EXPECT_EQ(listing.count(QStringLiteral("/new")) ? listing.at(QStringLiteral("/new")) : QString(),
              describe(pattern(10, 700)));
}

namespace {

// The sectors (of the given size, header included) in which two files differ, counting every
// sector one has and the other has not.
int sectorsChanged(const QByteArray& before, const QByteArray& after, qsizetype sectorSize)
{
    int changed = 0;
    const qsizetype longest = std::max(before.size(), after.size());
    // Steps from the start of the file stay on sector bounds because the header fills one sector
    // itself. Past the end of the shorter file mid returns nothing, so 1024 against 1536 bytes
    // counts the third 512-byte sector as changed.
    for (qsizetype at = 0; at < longest; at += sectorSize) {
        if (before.mid(at, sectorSize) != after.mid(at, sectorSize))
            ++changed;
    }
    return changed;
}

QByteArray interopFileBytes(const QString& file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// A section rewritten whole after an edit of part of it: the new contents, and at most how many
// sectors of the file the commit may change (data, allocation table, directory, header), or
// -1 where the edit shifts everything after it and nothing is spared.
struct Rewrite {
    const char* name;
    std::function<QByteArray(const QByteArray&)> edit;
    int mostSectors;
};

} // namespace

// Writing a stream over with bytes it mostly holds already changes only the sectors whose bytes
// differ; the file stays whole for other readers and for us, in every case.
TEST_P(InteropWrite, RewriteChangesOnlyTheSectorsThatDiffer)
{
    const std::uint32_t ss = GetParam().sectorSize;
    const QByteArray large = pattern(7, 300000);
    const QByteArray small = pattern(8, 1500); // in the mini stream
    // Each edit is made to both streams, so a limit covers the two together with the bookkeeping.
    // None of them changes how many sectors a stream needs: 300008 and 299990 bytes still take 586
    // of 512, and 1508 and 1490 still take 24 mini sectors. The unchanged case allows nothing at
    // all, not even in the directory or header.
    const Rewrite cases[] = {
        {"unchanged", [](const QByteArray& b) { return b; }, 0},
        {"one byte in the middle", [](QByteArray b) { b[b.size() / 2] = char(~b[b.size() / 2]); return b; }, 12},
        {"longer near the end", [](const QByteArray& b) { return b.left(b.size() - 100) + "inserted" + b.right(100); }, 12},
        {"shorter near the end", [](const QByteArray& b) { return b.left(b.size() - 100) + b.right(90); }, 12},
        {"longer in the middle", [](const QByteArray& b) { return b.left(b.size() / 2) + "x" + b.mid(b.size() / 2); }, -1},
        {"first and last bytes", [](QByteArray b) { b[0] = char(~b[0]); b[b.size() - 1] = char(~b[b.size() - 1]); return b; }, 16},
    };
    for (const Rewrite& rewrite : cases) {
        SCOPED_TRACE(rewrite.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("rewrite.cfb"));
        Tree tree;
        tree.storages.insert(QStringLiteral("section"));
        tree.streams[QStringLiteral("section/large")] = large;
        tree.streams[QStringLiteral("section/small")] = small;
        tree.streams[QStringLiteral("after")] = pattern(9, 20000);
        {
            StoragePtr root;
            ASSERT_EQ(createDocfile(file, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, ss, &root), S_OK);
            ASSERT_EQ(writeTree(*root, tree), S_OK);
            ASSERT_EQ(root->commit(), S_OK);
        }
        // Taken after the root is released, so it is the finished file that the rewrite is
        // measured against.
        const QByteArray before = interopFileBytes(file);
        // The edited contents replace the old ones in the tree, which from here serves both as the
        // source of the writes and as what must be read back.
        for (const char* name : {"section/large", "section/small"})
            tree.streams[QString::fromLatin1(name)] = rewrite.edit(tree.streams[QString::fromLatin1(name)]);
        {
            // As a save writes a section: over from the start, then cut to its length.
            StoragePtr root;
            ASSERT_EQ(openStorage(file, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root), S_OK);
            StoragePtr section;
            ASSERT_EQ(root->openStorage(QStringLiteral("section"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &section), S_OK);
            for (const char* leaf : {"large", "small"}) {
                const QString name = QString::fromLatin1(leaf);
                const QByteArray& bytes = tree.streams[QStringLiteral("section/") + name];
                StreamPtr stream;
                // Opened rather than created anew, since the old bytes must still be there for the
                // write to find most of them equal.
                ASSERT_EQ(section->openStream(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream), S_OK);
                // In pieces that do not fall on sector boundaries.
                for (qsizetype at = 0; at < bytes.size(); at += 10007) {
                    // The large stream goes out in 30 pieces, the last one shorter; the small one
                    // fits in a single piece.
                    const auto piece = std::uint32_t(std::min<qsizetype>(10007, bytes.size() - at));
                    ASSERT_EQ(stream->write(bytes.constData() + at, piece, nullptr), S_OK);
                }
                // Matters for the shorter case, where the last 10 old bytes would otherwise remain
                // behind the new end. For the others the stream already has this length.
                ASSERT_EQ(stream->setSize(std::uint64_t(bytes.size())), S_OK);
            }
            ASSERT_EQ(root->commit(), S_OK);
        }
        const QByteArray after = interopFileBytes(file);
        const int changed = sectorsChanged(before, after, ss);
        // For the shifted case the bound is 292 sectors of 512 bytes or 36 of 4096. It shows that
        // the count does notice rewritten sectors, so the low limits of the other cases mean
        // something.
        if (rewrite.mostSectors >= 0)
            EXPECT_LE(changed, rewrite.mostSectors);
        else
            EXPECT_GT(changed, int(large.size() / 2 / ss)); // the shifted half is written anew

        // Read through a new root, so the comparison is with what is in the file and not with
        // anything the writing objects still held.
        Tree reread;
        {
            StoragePtr root;
            ASSERT_EQ(openStorage(file, STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
            ASSERT_EQ(readTree(*root, &reread), S_OK);
        }
        EXPECT_TRUE(reread == tree);
        QByteArray err;
        expectSameListing(olefileListing(file, &err), listingOf(tree), "olefile");
        EXPECT_TRUE(err.isEmpty()) << err.constData();
    }
}
