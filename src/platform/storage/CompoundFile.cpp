#include "platform/storage/CompoundFile.h"

#include <QDateTime>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace storage::detail {

namespace {

const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t entrySize = 128;
constexpr std::uint32_t miniCutoff = 4096;
constexpr std::uint32_t headerDifatCount = 109;

std::uint16_t get16(const char* p) { return qFromLittleEndian<quint16>(p); }
std::uint32_t get32(const char* p) { return qFromLittleEndian<quint32>(p); }
std::uint64_t get64(const char* p) { return qFromLittleEndian<quint64>(p); }
void put16(char* p, std::uint16_t v) { qToLittleEndian<quint16>(v, p); }
void put32(char* p, std::uint32_t v) { qToLittleEndian<quint32>(v, p); }
void put64(char* p, std::uint64_t v) { qToLittleEndian<quint64>(v, p); }

std::uint64_t sectorsFor(std::uint64_t bytes, std::uint32_t shift)
{
    return (bytes + (std::uint64_t(1) << shift) - 1) >> shift;
}

void markTableDirty(Space& space, std::size_t k)
{
    if (k >= space.dirtyTableSectors.size())
        space.dirtyTableSectors.resize(k + 1, false);
    if (!space.dirtyTableSectors[k]) {
        space.dirtyTableSectors[k] = true;
        space.dirtyList.push_back(std::uint32_t(k));
    }
}

void growTable(Space& space, std::size_t size)
{
    const std::size_t old = space.table.size();
    if (size <= old)
        return;
    if (size > space.table.capacity()) {
        // Each move of the table touches fresh pages, and first touches are what a large
        // stream's bookkeeping costs most: grow by more, move less often. Capacity never
        // touched costs no memory.
        space.table.reserve(std::max(size, space.table.capacity() * 4));
        space.committedUsed.reserve(std::max(size, space.committedUsed.capacity() * 2));
    }
    space.table.resize(size, FREESECT);
    space.committedUsed.resize(size, false);
    for (std::size_t k = old / space.perTableSector; k < size / space.perTableSector; ++k)
        markTableDirty(space, k);
}

void addFresh(Space& space, std::uint32_t first, std::uint32_t count)
{
    if (!space.fresh.empty() && space.fresh.back().first + space.fresh.back().second == first)
        space.fresh.back().second += count;
    else
        space.fresh.emplace_back(first, count);
}

void addHole(Space& space, std::uint32_t sector)
{
    space.holes.push_back(sector);
    std::push_heap(space.holes.begin(), space.holes.end(), std::greater<>());
}

// Whether a free sector lies below the end of use (dropping the stale entries on top).
bool hasHole(Space& space)
{
    while (!space.holes.empty()) {
        const std::uint32_t top = space.holes.front();
        if (top < space.table.size() && space.table[top] == FREESECT && !space.committedUsed[top])
            return true;
        std::pop_heap(space.holes.begin(), space.holes.end(), std::greater<>());
        space.holes.pop_back();
    }
    return false;
}

// Sectors past the last one in use, and the free ones below it.
void findHoles(Space& space)
{
    space.endOfUse = 0;
    for (std::size_t s = space.table.size(); s-- > 0;) {
        if (space.table[s] != FREESECT || space.committedUsed[s]) {
            space.endOfUse = s + 1;
            break;
        }
    }
    space.holes.clear();
    for (std::size_t s = 0; s < space.endOfUse; ++s) {
        if (space.table[s] == FREESECT && !space.committedUsed[s])
            space.holes.push_back(std::uint32_t(s));
    }
    std::make_heap(space.holes.begin(), space.holes.end(), std::greater<>());
}

QUuid readClsid(const char* p)
{
    return QUuid(get32(p), get16(p + 4), get16(p + 6), uchar(p[8]), uchar(p[9]), uchar(p[10]), uchar(p[11]),
                 uchar(p[12]), uchar(p[13]), uchar(p[14]), uchar(p[15]));
}

void writeClsid(char* p, const QUuid& id)
{
    put32(p, id.data1);
    put16(p + 4, id.data2);
    put16(p + 6, id.data3);
    std::memcpy(p + 8, id.data4, 8);
}

std::uint64_t fileTimeNow()
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    return std::uint64_t(ms + 11644473600000LL) * 10000u;
}

} // namespace

QString nameKey(const QString& name)
{
    // Simple (one-to-one) upper-casing per code unit, as the format compares names; QString's
    // own toUpper may change the length ("ß" to "SS").
    QString key(name.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < name.size(); ++i)
        key[i] = name[i].toUpper();
    return key;
}

bool NameOrder::operator()(const QString& a, const QString& b) const
{
    if (a.size() != b.size())
        return a.size() < b.size();
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = a[i].toUpper().unicode();
        const char16_t y = b[i].toUpper().unicode();
        if (x != y)
            return x < y;
    }
    return false;
}

CompoundFile::CompoundFile(std::unique_ptr<ByteStore> store, bool writable)
    : m_store(std::move(store)), m_writable(writable)
{
}

