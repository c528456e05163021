// Damaged and hostile files: each gives an error, never a crash, a hang or a huge allocation.
#include "platform/storage/Storage.h"

#include "StorageTestSupport.h"

#include <QtEndian>

#include <cstring>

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
    return FAILED(hr) ? hr : readTree(*root, tree);
}

Tree baseTree()
{
    Tree t;
    t.storages = {"s"};
    t.streams = {{"a", pattern(1, 10000)}, {"b", pattern(2, 100)}, {"s/c", pattern(3, 5000)}, {"s/d", pattern(4, 10)}};
    return t;
}

QByteArray baseFile()
{
    auto memory = std::make_shared<MemoryFile>();
    StoragePtr root;
    createDocfileOnMemory(memory, 0x11012, &root);
    writeTree(*root, baseTree());
    root->commit();
    return memory->bytes;
}

// Just enough of the layout of a version-3 file to aim the damage.
struct Layout {
    QByteArray& b;
    std::uint32_t u32(qsizetype at) const
    {
        std::uint32_t v = 0xFFFFFFFF;
        if (at >= 0 && at + 4 <= b.size())
            std::memcpy(&v, b.constData() + at, 4);
        return qFromLittleEndian(v);
    }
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
    qsizetype sector(std::uint32_t s) const { return (qsizetype(s) + 1) * 512; }
    qsizetype fatEntry(std::uint32_t s) const { return sector(u32(0x4C + 4 * (s / 128))) + 4 * (s % 128); }
    std::uint32_t next(std::uint32_t s) const { return u32(fatEntry(s)); }
    qsizetype entry(std::uint32_t id) const
    {
        std::uint32_t s = u32(0x30);
        for (std::uint32_t i = 0; i < id / 4; ++i)
            s = next(s);
        return sector(s) + 128 * (id % 4);
    }
    std::uint32_t find(const QString& name) const
    {
        for (std::uint32_t id = 0; id < 64; ++id) {
            const qsizetype at = entry(id);
            if (at < 0 || at + 128 > b.size() || b[at + 0x42] == 0 || (u32(at + 0x40) & 0xFFFF) != std::uint32_t(name.size() + 1) * 2)
                continue;
            QString text;
            for (qsizetype c = 0; c < name.size(); ++c)
                text += QChar(char16_t(u32(at + 2 * c) & 0xFFFF));
            if (text == name)
                return id;
        }
        return 0xFFFFFFFF;
    }
    qsizetype field(const char* name, int offset) const { return entry(find(QString::fromLatin1(name))) + offset; }
};

struct Damage {
    const char* what;
    std::function<void(Layout&)> apply;
    HRESULT expected;
};

} // namespace

TEST(DamagedInput, BaseFileReadsBack)
{
    Tree tree;
    ASSERT_EQ(loadEverything(baseFile(), &tree), S_OK);
    EXPECT_TRUE(tree == baseTree());
}

TEST(DamagedInput, EachDamageIsAnError)
{
    const HRESULT corrupt = STG_E_DOCFILECORRUPT;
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
             l.set32(0x2C, 200);
             l.set32(0x44, 1);
             l.set32(l.sector(1) + 508, 1);
         }, corrupt},
        {"directory chain looping", [](Layout& l) { l.set32(l.fatEntry(l.u32(0x30)), l.u32(0x30)); }, corrupt},
        {"directory start out of range", [](Layout& l) { l.set32(0x30, 0x7FFFFFF0); }, corrupt},
        {"stream chain looping", [](Layout& l) {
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
        QByteArray bytes = base;
        Layout layout{bytes};
        d.apply(layout);
        Tree tree;
        EXPECT_EQ(loadEverything(bytes, &tree), d.expected) << d.what;
    }
}

TEST(DamagedInput, EveryTruncationFailsOrReadsTheSame)
{
    const QByteArray base = baseFile();
    for (qsizetype length = 0; length < base.size(); length += 64) {
        Tree tree;
        const HRESULT hr = loadEverything(base.left(length), &tree);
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
    ASSERT_LT(bytes.size(), 100 * 512);
    layout.set32(layout.fatEntry(120), 0xFFFFFFFE); // a used sector far beyond the end
    auto memory = std::make_shared<MemoryFile>();
    memory->bytes = bytes;
    StoragePtr root;
    ASSERT_EQ(openStorageOnMemory(memory, 0x10012, &root), S_OK);
    StreamPtr s;
    ASSERT_EQ(root->createStream(QStringLiteral("new"), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &s), S_OK);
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
