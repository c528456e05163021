#include "platform/storage/ByteStores.h"
#include "platform/storage/RegularFile.h"
#include "platform/storage/Storage.h"

#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace storage {

namespace {
std::function<void()>& writeProgress()
{
    static std::function<void()> progress;
    return progress;
}
constexpr std::uint64_t kProgressStep = 4u << 20;
} // namespace

void setWriteProgress(std::function<void()> progress)
{
    writeProgress() = std::move(progress);
}

} // namespace storage

namespace storage::detail {

// What a watch for a rewrite keeps: the file's status when it began, and where the times cannot
// vouch, each piece read with a digest of what it held (a job is not held twice in memory).
struct FileStore::Watch {
    struct stat before {};
    bool confirm = false;
    // Confirmed by content alone: the times moved while the file was read before, and may move
    // alone (a sync client, a touch).
    bool byContent = false;
    bool changed = false;
    // The reads reached the file, not what a share's client kept of earlier opens.
    bool dropped = false;
    bool readAheadOff = false;
    // Where the first read that came up short ended: the file's end then.
    std::uint64_t shortEnd = std::numeric_limits<std::uint64_t>::max();
    // A read block is kept by page: a header read takes a few pages of it, and only what a reader
    // took is read again to confirm it. `used` is whether it did.
    struct Piece {
        std::size_t digest = 0;
        bool used = false;
    };
    std::map<std::pair<std::uint64_t, std::size_t>, Piece> reads;
};

FileStore::FileStore(int fd) : m_fd(fd) {}

FileStore::~FileStore()
{
    // What the owner never committed is of no use to anyone, but it goes where it was sent.
    flush();
    ::close(m_fd);
}

namespace {

// Reads up to count bytes at offset, fewer only at the end of the file.
HRESULT readFully(int fd, std::uint64_t offset, char* out, std::size_t count, std::size_t* done)
{
    *done = 0;
    while (*done < count) {
        const ssize_t n = readFileAt(fd, out + *done, count - *done, off_t(offset + *done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return STG_E_READFAULT;
        }
        if (n == 0)
            break;
        *done += std::size_t(n);
    }
    return S_OK;
}

} // namespace

namespace {

std::size_t digestOf(const char* bytes, std::size_t count) { return std::hash<std::string_view>{}(std::string_view(bytes, count)); }

constexpr std::uint64_t kPage = 4096;

// The pieces a watch confirmed by reading them again, per file and with the status it had
// throughout: a later open of the same version whose reads give those pieces again read that
// version, and needs no second read. Only a whole confirmation is kept, never one merged with
// another's (two versions may share a status).
struct ConfirmedPieces {
    struct stat status {};
    std::map<std::pair<std::uint64_t, std::size_t>, std::size_t> digests;
};
std::mutex g_confirmedMutex;
std::map<std::pair<dev_t, ino_t>, ConfirmedPieces>& confirmedPieces()
{
    static auto* pieces = new std::map<std::pair<dev_t, ino_t>, ConfirmedPieces>;
    return *pieces;
}
// Every template of a large library; beyond it, the oldest knowledge goes.
constexpr std::size_t kConfirmedFilesKept = 8192;
// What a header read takes (a few pages) is kept; a job's whole read is not held again.
constexpr std::size_t kConfirmedPiecesKept = 64;

using UsedPieces = std::vector<std::pair<std::pair<std::uint64_t, std::size_t>, std::size_t>>;

bool matchesConfirmed(const struct stat& status, const UsedPieces& used)
{
    const std::lock_guard hold(g_confirmedMutex);
    const auto found = confirmedPieces().find({status.st_dev, status.st_ino});
    if (found == confirmedPieces().end() || !sameFileVersion(found->second.status, status))
        return false;
    return std::all_of(used.begin(), used.end(), [&](const auto& piece) {
        const auto digest = found->second.digests.find(piece.first);
        return digest != found->second.digests.end() && digest->second == piece.second;
    });
}

void rememberConfirmed(const struct stat& status, const UsedPieces& used)
{
    const std::lock_guard hold(g_confirmedMutex);
    auto& files = confirmedPieces();
    if (used.size() > kConfirmedPiecesKept) {
        files.erase({status.st_dev, status.st_ino});
        return;
    }
    if (files.size() >= kConfirmedFilesKept)
        files.clear();
    ConfirmedPieces& kept = files[{status.st_dev, status.st_ino}];
    kept.status = status;
    kept.digests = {used.begin(), used.end()};
}

// Whether every piece reads again from the file as it read: the pages under them in runs, one
// read for each run of touching pages (at most a few blocks: a job is not held twice).
bool readAgainAlike(int fd, const UsedPieces& used)
{
    constexpr std::uint64_t kLongestRun = 1024 * 1024;
    std::vector<char> again;
    for (std::size_t first = 0; first < used.size();) {
        const std::uint64_t start = used[first].first.first / kPage * kPage;
        std::uint64_t end = 0;
        std::size_t last = first;
        for (; last < used.size(); ++last) {
            const auto& [at, count] = used[last].first;
            const std::uint64_t pagesEnd = (at + count + kPage - 1) / kPage * kPage;
            if (last > first && (at / kPage * kPage > end || pagesEnd - start > kLongestRun))
                break;
            end = std::max(end, pagesEnd);
        }
        again.resize(std::size_t(end - start));
        std::size_t got = 0;
        if (FAILED(readFully(fd, start, again.data(), again.size(), &got)))
            return false;
        for (; first < last; ++first) {
            const auto& [range, digest] = used[first];
            const std::uint64_t from = range.first - start;
            if (from + range.second > got || digestOf(again.data() + from, range.second) != digest)
                return false;
        }
    }
    return true;
}

} // namespace

void FileStore::watchForRewrite(RewriteCheck check)
{
    m_watch = std::make_unique<Watch>();
    // The first read reaches the file as it is now: a share's client keeps what earlier opens read
    // (FUSE with kernel_cache or auto_cache, across this program's starts too) while the size and
    // times it sees stay, and a file written over at its size with its times put back read as the
    // old one. A drop that fails is met by the confirming read at the end.
    const long fileSystemType = fileSystemTypeOf(m_fd);
    m_watch->dropped = dropShareCache(m_fd, fileSystemType);
    // The clock the system stamps changes with, read before the status: a rewrite after the status
    // is stamped at this tick or later, so a file last changed before this tick (before its second,
    // where the times are whole seconds) shows it in its times. One changed within it (a copy onto
    // it just now) may not: it is read again.
    struct timespec tick {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &tick);
    if (fileStatus(m_fd, &m_watch->before) != 0) {
        m_watch->changed = true;
        return;
    }
    m_watch->byContent = check == RewriteCheck::ByContent;
    m_watch->confirm = m_watch->byContent || !timesShowRewrites(fileSystemType)
                       || !timesShowRewritesFrom(m_watch->before, tick);
    // A share's client reads ahead of each read (128 KiB on FUSE) and would bring a header read's
    // few pages with a block around them twice: once read and once confirmed.
    if (m_watch->confirm && !pageCacheIsTheFile(fileSystemType))
        m_watch->readAheadOff = ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_RANDOM) == 0;
}

bool FileStore::readsWereOneVersion()
{
    if (!m_watch)
        return true;
    const std::unique_ptr<Watch> watch = std::move(m_watch);
    // What the file is read for after the watch reads ahead again.
    const auto readAheadAgain = qScopeGuard([&] {
        if (watch->readAheadOff)
            ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_NORMAL);
    });
    struct stat now {};
    if (watch->changed || fileStatus(m_fd, &now) != 0 || now.st_size != watch->before.st_size)
        return false;
    // A read that found the file ending before where it ends now read it while it was shorter: a
    // copy onto it had emptied it and not yet written that far. Read again, the part it did get
    // would look the same, and what it did not get would be taken for damage.
    if (std::uint64_t(now.st_size) > watch->shortEnd)
        return false;
    // Times that moved alone (a sync client or a scanner setting them, a touch) are no rewrite:
    // where what was read was kept by digest, its content tells; where not, the caller reads again
    // by content rather than refuse a job that did not change.
    if (!watch->confirm)
        return sameFileVersion(watch->before, now);
    UsedPieces used;
    for (const auto& [range, piece] : watch->reads)
        if (piece.used)
            used.emplace_back(range, piece.digest);
    // Reads that reached the file and give, piece by piece, what a confirmation with this status
    // read are that version: nothing is read again.
    if (watch->dropped && sameFileVersion(watch->before, now) && matchesConfirmed(now, used))
        return true;
    // Each piece gives again what it gave: read in turn at different moments, the pieces would
    // give the file as it is now only if it is what each of them saw. Read from the file: a
    // share's page cache answered a second read with the first one's bytes, mixed or not.
    if (!dropShareCache(m_fd) || !readAgainAlike(m_fd, used))
        return false;
    if (fileStatus(m_fd, &now) != 0 || now.st_size != watch->before.st_size)
        return false;
    // Times that moved while it was read are read again by content, where they may have moved
    // alone; a watch by content has seen them move before.
    const bool same = sameFileVersion(watch->before, now);
    if (same)
        rememberConfirmed(now, used);
    return watch->byContent || same;
}

