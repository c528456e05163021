// Damaged and hostile files: each gives an error, never a crash, a hang or a huge allocation.
#include "platform/storage/Storage.h"

#include "StorageTestSupport.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include <gtest/gtest.h>

using namespace storage;
using namespace storage::test;

namespace {

// Reads a whole file: the first failure, or S_OK with the tree.
HRESULT loadEverything(const QByteArray& bytes, Tree* tree)
{
    auto memory = std::make_shared<MemoryFile>();
    memory->bytes = bytes;
    StoragePtr root;
    const HRESULT hr = openStorageOnMemory(memory, STGM_READ | STGM_SHARE_DENY_WRITE, &root);
    // A failure to open and a failure while reading come back as the same kind of result, so a
    // test need not know at which point the damage is noticed.
    return FAILED(hr) ? hr : readTree(*root, tree);
}

// The sizes put streams on both sides of the 4096-byte limit. With 512-byte sectors, "a" takes 20
// sectors (19 hold 9728 bytes) and "s/c" takes 10; in 64-byte mini sectors, "b" takes 2 and "s/d"
// takes 1. The link indexes in the tests below, such as 19 for the last sector of "a", depend on
// these counts, so change them together.
Tree baseTree()
{
    Tree t;
    t.storages = {"s"};
    t.streams = {{"a", pattern(1, 10000)}, {"b", pattern(2, 100)}, {"s/c", pattern(3, 5000)}, {"s/d", pattern(4, 10)}};
    return t;
}

// The results of the calls are not checked here; BaseFileReadsBack shows that these bytes do hold
// baseTree().
QByteArray baseFile()
{
    auto memory = std::make_shared<MemoryFile>();
    StoragePtr root;
    createDocfileOnMemory(memory, 0x11012, &root);
    writeTree(*root, baseTree());
    root->commit();
    return memory->bytes;
}

// Just enough of the layout of a file to aim the damage (512-byte sectors unless told).
struct Layout {
    // A reference, so the setters change the caller's bytes directly and a truncation shows in the
    // next range check. The array must outlive the Layout.
    QByteArray& b;
    // Must match the sector size the file was really made with, since it is not read from the
    // header; a test on 4096-byte sectors passes it in.
    qsizetype ss = 512;
    // Reads a little-endian value at any alignment. A position outside the file gives 0xFFFFFFFF,
    // so a walk along a broken chain goes on with an out-of-range sector number and does not read
    // past the buffer.
    std::uint32_t u32(qsizetype at) const
    {
        std::uint32_t v = 0xFFFFFFFF;
        if (at >= 0 && at + 4 <= b.size())
            std::memcpy(&v, b.constData() + at, 4);
        return qFromLittleEndian(v);
    }
    // A write that does not fit wholly inside the file is dropped. A wrongly aimed damage
    // therefore leaves the file intact, and shows as a test that gets S_OK where it wanted an
    // error.
    void set32(qsizetype at, std::uint32_t v)
    {
        v = qToLittleEndian(v);
        if (at >= 0 && at + 4 <= b.size())
            std::memcpy(b.data() + at, &v, 4);
    }
    void set16(qsizetype at, std::uint16_t v)
    {
        v = qToLittleEndian(v);
        if (at >= 0 && at + 2 <= b.size())
            std::memcpy(b.data() + at, &v, 2);
    }
    // The header fills the first sector's room, hence the + 1: with 512-byte sectors, sector 0
    // starts at 512 and sector 3 at 2048. The sum is done in qsizetype so that a huge sector
    // number lands beyond the file and does not wrap back into it.
    qsizetype sector(std::uint32_t s) const { return (qsizetype(s) + 1) * ss; }
    std::uint32_t perSector() const { return std::uint32_t(ss / 4); }
    // The sectors of the FAT are listed in the header from 0x4C. For sector 130 with 128 links to
    // a sector, the second slot (0x50) names the FAT sector, and the link is 8 bytes into it. Only
    // the header's list is used, which is enough for files as small as these.
    qsizetype fatEntry(std::uint32_t s) const { return sector(u32(0x4C + 4 * (s / perSector()))) + 4 * (s % perSector()); }
    std::uint32_t next(std::uint32_t s) const { return u32(fatEntry(s)); }
    qsizetype entry(std::uint32_t id) const
    {
        std::uint32_t s = u32(0x30);
        const std::uint32_t perSectorEntries = std::uint32_t(ss / 128);
        // Directory entries are 128 bytes, 4 to a 512-byte sector, and the directory is itself a
        // chain in the FAT. Entry 6 is one link along, 256 bytes into that sector.
        for (std::uint32_t i = 0; i < id / perSectorEntries; ++i)
            s = next(s);
        return sector(s) + 128 * (id % perSectorEntries);
    }
    // Looks through the entries in order of their index and not along the tree, so links between
    // entries play no part. It knows only the last part of a path: the base tree's names must stay
    // unique across storages.
    std::uint32_t find(const QString& name) const
    {
        // The fixed limit ends the search even when the directory chain loops; indexes past the
        // chain's end give positions outside the file and are skipped.
        for (std::uint32_t id = 0; id < 64; ++id) {
            const qsizetype at = entry(id);
            // The range test has to come first, as it guards the indexing after it. The stored
            // length counts bytes including the closing null, so a one-letter name has 4.
            if (at < 0 || at + 128 > b.size() || b[at + 0x42] == 0 || (u32(at + 0x40) & 0xFFFF) != std::uint32_t(name.size() + 1) * 2)
                continue;
            QString text;
            // Each read takes four bytes, which is two UTF-16 units; the mask keeps the first.
            for (qsizetype c = 0; c < name.size(); ++c)
                text += QChar(char16_t(u32(at + 2 * c) & 0xFFFF));
            if (text == name)
                return id;
        }
        return 0xFFFFFFFF;
    }
    // Gives a position, not a value, so that it serves both u32 and the setters. The name must
    // exist in the file, because the result of find is passed on unchecked.
    qsizetype field(const char* name, int offset) const { return entry(find(QString::fromLatin1(name))) + offset; }

