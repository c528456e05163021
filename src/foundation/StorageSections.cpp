#include "foundation/StorageSections.h"

#include "foundation/Exceptions.h"
#include "foundation/MemoryPages.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr std::uint32_t kReadMode = storage::STGM_SHARE_EXCLUSIVE | storage::STGM_READ;
// How far ahead of its reader a section's version may plausibly be: each format has gone
// through a handful of versions in all.
constexpr int kMajorsAhead = 8;
// A stream this long is read into a block the heap may have just taken from the system, or
// given back: its pages are mapped in one batch before the read writes them, not one fault each
// in the kernel's copy. A shorter one lies on pages the heap is using. (A stream opened from a
// file reaches no further than its chain there, so no more is mapped than the read writes.)
constexpr qsizetype kMappedAhead = 64 * 1024;
// A long stream comes through a block of this size that the thread keeps: the kernel's copy of a
// read into a page it has never written itself costs about seven times the read of a page it has
// (a virtual machine traps its first write), while a copy in our own code does not pay it. So the
// read lands in pages the kernel has written before, and our copy moves it on, cache-warm.
constexpr std::size_t kStagingBytes = 512 * 1024;

// Reads count bytes from the archive's position into out through the thread's staging block;
// the bytes read.
std::uint32_t readStaged(vek::Archive& archive, char* out, std::uint32_t count)
{
    thread_local std::unique_ptr<char[]> staging;
    if (!staging)
        staging = std::make_unique<char[]>(kStagingBytes); // value-initialised: written once here
    std::uint32_t done = 0;
    while (done < count) {
        const auto chunk = std::uint32_t(std::min<std::size_t>(kStagingBytes, count - done));
        const std::uint32_t got = archive.Read(staging.get(), chunk);
        std::memcpy(out + done, staging.get(), got);
        done += got;
        if (got < chunk)
            break;
    }
    return done;
}

bool openedOrMissing(HRESULT hr)
{
    if (hr == STG_E_FILENOTFOUND)
        return false;
    if (FAILED(hr))
        throw CMyException(hr, "hr", __FILE__, __LINE__);
    return true;
}

} // namespace

bool TryOpenStorage(const storage::StoragePtr& parent, const QString& name, storage::StoragePtr* out)
{
    out->reset();
    return parent && openedOrMissing(parent->openStorage(name, kReadMode, out));
}

bool TryOpenStream(const storage::StoragePtr& parent, const QString& name, storage::StreamPtr* out)
{
    out->reset();
    return parent && openedOrMissing(parent->openStream(name, kReadMode, out));
}

bool IsNewerSectionWord(std::uint16_t word, int knownMajor)
{
    const int major = word >> 8;
    return major > knownMajor && major <= knownMajor + kMajorsAhead;
}

QByteArray ReadWholeStream(const storage::StreamPtr& stream)
{
    storage::StatInfo info;
    HRESULT hr = stream->stat(&info, storage::STATFLAG_NONAME);
    if (FAILED(hr))
        throw CMyException(hr, "hr", __FILE__, __LINE__);
    if (info.size > 0x7FFFFFF0u)
        throw vek::ArchiveException(vek::ArchiveEndOfFile);
    QByteArray bytes(qsizetype(info.size), Qt::Uninitialized);
    if (bytes.size() >= kMappedAhead)
        MapPagesForWriting(bytes.data(), std::size_t(bytes.size()));
    vek::ArchiveStream archive(stream);
    archive.Seek(0, vek::ArchiveBegin);
    const auto size = std::uint32_t(bytes.size());
    const std::uint32_t got =
        bytes.size() >= kMappedAhead ? readStaged(archive, bytes.data(), size) : archive.Read(bytes.data(), size);
    bytes.truncate(qsizetype(got));
    return bytes;
}