CompoundFile::~CompoundFile() = default;

void CompoundFile::resetState()
{
    ++m_epoch;
    m_dirty = false;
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
    std::vector<char> buffer(1 << 20);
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
    if (FAILED(hr))
        resetState();
    return hr;
}

HRESULT CompoundFile::followChain(const Space& space, std::uint32_t start, std::uint64_t count,
                                  std::uint64_t limit, std::vector<std::uint32_t>* chain) const
{
    chain->clear();
    const std::uint64_t maxLength = std::min<std::uint64_t>(space.table.size(), limit);
    if (count > maxLength)
        return STG_E_DOCFILECORRUPT;
    std::uint32_t sector = start;
    while (count == 0 ? sector != ENDOFCHAIN : chain->size() < count) {
        if (sector >= space.table.size() || sector >= limit || chain->size() >= maxLength)
            return STG_E_DOCFILECORRUPT;
        chain->push_back(sector);
        sector = space.table[sector];
    }
    // A chain that comes back on itself is damage, even where its length looks right.
    if (chain->size() < 2048) {
        std::vector<std::uint32_t> sorted(*chain);
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            return STG_E_DOCFILECORRUPT;
    } else {
        std::vector<bool> seen(space.table.size(), false);
        for (const std::uint32_t s : *chain) {
            if (seen[s])
                return STG_E_DOCFILECORRUPT;
            seen[s] = true;
        }
    }
    return S_OK;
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
    const std::uint32_t perSector = ss / 4;

    const std::uint64_t fileSize = m_store->size();
    const std::uint64_t onDisk = fileSize <= ss ? 0 : sectorsFor(fileSize - ss, shift);
    m_sectorsOnDisk = std::min<std::uint64_t>(onDisk, std::uint64_t(MAXREGSECT) + 1);
    m_sectorLimit = m_sectorsOnDisk;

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
        hr = sectorIo(m_regular, difat, 0, buffer.data(), ss, false);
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
        hr = sectorIo(m_regular, m_fatSectors[k], 0, buffer.data(), buffer.size(), false);
        if (FAILED(hr))
            return hr;
        qFromLittleEndian<quint32>(buffer.data(), std::size_t(run) * perSector, m_regular.table.data() + std::size_t(k) * perSector);
        k += run;
    }
    buffer.resize(ss);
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
    // Someone reading already may still use sectors an older state left free: append only.
    if (m_writable && m_store->hasOtherReaders())
        m_regular.holes.clear();

    // The directory.
    hr = followChain(m_regular, get32(h + 0x30), 0, m_sectorLimit, &m_directoryChain);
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

HRESULT CompoundFile::readDirectory()
{
    const std::uint32_t ss = m_regular.sectorSize;
    const std::size_t count = m_directoryChain.size() * (ss / entrySize);
    std::vector<char> bytes(m_directoryChain.size() * std::size_t(ss));
    HRESULT hr = chainIo(m_regular, m_directoryChain, 0, bytes.data(), bytes.size(), false);
    if (FAILED(hr))
        return hr;

    m_entries.resize(count);
    m_dirtyEntries.assign(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        const char* p = bytes.data() + i * entrySize;
        Entry& e = m_entries[i];
        e.type = std::uint8_t(p[0x42]);
        if (e.type != TypeStorage && e.type != TypeStream && e.type != TypeRoot) {
            e.type = TypeUnused;
            continue;
        }
        const std::uint16_t nameBytes = get16(p + 0x40);
        if (nameBytes > 64)
            return STG_E_DOCFILECORRUPT;
        qsizetype length = 0;
        while (length < nameBytes / 2 && get16(p + 2 * length) != 0)
            ++length;
        e.name = QString(length, Qt::Uninitialized);
        for (qsizetype c = 0; c < length; ++c)
            e.name[c] = QChar(get16(p + 2 * c));
        e.color = std::uint8_t(p[0x43]);
        e.left = get32(p + 0x44);
        e.right = get32(p + 0x48);
        e.child = get32(p + 0x4C);
        e.clsid = readClsid(p + 0x50);
        e.stateBits = get32(p + 0x60);
        e.created = get64(p + 0x64);
        e.modified = get64(p + 0x6C);
        e.start = get32(p + 0x74);
        e.size = get64(p + 0x78);
        if (m_majorVersion == 3)
            e.size &= 0xFFFFFFFFu; // old writers left garbage in the high half
    }
    if (m_entries[0].type != TypeRoot)
        return STG_E_DOCFILECORRUPT;

    // The mini stream lives in the root entry's chain.
    Entry& root = m_entries[0];
    hr = followChain(m_regular, root.start, sectorsFor(root.size, m_regular.shift), m_sectorLimit, &root.chain);
    if (FAILED(hr))
        return hr;
    root.chainLoaded = true;

    // Walk the tree without recursion; every entry may be reached once only.
    std::vector<bool> seen(count, false);
    seen[0] = true;
    struct Pending {
        std::uint32_t storage;
        int depth;
    };
    std::vector<Pending> storages{{0, 0}};
    std::vector<std::uint32_t> siblings;
    while (!storages.empty()) {
        const Pending parent = storages.back();
        storages.pop_back();
        siblings.assign(1, m_entries[parent.storage].child);
        while (!siblings.empty()) {
            const std::uint32_t id = siblings.back();
            siblings.pop_back();
            if (id == NOSTREAM)
                continue;
            if (id >= count || seen[id])
                return STG_E_DOCFILECORRUPT;
            seen[id] = true;
            Entry& e = m_entries[id];
            if (e.type != TypeStorage && e.type != TypeStream)
                return STG_E_DOCFILECORRUPT;
            if (!m_entries[parent.storage].children.emplace(e.name, id).second)
                return STG_E_DOCFILECORRUPT; // two siblings of one name
            e.parent = parent.storage;
            siblings.push_back(e.left);
            siblings.push_back(e.right);
            if (e.type == TypeStorage) {
                if (parent.depth + 1 > maxStorageDepth)
                    return STG_E_DOCFILECORRUPT;
                storages.push_back({id, parent.depth + 1});
            }
        }
    }
    for (std::size_t i = count; i-- > 1;) {
        if (!seen[i]) {
            m_entries[i] = Entry{};
            m_freeIds.push_back(std::uint32_t(i));
        }
    }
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
    return commitState(false);
}