    // The mini table and the mini stream, for files whose mini stream has a few sectors.
    qsizetype miniFatEntry(std::uint32_t m) const
    {
        // Unlike the FAT, the mini table is an ordinary chain: its start is in the header and its
        // further sectors are found through FAT links.
        std::uint32_t s = u32(0x3C);
        for (std::uint32_t i = 0; i < m / perSector(); ++i)
            s = next(s);
        return sector(s) + 4 * (m % perSector());
    }
    std::uint32_t miniNext(std::uint32_t m) const { return u32(miniFatEntry(m)); }
    qsizetype miniSector(std::uint32_t m) const
    {
        // The mini stream starts where the root entry (index 0) says and runs along the FAT. With
        // 8 mini sectors to a 512-byte sector, mini sector 10 is one link along and 128 bytes in.
        std::uint32_t s = u32(entry(0) + 0x74);
        const std::uint32_t perSectorMini = std::uint32_t(ss / 64);
        for (std::uint32_t i = 0; i < m / perSectorMini; ++i)
            s = next(s);
        return sector(s) + 64 * (m % perSectorMini);
    }
    // Judged by the low half of the size field alone, so every helper that takes a stream's name
    // changes its answer once that field is overwritten. Find the positions first, then damage the
    // size.
    bool isMini(const char* name) const { return u32(field(name, 0x78)) < 4096; }
    // The sector (mini sector for a small stream) at index of the stream's chain.
    std::uint32_t chainSector(const char* name, std::uint32_t index) const
    {
        std::uint32_t s = u32(field(name, 0x74));
        for (std::uint32_t i = 0; i < index; ++i)
            s = isMini(name) ? miniNext(s) : next(s);
        return s;
    }
    // The position of the link that leads away from the sector at index: writing to linkOf("a",
    // 18) changes which sector comes after the nineteenth.
    qsizetype linkOf(const char* name, std::uint32_t index) const
    {
        const std::uint32_t s = chainSector(name, index);
        return isMini(name) ? miniFatEntry(s) : fatEntry(s);
    }
    // The stream's bytes as its start, size and links give them, whatever its last link says.
    QByteArray rawStream(const char* name) const
    {
        const std::uint32_t size = u32(field(name, 0x78));
        const bool mini = isMini(name);
        const qsizetype unit = mini ? 64 : ss;
        QByteArray out;
        std::uint32_t s = u32(field(name, 0x74));
        // The size ends the walk, not an end mark, so a stream whose last link was freed or
        // redirected still gives its bytes. A chain that leaves the file stops it early with a
        // shorter result.
        while (out.size() < qsizetype(size)) {
            const qsizetype at = mini ? miniSector(s) : sector(s);
            if (at < 0 || at + unit > b.size())
                break;
            out.append(b.constData() + at, unit);
            s = mini ? miniNext(s) : next(s);
        }
        // Whole units were appended: 100 bytes in mini sectors were read as 128, and the tail is
        // cut off here.
        return out.left(size);
    }
};

struct Damage {
    const char* what;
    std::function<void(Layout&)> apply;
    HRESULT expected;
};

} // namespace

