// The engine's header and allocation tables: loading and starting a file, reading the header
// and the FAT, placing and writing the tables at commit, and the move from version 3 to 4.
#include "platform/storage/CompoundFile.h"

#include "platform/storage/CompoundFileFormat.h"

#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace storage::detail {

CompoundFile::CompoundFile(std::unique_ptr<ByteStore> store, bool writable)
    : m_store(std::move(store)), m_writable(writable)
{
}

CompoundFile::~CompoundFile() = default;

void CompoundFile::resetState()
{
    ++m_epoch;
    m_dirty = false;
    m_unkeptEmptySectorSize = 0;
    m_regular = Space{};
    m_mini = Space{};
    m_fatSectors.clear();
    m_difatSectors.clear();
    m_dirtyDifat.clear();
    m_directoryChain.clear();
    m_miniFatChain.clear();
    m_entries.clear();
    m_dirtyEntries.clear();
    m_freeIds.clear();
    m_changedStorages.clear();
}

std::uint64_t CompoundFile::maxStreamSize() const
{
    return std::uint64_t(1) << 62;
}

namespace {
std::atomic<std::uint64_t> version3Limit{0x80000000ull};

// The same bytes under a second engine, for the move to version 4.
class BorrowedStore : public ByteStore {
public:
    explicit BorrowedStore(ByteStore& inner) : m_inner(inner) {}
    HRESULT readAt(std::uint64_t o, void* b, std::size_t c, std::size_t* d) override { return m_inner.readAt(o, b, c, d); }
    HRESULT writeAt(std::uint64_t o, const void* b, std::size_t c) override { return m_inner.writeAt(o, b, c); }
    std::uint64_t size() const override { return m_inner.size(); }
    HRESULT setSize(std::uint64_t s) override { return m_inner.setSize(s); }
    HRESULT sync() override { return m_inner.sync(); }
    HRESULT flush() override { return m_inner.flush(); }
    void discardPending() override { m_inner.discardPending(); }

private:
    ByteStore& m_inner;
};
} // namespace

void setVersion3SizeLimit(std::uint64_t bytes)
{
    version3Limit = bytes;
}

bool CompoundFile::outgrowsVersion3(std::uint64_t streamSize, std::uint64_t growth) const
{
    // Version 3 keeps streams and the whole file within 2 GiB, as the platform's own
    // implementation does; beyond it the file moves to 4096-byte sectors.
    if (m_majorVersion != 3)
        return false;
    const std::uint64_t limit = version3Limit;
    return streamSize > limit || ((m_sectorLimit + 1) << m_regular.shift) + growth > limit;
}

// Every element, with nothing of the old layout: every storage's tree is built anew.
void CompoundFile::copyDirectoryInto(CompoundFile& next) const
{
    const std::size_t perSector = 4096 / entrySize;
    const std::size_t count = (m_entries.size() + perSector - 1) / perSector * perSector;
    next.m_entries.resize(count);
    next.m_dirtyEntries.assign(count, true);
    next.m_freeIds = m_freeIds;
    for (std::size_t i = m_entries.size(); i < count; ++i)
        next.m_freeIds.push_back(std::uint32_t(i));
    for (std::size_t id = 0; id < m_entries.size(); ++id) {
        const Entry& old = m_entries[id];
        Entry& e = next.m_entries[id];
        e = Entry{};
        e.generation = old.generation;
        if (old.type == TypeUnused)
            continue;
        e.name = old.name;
        e.type = old.type;
        e.clsid = old.clsid;
        e.stateBits = old.stateBits;
        e.created = old.created;
        e.modified = old.modified;
        e.parent = old.parent;
        e.children = old.children;
        e.opens = old.opens;
        e.chainLoaded = true;
        if (e.type != TypeStream) {
            e.childrenChanged = true;
            next.m_changedStorages.push_back(std::uint32_t(id));
        }
    }
}