// ---------------------------------------------------------------------------------------------
// Elements

bool CompoundFile::alive(std::uint32_t id, std::uint32_t generation) const
{
    return id < m_entries.size() && m_entries[id].type != TypeUnused && m_entries[id].generation == generation;
}

std::uint32_t CompoundFile::find(std::uint32_t storage, const QString& name) const
{
    const auto& children = m_entries[storage].children;
    const auto it = children.find(name);
    return it == children.end() ? NOSTREAM : it->second;
}

int CompoundFile::depth(std::uint32_t id) const
{
    int d = 0;
    while (id != 0 && id < m_entries.size() && d <= maxStorageDepth + 1) {
        id = m_entries[id].parent;
        ++d;
    }
    return d;
}

void CompoundFile::markEntry(std::uint32_t id)
{
    m_dirtyEntries[id] = true;
    m_dirty = true;
}

void CompoundFile::touch(std::uint32_t id)
{
    if (m_entries[id].type != TypeStream)
        m_entries[id].modified = fileTimeNow();
    markEntry(id);
}

HRESULT CompoundFile::addElement(std::uint32_t storage, const QString& name, std::uint8_t type, std::uint32_t* id)
{
    if (m_freeIds.empty()) {
        const std::size_t first = m_entries.size();
        const std::size_t perSector = m_regular.sectorSize / entrySize;
        if (first + perSector > std::size_t(NOSTREAM - 1))
            return STG_E_DOCFILETOOLARGE;
        m_entries.resize(first + perSector);
        m_dirtyEntries.resize(first + perSector, true);
        for (std::size_t i = first + perSector; i-- > first;)
            m_freeIds.push_back(std::uint32_t(i));
    }
    const std::uint32_t newId = m_freeIds.back();
    m_freeIds.pop_back();
    Entry& e = m_entries[newId];
    const std::uint32_t generation = e.generation;
    e = Entry{};
    e.generation = generation;
    e.name = name;
    e.type = type;
    e.parent = storage;
    e.chainLoaded = true;
    if (type == TypeStorage)
        e.created = e.modified = fileTimeNow();
    m_entries[storage].children.emplace(name, newId);
    m_entries[storage].childrenChanged = true;
    m_changedStorages.push_back(storage);
    markEntry(newId);
    *id = newId;
    return S_OK;
}

HRESULT CompoundFile::destroy(std::uint32_t id)
{
    if (id == 0)
        return STG_E_ACCESSDENIED;
    Entry& top = m_entries[id];
    Entry& parent = m_entries[top.parent];
    parent.children.erase(top.name);
    parent.childrenChanged = true;
    m_changedStorages.push_back(top.parent);

    std::vector<std::uint32_t> pending{id};
    while (!pending.empty()) {
        const std::uint32_t current = pending.back();
        pending.pop_back();
        Entry& e = m_entries[current];
        for (const auto& child : e.children)
            pending.push_back(child.second);
        // A chain that cannot be followed is left where it is rather than freed wrongly.
        if (e.type == TypeStream && SUCCEEDED(loadChain(current)))
            resizeChain(spaceOf(current), e.chain, 0);
        const std::uint32_t generation = e.generation + 1;
        e = Entry{};
        e.generation = generation;
        markEntry(current);
        m_freeIds.push_back(current);
    }
    return S_OK;
}

