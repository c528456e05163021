// The engine's allocation and chains: handing out and freeing sectors, following, growing and
// copying-on-write the chains of sectors, and the streams' reads, writes and sizes over them.
#include "platform/storage/CompoundFile.h"

#include "platform/storage/CompoundFileFormat.h"

#include <algorithm>
#include <cstring>

namespace storage::detail {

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

// ---------------------------------------------------------------------------------------------
// Sectors and chains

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

namespace {

// Keeps a sector out of reuse for as long as the file is open, whatever its table says.
void pinSector(Space& space, std::uint32_t sector)
{
    space.committedUsed[sector] = true;
    space.pinned.push_back(sector);
    space.endOfUse = std::max<std::size_t>(space.endOfUse, std::size_t(sector) + 1);
}

} // namespace

// A sector a chain uses but its table calls free, or one two chains share, is handed out again
// by the next commit that needs a sector and overwritten under the stream that still reads it.
// Every chain is walked once at load: the file's own (tables, directory, the mini stream's
// container) must not overlap at all; a stream that runs through such a sector is damaged (it
// fails to open, as a cut chain does, and so is never written), and every sector of it and
// every shared sector stays out of reuse until the file is closed.
HRESULT CompoundFile::checkChainsInUse()
{
    std::vector<bool> used(m_regular.table.size(), false);
    std::vector<bool> usedMini(m_mini.table.size(), false);
    auto claimOwn = [&](std::uint32_t sector) {
        if (sector >= used.size() || used[sector])
            return false;
        used[sector] = true;
        return true;
    };
    Entry& root = m_entries[0];
    for (const auto* chain : {&m_fatSectors, &m_difatSectors, &m_directoryChain, &m_miniFatChain, &root.chain}) {
        for (const std::uint32_t s : *chain) {
            if (!claimOwn(s))
                return STG_E_DOCFILECORRUPT;
        }
    }
    // The mini stream is every small stream at once: a free last link in its container is
    // mended in the table (it ends there) rather than taken for damage.
    if (!root.chain.empty() && m_regular.table[root.chain.back()] == FREESECT) {
        const std::uint32_t last = root.chain.back();
        m_regular.table[last] = ENDOFCHAIN;
        m_regular.committedUsed[last] = true;
        m_regular.endOfUse = std::max<std::size_t>(m_regular.endOfUse, std::size_t(last) + 1);
        markTableDirty(m_regular, last / m_regular.perTableSector);
    }

    const std::uint64_t miniLimit = (std::uint64_t(root.chain.size()) << m_regular.shift) / 64;
    struct Walk {
        Space* space;
        std::uint64_t limit;
        std::uint64_t count;
    };
    auto walkOf = [&](const Entry& e) {
        Space* space = isMini(e.size) ? &m_mini : &m_regular;
        return Walk{space, space == &m_mini ? miniLimit : m_sectorLimit, sectorsFor(e.size, space->shift)};
    };
    // Calls visit(sector, last) for the sectors of a stream's chain as far as it can be
    // followed; a chain that cannot be followed further is left to fail when it is opened.
    auto follow = [&](const Entry& e, const auto& visit) {
        const Walk w = walkOf(e);
        std::uint32_t sector = e.start;
        for (std::uint64_t i = 0; i < w.count; ++i) {
            if (sector >= w.space->table.size() || sector >= w.limit || !visit(sector, i + 1 == w.count))
                return;
            sector = w.space->table[sector];
        }
    };
    // A chain that does not hold exactly its stream's sectors and end there (a size that was
    // damaged, a link cut) is damaged itself: where it runs through another stream's sectors,
    // it alone is to blame. Two well-formed chains through one sector are both suspect.
    auto wellFormed = [&](const Entry& e) {
        const Walk w = walkOf(e);
        // More sectors than the file or its table holds: the chain can only loop, and a walk
        // of the size alone (up to 2^64 bytes in a version-4 file) would run for hours.
        if (w.count > std::min<std::uint64_t>(w.space->table.size(), w.limit))
            return false;
        std::uint32_t sector = e.start;
        for (std::uint64_t i = 0; i < w.count; ++i) {
            if (sector >= w.space->table.size() || sector >= w.limit)
                return false;
            if (i + 1 == w.count)
                return w.space->table[sector] == ENDOFCHAIN;
            sector = w.space->table[sector];
        }
        return true;
    };
    std::vector<std::size_t> order, illFormed;
    for (std::size_t id = 1; id < m_entries.size(); ++id) {
        const Entry& e = m_entries[id];
        if (e.type != TypeStream || e.size == 0)
            continue;
        (wellFormed(e) ? order : illFormed).push_back(id);
    }
    const std::size_t firstIllFormed = order.size();
    order.insert(order.end(), illFormed.begin(), illFormed.end());

    std::vector<std::uint32_t> shared, sharedMini;
    bool anyDamaged = false;
    for (std::size_t k = 0; k < order.size(); ++k) {
        Entry& e = m_entries[order[k]];
        const bool mini = isMini(e.size);
        std::vector<bool>& marks = mini ? usedMini : used;
        Space& space = mini ? m_mini : m_regular;
        follow(e, [&](std::uint32_t s, bool last) {
            if (marks[s]) {
                // Another chain's, or this one's own loop (which fails to open anyway).
                if (k < firstIllFormed)
                    (mini ? sharedMini : shared).push_back(s);
                e.damaged = true;
                return false;
            }
            marks[s] = true;
            if (last && space.table[s] == FREESECT)
                e.damaged = true;
            return true;
        });
        anyDamaged = anyDamaged || e.damaged;
    }
    if (!anyDamaged)
        return S_OK;

    // The first chain through a shared sector did not know it was shared when it passed.
    for (auto* list : {&shared, &sharedMini}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    if (!shared.empty() || !sharedMini.empty()) {
        for (std::size_t id = 1; id < m_entries.size(); ++id) {
            Entry& e = m_entries[id];
            if (e.type != TypeStream || e.size == 0 || e.damaged)
                continue;
            const auto& list = isMini(e.size) ? sharedMini : shared;
            follow(e, [&](std::uint32_t s, bool) {
                e.damaged = std::binary_search(list.begin(), list.end(), s);
                return !e.damaged;
            });
        }
    }
    for (const std::uint32_t s : shared)
        pinSector(m_regular, s);
    for (const std::uint32_t s : sharedMini)
        pinSector(m_mini, s);
    for (std::size_t id = 1; id < m_entries.size(); ++id) {
        const Entry& e = m_entries[id];
        if (e.type != TypeStream || !e.damaged)
            continue;
        Space& space = *walkOf(e).space;
        std::uint64_t steps = 0;
        follow(e, [&](std::uint32_t s, bool) {
            pinSector(space, s);
            return ++steps <= space.table.size(); // a looping chain is walked round once at most
        });
    }
    for (Space* space : {&m_regular, &m_mini}) {
        std::sort(space->pinned.begin(), space->pinned.end());
        space->pinned.erase(std::unique(space->pinned.begin(), space->pinned.end()), space->pinned.end());
    }
    return S_OK;
}

// After a damaged stream is gone: a stream that was damaged only by sharing sectors with it is
// whole again when its chain holds exactly its sectors and no other chain runs through them,
// as a load of the file would find it. Its sectors stay kept out of reuse until the file closes.
void CompoundFile::reviewDamage()
{
    std::vector<std::uint32_t> damaged;
    for (std::size_t id = 1; id < m_entries.size(); ++id) {
        if (m_entries[id].type == TypeStream && m_entries[id].damaged)
            damaged.push_back(std::uint32_t(id));
    }
    if (damaged.empty())
        return;
    const std::uint64_t miniLimit = (std::uint64_t(m_entries[0].chain.size()) << m_regular.shift) / 64;
    auto chainOf = [&](const Entry& e, std::vector<std::uint32_t>* chain) {
        if (e.chainLoaded) {
            *chain = e.chain;
            return true;
        }
        const Space& space = isMini(e.size) ? m_mini : m_regular;
        return SUCCEEDED(followChain(space, e.start, sectorsFor(e.size, space.shift),
                                     &space == &m_mini ? miniLimit : m_sectorLimit, chain));
    };
    std::vector<int> users(m_regular.table.size(), 0), miniUsers(m_mini.table.size(), 0);
    for (const auto* chain : {&m_fatSectors, &m_difatSectors, &m_directoryChain, &m_miniFatChain, &m_entries[0].chain}) {
        for (const std::uint32_t s : *chain) {
            if (s < users.size())
                ++users[s];
        }
    }
    std::vector<std::uint32_t> chain;
    for (std::size_t id = 1; id < m_entries.size(); ++id) {
        const Entry& e = m_entries[id];
        if (e.type != TypeStream || e.size == 0 || !chainOf(e, &chain))
            continue;
        std::vector<int>& marks = isMini(e.size) ? miniUsers : users;
        for (const std::uint32_t s : chain) {
            if (s < marks.size())
                ++marks[s];
        }
    }
    for (const std::uint32_t id : damaged) {
        Entry& e = m_entries[id];
        if (e.size == 0 || !chainOf(e, &chain))
            continue;
        const Space& space = isMini(e.size) ? m_mini : m_regular;
        const std::vector<int>& marks = isMini(e.size) ? miniUsers : users;
        const bool whole = space.table[chain.back()] == ENDOFCHAIN
            && std::all_of(chain.begin(), chain.end(), [&](std::uint32_t s) { return marks[s] == 1; });
        if (whole)
            e.damaged = false;
    }
}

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
    if (e.damaged)
        return STG_E_DOCFILECORRUPT;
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
        appendRun(space, chain, sectors, atEnd);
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

// Grows a regular chain to sectors in one run of new sectors from the end of use on.
void CompoundFile::appendRun(Space& space, std::vector<std::uint32_t>& chain, std::size_t sectors, bool atEnd)
{
    const std::size_t count = sectors - chain.size();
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
    hr = writeChangedData(spaceOf(id), e.chain, position, static_cast<const char*>(buffer), count);
    syncStart(id);
    return hr;
}

HRESULT CompoundFile::writeChangedData(Space& space, std::vector<std::uint32_t>& chain, std::uint64_t position,
                                       const char* buffer, std::size_t count)
{
    // A save writes a section whole, though one record of it changed. Every sector the last
    // commit holds would be copied to a fresh place, written and synced: instead, what the
    // stream holds is read back first (from the page cache, as a rule), and only the sectors
    // whose bytes differ are written. The rest stay where they are, shared by both states.
    constexpr std::size_t kWindow = 256 * 1024;
    const std::uint32_t shift = space.shift;
    const std::uint64_t end = position + count;
    std::vector<char> held;
    std::uint64_t changedFrom = end; // start of the changed bytes not yet written; end: none
    auto flushChanged = [&](std::uint64_t upTo) {
        if (changedFrom >= upTo)
            return S_OK;
        const HRESULT hr = writeChainData(space, chain, changedFrom, buffer + (changedFrom - position),
                                          std::size_t(upTo - changedFrom));
        changedFrom = end;
        return hr;
    };
    for (std::uint64_t at = position; at < end;) {
        const std::uint64_t windowEnd = std::min<std::uint64_t>(end, ((at >> shift) << shift) + kWindow);
        const std::size_t first = std::size_t(at >> shift);
        const std::size_t last = std::size_t((windowEnd - 1) >> shift);
        if (last >= chain.size())
            return STG_E_DOCFILECORRUPT;
        bool committed = false;
        for (std::size_t i = first; i <= last && !committed; ++i)
            committed = space.committedUsed[chain[i]];
        // Sectors of this transaction are written in place anyway: nothing to spare there.
        bool readBack = committed;
        if (committed) {
            held.resize(std::size_t(windowEnd - at));
            readBack = SUCCEEDED(chainIo(space, chain, at, held.data(), held.size(), false));
        }
        for (std::uint64_t piece = at; piece < windowEnd;) {
            const std::uint64_t pieceEnd = std::min<std::uint64_t>(windowEnd, ((piece >> shift) + 1) << shift);
            const std::size_t offset = std::size_t(piece - position);
            const bool same = readBack && std::memcmp(held.data() + (piece - at), buffer + offset, pieceEnd - piece) == 0;
            if (same) {
                const HRESULT hr = flushChanged(piece);
                if (FAILED(hr))
                    return hr;
            } else if (changedFrom == end) {
                changedFrom = piece;
            }
            piece = pieceEnd;
        }
        at = windowEnd;
    }
    return flushChanged(end);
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

} // namespace storage::detail
