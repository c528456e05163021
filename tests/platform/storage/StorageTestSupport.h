// Helpers shared by the storage tests: whole trees of elements written, read and compared,
// deterministic contents, and running the outside readers.
#pragma once

#include "platform/storage/Storage.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>
#include <random>
#include <set>
#include <vector>

namespace storage::test {

// Storages and streams by path ("a/b/c"), as one reader or writer sees them.
struct Tree {
    // Paths carry no leading or trailing slash. For a written tree to compare equal when read
    // back, every storage must be listed here, even one already implied by a stream's path,
    // because readTree records each storage it meets.
    std::set<QString> storages;
    std::map<QString, QByteArray> streams;
    bool operator==(const Tree&) const = default;
};

// The standard fixes the output of mt19937 for a given seed, so equal arguments give equal bytes
// on every platform.
inline QByteArray pattern(std::uint32_t seed, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 rng(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(rng());
    return bytes;
}

// A successful read of zero bytes marks the end. On failure, out keeps what was read before it.
inline HRESULT readAll(Stream& stream, QByteArray* out)
{
    out->clear();
    char buffer[65536];
    for (;;) {
        std::uint32_t got = 0;
        const HRESULT hr = stream.read(buffer, sizeof buffer, &got);
        if (FAILED(hr))
            return hr;
        if (got == 0)
            return S_OK;
        out->append(buffer, got);
    }
}

// Adds to the tree without clearing it. The recursion passes the path so far as prefix: inside "a"
// the prefix is "a/", so its child "b" is recorded as "a/b".
inline HRESULT readTree(Storage& storage, Tree* tree, const QString& prefix = {})
{
    std::vector<StatInfo> elements;
    HRESULT hr = storage.enumElements(&elements);
    for (const StatInfo& info : elements) {
        // Tests the enumeration or the previous element; a failure in the last element leaves
        // through the return after the loop.
        if (FAILED(hr))
            return hr;
        const QString path = prefix + info.name;
        if (info.type == ElementType::Storage) {
            tree->storages.insert(path);
            StoragePtr sub;
            hr = storage.openStorage(info.name, STGM_READ | STGM_SHARE_EXCLUSIVE, &sub);
            if (SUCCEEDED(hr))
                hr = readTree(*sub, tree, path + u'/');
        } else {
            StreamPtr stream;
            hr = storage.openStream(info.name, STGM_READ | STGM_SHARE_EXCLUSIVE, &stream);
            // Indexing the map creates the entry, so an empty stream is recorded too.
            if (SUCCEEDED(hr))
                hr = readAll(*stream, &tree->streams[path]);
            // The size given by the enumeration must match the bytes actually read.
            if (SUCCEEDED(hr) && qsizetype(info.size) != tree->streams[path].size())
                hr = E_FAIL;
        }
    }
    return hr;
}

// For "a/b/c" this opens "a", then "b" within it, and sets leaf to "c". A path without a slash
// succeeds with a null out, which callers take to mean the root itself.
inline HRESULT openPath(Storage& root, const QString& path, bool create, StoragePtr* out, QString* leaf)
{
    QStringList parts = path.split(u'/');
    *leaf = parts.takeLast();
    StoragePtr current;
    Storage* at = &root;
    for (const QString& part : parts) {
        StoragePtr next;
        HRESULT hr = at->openStorage(part, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &next);
        if (hr == STG_E_FILENOTFOUND && create)
            hr = at->createStorage(part, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &next);
        if (FAILED(hr))
            return hr;
        current = next;
        // A borrowed pointer: current has to hold the storage for as long as it is used.
        at = current.get();
    }
    *out = current;
    return S_OK;
}

// Order matters, because STGM_CREATE replaces an existing element. The set sorts "a" before "a/b",
// so a parent is made before its children and never replaced after they exist; streams come last
// for the same reason.
inline HRESULT writeTree(Storage& root, const Tree& tree)
{
    for (const QString& path : tree.storages) {
        StoragePtr parent;
        QString leaf;
        HRESULT hr = openPath(root, path, true, &parent, &leaf);
        StoragePtr made;
        if (SUCCEEDED(hr))
            hr = (parent ? *parent : root).createStorage(leaf, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &made);
        if (FAILED(hr))
            return hr;
    }
    for (const auto& [path, bytes] : tree.streams) {
        StoragePtr parent;
        QString leaf;
        HRESULT hr = openPath(root, path, true, &parent, &leaf);
        StreamPtr stream;
        if (SUCCEEDED(hr))
            hr = (parent ? *parent : root).createStream(leaf, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream);
        if (SUCCEEDED(hr))
            hr = stream->write(bytes.constData(), std::uint32_t(bytes.size()), nullptr);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// The tree the interoperability tests carry both ways: the mini-stream boundary, empty and
// several-MiB streams (enough for the FAT to need DIFAT sectors), a deep chain of storages, many siblings and the longest names.
inline Tree sampleTree()
{
    Tree t;
    // Sizes on either side of the 64-byte mini sector, the 512-byte sector and the 4096-byte
    // cutoff, below which a stream lives in the mini stream. 70000 also exceeds the buffer in
    // readAll, forcing a second read.
    const qsizetype sizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 70000};
    std::uint32_t seed = 1;
    for (const qsizetype size : sizes)
        t.streams[QStringLiteral("size-%1").arg(size)] = pattern(seed++, size);
    // With 512-byte sectors this takes 18433 sectors; at 128 entries per FAT sector that is 145
    // FAT sectors, more than the 109 the header can list.
    t.streams[QStringLiteral("big")] = pattern(seed++, 9 * 1024 * 1024 + 123);
    QString deep;
    for (int level = 0; level < 24; ++level) {
        deep += QStringLiteral("level%1").arg(level);
        t.storages.insert(deep);
        // Level 0 is empty, level 13 (3900 bytes) is still a mini stream and level 14 (4200 bytes)
        // is the first above the cutoff.
        t.streams[deep + QStringLiteral("/data")] = pattern(seed++, level * 300);
        deep += u'/';
    }
    t.storages.insert(QStringLiteral("siblings"));
    for (int i = 0; i < 300; ++i)
        t.streams[QStringLiteral("siblings/item%1").arg(i, 3, 10, QChar(u'0'))] = pattern(seed++, (i * 37) % 6000);
    t.storages.insert(QStringLiteral("names"));
    t.streams[QStringLiteral("names/") + QString(31, u'N')] = pattern(seed++, 100);
    // The 26 letters and 5 digits make exactly 31 characters, so left() keeps them all.
    t.streams[QStringLiteral("names/abcdefghijklmnopqrstuvwxyz01234").left(6 + 31)] = pattern(seed++, 5000);
    t.streams[QStringLiteral("names/") + QString::fromUtf8("Ünïcödé名前")] = pattern(seed++, 10);
    t.streams[QStringLiteral("names/MixedCase")] = pattern(seed++, 11);
    t.storages.insert(QStringLiteral("empty storage"));
    return t;
}

// The sectors the header of a compound file leads to, read from its bytes alone: the tables,
// the directory, the mini table, the mini stream's container and every large stream's chain.
// A walk that leaves the file or loops stops there (the tests give it whole files).
inline std::set<std::uint32_t> sectorsInUse(const QByteArray& file)
{
    std::set<std::uint32_t> used;
    if (file.size() < 512)
        return used;
    // Little-endian whatever the host. A read outside the file yields 0xFFFFFFFF, which is beyond
    // any table index and so ends a walk.
    auto u32 = [&](qsizetype at) -> std::uint32_t {
        if (at < 0 || at + 4 > file.size())
            return 0xFFFFFFFFu;
        const auto* p = reinterpret_cast<const unsigned char*>(file.constData() + at);
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    };
    // The sector shift is the 16-bit field at 0x1E, hence the upper half of this word: 9 means
    // 512-byte sectors, 12 means 4096.
    const int shift = (u32(0x1C) >> 16) & 0xFFFF;
    if (shift != 9 && shift != 12)
        return used;
    const qsizetype ss = qsizetype(1) << shift;
    const std::uint32_t perSector = std::uint32_t(ss / 4);
    const std::uint64_t sectors = std::uint64_t(file.size()) / std::uint64_t(ss);
    // The header takes up the first sector's space, so sector 0 starts at offset ss.
    auto at = [&](std::uint32_t sector) { return (qsizetype(sector) + 1) * ss; };

    std::vector<std::uint32_t> fat;
    const std::uint32_t fatCount = u32(0x2C);
    std::vector<std::uint32_t> fatSectors;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(fatCount, 109); ++i)
        fatSectors.push_back(u32(0x4C + 4 * i));
    // Each DIFAT sector lists perSector - 1 FAT sectors and ends with the number of the next DIFAT
    // sector. A failed insert means the sector was already visited, which stops a loop.
    for (std::uint32_t difat = u32(0x44); fatSectors.size() < fatCount && difat < sectors && used.insert(difat).second;) {
        for (std::uint32_t i = 0; i + 1 < perSector && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(u32(at(difat) + 4 * i));
        difat = u32(at(difat) + 4 * (perSector - 1));
    }
    // Order must be kept: fat[s] is the sector following s, found by its position across the
    // joined tables.
    for (const std::uint32_t s : fatSectors) {
        used.insert(s);
        for (std::uint32_t i = 0; i < perSector; ++i)
            fat.push_back(u32(at(s) + 4 * i));
    }
    // Marks each sector as it goes, so callers may ignore the result. End markers are larger than
    // any index and fail the first test; the length limit stops a circular chain.
    auto chain = [&](std::uint32_t start) {
        std::vector<std::uint32_t> out;
        for (std::uint32_t s = start; s < fat.size() && s < sectors && out.size() <= fat.size(); s = fat[s]) {
            out.push_back(s);
            used.insert(s);
        }
        return out;
    };
    const std::vector<std::uint32_t> directory = chain(u32(0x30));
    chain(u32(0x3C));
    for (const std::uint32_t s : directory) {
        for (qsizetype e = at(s); e < at(s) + ss; e += 128) {
            const int type = file.size() > e + 0x42 ? file[e + 0x42] : 0;
            // Only files with 4096-byte sectors use the upper half of the size.
            const std::uint64_t size = std::uint64_t(u32(e + 0x78)) | (shift == 12 ? std::uint64_t(u32(e + 0x7C)) << 32 : 0);
            // Type 5 is the root entry, whose chain holds the mini stream. A smaller stream's
            // start counts mini sectors, so following it through the FAT would mark unrelated
            // sectors.
            if (type == 5 || (type == 2 && size >= 4096))
                chain(u32(e + 0x74));
        }
    }
    return used;
}

// Returns the exit code, or -1 if the program fails to start, crashes or runs beyond two minutes.
// When the wait fails, out and err are left untouched.
inline int runProgram(const QString& program, const QStringList& args, QByteArray* out, QByteArray* err = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(120000))
        return -1;
    if (out)
        *out = process.readAllStandardOutput();
    if (err)
        *err = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace storage::test