HRESULT CompoundFile::rename(std::uint32_t id, const QString& newName)
{
    Entry& e = m_entries[id];
    Entry& parent = m_entries[e.parent];
    parent.children.erase(e.name);
    e.name = newName;
    parent.children.emplace(newName, id);
    parent.childrenChanged = true;
    m_changedStorages.push_back(e.parent);
    markEntry(id);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Sectors and chains

Space& CompoundFile::spaceOf(std::uint32_t id)
{
    return id != 0 && isMini(m_entries[id].size) ? m_mini : m_regular;
}

HRESULT CompoundFile::validateStream(std::uint32_t id)
{
    return loadChain(id);
}

HRESULT CompoundFile::loadChain(std::uint32_t id)
{
    Entry& e = m_entries[id];
    if (e.chainLoaded)
        return S_OK;
    if (e.size == 0) {
        e.chain.clear();
    } else {
        Space& space = spaceOf(id);
        const std::uint64_t limit = &space == &m_mini
            ? (std::uint64_t(m_entries[0].chain.size()) << m_regular.shift) / 64
            : m_sectorLimit;
        const HRESULT hr = followChain(space, e.start, sectorsFor(e.size, space.shift), limit, &e.chain);
        if (FAILED(hr))
            return hr;
    }
    e.chainLoaded = true;
    return S_OK;
}

std::uint32_t CompoundFile::allocate(Space& space)
{
    // The lowest free sector first, so that files stay dense and runs stay long.
    std::size_t s = std::size_t(-1);
    while (!space.holes.empty()) {
        std::pop_heap(space.holes.begin(), space.holes.end(), std::greater<>());
        const std::uint32_t candidate = space.holes.back();
        space.holes.pop_back();
        if (candidate < space.table.size() && space.table[candidate] == FREESECT && !space.committedUsed[candidate]) {
            s = candidate;
            break;
        }
    }
    if (s == std::size_t(-1)) {
        s = space.endOfUse;
        if (s >= space.table.size())
            growTable(space, (s / space.perTableSector + 1) * space.perTableSector);
    }
    space.endOfUse = std::max(space.endOfUse, s + 1);
    space.table[s] = ENDOFCHAIN;
    markTableDirty(space, s / space.perTableSector);
    addFresh(space, std::uint32_t(s), 1);
    if (&space == &m_regular)
        m_sectorLimit = std::max<std::uint64_t>(m_sectorLimit, s + 1);
    m_dirty = true;
    return std::uint32_t(s);
}

void CompoundFile::setLink(Space& space, std::uint32_t sector, std::uint32_t value)
{
    if (value == FREESECT && space.table[sector] != FREESECT) {
        if (space.committedUsed[sector])
            space.released.push_back(sector);
        else
            addHole(space, sector);
    }
    space.table[sector] = value;
    markTableDirty(space, sector / space.perTableSector);
    m_dirty = true;
}

HRESULT CompoundFile::ensureMiniCapacity(std::uint32_t miniSector)
{
    Entry& root = m_entries[0];
    const std::uint64_t bytes = (std::uint64_t(miniSector) + 1) * 64;
    const std::size_t needed = std::size_t(sectorsFor(bytes, m_regular.shift));
    if (root.chain.size() >= needed)
        return S_OK;
    const HRESULT hr = resizeChain(m_regular, root.chain, needed);
    root.size = std::uint64_t(root.chain.size()) << m_regular.shift;
    root.start = root.chain.empty() ? ENDOFCHAIN : root.chain[0];
    markEntry(0);
    return hr;
}

HRESULT CompoundFile::resizeChain(Space& space, std::vector<std::uint32_t>& chain, std::size_t sectors)
{
    if (sectors < chain.size()) {
        if (sectors > 0)
            setLink(space, chain[sectors - 1], ENDOFCHAIN);
        for (std::size_t i = sectors; i < chain.size(); ++i)
            setLink(space, chain[i], FREESECT);
        chain.resize(sectors);
        return S_OK;
    }
    if (sectors == chain.size())
        return S_OK;
    // A chain that ends where the used part of the file ends grows on from there, whatever
    // holes lie further down, and so does a large growth once the holes are used up: its
    // sectors go out in one go and the stream stays one run on disk.
    while (&space == &m_regular && chain.size() < sectors) {
        const std::size_t count = sectors - chain.size();
        const bool atEnd = !chain.empty() && chain.back() + std::size_t(1) == space.endOfUse;
        if (!atEnd && (count <= 64 || hasHole(space))) {
            const std::uint32_t s = allocate(space);
            if (!chain.empty())
                setLink(space, chain.back(), s);
            chain.push_back(s);
            continue;
        }
        std::size_t first = space.endOfUse;
        if (!atEnd) {
            // A new run starts where its stream position falls on the same place in a page as
            // it would in a plain file: copying out of the page cache runs at the speed of the
            // relative alignment of the file and the caller's buffer, which then matches a
            // plain file's for every buffer. The sectors passed over are free for anything.
            const std::size_t perPage = std::max<std::size_t>(1, 4096 >> space.shift);
            first += (chain.size() % perPage + perPage - (first + 1) % perPage) % perPage;
        }
        growTable(space, (first + count + space.perTableSector - 1) / space.perTableSector * space.perTableSector);
        for (std::size_t s = space.endOfUse; s < first; ++s)
            addHole(space, std::uint32_t(s));
        if (!chain.empty())
            setLink(space, chain.back(), std::uint32_t(first));
        if (sectors > chain.capacity())
            chain.reserve(std::max(sectors, chain.capacity() * 4)); // as the table grows
        const std::size_t before = chain.size();
        chain.resize(sectors);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t s = std::uint32_t(first + i);
            space.table[s] = i + 1 < count ? s + 1 : ENDOFCHAIN;
            chain[before + i] = s;
        }
        for (std::size_t k = first / space.perTableSector; k <= (first + count - 1) / space.perTableSector; ++k)
            markTableDirty(space, k);
        addFresh(space, std::uint32_t(first), std::uint32_t(count));
        space.endOfUse = first + count;
        m_sectorLimit = std::max<std::uint64_t>(m_sectorLimit, first + count);
        m_dirty = true;
        return S_OK;
    }
    while (chain.size() < sectors) {
        const std::uint32_t s = allocate(space);
        if (&space == &m_mini) {
            const HRESULT hr = ensureMiniCapacity(s);
            if (FAILED(hr)) {
                setLink(space, s, FREESECT);
                return hr;
            }
        }
        if (!chain.empty())
            setLink(space, chain.back(), s);
        chain.push_back(s);
    }
    return S_OK;
}