HRESULT FileStore::readFile(std::uint64_t offset, char* out, std::size_t count, std::size_t* done, bool taken)
{
    const HRESULT hr = readFully(m_fd, offset, out, count, done);
    if (FAILED(hr) || !m_watch)
        return hr;
    if (*done < count)
        m_watch->shortEnd = std::min(m_watch->shortEnd, offset + *done);
    if (!m_watch->confirm)
        return hr;
    // What the reader takes whole is one piece; a read block, a piece per page.
    const std::uint64_t end = offset + *done;
    for (std::uint64_t at = offset; at < end;) {
        const std::uint64_t next = taken ? end : std::min(end, (at / kPage + 1) * kPage);
        const std::size_t digest = digestOf(out + (at - offset), std::size_t(next - at));
        const auto [piece, added] = m_watch->reads.try_emplace({at, std::size_t(next - at)}, Watch::Piece{digest, taken});
        // A piece read twice that gave two contents: the file changed between the two reads.
        if (!added && piece->second.digest != digest)
            m_watch->changed = true;
        piece->second.used = piece->second.used || taken;
        at = next;
    }
    return hr;
}

void FileStore::noteOwnChange(std::uint64_t offset, std::uint64_t count)
{
    if (!m_watch)
        return;
    // An opener that writes while it watches (an open never does) changes the times itself: they
    // are taken anew, and what it read where it wrote is not read again.
    if (fileStatus(m_fd, &m_watch->before) != 0)
        m_watch->changed = true;
    m_watch->shortEnd = std::numeric_limits<std::uint64_t>::max();
    std::erase_if(m_watch->reads, [&](const auto& read) {
        return read.first.first < offset + count && offset < read.first.first + read.first.second;
    });
}

