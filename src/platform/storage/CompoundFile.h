// The compound-file engine behind the storage objects: the format's header, allocation
// tables and directory over a byte store, with one pending transaction whose changes only
// ever go to sectors the last committed state does not use. Version 3 (512-byte sectors)
// moves to version 4 (4096) when the file outgrows 2 GiB.
#pragma once

#include "platform/storage/Stream.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace storage::detail {

constexpr std::uint32_t MAXREGSECT = 0xFFFFFFFA;
constexpr std::uint32_t DIFSECT = 0xFFFFFFFC;
constexpr std::uint32_t FATSECT = 0xFFFFFFFD;
constexpr std::uint32_t ENDOFCHAIN = 0xFFFFFFFE;
constexpr std::uint32_t FREESECT = 0xFFFFFFFF;
constexpr std::uint32_t NOSTREAM = 0xFFFFFFFF;

constexpr std::uint8_t TypeUnused = 0;
constexpr std::uint8_t TypeStorage = 1;
constexpr std::uint8_t TypeStream = 2;
constexpr std::uint8_t TypeRoot = 5;

// Storages nested deeper than this are refused: no real document comes near it, and it keeps
// every walk over a hostile tree bounded.
constexpr int maxStorageDepth = 256;

// Where the bytes live: a file or a memory buffer.
class ByteStore {
public:
    virtual ~ByteStore() = default;
    // Reads up to count bytes; fewer at the end of the store.
    virtual HRESULT readAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done) = 0;
    virtual HRESULT writeAt(std::uint64_t offset, const void* buffer, std::size_t count) = 0;
    virtual std::uint64_t size() const = 0;
    virtual HRESULT setSize(std::uint64_t size) = 0;
    virtual HRESULT sync() = 0;
    // Hands writes held back for speed to the file (not necessarily to the disk).
    virtual HRESULT flush() { return S_OK; }
    // Drops writes held back: they belong to a state that is being abandoned.
    virtual void discardPending() {}
    // Whether another opener reads these bytes now, from the state it loaded.
    virtual bool hasOtherReaders() const { return false; }
    // Whether what was read since the store began to watch for a rewrite is what it holds now, as
    // one version (see FileStore::watchForRewrite); ends the watch. Nobody else writes memory.
    virtual bool readsWereOneVersion() { return true; }
};

// Orders names as the format does: length first, then upper-cased UTF-16 code units.
struct NameOrder {
    bool operator()(const QString& a, const QString& b) const;
};
QString nameKey(const QString& name);

struct Entry {
    QString name;
    std::uint8_t type = TypeUnused;
    std::uint8_t color = 1;
    std::uint32_t left = NOSTREAM;
    std::uint32_t right = NOSTREAM;
    std::uint32_t child = NOSTREAM;
    QUuid clsid;
    std::uint32_t stateBits = 0;
    std::uint64_t created = 0;
    std::uint64_t modified = 0;
    std::uint32_t start = ENDOFCHAIN;
    std::uint64_t size = 0;

    std::uint32_t parent = NOSTREAM;
    std::map<QString, std::uint32_t, NameOrder> children; // keyed by the name
    std::vector<std::uint32_t> chain;
    bool chainLoaded = false;
    // Its chain runs through a sector the tables call free or another chain uses: it opens as
    // a cut chain does, and its sectors are never handed out while the file is open.
    bool damaged = false;
    bool childrenChanged = false;
    std::uint32_t generation = 0;
    int opens = 0;
};

// One allocation space: the regular sectors (FAT) or the mini sectors (mini FAT).
struct Space {
    std::vector<std::uint32_t> table;
    std::vector<bool> committedUsed;     // referenced by the state on disk: never overwritten (but
                                         // a new file's empty state, see initialize)
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fresh; // runs (first, count) allocated since the last commit
    std::vector<std::uint32_t> released; // used on disk, freed since: reusable after commit
    std::vector<std::uint32_t> kept;     // freed by a commit, or free in the state loaded, while
                                         // others read: reusable after a commit with no reader
    std::vector<bool> dirtyTableSectors;
    std::vector<std::uint32_t> dirtyList;  // the table sectors marked in dirtyTableSectors
    std::vector<std::uint32_t> holes;      // free sectors below endOfUse (a min-heap; may hold stale ones)
    std::vector<std::uint32_t> pinned;     // sorted; used by damaged chains: never freed by a commit
    std::size_t endOfUse = 0;              // every sector from here on is free and unused on disk
    std::uint32_t sectorSize = 512;
    std::uint32_t shift = 9;
    std::uint32_t perTableSector = 128; // table entries in one regular sector
};

// The size beyond which a version-3 file moves to version 4 (2 GiB); tests lower it.
void setVersion3SizeLimit(std::uint64_t bytes);

class CompoundFile {
public:
    CompoundFile(std::unique_ptr<ByteStore> store, bool writable);
    ~CompoundFile();

    // Reads the header, allocation tables and directory of an existing file.
    HRESULT load();
    // Starts an empty file with sectors of the given size and writes it.
    HRESULT initialize(std::uint32_t sectorSize);

    std::recursive_mutex& mutex() { return m_mutex; }
    bool writable() const { return m_writable; }
    std::uint32_t epoch() const { return m_epoch; }
    bool isDirty() const { return m_dirty; }

    // Element access by directory index; callers hold the mutex.
    bool alive(std::uint32_t id, std::uint32_t generation) const;
    Entry& entry(std::uint32_t id) { return m_entries[id]; }
    std::uint32_t find(std::uint32_t storage, const QString& name) const;
    int depth(std::uint32_t id) const;