HRESULT CompoundFile::cowSector(Space& space, std::vector<std::uint32_t>& chain, std::size_t index, bool keepContents)
{
    const std::uint32_t old = chain[index];
    if (!space.committedUsed[old])
        return S_OK;
    const std::uint32_t moved = allocate(space);
    if (&space == &m_mini) {
        const HRESULT hr = ensureMiniCapacity(moved);
        if (FAILED(hr))
            return hr;
    }
    if (keepContents) {
        char buffer[4096];
        HRESULT hr = sectorIo(space, old, 0, buffer, space.sectorSize, false);
        if (SUCCEEDED(hr))
            hr = sectorIo(space, moved, 0, buffer, space.sectorSize, true);
        if (FAILED(hr))
            return hr;
    }
    setLink(space, moved, space.table[old]);
    if (index > 0)
        setLink(space, chain[index - 1], moved);
    setLink(space, old, FREESECT);
    chain[index] = moved;
    return S_OK;
}

HRESULT CompoundFile::sectorIo(Space& space, std::uint32_t sector, std::uint64_t offset, char* buffer,
                               std::size_t count, bool write)
{
    if (&space == &m_mini) {
        Entry& root = m_entries[0];
        const std::uint64_t position = std::uint64_t(sector) * 64 + offset;
        if (position + count > (std::uint64_t(root.chain.size()) << m_regular.shift))
            return STG_E_DOCFILECORRUPT;
        return write ? writeChainData(m_regular, root.chain, position, buffer, count)
                     : chainIo(m_regular, root.chain, position, buffer, count, false);
    }
    const std::uint64_t position = ((std::uint64_t(sector) + 1) << space.shift) + offset;
    if (write)
        return m_store->writeAt(position, buffer, count);
    std::size_t done = 0;
    const HRESULT hr = m_store->readAt(position, buffer, count, &done);
    if (FAILED(hr))
        return hr;
    if (done < count) {
        // A short last sector reads as zeros; anything further is missing.
        if (sector >= m_sectorLimit)
            return STG_E_DOCFILECORRUPT;
        std::memset(buffer + done, 0, count - done);
    }
    return S_OK;
}

HRESULT CompoundFile::chainIo(Space& space, std::vector<std::uint32_t>& chain, std::uint64_t position, char* buffer,
                              std::size_t count, bool write)
{
    const std::uint32_t ss = space.sectorSize;
    while (count > 0) {
        std::size_t index = std::size_t(position >> space.shift);
        const std::uint64_t offset = position & (ss - 1);
        if (index >= chain.size())
            return STG_E_DOCFILECORRUPT;
        const std::uint32_t first = chain[index];
        // Consecutive sectors go in one call.
        const std::size_t last = std::min<std::size_t>(std::size_t((position + count - 1) >> space.shift), chain.size() - 1);
        std::size_t end = index;
        // Sixteen links at a time without a branch per link (the compiler vectorises it): a
        // large read of one long run costs a few compares per kilobyte, not one per sector.
        while (end + 16 <= last) {
            const std::uint32_t* next = chain.data() + end;
            std::uint32_t off = 0;
            for (std::uint32_t k = 1; k <= 16; ++k)
                off |= next[k] ^ (next[0] + k);
            if (off != 0)
                break;
            end += 16;
        }
        while (end < last && chain[end + 1] == chain[end] + 1)
            ++end;
        const std::size_t run = std::size_t(std::min<std::uint64_t>(count, std::uint64_t(end - index + 1) * ss - offset));
        const HRESULT hr = sectorIo(space, first, offset, buffer, run, write);
        if (FAILED(hr))
            return hr;
        buffer += run;
        position += run;
        count -= run;
    }
    return S_OK;
}