HRESULT FileStore::readAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done)
{
    *done = 0;
    const HRESULT hr = flush();
    if (FAILED(hr))
        return hr;
    auto* out = static_cast<char*>(buffer);
    if (count == 0 || count > readBlockSize / 8)
        return readFile(offset, out, count, done, true);
    const auto holds = [&](const ReadBlock& block) {
        return block.size > 0 && offset >= block.at && offset + count <= block.at + readBlockSize;
    };
    int which = holds(m_read[m_lastRead]) ? m_lastRead : holds(m_read[1 - m_lastRead]) ? 1 - m_lastRead : -1;
    if (which < 0) {
        // The block read less recently makes way.
        which = 1 - m_lastRead;
        ReadBlock& block = m_read[which];
        if (!block.bytes)
            block.bytes = std::make_unique<char[]>(readBlockSize);
        block.size = 0;
        block.at = offset & ~std::uint64_t(readBlockSize / 4 - 1);
        const HRESULT read = readFile(block.at, block.bytes.get(), readBlockSize, &block.size, false);
        if (FAILED(read)) {
            block.size = 0;
            return read;
        }
        m_lastRead = which;
        if (offset + count > block.at + readBlockSize)
            return readFile(offset, out, count, done, true);
    }
    m_lastRead = which;
    const ReadBlock& block = m_read[which];
    // The block ends where the file did when it was read: what lies beyond is not there.
    if (offset < block.at + block.size)
        *done = std::size_t(std::min<std::uint64_t>(count, block.at + block.size - offset));
    std::memcpy(out, block.bytes.get() + (offset - block.at), *done);
    if (m_watch && m_watch->confirm)
        noteTaken(block, offset, *done);
    return S_OK;
}

void FileStore::noteTaken(const ReadBlock& block, std::uint64_t offset, std::size_t count)
{
    const std::uint64_t blockEnd = block.at + block.size;
    for (std::uint64_t page = offset / kPage * kPage; page < offset + count; page += kPage) {
        const auto piece = m_watch->reads.find({page, std::size_t(std::min(kPage, blockEnd - page))});
        if (piece != m_watch->reads.end())
            piece->second.used = true;
    }
}

namespace {
FileWriteCheck& fileWriteCheck()
{
    static FileWriteCheck check;
    return check;
}
} // namespace