// The control for the tests below: an error after damage means something only if the undamaged
// file reads back whole.
TEST(DamagedInput, BaseFileReadsBack)
{
    Tree tree;
    ASSERT_EQ(loadEverything(baseFile(), &tree), S_OK);
    EXPECT_TRUE(tree == baseTree());
}

TEST(DamagedInput, EachDamageIsAnError)
{
    const HRESULT corrupt = STG_E_DOCFILECORRUPT;
    // A file without the signature, even an empty one, is told apart from a damaged storage by its
    // own error code. The file cut to 300 bytes still has its signature and so counts as corrupt.
    const Damage damages[] = {
        {"no signature", [](Layout& l) { l.b[0] = 'X'; }, STG_E_FILEALREADYEXISTS},
        {"empty file", [](Layout& l) { l.b.clear(); }, STG_E_FILEALREADYEXISTS},
        {"header cut short", [](Layout& l) { l.b.truncate(300); }, corrupt},
        {"sector shift of version 4 over a 512-byte layout", [](Layout& l) { l.set16(0x1E, 12); }, corrupt},
        {"version 4 over 512-byte sectors", [](Layout& l) { l.set16(0x1A, 4); }, corrupt},
        {"sector shift of neither version", [](Layout& l) { l.set16(0x1E, 10); }, corrupt},
        {"absurd sector shift", [](Layout& l) { l.set16(0x1E, 40); }, corrupt},
        {"mini sector shift", [](Layout& l) { l.set16(0x20, 20); }, corrupt},
        {"absurd FAT count", [](Layout& l) { l.set32(0x2C, 0xFFFFFFFF); }, corrupt},
        {"FAT sector out of range", [](Layout& l) { l.set32(0x4C, 0x00FFFFFF); }, corrupt},
        {"DIFAT chain looping", [](Layout& l) {
             // A count of 200 FAT sectors is more than the header's 109 slots can list, so the
             // reader must follow the DIFAT chain. That chain is started at sector 1, whose last
             // four bytes, the link to the next DIFAT sector, name sector 1 again.
             l.set32(0x2C, 200);
             l.set32(0x44, 1);
             l.set32(l.sector(1) + 508, 1);
         }, corrupt},
        {"directory chain looping", [](Layout& l) { l.set32(l.fatEntry(l.u32(0x30)), l.u32(0x30)); }, corrupt},
        {"directory start out of range", [](Layout& l) { l.set32(0x30, 0x7FFFFFF0); }, corrupt},
        {"stream chain looping", [](Layout& l) {
             // The second sector links back to the first, while the size still asks for 20
             // sectors.
             const std::uint32_t first = l.u32(l.field("a", 0x74));
             l.set32(l.fatEntry(l.next(first)), first);
         }, corrupt},
        {"stream chain cut short", [](Layout& l) { l.set32(l.fatEntry(l.u32(l.field("a", 0x74))), 0xFFFFFFFE); }, corrupt},
        {"stream sector out of range", [](Layout& l) { l.set32(l.fatEntry(l.u32(l.field("a", 0x74))), 0x00FFFFF0); }, corrupt},
        {"stream start out of range", [](Layout& l) { l.set32(l.field("a", 0x74), 0xFFFFFF00); }, corrupt},
        {"absurd stream size", [](Layout& l) { l.set32(l.field("a", 0x78), 0x7FFFFFFF); }, corrupt},
        {"mini stream sector out of range", [](Layout& l) { l.set32(l.field("b", 0x74), 0x10000); }, corrupt},
        {"mini stream size beyond its chain", [](Layout& l) { l.set32(l.field("b", 0x78), 4000); }, corrupt},
        {"storage holding itself", [](Layout& l) { l.set32(l.field("s", 0x4C), l.find(QStringLiteral("s"))); }, corrupt},
        {"sibling pointing at the root", [](Layout& l) { l.set32(l.field("a", 0x44), 0); }, corrupt},
        {"child index out of range", [](Layout& l) { l.set32(l.field("s", 0x4C), 0x7FFF); }, corrupt},
        {"unused entry in the tree", [](Layout& l) { l.b[l.field("b", 0x42)] = 0; }, corrupt},
        {"root of another type", [](Layout& l) { l.b[l.entry(0) + 0x42] = 1; }, corrupt},
        {"two siblings of one name", [](Layout& l) { l.set16(l.field("b", 0), 'A'); }, corrupt},
        {"name length beyond the field", [](Layout& l) { l.set16(l.field("a", 0x40), 200); }, corrupt},
        {"file cut inside the data", [](Layout& l) { l.b.truncate(l.b.size() / 2); }, corrupt},
    };
    const QByteArray base = baseFile();
    for (const Damage& d : damages) {
        // A fresh copy for each row, so damages do not add up; QByteArray separates it from base
        // at the first write.
        QByteArray bytes = base;
        Layout layout{bytes};
        d.apply(layout);
        Tree tree;
        EXPECT_EQ(loadEverything(bytes, &tree), d.expected) << d.what;
    }
}