HRESULT CompoundFile::writeChainData(Space& space, std::vector<std::uint32_t>& chain, std::uint64_t position,
                                     const char* buffer, std::size_t count)
{
    if (count == 0)
        return S_OK;
    const std::uint64_t end = position + count;
    const std::size_t first = std::size_t(position >> space.shift);
    const std::size_t last = std::size_t((end - 1) >> space.shift);
    if (last >= chain.size())
        return STG_E_DOCFILECORRUPT;
    for (std::size_t i = first; i <= last; ++i) {
        const std::uint64_t sectorStart = std::uint64_t(i) << space.shift;
        const bool whole = position <= sectorStart && end >= sectorStart + space.sectorSize;
        const HRESULT hr = cowSector(space, chain, i, !whole);
        if (FAILED(hr))
            return hr;
    }
    return chainIo(space, chain, position, const_cast<char*>(buffer), count, true);
}

// ---------------------------------------------------------------------------------------------
// Streams

void CompoundFile::syncStart(std::uint32_t id)
{
    // Copying a stream's first sector on write moves its start: the entry must follow.
    Entry& e = m_entries[id];
    const std::uint32_t start = e.chain.empty() ? ENDOFCHAIN : e.chain[0];
    if (e.start != start) {
        e.start = start;
        markEntry(id);
    }
}

HRESULT CompoundFile::readStream(std::uint32_t id, std::uint64_t position, void* buffer, std::uint32_t count,
                                 std::uint32_t* done)
{
    *done = 0;
    HRESULT hr = loadChain(id);
    if (FAILED(hr))
        return hr;
    Entry& e = m_entries[id];
    if (position >= e.size || count == 0)
        return S_OK;
    const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(count, e.size - position));
    hr = chainIo(spaceOf(id), e.chain, position, static_cast<char*>(buffer), n, false);
    if (SUCCEEDED(hr))
        *done = n;
    return hr;
}

HRESULT CompoundFile::moveData(std::uint32_t id, std::uint64_t newSize)
{
    // Only streams below the mini-stream cutoff move, so what is kept is small.
    Entry& e = m_entries[id];
    QByteArray kept(qsizetype(std::min(e.size, newSize)), Qt::Uninitialized);
    HRESULT hr = chainIo(spaceOf(id), e.chain, 0, kept.data(), std::size_t(kept.size()), false);
    if (FAILED(hr))
        return hr;
    hr = resizeChain(spaceOf(id), e.chain, 0);
    if (FAILED(hr))
        return hr;
    e.size = newSize;
    Space& target = spaceOf(id);
    hr = resizeChain(target, e.chain, std::size_t(sectorsFor(newSize, target.shift)));
    if (SUCCEEDED(hr))
        hr = writeChainData(target, e.chain, 0, kept.constData(), std::size_t(kept.size()));
    syncStart(id);
    markEntry(id);
    return hr;
}

HRESULT CompoundFile::growCapacity(std::uint32_t id, std::uint64_t newSize)
{
    Entry& e = m_entries[id];
    if (e.size > 0 && isMini(e.size) != isMini(newSize))
        return moveData(id, newSize);
    e.size = newSize;
    Space& space = spaceOf(id);
    const HRESULT hr = resizeChain(space, e.chain, std::size_t(sectorsFor(newSize, space.shift)));
    syncStart(id);
    markEntry(id);
    return hr;
}

HRESULT CompoundFile::writeZeros(std::uint32_t id, std::uint64_t from, std::uint64_t to)
{
    HRESULT hr = growCapacity(id, to);
    static const std::vector<char> zeros(1 << 16, 0);
    while (SUCCEEDED(hr) && from < to) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(to - from, zeros.size()));
        hr = writeChainData(spaceOf(id), m_entries[id].chain, from, zeros.data(), n);
        from += n;
    }
    syncStart(id);
    return hr;
}

HRESULT CompoundFile::writeStream(std::uint32_t id, std::uint64_t position, const void* buffer, std::uint32_t count)
{
    HRESULT hr = loadChain(id);
    if (FAILED(hr) || count == 0)
        return hr;
    Entry& e = m_entries[id];
    const std::uint64_t end = position + count;
    if (position > maxStreamSize() || end > maxStreamSize())
        return STG_E_DOCFILETOOLARGE;
    if (end > e.size && outgrowsVersion3(end, end - e.size)) {
        hr = upgradeToVersion4();
        if (FAILED(hr))
            return hr;
        return writeStream(id, position, buffer, count);
    }
    if (end > e.size) {
        // Bytes between the old end and the write read back as zeros, never as old sectors.
        if (position > e.size)
            hr = writeZeros(id, e.size, position);
        if (SUCCEEDED(hr))
            hr = growCapacity(id, end);
        if (FAILED(hr))
            return hr;
    }
    hr = writeChainData(spaceOf(id), e.chain, position, static_cast<const char*>(buffer), count);
    syncStart(id);
    return hr;
}