void setFileWriteCheck(FileWriteCheck check)
{
    fileWriteCheck() = std::move(check);
}

HRESULT FileStore::writeFully(std::uint64_t offset, const char* data, std::size_t count)
{
    forgetReads();
    if (fileWriteCheck()) {
        const HRESULT hr = fileWriteCheck()(m_fd, offset, count);
        if (FAILED(hr))
            return hr;
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(m_fd, data + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 && (errno == ENOSPC || errno == EDQUOT) ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
        done += std::size_t(n);
    }
    noteOwnChange(offset, count);
    // A thread of its own keeps its count: the interface thread's save is told of its own bytes.
    thread_local std::uint64_t written = 0;
    const std::uint64_t before = written;
    written += count;
    if (written / kProgressStep != before / kProgressStep && writeProgress())
        writeProgress()();
    return S_OK;
}

HRESULT FileStore::writeAt(std::uint64_t offset, const void* buffer, std::size_t count)
{
    if (count == 0)
        return S_OK;
    const auto* in = static_cast<const char*>(buffer);
    if (m_tailSize > 0 && offset != m_tailAt + m_tailSize) {
        const HRESULT hr = flush();
        if (FAILED(hr))
            return hr;
    }
    if (!m_tail)
        m_tail = std::make_unique<char[]>(blockSize);
    constexpr std::uint64_t mask = blockSize - 1;
    if (m_tailSize > 0) {
        // What waits never ends on a block boundary: complete its block and send it whole.
        // (One write from two buffers, pwritev, runs at a fraction of the speed on some
        // kernels once it spans large folios; a copy of at most one block is cheaper.)
        const std::uint64_t waitingEnd = m_tailAt + m_tailSize;
        const std::uint64_t blockEnd = (waitingEnd & ~mask) + blockSize;
        const std::size_t fill = std::size_t(std::min<std::uint64_t>(blockEnd - waitingEnd, count));
        std::memcpy(m_tail.get() + m_tailSize, in, fill);
        if (waitingEnd + fill < blockEnd) {
            m_tailSize += fill;
            return S_OK;
        }
        const HRESULT hr = writeFully(m_tailAt, m_tail.get(), m_tailSize + fill);
        if (FAILED(hr))
            return hr;
        m_tailSize = 0;
        in += fill;
        offset += fill;
        count -= fill;
    }
    // Whole blocks straight from the caller's buffer; the rest waits.
    const std::uint64_t boundary = (offset + count) & ~mask;
    if (boundary > offset) {
        const std::size_t body = std::size_t(boundary - offset);
        const HRESULT hr = writeFully(offset, in, body);
        if (FAILED(hr))
            return hr;
        in += body;
        offset = boundary;
        count -= body;
    }
    if (count > 0) {
        std::memcpy(m_tail.get(), in, count);
        m_tailAt = offset;
        m_tailSize = count;
    }
    return S_OK;
}

HRESULT FileStore::flush()
{
    if (m_tailSize == 0)
        return S_OK;
    const HRESULT hr = writeFully(m_tailAt, m_tail.get(), m_tailSize);
    if (SUCCEEDED(hr))
        m_tailSize = 0;
    return hr;
}

std::uint64_t FileStore::size() const
{
    struct stat st {};
    const std::uint64_t onDisk = ::fstat(m_fd, &st) == 0 ? std::uint64_t(st.st_size) : 0;
    return m_tailSize > 0 ? std::max(onDisk, m_tailAt + m_tailSize) : onDisk;
}

HRESULT FileStore::setSize(std::uint64_t size)
{
    const HRESULT hr = flush();
    if (FAILED(hr))
        return hr;
    forgetReads();
    if (::ftruncate(m_fd, off_t(size)) != 0)
        return errno == ENOSPC || errno == EFBIG ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
    noteOwnChange(size, std::numeric_limits<std::uint64_t>::max() - size);
    return S_OK;
}

HRESULT FileStore::sync()
{
    const HRESULT hr = flush();
    if (FAILED(hr))
        return hr;
    return ::fdatasync(m_fd) == 0 ? S_OK : STG_E_WRITEFAULT;
}

// The file, and the first failure of a call handed over, which no caller heard of.
struct HandedStore::Shared {
    std::unique_ptr<FileStore> file;
    std::mutex mutex;
    HRESULT failure = S_OK;

    HRESULT failed()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return failure;
    }
    void fail(HRESULT hr)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (SUCCEEDED(failure))
            failure = hr;
    }
};

