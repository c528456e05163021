// The byte stores a compound file lives in: an open file (with the platform's sharing modes
// kept through open-file-description locks) and a memory buffer.
#pragma once

#include "platform/storage/CompoundFile.h"
#include "platform/storage/Storage.h"

#include <functional>

namespace storage::detail {

class FileStore : public ByteStore {
public:
    explicit FileStore(int fd);
    ~FileStore() override;
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    HRESULT readAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done) override;
    HRESULT writeAt(std::uint64_t offset, const void* buffer, std::size_t count) override;
    std::uint64_t size() const override;
    HRESULT setSize(std::uint64_t size) override;
    HRESULT sync() override;
    HRESULT flush() override;
    void discardPending() override
    {
        m_tailSize = 0;
        forgetReads();
    }
    bool hasOtherReaders() const override;

    // From here on (before the load reads a byte) until readsWereOneVersion answers, another
    // program writing the file over in place (a copy onto it) is watched for: by the file's size
    // and times where they show a rewrite, else (or always, by content) by reading again from the
    // file, at the end, what was read. What a share's client kept of the file is dropped first.
    void watchForRewrite(RewriteCheck check);
    bool readsWereOneVersion() override;

    int fd() const { return m_fd; }
    // The file is its opener's alone (a new file under a name of its own): no other reader is
    // asked about, where a file system without locks could not answer.
    void setAlone() { m_alone = true; }

private:
    static constexpr std::size_t blockSize = 64 * 1024;
    struct Watch;

    HRESULT writeFully(std::uint64_t offset, const char* data, std::size_t count);
    // `taken`: the reader gets these bytes; else they fill the read block, which marks what a reader
    // took of it (noteTaken).
    HRESULT readFile(std::uint64_t offset, char* out, std::size_t count, std::size_t* done, bool taken);
    void noteOwnChange(std::uint64_t offset, std::uint64_t count);

    int m_fd;
    bool m_alone = false;
    // The format puts sector n at (n + 1) * sector size, so a stream's data never lines up with
    // the page cache's pages, and chunks of it never with the large folios the kernel uses for
    // aligned writes: writing it as it comes costs the kernel half again as much, in the write
    // and in the sync. What a write leaves past the last 64 KiB boundary waits here until the
    // write that continues it completes its block; a write elsewhere, a read, a resize or a
    // sync sends it as it is.
    std::unique_ptr<char[]> m_tail;
    std::size_t m_tailSize = 0;
    std::uint64_t m_tailAt = 0;
    // The last two blocks read, for the small reads an open makes by the thousand (the mini stream's
    // 64-byte sectors, one small stream after another): each would be a system call of its own.
    // Two, as an open goes back and forth between the file's start and its directory at the end.
    // Any write or change of size forgets them, and so does a revert, which reads the file anew.
    static constexpr std::size_t readBlockSize = 64 * 1024;
    struct ReadBlock {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::uint64_t at = 0;
    };
    ReadBlock m_read[2];
    int m_lastRead = 0;
    void forgetReads() { m_read[0].size = m_read[1].size = 0; }
    void noteTaken(const ReadBlock& block, std::uint64_t offset, std::size_t count);
    std::unique_ptr<Watch> m_watch;
};

class MemoryStore : public ByteStore {
public:
    explicit MemoryStore(MemoryFilePtr file) : m_file(std::move(file)) {}

    HRESULT readAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done) override;
    HRESULT writeAt(std::uint64_t offset, const void* buffer, std::size_t count) override;
    std::uint64_t size() const override;
    HRESULT setSize(std::uint64_t size) override;
    HRESULT sync() override { return S_OK; }

private:
    MemoryFilePtr m_file;
};

// A file's store whose calls, from a thread other than the calls' own, go through FileCallQueue (see
// createPrivateDocfile): the file is written, synced and closed on the calls' thread alone.
class HandedStore : public ByteStore {
public:
    HandedStore(std::unique_ptr<FileStore> file, std::shared_ptr<FileCallQueue> calls);
    ~HandedStore() override;
    HandedStore(const HandedStore&) = delete;
    HandedStore& operator=(const HandedStore&) = delete;

    HRESULT readAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done) override;
    HRESULT writeAt(std::uint64_t offset, const void* buffer, std::size_t count) override;
    std::uint64_t size() const override;
    HRESULT setSize(std::uint64_t size) override;
    HRESULT sync() override;
    HRESULT flush() override;
    void discardPending() override;

private:
    struct Shared;
    // `work` made on the calls' thread after what came before it: handed over and answered with
    // the first failure so far, or waited for.
    HRESULT hand(std::function<HRESULT(FileStore&)> work, std::size_t bytes);
    HRESULT wait(std::function<HRESULT(FileStore&)> work);

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<FileCallQueue> m_calls;
    // What the file's size will be once what was handed over is made: asked here, never of it.
    std::uint64_t m_size = 0;
};

// A check that tests set on every write a file store sends to its file (the file's descriptor,
// the offset and the length), before it is sent: a failure it returns is that write's, and
// nothing is written. Null removes it.
using FileWriteCheck = std::function<HRESULT(int fd, std::uint64_t offset, std::size_t count)>;
void setFileWriteCheck(FileWriteCheck check);

// Takes the share locks of an opener with this access and sharing mode on fd, or answers
// STG_E_LOCKVIOLATION when an opener already holding the file (in any process) excludes it.
HRESULT takeShareLocks(int fd, std::uint32_t mode);

// The storage error for an errno of open(2) and friends.
HRESULT errorFromErrno(int error, bool creating);

} // namespace storage::detail