HRESULT CompoundFile::setStreamSize(std::uint32_t id, std::uint64_t size)
{
    HRESULT hr = loadChain(id);
    if (FAILED(hr))
        return hr;
    Entry& e = m_entries[id];
    if (size == e.size)
        return S_OK;
    if (size > maxStreamSize())
        return STG_E_DOCFILETOOLARGE;
    if (size > e.size && outgrowsVersion3(size, size - e.size)) {
        hr = upgradeToVersion4();
        if (FAILED(hr))
            return hr;
        return setStreamSize(id, size);
    }
    if (size > e.size)
        return writeZeros(id, e.size, size);
    if (!isMini(e.size) && isMini(size))
        return moveData(id, size);
    e.size = size;
    Space& space = spaceOf(id);
    hr = resizeChain(space, e.chain, std::size_t(sectorsFor(size, space.shift)));
    syncStart(id);
    markEntry(id);
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Commit

void CompoundFile::rebuildTree(std::uint32_t storage)
{
    Entry& parent = m_entries[storage];
    std::vector<std::uint32_t> ids;
    ids.reserve(parent.children.size());
    for (const auto& child : parent.children)
        ids.push_back(child.second);
    std::vector<int> depths(ids.size(), 0);
    int maxDepth = 0;
    // A tree split at the middle has all its empty links within one level of each other:
    // black everywhere but on the deepest level, which is red, makes it a valid red-black tree.
    std::function<std::uint32_t(std::size_t, std::size_t, int)> build = [&](std::size_t lo, std::size_t hi, int d) {
        if (lo >= hi)
            return NOSTREAM;
        const std::size_t mid = lo + (hi - lo) / 2;
        depths[mid] = d;
        maxDepth = std::max(maxDepth, d);
        Entry& e = m_entries[ids[mid]];
        e.left = build(lo, mid, d + 1);
        m_entries[ids[mid]].right = build(mid + 1, hi, d + 1);
        return ids[mid];
    };
    const std::uint32_t top = build(0, ids.size(), 0);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        m_entries[ids[i]].color = (depths[i] == maxDepth && maxDepth > 0) ? 0 : 1;
        markEntry(ids[i]);
    }
    m_entries[storage].child = top;
    markEntry(storage);
}

void CompoundFile::serializeEntry(const Entry& e, char* p) const
{
    std::memset(p, 0, entrySize);
    put32(p + 0x44, NOSTREAM);
    put32(p + 0x48, NOSTREAM);
    put32(p + 0x4C, NOSTREAM);
    if (e.type == TypeUnused)
        return;
    const qsizetype length = std::min<qsizetype>(e.name.size(), 31);
    for (qsizetype c = 0; c < length; ++c)
        put16(p + 2 * c, e.name[c].unicode());
    put16(p + 0x40, std::uint16_t((length + 1) * 2));
    p[0x42] = char(e.type);
    p[0x43] = char(e.color);
    put32(p + 0x44, e.left);
    put32(p + 0x48, e.right);
    put32(p + 0x4C, e.type == TypeStream ? NOSTREAM : e.child);
    if (e.type != TypeStream) {
        writeClsid(p + 0x50, e.clsid);
        put64(p + 0x64, e.created);
        put64(p + 0x6C, e.modified);
    }
    put32(p + 0x60, e.stateBits);
    if (e.type == TypeStorage) {
        put32(p + 0x74, 0);
        put64(p + 0x78, 0);
    } else {
        const std::uint32_t start = e.chainLoaded ? (e.chain.empty() ? ENDOFCHAIN : e.chain[0]) : e.start;
        put32(p + 0x74, e.size == 0 ? ENDOFCHAIN : start);
        put64(p + 0x78, e.size);
    }
}