HandedStore::HandedStore(std::unique_ptr<FileStore> file, std::shared_ptr<FileCallQueue> calls)
    : m_shared(std::make_shared<Shared>()), m_calls(std::move(calls))
{
    m_size = file->size();
    m_shared->file = std::move(file);
}

HandedStore::~HandedStore()
{
    // Closed where it is written, after what was handed over: a close waits on a share too.
    if (m_calls->here())
        m_shared->file.reset();
    else
        m_calls->queueKept([shared = m_shared] { shared->file.reset(); });
}

HRESULT HandedStore::hand(std::function<HRESULT(FileStore&)> work, std::size_t bytes)
{
    if (m_calls->here())
        return m_shared->file ? work(*m_shared->file) : E_UNEXPECTED;
    if (const HRESULT hr = m_shared->failed(); FAILED(hr))
        return hr;
    // Once a call has failed the file is not what its writer thinks: nothing more goes to it.
    const bool going = m_calls->queue(
        [shared = m_shared, calls = std::weak_ptr<FileCallQueue>(m_calls), work = std::move(work)] {
            if (FAILED(shared->failed()) || !shared->file)
                return;
            const HRESULT hr = work(*shared->file);
            if (SUCCEEDED(hr))
                return;
            shared->fail(hr);
            if (const std::shared_ptr<FileCallQueue> told = calls.lock())
                told->failed(hr);
        },
        bytes);
    if (going)
        return S_OK;
    m_shared->fail(E_ABORT);
    return E_ABORT;
}

HRESULT HandedStore::wait(std::function<HRESULT(FileStore&)> work)
{
    if (m_calls->here())
        return m_shared->file ? work(*m_shared->file) : E_UNEXPECTED;
    if (const HRESULT hr = m_shared->failed(); FAILED(hr))
        return hr;
    auto result = std::make_shared<HRESULT>(E_ABORT);
    const bool answered = m_calls->call([shared = m_shared, result, work = std::move(work)] {
        const HRESULT failed = shared->failed();
        *result = FAILED(failed) ? failed : shared->file ? work(*shared->file) : E_UNEXPECTED;
    });
    if (answered)
        return *result;
    m_shared->fail(E_ABORT);
    return E_ABORT;
}

HRESULT HandedStore::readAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done)
{
    *done = 0;
    if (m_calls->here())
        return m_shared->file ? m_shared->file->readAt(offset, buffer, count, done) : E_UNEXPECTED;
    // Read into bytes of the call's own: a wait given up leaves the read to end alone.
    struct Read {
        std::vector<char> bytes;
        std::size_t done = 0;
    };
    auto read = std::make_shared<Read>();
    read->bytes.resize(count);
    const HRESULT hr = wait([read, offset](FileStore& file) {
        return file.readAt(offset, read->bytes.data(), read->bytes.size(), &read->done);
    });
    if (FAILED(hr))
        return hr;
    std::memcpy(buffer, read->bytes.data(), read->done);
    *done = read->done;
    return hr;
}

HRESULT HandedStore::writeAt(std::uint64_t offset, const void* buffer, std::size_t count)
{
    if (count == 0)
        return S_OK;
    m_size = std::max(m_size, offset + count);
    if (m_calls->here())
        return m_shared->file ? m_shared->file->writeAt(offset, buffer, count) : E_UNEXPECTED;
    return hand(
        [offset, bytes = QByteArray(static_cast<const char*>(buffer), qsizetype(count))](FileStore& file) {
            return file.writeAt(offset, bytes.constData(), std::size_t(bytes.size()));
        },
        count);
}

std::uint64_t HandedStore::size() const
{
    return m_calls->here() && m_shared->file ? m_shared->file->size() : m_size;
}

HRESULT HandedStore::setSize(std::uint64_t size)
{
    m_size = size;
    return hand([size](FileStore& file) { return file.setSize(size); }, 0);
}

HRESULT HandedStore::sync()
{
    return wait([](FileStore& file) { return file.sync(); });
}

HRESULT HandedStore::flush()
{
    return hand([](FileStore& file) { return file.flush(); }, 0);
}

void HandedStore::discardPending()
{
    if (m_calls->here()) {
        if (m_shared->file)
            m_shared->file->discardPending();
        return;
    }
    // Made whatever failed before: what waits in the file's store belongs to a state abandoned.
    m_calls->queue(
        [shared = m_shared] {
            if (shared->file)
                shared->file->discardPending();
        },
        0);
}