// A stream whose size claims far more sectors than the file holds, its chain looping back to its
// start: refused as a cut or looping chain is, without walking the size (in a version-4 file up
// to 2^64 bytes, hours of links). Version 3 over 4096-byte sectors is read the same way.
TEST(DamagedInput, AHugeStreamWhoseChainLoopsIsRefused)
{
    auto memory = std::make_shared<MemoryFile>();
    {
        StoragePtr root;
        // With 4096-byte sectors "a" takes three, so index 2 below is its last link.
        ASSERT_EQ(createDocfileOnMemory(memory, 0x11012, &root, 4096), S_OK);
        ASSERT_EQ(writeTree(*root, baseTree()), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
    }
    for (const bool version3Header : {false, true}) {
        // Each size needs at least 2^32 sectors of 4096 bytes, more than a 32-bit count can hold,
        // and has a low half of zero, so a reader that dropped the high half would see an empty
        // stream.
        for (const int bits : {44, 47, 60}) {
            SCOPED_TRACE((version3Header ? "version-3 header, size 2^" : "size 2^") + std::to_string(bits));
            QByteArray bytes = memory->bytes;
            Layout l{bytes, 4096};
            // The chain must be looked up before the size is changed: with a low half of zero,
            // isMini would take "a" for a small stream and aim at the mini table.
            const std::uint32_t first = l.chainSector("a", 0);
            l.set32(l.linkOf("a", 2), first);
            const std::uint64_t size = std::uint64_t(1) << bits;
            l.set32(l.field("a", 0x78), std::uint32_t(size));
            l.set32(l.field("a", 0x7C), std::uint32_t(size >> 32));
            // Only the version changes; the sector shift still says 4096 bytes.
            if (version3Header)
                l.set16(0x1A, 3);
            Tree tree;
            EXPECT_EQ(loadEverything(bytes, &tree), STG_E_DOCFILECORRUPT);
        }
    }
}

TEST(DamagedInput, EveryTruncationFailsOrReadsTheSame)
{
    const QByteArray base = baseFile();
    // Steps of 64 bytes cut the header and the sectors at inner points too, not just at sector
    // borders.
    for (qsizetype length = 0; length < base.size(); length += 64) {
        Tree tree;
        const HRESULT hr = loadEverything(base.left(length), &tree);
        // A cut may succeed if the lost bytes hold nothing the tree needs, but then the whole tree
        // has to be there; a partial tree reported as success is the failure sought.
        if (SUCCEEDED(hr)) {
            EXPECT_TRUE(tree == baseTree()) << length;
        }
    }
}

TEST(DamagedInput, WritingIntoADamagedFileStaysSound)
{
    // A file whose tables claim sectors that are missing: changing and committing it must not
    // touch what it still references.
    QByteArray bytes = baseFile();
    Layout layout{bytes};
    // Below 51200 bytes the file cannot contain sector 120, which would start at 61952. The link
    // for 120 still lies in the first FAT sector, which covers 0 to 127.
    ASSERT_LT(bytes.size(), 100 * 512);
    layout.set32(layout.fatEntry(120), 0xFFFFFFFE); // a used sector far beyond the end
    auto memory = std::make_shared<MemoryFile>();
    memory->bytes = bytes;
    StoragePtr root;
    ASSERT_EQ(openStorageOnMemory(memory, 0x10012, &root), S_OK);
    StreamPtr s;
    ASSERT_EQ(root->createStream(QStringLiteral("new"), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &s), S_OK);
    // 50000 bytes need 98 sectors; with the 20 of "a" and the 10 of "s/c" that makes 128, so the
    // file has to grow past the number 120 that the table already calls used.
    const QByteArray data = pattern(9, 50000);
    ASSERT_EQ(s->write(data.constData(), std::uint32_t(data.size()), nullptr), S_OK);
    s.reset();
    ASSERT_EQ(root->commit(), S_OK);
    root.reset();
    Tree tree;
    ASSERT_EQ(loadEverything(memory->bytes, &tree), S_OK);
    Tree expected = baseTree();
    expected.streams["new"] = data;
    EXPECT_TRUE(tree == expected);
}

TEST(DamagedInput, ASectorAChainUsesIsNeverHandedOutAgain)
{
    // A sector the tables call free though a chain still uses it, or one that two chains share,
    // must not go to new data: the streams through it fail to open as damaged, and commit after
    // commit leaves their sectors as they are.
    constexpr std::uint32_t freeSector = 0xFFFFFFFF;
    struct Case {
        const char* what;
        std::function<void(Layout&)> apply;
        // Full paths of the streams that must fail to open; all others must read as before. An
        // empty list means that the damage costs no stream.
        std::vector<QString> damaged;
    };
    // Link 19 of "a" and link 1 of "b" are their last. Link 8 of "c" leads to its tenth and last
    // sector, so redirecting it makes "c" end in the last sector of "a"; link 0 of "b" does the
    // same with the only mini sector of "d". The mini stream holds three mini sectors, 192 bytes,
    // so its first sector is also its last.
    const Case cases[] = {
        {"a stream's last link freed in the table",
         [](Layout& l) { l.set32(l.linkOf("a", 19), freeSector); }, {"a"}},
        {"a small stream's last link freed in the mini table",
         [](Layout& l) { l.set32(l.linkOf("b", 1), freeSector); }, {"b"}},
        {"two streams sharing a sector",
         [](Layout& l) { l.set32(l.linkOf("c", 8), l.chainSector("a", 19)); }, {"a", "s/c"}},
        {"two small streams sharing a mini sector",
         [](Layout& l) { l.set32(l.linkOf("b", 0), l.chainSector("d", 0)); }, {"b", "s/d"}},
        {"a stream running into the directory",
         [](Layout& l) { l.set32(l.linkOf("a", 18), l.u32(0x30)); }, {"a"}},
        // The mini stream's container ends there, whatever its link says: mended, not damage.
        {"the mini stream's last link freed in the table",
         [](Layout& l) { l.set32(l.fatEntry(l.u32(l.entry(0) + 0x74)), freeSector); }, {}},
    };
    const QByteArray base = baseFile();
    const Tree original = baseTree();
    const std::uint32_t writeMode = STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    const std::uint32_t create = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto memory = std::make_shared<MemoryFile>();
        memory->bytes = base;
        Layout damage{memory->bytes};
        c.apply(damage);
        // Taken after the damage and before the file is opened, as the state that the commits must
        // preserve. Where "a" runs into the directory, its last 272 bytes are the directory's own,
        // so that old sector has to stay unchanged as well.
        std::map<QString, QByteArray> rawBefore;
        for (const QString& path : c.damaged)
            rawBefore[path] = damage.rawStream(path.section(u'/', -1).toLatin1().constData());
        auto isDamaged = [&](const QString& path) {
            return std::find(c.damaged.begin(), c.damaged.end(), path) != c.damaged.end();
        };
        // Every stream opens and reads as before, but the damaged ones, which fail as damage.
        auto checkStreams = [&](Storage& root, const std::map<QString, QByteArray>& added) {
            std::map<QString, QByteArray> expected = added;
            for (const auto& [path, bytes] : original.streams)
                expected[path] = bytes;
            for (const auto& [path, bytes] : expected) {
                StoragePtr parent;
                QString leaf;
                ASSERT_EQ(openPath(root, path, false, &parent, &leaf), S_OK) << path.toStdString();
                StreamPtr stream;
                // A stream at the top level comes back from openPath without a parent and is
                // opened from the root itself.
                const HRESULT hr = (parent ? *parent : root).openStream(leaf, STGM_READ | STGM_SHARE_EXCLUSIVE, &stream);
                if (isDamaged(path)) {
                    EXPECT_EQ(hr, STG_E_DOCFILECORRUPT) << path.toStdString();
                    continue;
                }
                ASSERT_EQ(hr, S_OK) << path.toStdString();
                QByteArray read;
                EXPECT_EQ(readAll(*stream, &read), S_OK);
                EXPECT_TRUE(read == bytes) << path.toStdString();
            }
        };

        std::map<QString, QByteArray> added;
        {
            StoragePtr root;
            ASSERT_EQ(openStorageOnMemory(memory, writeMode, &root), S_OK);
            // A failed ASSERT inside the lambda leaves only the lambda; this wrapper makes it end
            // the test.
            ASSERT_NO_FATAL_FAILURE(checkStreams(*root, added));
            // Several saves, each adding small and large streams and dropping the last one's
            // large stream, so that freed sectors are handed out again.
            for (std::uint32_t round = 0; round < 4; ++round) {
                // Each round drops a stream that an earlier commit has already saved. After the
                // last round, large3 and the twelve small streams are left in added.
                if (round > 0) {
                    const QString gone = QStringLiteral("large%1").arg(round - 1);
                    ASSERT_EQ(root->destroyElement(gone), S_OK);
                    added.erase(gone);
                }
                // 6000 bytes go to 12 ordinary sectors, the rest to the mini stream: 2, 11 and 47
                // mini sectors. Four rounds add 240, more than the 128 links of one mini table
                // sector, so the mini table has to grow too.
                const std::pair<QString, qsizetype> streams[] = {
                    {QStringLiteral("large%1").arg(round), 6000},
                    {QStringLiteral("small%1a").arg(round), 100},
                    {QStringLiteral("small%1b").arg(round), 700},
                    {QStringLiteral("small%1c").arg(round), 3000},
                };
                for (const auto& [name, size] : streams) {
                    // The size modulo 97 gives 83, 3, 21 and 90, so all sixteen streams get
                    // different seeds and a mix-up between them can be noticed.
                    const QByteArray bytes = pattern(100 + round * 4 + std::uint32_t(size % 97), size);
                    StreamPtr stream;
                    ASSERT_EQ(root->createStream(name, create, &stream), S_OK);
                    ASSERT_EQ(stream->write(bytes.constData(), std::uint32_t(bytes.size()), nullptr), S_OK);
                    added[name] = bytes;
                }
                ASSERT_EQ(root->commit(), S_OK);
            }
        }
        StoragePtr reopened;
        ASSERT_EQ(openStorageOnMemory(memory, writeMode, &reopened), S_OK); // never committed
        ASSERT_NO_FATAL_FAILURE(checkStreams(*reopened, added));
        // Reads the tables straight from the saved bytes, because the library refuses to open
        // these streams.
        Layout after{memory->bytes};
        for (const auto& [path, bytes] : rawBefore)
            EXPECT_TRUE(after.rawStream(path.section(u'/', -1).toLatin1().constData()) == bytes) << path.toStdString();
    }
}