HRESULT CompoundFile::writeSectors(std::vector<std::pair<std::uint32_t, std::vector<char>>>& sectors)
{
    std::sort(sectors.begin(), sectors.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::uint32_t ss = m_regular.sectorSize;
    std::vector<char> run;
    for (std::size_t i = 0; i < sectors.size();) {
        std::size_t j = i + 1;
        while (j < sectors.size() && j - i < 2048 && sectors[j].first == sectors[j - 1].first + 1)
            ++j;
        run.resize((j - i) * ss);
        for (std::size_t k = i; k < j; ++k)
            std::memcpy(run.data() + (k - i) * ss, sectors[k].second.data(), ss);
        const HRESULT hr = sectorIo(m_regular, sectors[i].first, 0, run.data(), run.size(), true);
        if (FAILED(hr))
            return hr;
        i = j;
    }
    sectors.clear();
    return S_OK;
}

HRESULT CompoundFile::writeSystemChain(std::vector<std::uint32_t>& chain, std::vector<bool>& dirty, std::size_t sectors,
                                       const std::function<void(std::size_t, char*)>& fill)
{
    const std::size_t before = chain.size();
    HRESULT hr = resizeChain(m_regular, chain, sectors);
    if (FAILED(hr))
        return hr;
    std::vector<std::pair<std::uint32_t, std::vector<char>>> pending;
    for (std::size_t i = 0; i < sectors; ++i) {
        if (i < before && !(i < dirty.size() && dirty[i]))
            continue;
        hr = cowSector(m_regular, chain, i, false);
        if (FAILED(hr))
            return hr;
        pending.emplace_back(chain[i], std::vector<char>(m_regular.sectorSize));
        fill(i, pending.back().second.data());
    }
    hr = writeSectors(pending);
    if (SUCCEEDED(hr))
        dirty.assign(sectors, false);
    return hr;
}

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

HRESULT CompoundFile::commit()
{
    return commitState(true);
}

HRESULT CompoundFile::commitState(bool durable)
{
    if (!m_writable)
        return STG_E_ACCESSDENIED;
    if (!m_dirty)
        return S_OK;

    std::vector<std::uint32_t> changed;
    changed.swap(m_changedStorages);
    for (const std::uint32_t id : changed) {
        if (id < m_entries.size() && m_entries[id].type != TypeUnused && m_entries[id].childrenChanged) {
            m_entries[id].childrenChanged = false;
            rebuildTree(id);
        }
    }

    Entry& root = m_entries[0];
    root.start = root.chain.empty() ? ENDOFCHAIN : root.chain[0];
    root.size = std::uint64_t(root.chain.size()) << m_regular.shift;
    markEntry(0);

    const std::uint32_t ss = m_regular.sectorSize;
    const std::uint32_t perSector = m_regular.perTableSector;
    HRESULT hr = writeSystemChain(m_miniFatChain, m_mini.dirtyTableSectors, m_mini.table.size() / perSector,
                                  [&](std::size_t k, char* out) {
                                      qToLittleEndian<quint32>(m_mini.table.data() + k * perSector, perSector, out);
                                  });
    if (FAILED(hr))
        return hr;

    const std::size_t entriesPerSector = ss / entrySize;
    std::vector<bool> dirtySectors(m_entries.size() / entriesPerSector, false);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_dirtyEntries[i])
            dirtySectors[i / entriesPerSector] = true;
    }
    hr = writeSystemChain(m_directoryChain, dirtySectors, dirtySectors.size(), [&](std::size_t k, char* out) {
        for (std::size_t i = 0; i < entriesPerSector; ++i)
            serializeEntry(m_entries[k * entriesPerSector + i], out + i * entrySize);
    });
    if (FAILED(hr))
        return hr;

    hr = placeAllocationTables();
    if (FAILED(hr))
        return hr;

    // Every byte the new state needs is on disk before the header points at it.
    const std::uint64_t length = (m_sectorLimit + 1) << m_regular.shift;
    if (m_store->size() < length) {
        hr = m_store->setSize(length);
        if (FAILED(hr))
            return hr;
    }
    if (durable)
        hr = m_store->sync();
    if (FAILED(hr))
        return hr;
    const QByteArray header = headerBytes();
    hr = m_store->writeAt(0, header.constData(), std::size_t(header.size()));
    // Even unsynced, a returned commit is in the file: a killed process loses none of it.
    if (SUCCEEDED(hr))
        hr = durable ? m_store->sync() : m_store->flush();
    if (FAILED(hr))
        return hr;

    // Readers sharing the file see the state they loaded: while there are any, sectors that
    // state may use are kept out of reuse. (Mini sectors live in regular sectors, so keeping
    // those is enough.)
    const bool othersRead = m_store->hasOtherReaders();
    for (Space* space : {&m_regular, &m_mini}) {
        for (const auto& [first, count] : space->fresh) {
            for (std::uint32_t s = first; s < first + count; ++s)
                space->committedUsed[s] = space->table[s] != FREESECT;
        }
        if (space == &m_regular && othersRead) {
            space->kept.insert(space->kept.end(), space->released.begin(), space->released.end());
            space->released.clear();
        } else {
            space->released.insert(space->released.end(), space->kept.begin(), space->kept.end());
            space->kept.clear();
        }
        for (const std::uint32_t s : space->released) {
            if (space->committedUsed[s] && space->table[s] == FREESECT) {
                space->committedUsed[s] = false;
                addHole(*space, s);
            }
        }
        space->fresh.clear();
        space->released.clear();
        for (const std::uint32_t k : space->dirtyList)
            space->dirtyTableSectors[k] = false;
        space->dirtyList.clear();
    }
    std::fill(m_dirtyDifat.begin(), m_dirtyDifat.end(), false);
    std::fill(m_dirtyEntries.begin(), m_dirtyEntries.end(), false);
    m_dirty = false;
    return S_OK;
}

HRESULT CompoundFile::revert()
{
    if (!m_dirty)
        return S_OK;
    return load();
}

} // namespace storage::detail