    HRESULT addElement(std::uint32_t storage, const QString& name, std::uint8_t type, std::uint32_t* id);
    HRESULT destroy(std::uint32_t id);
    HRESULT rename(std::uint32_t id, const QString& newName);
    void touch(std::uint32_t id);

    // Follows the stream's chain now, so damage shows when the stream is opened.
    HRESULT validateStream(std::uint32_t id);
    HRESULT readStream(std::uint32_t id, std::uint64_t position, void* buffer, std::uint32_t count, std::uint32_t* done);
    HRESULT writeStream(std::uint32_t id, std::uint64_t position, const void* buffer, std::uint32_t count);
    HRESULT setStreamSize(std::uint32_t id, std::uint64_t size);

    // Writes the pending state crash-safely: new data, tables and directory, sync, then the
    // header in one write, sync.
    HRESULT commit();
    HRESULT revert();

    // The store's answer (ByteStore::readsWereOneVersion); callers hold the mutex.
    bool readsWereOneVersion() { return m_store->readsWereOneVersion(); }

    std::uint32_t sectorSize() const { return m_regular.sectorSize; }
    std::uint64_t maxStreamSize() const;

private:
    HRESULT readHeaderAndTables();
    HRESULT readFat(const char* header);
    void markFatInUse(std::uint32_t fatCount);
    HRESULT readDirectoryChainAndMiniFat(const char* header);
    HRESULT readDirectory();
    // Links every entry reachable from the root into its storage's children, each once.
    HRESULT linkTree();
    // Walks every chain of the loaded file and marks the streams whose sectors are free in
    // their table or shared with another chain as damaged.
    HRESULT checkChainsInUse();
    // Clears the damage of streams that a destroyed damaged stream alone made damaged.
    void reviewDamage();
    // Follows count links (or up to the end of chain when count is 0) through sectors below limit.
    HRESULT followChain(const Space& space, std::uint32_t start, std::uint64_t count, std::uint64_t limit,
                        std::vector<std::uint32_t>* chain) const;
    HRESULT loadChain(std::uint32_t id);
    bool isMini(std::uint64_t size) const { return size < 4096; }
    Space& spaceOf(std::uint32_t id);

    std::uint32_t allocate(Space& space);
    void setLink(Space& space, std::uint32_t sector, std::uint32_t value);
    HRESULT resizeChain(Space& space, std::vector<std::uint32_t>& chain, std::size_t sectors);
    void appendRun(Space& space, std::vector<std::uint32_t>& chain, std::size_t sectors, bool atEnd);
    HRESULT ensureMiniCapacity(std::uint32_t miniSector);
    HRESULT cowSector(Space& space, std::vector<std::uint32_t>& chain, std::size_t index, bool keepContents);
    HRESULT chainIo(Space& space, std::vector<std::uint32_t>& chain, std::uint64_t position, char* buffer, std::size_t count, bool write);
    HRESULT sectorIo(Space& space, std::uint32_t sector, std::uint64_t offset, char* buffer, std::size_t count, bool write);
    HRESULT writeChainData(Space& space, std::vector<std::uint32_t>& chain, std::uint64_t position, const char* buffer, std::size_t count);
    // writeChainData for the sectors whose bytes the write changes; the others are left alone.
    HRESULT writeChangedData(Space& space, std::vector<std::uint32_t>& chain, std::uint64_t position, const char* buffer, std::size_t count);
    HRESULT writeZeros(std::uint32_t id, std::uint64_t from, std::uint64_t to);
    HRESULT growCapacity(std::uint32_t id, std::uint64_t newSize);
    HRESULT moveData(std::uint32_t id, std::uint64_t newSize);
    void syncStart(std::uint32_t id);
    void markEntry(std::uint32_t id);

    void rebuildTree(std::uint32_t storage);
    HRESULT writeSystemChain(std::vector<std::uint32_t>& chain, std::vector<bool>& dirty, std::size_t sectors,
                             const std::function<void(std::size_t, char*)>& fill);
    HRESULT placeAllocationTables();
    HRESULT writeAllocationTables();
    HRESULT writeSectors(std::vector<std::pair<std::uint32_t, std::vector<char>>>& sectors);
    void serializeEntry(const Entry& e, char* out) const;
    QByteArray headerBytes() const;
    void resetState();
    HRESULT commitState(bool durable);
    HRESULT writeMiniFatAndDirectory();
    void settleCommittedSpaces();
    bool outgrowsVersion3(std::uint64_t streamSize, std::uint64_t growth) const;
    HRESULT upgradeToVersion4();
    void copyDirectoryInto(CompoundFile& next) const;
    HRESULT copyStreamsInto(CompoundFile& next);

    std::unique_ptr<ByteStore> m_store;
    bool m_writable;
    std::recursive_mutex m_mutex;
    std::uint32_t m_epoch = 1;
    bool m_dirty = false;

    std::uint16_t m_majorVersion = 3;
    std::uint64_t m_sectorsOnDisk = 0; // sectors present in the file when it was loaded
    std::uint64_t m_sectorLimit = 0;   // sector numbers below this can be read
    // While the state on disk is a new file's empty one, which the next commit may write over:
    // the sector size it was made with (0 otherwise).
    std::uint32_t m_unkeptEmptySectorSize = 0;
    Space m_regular;
    Space m_mini;
    std::vector<std::uint32_t> m_fatSectors;
    std::vector<std::uint32_t> m_difatSectors;
    std::vector<bool> m_dirtyDifat;
    std::vector<std::uint32_t> m_directoryChain;
    std::vector<std::uint32_t> m_miniFatChain;
    std::vector<Entry> m_entries;
    std::vector<bool> m_dirtyEntries;
    std::vector<std::uint32_t> m_freeIds;
    std::vector<std::uint32_t> m_changedStorages;
};

} // namespace storage::detail
