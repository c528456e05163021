// The engine's directory and commit: reading the directory into the tree of elements, adding,
// destroying and renaming elements, and writing the pending state crash-safely.
#include "platform/storage/CompoundFile.h"

#include "platform/storage/CompoundFileFormat.h"

#include <QDateTime>

#include <algorithm>
#include <cstring>

namespace storage::detail {

namespace {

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

// ---------------------------------------------------------------------------------------------
// Loading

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

    return linkTree();
}

HRESULT CompoundFile::linkTree()
{
    const std::size_t count = m_entries.size();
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
    bool damageGone = false;
    while (!pending.empty()) {
        const std::uint32_t current = pending.back();
        pending.pop_back();
        Entry& e = m_entries[current];
        for (const auto& child : e.children)
            pending.push_back(child.second);
        damageGone = damageGone || e.damaged;
        // A chain that cannot be followed is left where it is rather than freed wrongly.
        if (e.type == TypeStream && SUCCEEDED(loadChain(current)))
            resizeChain(spaceOf(current), e.chain, 0);
        const std::uint32_t generation = e.generation + 1;
        e = Entry{};
        e.generation = generation;
        markEntry(current);
        m_freeIds.push_back(current);
    }
    if (damageGone)
        reviewDamage();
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

HRESULT CompoundFile::commit()
{
    return commitState(true);
}

// Into sectors the state on disk does not use, as every write of a commit before the header's
// (a new file's empty state excepted: see initialize).
HRESULT CompoundFile::writeMiniFatAndDirectory()
{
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
    return hr;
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

    HRESULT hr = writeMiniFatAndDirectory();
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
    hr = durable ? m_store->sync() : m_store->flush();
    if (FAILED(hr))
        return hr;
    const QByteArray header = headerBytes();
    hr = m_store->writeAt(0, header.constData(), std::size_t(header.size()));
    // Even unsynced, a returned commit is in the file: a killed process loses none of it.
    if (SUCCEEDED(hr))
        hr = durable ? m_store->sync() : m_store->flush();
    if (FAILED(hr)) {
        // The header may still wait in the store, alone (what came before it went out above):
        // the next read, write or close would send it, and a commit reported failed would land.
        m_store->discardPending();
        return hr;
    }

    settleCommittedSpaces();
    m_unkeptEmptySectorSize = 0;
    std::fill(m_dirtyDifat.begin(), m_dirtyDifat.end(), false);
    std::fill(m_dirtyEntries.begin(), m_dirtyEntries.end(), false);
    m_dirty = false;
    return S_OK;
}

// After a commit: what it wrote is the state on disk now, and what it freed may be reused.
void CompoundFile::settleCommittedSpaces()
{
    // Readers sharing the file see the state they loaded: while there are any, sectors that
    // state may use are kept out of reuse. (Mini sectors live in regular sectors, so keeping
    // those is enough.)
    const bool othersRead = m_store->hasOtherReaders();
    for (Space* space : {&m_regular, &m_mini}) {
        if (m_unkeptEmptySectorSize != 0) {
            // A new file's first commit wrote over its empty state's table and directory sectors
            // in place, without handing them out afresh: every sector the new state uses is read
            // off the table, or the next commit would write over them again under a live header.
            for (std::size_t s = 0; s < space->table.size(); ++s)
                space->committedUsed[s] = space->table[s] != FREESECT;
        }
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
            if (space->committedUsed[s] && space->table[s] == FREESECT
                && !std::binary_search(space->pinned.begin(), space->pinned.end(), s)) {
                space->committedUsed[s] = false;
                addHole(*space, s);
            }
        }
        space->fresh.clear();
        space->released.clear();
        if (m_unkeptEmptySectorSize != 0)
            findHoles(*space);
        for (const std::uint32_t k : space->dirtyList)
            space->dirtyTableSectors[k] = false;
        space->dirtyList.clear();
    }
}

HRESULT CompoundFile::revert()
{
    if (!m_dirty)
        return S_OK;
    // What the abandoned state still holds back is never written: on a full disk its write
    // would fail the reload too, and leave the file unusable until it is opened again.
    m_store->discardPending();
    if (m_unkeptEmptySectorSize != 0)
        return initialize(m_unkeptEmptySectorSize);
    return load();
}

} // namespace storage::detail