// Two streams through one sector are both damaged; once one of them is gone (a graphic replaced,
// say), the other holds its sectors alone again and is whole in the same session, as a new
// session would find it: it opens, reads as written, and a copy of the file keeps it.
TEST(DamagedInput, AStreamThatSharedASectorIsWholeOnceTheOtherIsGone)
{
    auto memory = std::make_shared<MemoryFile>();
    memory->bytes = baseFile();
    Layout damage{memory->bytes};
    damage.set32(damage.linkOf("c", 8), damage.chainSector("a", 19));
    StoragePtr root, sub;
    ASSERT_EQ(openStorageOnMemory(memory, STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root), S_OK);
    StreamPtr stream;
    ASSERT_EQ(root->openStream(QStringLiteral("a"), STGM_READ | STGM_SHARE_EXCLUSIVE, &stream), STG_E_DOCFILECORRUPT);
    ASSERT_EQ(root->openStorage(QStringLiteral("s"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &sub), S_OK);
    // Removing the old "c" gives up its claim on the shared sector; the new stream of the same
    // name must get sectors of its own and leave the last one of "a" alone.
    ASSERT_EQ(sub->destroyElement(QStringLiteral("c")), S_OK);
    ASSERT_EQ(sub->createStream(QStringLiteral("c"), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream), S_OK);
    // The same length as the old "c" but another seed, so the old contents cannot pass for the
    // new.
    const QByteArray replaced = pattern(30, 5000);
    ASSERT_EQ(stream->write(replaced.constData(), std::uint32_t(replaced.size()), nullptr), S_OK);
    stream.reset();
    sub.reset();

    Tree expected = baseTree();
    expected.streams["s/c"] = replaced;
    auto copy = std::make_shared<MemoryFile>();
    StoragePtr target;
    ASSERT_EQ(createDocfileOnMemory(copy, 0x11012, &target), S_OK);
    // Copied before root is committed, so the copy has to come from the session's present state,
    // with "a" readable and "c" replaced, and not from the file as it was opened.
    ASSERT_EQ(root->copyTo(*target), S_OK);
    ASSERT_EQ(target->commit(), S_OK);
    Tree copied;
    ASSERT_EQ(loadEverything(copy->bytes, &copied), S_OK);
    EXPECT_TRUE(copied == expected);
    ASSERT_EQ(root->commit(), S_OK);
    root.reset();
    Tree saved;
    // Opened anew from the committed bytes, to show that the file itself is whole and not just the
    // session's view of it.
    ASSERT_EQ(loadEverything(memory->bytes, &saved), S_OK);
    EXPECT_TRUE(saved == expected);
}
