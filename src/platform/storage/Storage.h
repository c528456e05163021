// Structured storage: compound files (the OLE document-file format) as storages holding
// streams and further storages, with the access, sharing and transaction modes of the
// platform's StgCreateDocfile / StgOpenStorage, on disk or in memory.
#pragma once

#include "platform/storage/Stream.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace storage {

// Access.
constexpr std::uint32_t STGM_READ = 0x0;
constexpr std::uint32_t STGM_WRITE = 0x1;
constexpr std::uint32_t STGM_READWRITE = 0x2;
// Sharing.
constexpr std::uint32_t STGM_SHARE_DENY_NONE = 0x40;
constexpr std::uint32_t STGM_SHARE_DENY_READ = 0x30;
constexpr std::uint32_t STGM_SHARE_DENY_WRITE = 0x20;
constexpr std::uint32_t STGM_SHARE_EXCLUSIVE = 0x10;
constexpr std::uint32_t STGM_PRIORITY = 0x40000;
// Creation.
constexpr std::uint32_t STGM_FAILIFTHERE = 0x0;
constexpr std::uint32_t STGM_CREATE = 0x1000;
constexpr std::uint32_t STGM_CONVERT = 0x20000;
// Transactions.
constexpr std::uint32_t STGM_DIRECT = 0x0;
constexpr std::uint32_t STGM_TRANSACTED = 0x10000;
constexpr std::uint32_t STGM_NOSCRATCH = 0x100000;
constexpr std::uint32_t STGM_NOSNAPSHOT = 0x200000;
constexpr std::uint32_t STGM_SIMPLE = 0x8000000;
constexpr std::uint32_t STGM_DIRECT_SWMR = 0x400000;
constexpr std::uint32_t STGM_DELETEONRELEASE = 0x4000000;

constexpr std::uint32_t stgmAccess(std::uint32_t mode) { return mode & 0x3u; }
constexpr std::uint32_t stgmShare(std::uint32_t mode) { return mode & 0x70u; }
constexpr bool stgmCanWrite(std::uint32_t mode) { return stgmAccess(mode) == STGM_WRITE || stgmAccess(mode) == STGM_READWRITE; }
constexpr bool stgmCanRead(std::uint32_t mode) { return stgmAccess(mode) == STGM_READ || stgmAccess(mode) == STGM_READWRITE; }

// The longest element name, in UTF-16 code units (the format keeps 32 with the terminator).
constexpr int maxElementNameLength = 31;

class Storage;
using StoragePtr = std::shared_ptr<Storage>;
struct MemoryFile;
using MemoryFilePtr = std::shared_ptr<MemoryFile>;

class Storage {
public:
    virtual ~Storage() = default;

    virtual HRESULT createStream(const QString& name, std::uint32_t mode, StreamPtr* out) = 0;
    virtual HRESULT openStream(const QString& name, std::uint32_t mode, StreamPtr* out) = 0;
    virtual HRESULT createStorage(const QString& name, std::uint32_t mode, StoragePtr* out) = 0;
    virtual HRESULT openStorage(const QString& name, std::uint32_t mode, StoragePtr* out) = 0;

    // Copies every element (but the excluded names at this level), the class and the state
    // bits into target: streams of the same name are replaced, storages merged.
    virtual HRESULT copyTo(Storage& target, const QStringList& excludeNames = {}) = 0;

    virtual HRESULT commit(std::uint32_t flags = STGC_DEFAULT) = 0;
    virtual HRESULT revert() = 0;

    // The elements directly inside, in the format's name order.
    virtual HRESULT enumElements(std::vector<StatInfo>* out) = 0;
    virtual HRESULT destroyElement(const QString& name) = 0;
    virtual HRESULT renameElement(const QString& oldName, const QString& newName) = 0;
    virtual HRESULT setClass(const QUuid& clsid) = 0;
    virtual HRESULT setStateBits(std::uint32_t bits, std::uint32_t mask) = 0;
    virtual HRESULT stat(StatInfo* info, std::uint32_t flags = STATFLAG_DEFAULT) = 0;
};

