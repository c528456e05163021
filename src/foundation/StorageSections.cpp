#include "foundation/StorageSections.h"

#include "foundation/Exceptions.h"
#include "foundation/MemoryPages.h"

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
    const std::uint32_t got = archive.Read(bytes.data(), std::uint32_t(bytes.size()));
    bytes.truncate(qsizetype(got));
    return bytes;
}