HRESULT CompoundFile::copyStreamsInto(CompoundFile& next)
{
    // No bigger than the largest stream: a small file that outgrows version 3 by one large
    // write should not pay for a megabyte of zeros.
    std::uint64_t largest = 0;
    for (const Entry& e : m_entries) {
        if (e.type == TypeStream)
            largest = std::max(largest, e.size);
    }
    std::vector<char> buffer(std::size_t(std::min<std::uint64_t>(largest, 1 << 20)));
    for (std::size_t id = 1; id < m_entries.size(); ++id) {
        if (m_entries[id].type != TypeStream)
            continue;
        const std::uint64_t size = m_entries[id].size;
        for (std::uint64_t at = 0; at < size;) {
            std::uint32_t got = 0;
            HRESULT hr = readStream(std::uint32_t(id), at, buffer.data(), std::uint32_t(buffer.size()), &got);
            if (SUCCEEDED(hr) && got == 0)
                hr = STG_E_DOCFILECORRUPT;
            if (SUCCEEDED(hr))
                hr = next.writeStream(std::uint32_t(id), at, buffer.data(), got);
            if (FAILED(hr))
                return hr;
            at += got;
        }
    }
    return S_OK;
}

HRESULT CompoundFile::upgradeToVersion4()
{
    // The new layout goes beyond everything the file (and this transaction) uses now, so the
    // committed version-3 state stays whole until the new header replaces the old one.
    const std::uint64_t usedBytes = std::max<std::uint64_t>(m_store->size(), (m_sectorLimit + 1) << m_regular.shift);
    const std::uint64_t reserved = (usedBytes + 4095) / 4096;
    CompoundFile next(std::make_unique<BorrowedStore>(*m_store), true);
    next.m_majorVersion = 4;
    next.m_regular.shift = 12;
    next.m_regular.sectorSize = 4096;
    next.m_regular.perTableSector = 1024;
    next.m_mini.shift = 6;
    next.m_mini.sectorSize = 64;
    next.m_mini.perTableSector = 1024;
    const std::size_t tableSize = std::size_t((reserved + 1023) / 1024 * 1024);
    growTable(next.m_regular, tableSize);
    for (std::uint64_t sector = 0; sector < reserved; ++sector) {
        next.m_regular.committedUsed[sector] = true;
        next.m_regular.released.push_back(std::uint32_t(sector));
    }
    next.m_regular.endOfUse = std::size_t(reserved);
    next.m_sectorLimit = reserved;

    copyDirectoryInto(next);
    const HRESULT hr = copyStreamsInto(next);
    if (FAILED(hr))
        return hr;

    m_majorVersion = 4;
    m_sectorsOnDisk = 0;
    m_sectorLimit = next.m_sectorLimit;
    m_regular = std::move(next.m_regular);
    m_mini = std::move(next.m_mini);
    m_fatSectors.clear();
    m_difatSectors.clear();
    m_dirtyDifat.clear();
    m_directoryChain.clear();
    m_miniFatChain.clear();
    m_entries = std::move(next.m_entries);
    m_dirtyEntries = std::move(next.m_dirtyEntries);
    m_freeIds = std::move(next.m_freeIds);
    m_changedStorages = std::move(next.m_changedStorages);
    m_dirty = true;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Loading

HRESULT CompoundFile::load()
{
    resetState();
    HRESULT hr = readHeaderAndTables();
    if (SUCCEEDED(hr))
        hr = readDirectory();
    if (SUCCEEDED(hr))
        hr = checkChainsInUse();
    if (FAILED(hr))
        resetState();
    return hr;
}

HRESULT CompoundFile::readHeaderAndTables()
{
    char h[512];
    std::size_t got = 0;
    HRESULT hr = m_store->readAt(0, h, sizeof h, &got);
    if (FAILED(hr))
        return hr;
    if (got < 8 || std::memcmp(h, signature, 8) != 0)
        return STG_E_FILEALREADYEXISTS; // what the platform says of a file that is no storage
    if (got < sizeof h)
        return STG_E_DOCFILECORRUPT;
    m_majorVersion = get16(h + 0x1A);
    const std::uint16_t shift = get16(h + 0x1E);
    if (get16(h + 0x1C) != 0xFFFE || get16(h + 0x20) != 6 || get32(h + 0x38) != miniCutoff)
        return STG_E_DOCFILECORRUPT;
    // Some writers put a version-3 header over 4096-byte sectors. Such a file is laid out as
    // version 4 throughout (other readers take it so, sizes in full), so it is read as one, and
    // a commit writes it back as one: we never write the mixed header ourselves.
    if (!((m_majorVersion == 3 || m_majorVersion == 4) && (shift == 12 || (shift == 9 && m_majorVersion == 3))))
        return STG_E_DOCFILECORRUPT;
    if (shift == 12)
        m_majorVersion = 4;

    const std::uint32_t ss = 1u << shift;
    m_regular.shift = shift;
    m_regular.sectorSize = ss;
    m_regular.perTableSector = ss / 4;
    m_mini.shift = 6;
    m_mini.sectorSize = 64;
    m_mini.perTableSector = ss / 4;

    const std::uint64_t fileSize = m_store->size();
    const std::uint64_t onDisk = fileSize <= ss ? 0 : sectorsFor(fileSize - ss, shift);
    m_sectorsOnDisk = std::min<std::uint64_t>(onDisk, std::uint64_t(MAXREGSECT) + 1);
    m_sectorLimit = m_sectorsOnDisk;

    hr = readFat(h);
    if (FAILED(hr))
        return hr;
    return readDirectoryChainAndMiniFat(h);
}

HRESULT CompoundFile::readFat(const char* h)
{
    const std::uint32_t ss = m_regular.sectorSize;
    const std::uint32_t perSector = ss / 4;
    const std::uint32_t fatCount = get32(h + 0x2C);
    if (fatCount > m_sectorsOnDisk)
        return STG_E_DOCFILECORRUPT;
    for (std::uint32_t i = 0; i < std::min(fatCount, headerDifatCount); ++i)
        m_fatSectors.push_back(get32(h + 0x4C + 4 * i));
    std::vector<char> buffer(ss);
    std::uint32_t difat = get32(h + 0x44);
    while (m_fatSectors.size() < fatCount) {
        if (difat >= m_sectorsOnDisk || m_difatSectors.size() >= m_sectorsOnDisk)
            return STG_E_DOCFILECORRUPT;
        const HRESULT hr = sectorIo(m_regular, difat, 0, buffer.data(), ss, false);
        if (FAILED(hr))
            return hr;
        m_difatSectors.push_back(difat);
        for (std::uint32_t i = 0; i + 1 < perSector && m_fatSectors.size() < fatCount; ++i)
            m_fatSectors.push_back(get32(buffer.data() + 4 * i));
        difat = get32(buffer.data() + 4 * (perSector - 1));
    }
    m_dirtyDifat.assign(m_difatSectors.size(), false);

    m_regular.table.resize(std::size_t(fatCount) * perSector);
    for (std::uint32_t k = 0; k < fatCount;) {
        // Table sectors that follow each other on disk are read in one go.
        std::uint32_t run = 1;
        while (k + run < fatCount && run < 4096 && m_fatSectors[k + run] == m_fatSectors[k] + run)
            ++run;
        for (std::uint32_t i = 0; i < run; ++i) {
            if (m_fatSectors[k + i] >= m_sectorsOnDisk)
                return STG_E_DOCFILECORRUPT;
        }
        buffer.resize(std::size_t(run) * ss);
        const HRESULT hr = sectorIo(m_regular, m_fatSectors[k], 0, buffer.data(), buffer.size(), false);
        if (FAILED(hr))
            return hr;
        qFromLittleEndian<quint32>(buffer.data(), std::size_t(run) * perSector, m_regular.table.data() + std::size_t(k) * perSector);
        k += run;
    }
    markFatInUse(fatCount);
    return S_OK;
}

void CompoundFile::markFatInUse(std::uint32_t fatCount)
{
    const std::uint32_t perSector = m_regular.perTableSector;
    // The table sectors themselves are never handed out, whatever the table says of them.
    std::uint32_t highest = 0;
    for (const std::uint32_t s : m_fatSectors)
        highest = std::max(highest, s);
    for (const std::uint32_t s : m_difatSectors)
        highest = std::max(highest, s);
    if (fatCount > 0 && highest >= m_regular.table.size())
        m_regular.table.resize((std::size_t(highest) / perSector + 1) * perSector, FREESECT);
    m_regular.committedUsed.resize(m_regular.table.size());
    for (std::size_t s = 0; s < m_regular.table.size(); ++s)
        m_regular.committedUsed[s] = m_regular.table[s] != FREESECT;
    for (const std::uint32_t s : m_fatSectors)
        m_regular.committedUsed[s] = true;
    for (const std::uint32_t s : m_difatSectors)
        m_regular.committedUsed[s] = true;
    m_regular.dirtyTableSectors.assign(m_regular.table.size() / perSector, false);
    for (std::size_t k = fatCount; k < m_regular.table.size() / perSector; ++k)
        markTableDirty(m_regular, k);
    findHoles(m_regular);
    // Someone reading already may hold a state older than this one: loaded before a commit that
    // freed its sectors, by this opener before a revert or by one that has closed since. Nothing
    // tells which sectors it uses, only that they lie within the file: none of them is written
    // until a commit finds no one reading, and new sectors go beyond the file's end.
    if (m_writable && m_store->hasOtherReaders()) {
        Space& fat = m_regular;
        const std::size_t inFile = std::size_t(std::min<std::uint64_t>(fat.table.size(), m_sectorsOnDisk));
        for (std::size_t s = 0; s < inFile; ++s) {
            if (!fat.committedUsed[s]) {
                fat.committedUsed[s] = true;
                fat.kept.push_back(std::uint32_t(s));
            }
        }
        fat.holes.clear();
        fat.endOfUse = std::max(fat.endOfUse, std::size_t(m_sectorsOnDisk));
    }
}

HRESULT CompoundFile::readDirectoryChainAndMiniFat(const char* h)
{
    const std::uint32_t ss = m_regular.sectorSize;
    const std::uint32_t perSector = ss / 4;
    std::vector<char> buffer(ss);
    HRESULT hr = followChain(m_regular, get32(h + 0x30), 0, m_sectorLimit, &m_directoryChain);
    if (FAILED(hr))
        return hr;
    if (m_directoryChain.empty())
        return STG_E_DOCFILECORRUPT;

    // The mini FAT; some writers leave its first sector free when it has none.
    const std::uint32_t firstMiniFat = get32(h + 0x3C);
    if (firstMiniFat != ENDOFCHAIN && firstMiniFat != FREESECT && get32(h + 0x40) != 0) {
        hr = followChain(m_regular, firstMiniFat, 0, m_sectorLimit, &m_miniFatChain);
        if (FAILED(hr))
            return hr;
    }
    m_mini.table.resize(m_miniFatChain.size() * perSector);
    for (std::size_t k = 0; k < m_miniFatChain.size(); ++k) {
        hr = sectorIo(m_regular, m_miniFatChain[k], 0, buffer.data(), ss, false);
        if (FAILED(hr))
            return hr;
        qFromLittleEndian<quint32>(buffer.data(), perSector, m_mini.table.data() + k * perSector);
    }
    m_mini.committedUsed.resize(m_mini.table.size());
    for (std::size_t s = 0; s < m_mini.table.size(); ++s)
        m_mini.committedUsed[s] = m_mini.table[s] != FREESECT;
    m_mini.dirtyTableSectors.assign(m_miniFatChain.size(), false);
    findHoles(m_mini);
    return S_OK;
}

HRESULT CompoundFile::initialize(std::uint32_t sectorSize)
{
    resetState();
    const std::uint32_t shift = sectorSize == 4096 ? 12 : 9;
    m_majorVersion = shift == 12 ? 4 : 3;
    const std::uint32_t ss = 1u << shift;
    m_regular.shift = shift;
    m_regular.sectorSize = ss;
    m_regular.perTableSector = ss / 4;
    m_mini.shift = 6;
    m_mini.sectorSize = 64;
    m_mini.perTableSector = ss / 4;
    m_sectorsOnDisk = 0;
    m_sectorLimit = 0;

    const std::uint32_t perSector = ss / entrySize;
    m_entries.resize(perSector);
    m_dirtyEntries.assign(perSector, true);
    for (std::uint32_t i = perSector; i-- > 1;)
        m_freeIds.push_back(i);
    Entry& root = m_entries[0];
    root.name = QStringLiteral("Root Entry");
    root.type = TypeRoot;
    root.chainLoaded = true;
    HRESULT hr = m_store->setSize(0);
    if (FAILED(hr))
        return hr;
    m_dirty = true;
    // A new file has no old state to keep: it is written but not yet synced.
    hr = commitState(false);
    if (FAILED(hr) || m_store->hasOtherReaders())
        return hr;
    // Nor is that empty state worth keeping through the first commit, which may write over its
    // table and directory sectors: it holds nothing and was never synced. A crash in that commit
    // loses nothing that was there, though it may leave the new file unreadable rather than
    // empty; a failed one is reverted by making the empty state again, not by reading what it
    // half wrote. A new file then keeps no free sectors at its start. Once that commit is done,
    // every sector it uses is in use like any other's (settleCommittedSpaces).
    std::fill(m_regular.committedUsed.begin(), m_regular.committedUsed.end(), false);
    m_unkeptEmptySectorSize = sectorSize;
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Writing the tables and the header

HRESULT CompoundFile::placeAllocationTables()
{
    Space& fat = m_regular;
    const std::uint32_t perSector = fat.perTableSector;
    const std::uint32_t perDifat = perSector - 1;
    // Placing a table sector changes the table, which may need one more sector: repeat until
    // nothing moves. Every sector of the old tables stays untouched.
    for (bool changed = true; changed;) {
        changed = false;
        while (m_fatSectors.size() < fat.table.size() / perSector) {
            m_fatSectors.push_back(FREESECT);
            changed = true;
        }
        const std::size_t difatNeeded = m_fatSectors.size() > headerDifatCount
            ? (m_fatSectors.size() - headerDifatCount + perDifat - 1) / perDifat
            : 0;
        while (m_difatSectors.size() < difatNeeded) {
            if (!m_difatSectors.empty())
                m_dirtyDifat.back() = true;
            m_difatSectors.push_back(FREESECT);
            m_dirtyDifat.push_back(true);
            changed = true;
        }
        for (std::size_t i = 0; i < fat.dirtyList.size(); ++i) {
            const std::size_t k = fat.dirtyList[i];
            if (k >= m_fatSectors.size())
                continue; // placed in the next round, once the list of table sectors has grown
            const std::uint32_t at = m_fatSectors[k];
            if (at != FREESECT && !fat.committedUsed[at])
                continue;
            const std::uint32_t moved = allocate(fat);
            setLink(fat, moved, FATSECT);
            if (at != FREESECT)
                setLink(fat, at, FREESECT);
            m_fatSectors[k] = moved;
            if (k >= headerDifatCount)
                m_dirtyDifat[(k - headerDifatCount) / perDifat] = true;
            changed = true;
        }
        for (std::size_t j = 0; j < m_difatSectors.size(); ++j) {
            const std::uint32_t at = m_difatSectors[j];
            if (at != FREESECT && !(m_dirtyDifat[j] && fat.committedUsed[at]))
                continue;
            const std::uint32_t moved = allocate(fat);
            setLink(fat, moved, DIFSECT);
            if (at != FREESECT)
                setLink(fat, at, FREESECT);
            m_difatSectors[j] = moved;
            m_dirtyDifat[j] = true;
            if (j > 0)
                m_dirtyDifat[j - 1] = true;
            changed = true;
        }
    }

    return writeAllocationTables();
}

HRESULT CompoundFile::writeAllocationTables()
{
    Space& fat = m_regular;
    const std::uint32_t perSector = fat.perTableSector;
    const std::uint32_t perDifat = perSector - 1;
    // Table sectors that lie one after another in the table and on disk go out in one write,
    // straight from the table where its bytes are already in the file's order.
    std::vector<std::uint32_t> dirty(fat.dirtyList);
    std::sort(dirty.begin(), dirty.end());
    std::vector<char> converted;
    for (std::size_t i = 0; i < dirty.size();) {
        std::size_t j = i + 1;
        while (j < dirty.size() && j - i < 2048 && dirty[j] == dirty[j - 1] + 1
               && m_fatSectors[dirty[j]] == m_fatSectors[dirty[j - 1]] + 1)
            ++j;
        const std::uint32_t* entries = fat.table.data() + std::size_t(dirty[i]) * perSector;
        const std::size_t bytes = (j - i) * std::size_t(fat.sectorSize);
        char* out = nullptr;
        if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
            out = reinterpret_cast<char*>(const_cast<std::uint32_t*>(entries));
        } else {
            converted.resize(bytes);
            qToLittleEndian<quint32>(entries, (j - i) * perSector, converted.data());
            out = converted.data();
        }
        const HRESULT hr = sectorIo(m_regular, m_fatSectors[dirty[i]], 0, out, bytes, true);
        if (FAILED(hr))
            return hr;
        i = j;
    }
    std::vector<std::pair<std::uint32_t, std::vector<char>>> pending;
    for (std::size_t j = 0; j < m_difatSectors.size(); ++j) {
        if (!m_dirtyDifat[j])
            continue;
        pending.emplace_back(m_difatSectors[j], std::vector<char>(fat.sectorSize));
        char* buffer = pending.back().second.data();
        for (std::uint32_t i = 0; i < perDifat; ++i) {
            const std::size_t k = headerDifatCount + j * perDifat + i;
            put32(buffer + 4 * i, k < m_fatSectors.size() ? m_fatSectors[k] : FREESECT);
        }
        put32(buffer + 4 * perDifat, j + 1 < m_difatSectors.size() ? m_difatSectors[j + 1] : ENDOFCHAIN);
    }
    return writeSectors(pending);
}

QByteArray CompoundFile::headerBytes() const
{
    QByteArray bytes(512, '\0');
    char* h = bytes.data();
    std::memcpy(h, signature, 8);
    put16(h + 0x18, 0x3E);
    put16(h + 0x1A, m_majorVersion);
    put16(h + 0x1C, 0xFFFE);
    put16(h + 0x1E, std::uint16_t(m_regular.shift));
    put16(h + 0x20, 6);
    put32(h + 0x28, m_majorVersion == 4 ? std::uint32_t(m_directoryChain.size()) : 0);
    put32(h + 0x2C, std::uint32_t(m_fatSectors.size()));
    put32(h + 0x30, m_directoryChain.empty() ? ENDOFCHAIN : m_directoryChain[0]);
    put32(h + 0x38, miniCutoff);
    put32(h + 0x3C, m_miniFatChain.empty() ? ENDOFCHAIN : m_miniFatChain[0]);
    put32(h + 0x40, std::uint32_t(m_miniFatChain.size()));
    put32(h + 0x44, m_difatSectors.empty() ? ENDOFCHAIN : m_difatSectors[0]);
    put32(h + 0x48, std::uint32_t(m_difatSectors.size()));
    for (std::uint32_t i = 0; i < headerDifatCount; ++i)
        put32(h + 0x4C + 4 * i, i < m_fatSectors.size() ? m_fatSectors[i] : FREESECT);
    return bytes;
}

} // namespace storage::detail