// StgCreateDocfile: a new compound file (version 3, 512-byte sectors). An empty path makes a
// temporary file that is deleted on release.
HRESULT createDocfile(const QString& path, std::uint32_t mode, StoragePtr* out);
// StgCreateStorageEx with a sector size: 512 gives version 3, 4096 version 4.
HRESULT createDocfile(const QString& path, std::uint32_t mode, std::uint32_t sectorSize, StoragePtr* out);
// createDocfile for a new file that stays its maker's alone until it is whole and given its name
// (a print-job file under a name of the run's own): it takes no share locks, so that it is made
// where the file system has none (a share without a lock service). Nobody else may open it.
HRESULT createPrivateDocfile(const QString& path, std::uint32_t mode, std::uint32_t sectorSize, StoragePtr* out);
// Where a file's calls are made for a writer that must not wait on the file itself (one on a share
// that may stop answering): on a thread of the writer's own, in the order given.
class FileCallQueue {
public:
    virtual ~FileCallQueue() = default;
    // Whether a call is made at once on the calling thread: on the calls' own thread.
    virtual bool here() const = 0;
    // `work`, which holds `bytes`, made after the calls before it; no one waits for it. False when
    // the writer gave up meanwhile (the work may then never be made).
    virtual bool queue(std::function<void()> work, std::size_t bytes) = 0;
    // `work` made after the calls before it, and waited for; false when the writer gave up the
    // wait (the work may then be made later, or never).
    virtual bool call(std::function<void()> work) = 0;
    // `work` made after the calls before it whatever the writer gave up; no one waits for it.
    virtual void queueKept(std::function<void()> work) = 0;
    // Told, on the calls' thread, of the first failure of a call handed over, which its caller
    // never heard of.
    virtual void failed(HRESULT) {}
};
// createPrivateDocfile, made on the calls' own thread, whose later calls on its file from another
// thread go through `calls`: a write is handed over and answered at once (a failure answers the
// calls after it), a read or a sync waits for what came before it, the file closes on that thread.
HRESULT createPrivateDocfile(const QString& path, std::uint32_t mode, std::uint32_t sectorSize,
                             std::shared_ptr<FileCallQueue> calls, StoragePtr* out);
// StgOpenStorage.
HRESULT openStorage(const QString& path, std::uint32_t mode, StoragePtr* out);
// StgOpenStorage for a reader that takes the file as one version (the job's open, a template's
// read): what is read from the file, from before its first byte, is watched for another program
// writing the file over in place (a copy onto it) until readsWereOneVersion answers. The reads
// reach the file as it is now, past what a share's page cache kept of earlier opens.
// By content: what was read is kept by digest and read again at the end whatever the times say,
// for a file read again because its times moved while it was read (they may move alone).
enum class RewriteCheck { ByTimes, ByContent };
HRESULT openStorageWatched(const QString& path, std::uint32_t mode, StoragePtr* out,
                           RewriteCheck check = RewriteCheck::ByTimes);
// Whether all that was read from the file of root (opened by openStorageWatched) since its open is
// what the file holds now, as one version: false when it was written over in place meanwhile, and
// a reader that took its parts at different moments may hold some of each version. Where the
// file system's times cannot show a rewrite (see timesShowRewrites), or a watch by content, what
// was read is read again from the file (past a share's page cache) and compared; times that moved
// are no rewrite only to a watch by content. Ends the watch; true for any other storage.
bool readsWereOneVersion(Storage& root);
// The whole file at path, read once as it is now (past a share's page cache) and as one version,
// under the share locks of an opener with `mode` (STGM_READ with a sharing mode), for a reader that
// takes every part it needs from one read (openStorageOnMemory on it) rather than open the file
// again for each. Confirmed as readsWereOneVersion confirms a watched open: by the file's times
// where they vouch, else by its bytes, read again, or matching a digest of bytes that were
// confirmed so for the file with the same status. STG_E_MEDIUMFULL for a file larger than
// maxBytes; STG_E_READFAULT for one another program kept writing over.
HRESULT readFileAsItIsNow(const QString& path, std::uint32_t mode, std::uint64_t maxBytes, MemoryFilePtr* out);
// StgIsStorageFile: S_OK for a compound file, S_FALSE for another file.
HRESULT isStorageFile(const QString& path);

// The bytes of an in-memory compound file; several storages may be opened on one after another.
struct MemoryFile {
    QByteArray bytes;
    // Read from a file (readFileAsItIsNow): the file's status while it held these bytes.
    struct stat status {};
};

HRESULT createDocfileOnMemory(const MemoryFilePtr& file, std::uint32_t mode, StoragePtr* out,
                              std::uint32_t sectorSize = 512);
HRESULT openStorageOnMemory(const MemoryFilePtr& file, std::uint32_t mode, StoragePtr* out);

// Compares element names as the format orders them: shorter first, then by upper-cased
// UTF-16 code units. Negative, 0 or positive.
int compareElementNames(const QString& a, const QString& b);

// Called every few megabytes that files are written (saves, commits, copies), on the writing
// thread: a long save on the interface thread keeps its busy message painted through it.
// Null removes it.
void setWriteProgress(std::function<void()> progress);

} // namespace storage