HRESULT MemoryStore::readAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done)
{
    const std::uint64_t size = std::uint64_t(m_file->bytes.size());
    *done = offset >= size ? 0 : std::size_t(std::min<std::uint64_t>(count, size - offset));
    if (*done)
        std::memcpy(buffer, m_file->bytes.constData() + offset, *done);
    return S_OK;
}

HRESULT MemoryStore::writeAt(std::uint64_t offset, const void* buffer, std::size_t count)
{
    const std::uint64_t end = offset + count;
    if (end > std::uint64_t(std::numeric_limits<qsizetype>::max() / 2))
        return STG_E_MEDIUMFULL;
    if (end > std::uint64_t(m_file->bytes.size()))
        m_file->bytes.resize(qsizetype(end), '\0');
    std::memcpy(m_file->bytes.data() + offset, buffer, count);
    return S_OK;
}

std::uint64_t MemoryStore::size() const
{
    return std::uint64_t(m_file->bytes.size());
}

HRESULT MemoryStore::setSize(std::uint64_t size)
{
    if (size > std::uint64_t(std::numeric_limits<qsizetype>::max() / 2))
        return STG_E_MEDIUMFULL;
    m_file->bytes.resize(qsizetype(size), '\0');
    return S_OK;
}

namespace {

// One byte per fact, far beyond any data: "someone reads", "someone writes", "someone denies
// reading", "someone denies writing". Each opener holds shared locks on the facts true of it
// and looks for the facts that exclude it.
constexpr off_t lockBase = off_t(1) << 62;
enum LockByte : off_t { Reading = 0, Writing = 1, DenyingRead = 2, DenyingWrite = 3, SoleWriter = 4 };

bool heldByOthers(int fd, LockByte byte)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = lockBase + byte;
    probe.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return true;
    return probe.l_type != F_UNLCK;
}

bool hold(int fd, LockByte byte)
{
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = lockBase + byte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool holdAlone(int fd, LockByte byte)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = lockBase + byte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void releaseAll(int fd)
{
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = lockBase;
    lock.l_len = 5;
    ::fcntl(fd, F_OFD_SETLK, &lock);
}

} // namespace

bool FileStore::hasOtherReaders() const
{
    return !m_alone && heldByOthers(m_fd, Reading);
}

HRESULT takeShareLocks(int fd, std::uint32_t mode)
{
    const bool reading = stgmCanRead(mode);
    const bool writing = stgmCanWrite(mode);
    const std::uint32_t share = stgmShare(mode);
    const bool denyRead = share == STGM_SHARE_DENY_READ || share == STGM_SHARE_EXCLUSIVE;
    const bool denyWrite = share == STGM_SHARE_DENY_WRITE || share == STGM_SHARE_EXCLUSIVE;

    // Locks are taken before looking, so two openers racing each other both see the other
    // and both fail rather than both succeed.
    bool ok = (!reading || hold(fd, Reading)) && (!writing || hold(fd, Writing)) && (!denyRead || hold(fd, DenyingRead))
        && (!denyWrite || hold(fd, DenyingWrite));
    // Two writers would each place new data in what they believe is free space, the same
    // sectors: whatever the sharing mode, one writer at a time.
    if (ok && writing)
        ok = holdAlone(fd, SoleWriter);
    if (ok) {
        ok = !(reading && heldByOthers(fd, DenyingRead)) && !(writing && heldByOthers(fd, DenyingWrite))
            && !(denyRead && heldByOthers(fd, Reading)) && !(denyWrite && heldByOthers(fd, Writing));
    }
    if (!ok) {
        releaseAll(fd);
        return STG_E_LOCKVIOLATION;
    }
    return S_OK;
}

HRESULT errorFromErrno(int error, bool creating)
{
    switch (error) {
    case ENOENT:
        return creating ? STG_E_PATHNOTFOUND : STG_E_FILENOTFOUND;
    case ENOTDIR:
        return STG_E_PATHNOTFOUND;
    case EEXIST:
        return STG_E_FILEALREADYEXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return STG_E_ACCESSDENIED;
    case EMFILE:
    case ENFILE:
        return STG_E_TOOMANYOPENFILES;
    case ENOSPC:
    case EDQUOT:
        return STG_E_MEDIUMFULL;
    case ENAMETOOLONG:
        return E_FILENAME_EXCED_RANGE;
    default:
        return STG_E_UNKNOWN;
    }
}

} // namespace storage::detail
