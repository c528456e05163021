// Damage done to the bytes of a compound file as a disk or a crashed writer would do it, made by
// reading the format's own tables (not through the storage layer under test).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace compounddamage {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;

inline std::uint32_t get32(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// The file offset of a directory entry, or -1. Files of up to 109 table sectors (7 MB with
// 512-byte sectors) are enough for the tests.
inline qsizetype entryOffset(const QByteArray& file, std::uint32_t id)
{
    if (file.size() < 512)
        return -1;
    const std::uint32_t sectorSize = 1u << qFromLittleEndian<quint16>(file.constData() + 0x1E);
    auto sectorAt = [&](std::uint32_t sector) { return qsizetype(sector + 1) * sectorSize; };
    std::vector<std::uint32_t> fat;
    const std::uint32_t fatCount = std::min<std::uint32_t>(get32(file, 0x2C), 109);
    for (std::uint32_t i = 0; i < fatCount; ++i) {
        const qsizetype at = sectorAt(get32(file, 0x4C + 4 * i));
        for (std::uint32_t k = 0; k < sectorSize / 4 && at + 4 * k + 4 <= file.size(); ++k)
            fat.push_back(get32(file, at + 4 * k));
    }
    const std::uint32_t perSector = sectorSize / 128;
    std::uint32_t sector = get32(file, 0x30);
    for (std::uint32_t hop = id / perSector; hop > 0; --hop) {
        if (sector >= fat.size())
            return -1;
        sector = fat[sector];
    }
    const qsizetype at = sectorAt(sector) + qsizetype(id % perSector) * 128;
    return at + 128 <= file.size() ? at : -1;
}

inline QString entryName(const QByteArray& file, qsizetype at)
{
    const int units = std::max(0, qFromLittleEndian<quint16>(file.constData() + at + 0x40) / 2 - 1);
    return QString(reinterpret_cast<const QChar*>(file.constData() + at), std::min(units, 31));
}

// The directory entry of the element at path below the root, or 0xFFFFFFFF.
inline std::uint32_t findEntry(const QByteArray& file, const QStringList& path)
{
    std::uint32_t storage = 0;
    for (const QString& name : path) {
        const qsizetype parent = entryOffset(file, storage);
        if (parent < 0)
            return 0xFFFFFFFFu;
        std::vector<std::uint32_t> pending{get32(file, parent + 0x4C)};
        std::uint32_t found = 0xFFFFFFFFu;
        for (int guard = 0; !pending.empty() && guard < 100000; ++guard) {
            const std::uint32_t id = pending.back();
            pending.pop_back();
            const qsizetype at = id >= 0xFFFFFFFAu ? -1 : entryOffset(file, id);
            if (at < 0)
                continue;
            if (entryName(file, at).compare(name, Qt::CaseInsensitive) == 0) {
                found = id;
                break;
            }
            pending.push_back(get32(file, at + 0x44));
            pending.push_back(get32(file, at + 0x48));
        }
        if (found == 0xFFFFFFFFu)
            return found;
        storage = found;
    }
    return storage;
}

// Where the directory entry of the stream at path starts; -1 when path names no stream.
inline qsizetype streamEntryOffset(const QByteArray& file, const QStringList& path)
{
    const std::uint32_t id = findEntry(file, path);
    const qsizetype at = id == 0xFFFFFFFFu ? -1 : entryOffset(file, id);
    return at < 0 || file[at + 0x42] != 2 ? -1 : at;
}

// Cuts the sector chain of the stream at path from its directory entry: the entry keeps its
// size but no longer reaches a single sector. False when the stream is not there.
inline bool cutStreamChain(QByteArray& file, const QStringList& path)
{
    const qsizetype at = streamEntryOffset(file, path);
    if (at < 0)
        return false;
    qToLittleEndian<quint32>(kEndOfChain, file.data() + at + 0x74);
    return true;
}

// Ends the sector chain of the stream at path after its first sector, in the table that holds it
// (the mini table below the cutoff size): the entry keeps its size, so the stream's data stops
// short of it. False when the stream is not there or fits in one sector.
inline bool truncateStreamChain(QByteArray& file, const QStringList& path)
{
    const qsizetype at = streamEntryOffset(file, path);
    if (at < 0)
        return false;
    const std::uint32_t sectorSize = 1u << qFromLittleEndian<quint16>(file.constData() + 0x1E);
    const std::uint32_t perSector = sectorSize / 4;
    auto sectorAt = [&](std::uint32_t sector) { return qsizetype(sector + 1) * sectorSize; };
    // Where the regular table keeps the link of a sector (files of up to 109 table sectors).
    auto fatLink = [&](std::uint32_t sector) -> qsizetype {
        const std::uint32_t index = sector / perSector;
        if (index >= std::min<std::uint32_t>(get32(file, 0x2C), 109))
            return -1;
        return sectorAt(get32(file, 0x4C + 4 * index)) + qsizetype(sector % perSector) * 4;
    };
    const std::uint32_t start = get32(file, at + 0x74);
    const std::uint32_t size = get32(file, at + 0x78);
    qsizetype link = -1;
    if (size < get32(file, 0x38)) {
        if (size <= 64)
            return false;
        // The mini table's own sectors are a chain of the regular table.
        std::uint32_t sector = get32(file, 0x3C);
        for (std::uint32_t hop = start / perSector; hop > 0 && sector < kEndOfChain; --hop) {
            const qsizetype next = fatLink(sector);
            if (next < 0)
                return false;
            sector = get32(file, next);
        }
        if (sector >= kEndOfChain)
            return false;
        link = sectorAt(sector) + qsizetype(start % perSector) * 4;
    } else {
        if (size <= sectorSize)
            return false;
        link = fatLink(start);
    }
    if (link < 0 || link + 4 > file.size())
        return false;
    qToLittleEndian<quint32>(kEndOfChain, file.data() + link);
    return true;
}

// The link of the index-th sector of the stream whose directory entry is at entryAt, in the
// table that holds its chain (the mini table below the cutoff size): its offset in the file, or
// -1 when the chain does not reach it; sector is set to the sector itself.
inline qsizetype chainLinkOffset(const QByteArray& file, qsizetype entryAt, std::uint32_t index, std::uint32_t* sector)
{
    const std::uint32_t sectorSize = 1u << qFromLittleEndian<quint16>(file.constData() + 0x1E);
    const std::uint32_t perSector = sectorSize / 4;
    auto fatLink = [&](std::uint32_t s) -> qsizetype {
        if (s / perSector >= std::min<std::uint32_t>(get32(file, 0x2C), 109))
            return -1;
        const qsizetype at = qsizetype(get32(file, 0x4C + 4 * (s / perSector)) + 1) * sectorSize + qsizetype(s % perSector) * 4;
        return at + 4 <= file.size() ? at : -1;
    };
    auto miniLink = [&](std::uint32_t m) -> qsizetype {
        std::uint32_t s = get32(file, 0x3C);
        for (std::uint32_t hop = m / perSector; hop > 0; --hop) {
            const qsizetype next = s < kEndOfChain ? fatLink(s) : -1;
            if (next < 0)
                return -1;
            s = get32(file, next);
        }
        const qsizetype at = s < kEndOfChain ? qsizetype(s + 1) * sectorSize + qsizetype(m % perSector) * 4 : -1;
        return at >= 0 && at + 4 <= file.size() ? at : -1;
    };
    // The root entry's chain, the mini stream's container, is in the regular table at any size.
    const bool mini = file[entryAt + 0x42] != 5 && get32(file, entryAt + 0x78) < get32(file, 0x38);
    std::uint32_t s = get32(file, entryAt + 0x74);
    for (std::uint32_t i = 0;; ++i) {
        const qsizetype link = s >= kEndOfChain ? -1 : mini ? miniLink(s) : fatLink(s);
        if (i == index || link < 0) {
            *sector = s;
            return link;
        }
        s = get32(file, link);
    }
}

// Sectors (mini sectors for a small stream) the stream at entryAt holds by its size.
inline std::uint32_t chainLength(const QByteArray& file, qsizetype entryAt)
{
    const std::uint32_t size = get32(file, entryAt + 0x78);
    const bool mini = file[entryAt + 0x42] != 5 && size < get32(file, 0x38);
    const std::uint32_t unit = mini ? 64 : 1u << qFromLittleEndian<quint16>(file.constData() + 0x1E);
    return (size + unit - 1) / unit;
}

// Marks the last sector of the stream at path free in its table, as a damaged table does: the
// chain still reaches it. False when the stream is not there or empty.
inline bool freeLastLink(QByteArray& file, const QStringList& path)
{
    const qsizetype at = streamEntryOffset(file, path);
    std::uint32_t sector = 0;
    const qsizetype link = at < 0 || chainLength(file, at) == 0 ? -1 : chainLinkOffset(file, at, chainLength(file, at) - 1, &sector);
    if (link < 0)
        return false;
    qToLittleEndian<quint32>(0xFFFFFFFFu, file.data() + link);
    return true;
}

// Ends the chain of the stream at into in the last sector of the stream at from (both in one
// table, into of two sectors or more): two chains share a sector. False when that cannot be done.
inline bool shareLastSector(QByteArray& file, const QStringList& from, const QStringList& into)
{
    const qsizetype fromAt = streamEntryOffset(file, from);
    const qsizetype intoAt = streamEntryOffset(file, into);
    if (fromAt < 0 || intoAt < 0 || chainLength(file, fromAt) == 0 || chainLength(file, intoAt) < 2)
        return false;
    const std::uint32_t cutoff = get32(file, 0x38);
    if ((get32(file, fromAt + 0x78) < cutoff) != (get32(file, intoAt + 0x78) < cutoff))
        return false;
    std::uint32_t shared = 0, unused = 0;
    chainLinkOffset(file, fromAt, chainLength(file, fromAt) - 1, &shared);
    const qsizetype link = chainLinkOffset(file, intoAt, chainLength(file, intoAt) - 2, &unused);
    if (link < 0 || shared >= kEndOfChain)
        return false;
    qToLittleEndian<quint32>(shared, file.data() + link);
    return true;
}

// The bytes of the stream at path as its start, size and links give them, whatever its last
// link says; a null array when the stream is not there.
inline QByteArray rawStreamBytes(const QByteArray& file, const QStringList& path)
{
    const qsizetype at = streamEntryOffset(file, path);
    if (at < 0)
        return {};
    const std::uint32_t size = get32(file, at + 0x78);
    const std::uint32_t sectorSize = 1u << qFromLittleEndian<quint16>(file.constData() + 0x1E);
    const bool mini = size < get32(file, 0x38);
    // The mini stream's container: the root entry's chain.
    std::vector<std::uint32_t> container;
    if (mini) {
        const qsizetype root = entryOffset(file, 0);
        const std::uint32_t rootSectors = (get32(file, root + 0x78) + sectorSize - 1) / sectorSize;
        for (std::uint32_t i = 0; i < rootSectors; ++i) {
            std::uint32_t s = 0;
            chainLinkOffset(file, root, i, &s);
            container.push_back(s);
        }
    }
    QByteArray bytes;
    for (std::uint32_t i = 0; i < chainLength(file, at); ++i) {
        std::uint32_t s = 0;
        chainLinkOffset(file, at, i, &s);
        qsizetype offset = -1;
        if (!mini && s < kEndOfChain)
            offset = qsizetype(s + 1) * sectorSize;
        else if (mini && std::uint64_t(s) * 64 / sectorSize < container.size())
            offset = qsizetype(container[std::uint64_t(s) * 64 / sectorSize] + 1) * sectorSize + qsizetype(s) * 64 % sectorSize;
        const qsizetype unit = mini ? 64 : sectorSize;
        if (offset < 0 || offset + unit > file.size())
            break;
        bytes.append(file.constData() + offset, unit);
    }
    return bytes.left(size);
}

} // namespace compounddamage
