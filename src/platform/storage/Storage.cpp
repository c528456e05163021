/*
 * Implements structured storage over compound files: storages and streams are light handles onto
 * numbered entries of one shared CompoundFile. The open and create functions check the mode,
 * obtain a byte store on a file or on memory, wrap it in a CompoundFile, and finishOpen() hands
 * out the root handle. Handles share a Document, whose last release commits direct-mode changes.
 * Methods that touch entries hold the file's mutex and first ask live(), because a revert or a
 * destroyed element can leave a handle behind. A separate path, readFileAsItIsNow(), loads a whole
 * file into memory and checks that the bytes belong to one version.
 */
#include "platform/storage/Storage.h"

#include "platform/storage/ByteStores.h"
#include "platform/storage/CompoundFile.h"
#include "platform/storage/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace storage {

using detail::CompoundFile;
using detail::Entry;
using detail::NOSTREAM;

namespace {

// One open compound file, shared by every storage and stream object opened in it.
struct Document {
    std::unique_ptr<CompoundFile> file;
    QString path;
    // False means direct mode, in which ~Document() commits. In transacted mode, changes that were
    // not committed through the root are dropped with the file object. finishOpen() also sets this
    // after a failed load, to keep the destructor from committing.
    bool transacted = false;
    // Path to unlink once the last handle is gone; empty means the file stays. Filled for
    // temporary files and for STGM_DELETEONRELEASE.
    QString deleteOnRelease;

    ~Document()
    {
        // Direct mode: what was written stays written when the last object goes.
        if (!transacted && file && file->writable())
            file->commit();
        // The file object goes before the path is unlinked, so nothing here still works on the
        // file when its name disappears.
        file.reset();
        if (!deleteOnRelease.isEmpty())
            ::unlink(QFile::encodeName(deleteOnRelease).constData());
    }
};
using DocumentPtr = std::shared_ptr<Document>;

// Converts a count of 100 ns ticks since 1601 to UTC. Dividing by 10000 gives milliseconds, and
// the constant is the distance from 1601 to 1970 in milliseconds: 116444736000000000 becomes
// 11644473600000, then 0, which is 1970-01-01 00:00. Fractions of a millisecond are lost. Zero
// means "no time" and gives an invalid QDateTime.
QDateTime fromFileTime(std::uint64_t ft)
{
    if (ft == 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(ft / 10000) - 11644473600000LL, QTimeZone::utc());
}

// Names we give new elements.
bool validName(const QString& name)
{
    if (name.isEmpty() || name.size() > maxElementNameLength)
        return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!')
            return false;
    }
    return true;
}

// Names we look elements up by. Other writers leave names we would not give (empty, or with
// a separator in them): such elements are still found, so every listed element can be opened.
bool searchableName(const QString& name)
{
    return name.size() <= maxElementNameLength;
}

// Resets the whole struct first, so with STATFLAG_NONAME the name is left empty rather than stale.
// Whatever is not a stream is reported as a storage, the root included, with size 0. The mode
// belongs to the handle and not to the entry, so stat() fills it in afterwards and enumElements()
// leaves the default.
void fillStat(const Entry& e, StatInfo* info, std::uint32_t flags)
{
    *info = StatInfo{};
    if (!(flags & STATFLAG_NONAME))
        info->name = e.name;
    info->type = e.type == detail::TypeStream ? ElementType::Stream : ElementType::Storage;
    info->size = e.type == detail::TypeStream ? e.size : 0;
    info->clsid = e.clsid;
    info->stateBits = e.stateBits;
    info->created = fromFileTime(e.created);
    info->modified = fromFileTime(e.modified);
}

class DocStream;

// A handle on a storage entry; id 0 is the root. For other ids the entry's opens count stands for
// the handles on it: whoever constructs the handle adds one, and the destructor takes it off. The
// root is not counted.
class DocStorage : public Storage {
public:
    DocStorage(DocumentPtr doc, std::uint32_t id, std::uint32_t mode)
        : m_doc(std::move(doc)), m_id(id), m_mode(mode)
    {
        m_generation = file().entry(id).generation;
        m_epoch = file().epoch();
    }

    ~DocStorage() override
    {
        // The guard ends with this body, before m_doc is released, so if this was the last handle
        // the file and its mutex are destroyed unlocked. A handle that is no longer live must
        // leave opens alone, because its id may no longer mean the entry it was opened on.
        std::lock_guard lock(file().mutex());
        if (m_id != 0 && live())
            --file().entry(m_id).opens;
    }

    HRESULT createStream(const QString& name, std::uint32_t mode, StreamPtr* out) override;
    HRESULT openStream(const QString& name, std::uint32_t mode, StreamPtr* out) override;
    HRESULT createStorage(const QString& name, std::uint32_t mode, StoragePtr* out) override;
    HRESULT openStorage(const QString& name, std::uint32_t mode, StoragePtr* out) override;
    HRESULT copyTo(Storage& target, const QStringList& excludeNames) override;
    HRESULT commit(std::uint32_t flags) override;
    HRESULT revert() override;
    HRESULT enumElements(std::vector<StatInfo>* out) override;
    HRESULT destroyElement(const QString& name) override;
    HRESULT renameElement(const QString& oldName, const QString& newName) override;
    HRESULT setClass(const QUuid& clsid) override;
    HRESULT setStateBits(std::uint32_t bits, std::uint32_t mask) override;
    HRESULT stat(StatInfo* info, std::uint32_t flags) override;

    CompoundFile& file() const { return *m_doc->file; }
    const DocumentPtr& document() const { return m_doc; }
    bool readsWereOneVersion() const
    {
        std::lock_guard lock(file().mutex());
        return file().readsWereOneVersion();
    }
    std::uint32_t id() const { return m_id; }

    // Tells whether the id still means what it meant when the handle was made. The root is not
    // tied to the epoch, so it can outlive an epoch change that ends the handles below it. Callers
    // hold the file's mutex.
    bool live() const
    {
        if (m_id == 0)
            return file().alive(0, 0);
        return m_epoch == file().epoch() && file().alive(m_id, m_generation);
    }

private:
    HRESULT checkChildMode(std::uint32_t mode, bool creating) const;
    HRESULT createElement(const QString& name, std::uint32_t mode, std::uint8_t type, std::uint32_t* id);
    HRESULT copyInto(std::uint32_t source, Storage& target, const QStringList& exclude);

    DocumentPtr m_doc;
    std::uint32_t m_id;
    // Copied from the entry at construction; live() passes it to alive() so that an id taken over
    // by another element is not mistaken for this one.
    std::uint32_t m_generation = 0;
    // The file's epoch at construction. Once the file's epoch differs, a handle other than the
    // root answers STG_E_REVERTED.
    std::uint32_t m_epoch = 0;
    // Mode this handle was opened with. It limits the methods that change the storage, and also
    // the children, since checkChildMode() refuses a writable child of a read-only storage.
    std::uint32_t m_mode;
};

// A handle on a stream entry with a read and write position of its own. It follows the same rules
// as DocStorage for opens, generation and epoch, except that there is no root case: a live stream
// handle is counted.
class DocStream : public Stream {
public:
    DocStream(DocumentPtr doc, std::uint32_t id, std::uint32_t mode)
        : m_doc(std::move(doc)), m_id(id), m_mode(mode)
    {
        m_generation = file().entry(id).generation;
        m_epoch = file().epoch();
    }

    ~DocStream() override
    {
        std::lock_guard lock(file().mutex());
        if (live())
            --file().entry(m_id).opens;
    }

    HRESULT read(void* buffer, std::uint32_t count, std::uint32_t* done) override
    {
        std::uint32_t got = 0;
        // Cleared before the checks, so a refused call still reports zero bytes to the caller.
        if (done)
            *done = 0;
        std::lock_guard lock(file().mutex());
        if (!live())
            return STG_E_REVERTED;
        if (!stgmCanRead(m_mode))
            return STG_E_ACCESSDENIED;
        if (!buffer && count)
            return STG_E_INVALIDPOINTER;
        const HRESULT hr = file().readStream(m_id, m_position, buffer, count, &got);
        // Advances by what arrived even if the read failed part way, which keeps the position in
        // step with the count reported in done.
        m_position += got;
        if (done)
            *done = got;
        return hr;
    }

    HRESULT write(const void* buffer, std::uint32_t count, std::uint32_t* done) override
    {
        if (done)
            *done = 0;
        std::lock_guard lock(file().mutex());
        if (!live())
            return STG_E_REVERTED;
        if (!stgmCanWrite(m_mode))
            return STG_E_ACCESSDENIED;
        if (!buffer && count)
            return STG_E_INVALIDPOINTER;
        // Unlike read(), a failed write leaves the position where it was and reports zero bytes.
        // On success the whole count is taken as written.
        const HRESULT hr = file().writeStream(m_id, m_position, buffer, count);
        if (FAILED(hr))
            return hr;
        m_position += count;
        if (done)
            *done = count;
        return S_OK;
    }

    HRESULT seek(std::int64_t offset, SeekOrigin origin, std::uint64_t* newPosition) override
    {
        std::lock_guard lock(file().mutex());
        if (!live())
            return STG_E_REVERTED;
        std::int64_t base = 0;
        switch (origin) {
        case SeekOrigin::Set:
            break;
        case SeekOrigin::Current:
            base = std::int64_t(m_position);
            break;
        case SeekOrigin::End:
            base = std::int64_t(file().entry(m_id).size);
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        // The two halves test both ends without overflowing: a negative offset is added to a base
        // that is not negative, and a positive one is compared by subtraction. In a stream of 100
        // bytes, End with -30 gives 70, while End with -101 is refused and the position stays. A
        // position past the end is allowed.
        if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset))
            return STG_E_INVALIDFUNCTION;
        m_position = std::uint64_t(base + offset);
        if (newPosition)
            *newPosition = m_position;
        return S_OK;
    }

    HRESULT setSize(std::uint64_t size) override
    {
        std::lock_guard lock(file().mutex());
        if (!live())
            return STG_E_REVERTED;
        if (!stgmCanWrite(m_mode))
            return STG_E_ACCESSDENIED;
        // The position is not moved, so after shrinking the stream it can lie beyond the new end.
        return file().setStreamSize(m_id, size);
    }

    // Copies from the current position and advances both streams, in pieces of at most 1 MiB: a
    // count of 2621440 goes as 1048576, 1048576 and 524288. The end of the source stops the loop
    // early without an error, so a very large count means "the rest". The mutex is taken per read
    // and not held across the loop.
    HRESULT copyTo(Stream& target, std::uint64_t count, std::uint64_t* readCount, std::uint64_t* writtenCount) override
    {
        std::uint64_t totalRead = 0;
        std::uint64_t totalWritten = 0;
        std::vector<char> buffer(std::size_t(std::min<std::uint64_t>(count, 1 << 20)));
        HRESULT hr = S_OK;
        while (totalRead < count) {
            std::uint32_t got = 0;
            hr = read(buffer.data(), std::uint32_t(std::min<std::uint64_t>(buffer.size(), count - totalRead)), &got);
            if (FAILED(hr) || got == 0)
                break;
            totalRead += got;
            std::uint32_t put = 0;
            hr = target.write(buffer.data(), got, &put);
            // Added before the result is checked, so after a failed write the two totals can
            // differ: readCount then includes the piece that did not get through.
            totalWritten += put;
            if (FAILED(hr))
                break;
        }
        if (readCount)
            *readCount = totalRead;
        if (writtenCount)
            *writtenCount = totalWritten;
        return hr;
    }

    // Writes nothing. A stream's data reaches the file with the root's commit or, in direct mode,
    // at the latest when the Document is released; the result merely tells whether the handle is
    // still live.
    HRESULT commit(std::uint32_t) override
    {
        std::lock_guard lock(file().mutex());
        return live() ? S_OK : STG_E_REVERTED;
    }

    HRESULT revert() override
    {
        std::lock_guard lock(file().mutex());
        return live() ? S_OK : STG_E_REVERTED;
    }

    HRESULT stat(StatInfo* info, std::uint32_t flags) override
    {
        if (!info)
            return STG_E_INVALIDPOINTER;
        std::lock_guard lock(file().mutex());
        if (!live())
            return STG_E_REVERTED;
        fillStat(file().entry(m_id), info, flags);
        info->mode = m_mode;
        return S_OK;
    }

    // The copy starts at the same position and then moves on its own. openStream() refuses an
    // element that is already open, so this is the way to a second handle on one stream.
    HRESULT clone(std::shared_ptr<Stream>* out) override
    {
        if (!out)
            return STG_E_INVALIDPOINTER;
        out->reset();
        std::lock_guard lock(file().mutex());
        if (!live())
            return STG_E_REVERTED;
        auto copy = std::make_shared<DocStream>(m_doc, m_id, m_mode);
        copy->m_position = m_position;
        // Balances the decrement in the copy's destructor. Without it, closing one of the two
        // handles would make the stream look closed while the other still uses it.
        ++file().entry(m_id).opens;
        *out = std::move(copy);
        return S_OK;
    }

    CompoundFile& file() const { return *m_doc->file; }
    bool live() const { return m_epoch == file().epoch() && file().alive(m_id, m_generation); }

private:
    DocumentPtr m_doc;
    std::uint32_t m_id;
    std::uint32_t m_generation = 0;
    std::uint32_t m_epoch = 0;
    std::uint32_t m_mode;
    std::uint64_t m_position = 0;
};

// Checks a child's mode against the rules for elements and against this storage's own mode.
// Children must ask for exclusive sharing, and a created one must be writable, so nothing can be
// created in a storage opened for reading.
HRESULT DocStorage::checkChildMode(std::uint32_t mode, bool creating) const
{
    // Access is a two-bit value of which 0, 1 and 2 are read, write and read-write; 3 names no
    // access.
    if (stgmAccess(mode) == 3 || (mode & STGM_DELETEONRELEASE))
        return STG_E_INVALIDFUNCTION;
    if (stgmShare(mode) != STGM_SHARE_EXCLUSIVE || (mode & STGM_CONVERT) || (!creating && (mode & STGM_CREATE)))
        return STG_E_INVALIDFLAG;
    if (creating && !stgmCanWrite(mode))
        return STG_E_INVALIDFLAG;
    if (stgmCanWrite(mode) && !stgmCanWrite(m_mode))
        return STG_E_ACCESSDENIED;
    return S_OK;
}

// Shared part of createStream() and createStorage(). The caller holds the mutex and, on success,
// must raise opens on the returned id before making the handle. The mode, name and depth checks
// come before an existing element is destroyed, so a call they refuse changes nothing.
HRESULT DocStorage::createElement(const QString& name, std::uint32_t mode, std::uint8_t type, std::uint32_t* id)
{
    if (!live())
        return STG_E_REVERTED;
    HRESULT hr = checkChildMode(mode, true);
    if (FAILED(hr))
        return hr;
    if (!validName(name))
        return STG_E_INVALIDNAME;
    // Only storages are limited: one that lies at maxStorageDepth takes no further storage but
    // still takes streams.
    if (type == detail::TypeStorage && file().depth(m_id) + 1 > detail::maxStorageDepth)
        return STG_E_DOCFILETOOLARGE;
    // The type of the existing element does not matter: with STGM_CREATE a new stream may replace
    // a storage of that name, and the other way round. An element that is open itself is not
    // replaced.
    const std::uint32_t existing = file().find(m_id, name);
    if (existing != NOSTREAM) {
        if (!(mode & STGM_CREATE))
            return STG_E_FILEALREADYEXISTS;
        if (file().entry(existing).opens > 0)
            return STG_E_ACCESSDENIED;
        hr = file().destroy(existing);
        if (FAILED(hr))
            return hr;
    }
    hr = file().addElement(m_id, name, type, id);
    if (SUCCEEDED(hr))
        file().touch(m_id);
    return hr;
}

HRESULT DocStorage::createStream(const QString& name, std::uint32_t mode, StreamPtr* out)
{
    if (!out)
        return STG_E_INVALIDPOINTER;
    out->reset();
    std::lock_guard lock(file().mutex());
    if (mode & STGM_TRANSACTED)
        return STG_E_INVALIDFUNCTION;
    std::uint32_t id = 0;
    const HRESULT hr = createElement(name, mode, detail::TypeStream, &id);
    if (FAILED(hr))
        return hr;
    // Counted for the handle made next, whose destructor takes it off. The mask 0x73 keeps the
    // access bits (0x03) and the share bits (0x70), so that a mode of 0x1012, create with
    // read-write and exclusive, is stored as 0x12.
    ++file().entry(id).opens;
    *out = std::make_shared<DocStream>(m_doc, id, mode & 0x73u);
    return S_OK;
}

// STGM_TRANSACTED is accepted here, unlike for streams, but opens no transaction of its own:
// commit() and revert() on a storage below the root change nothing.
HRESULT DocStorage::createStorage(const QString& name, std::uint32_t mode, StoragePtr* out)
{
    if (!out)
        return STG_E_INVALIDPOINTER;
    out->reset();
    std::lock_guard lock(file().mutex());
    std::uint32_t id = 0;
    const HRESULT hr = createElement(name, mode, detail::TypeStorage, &id);
    if (FAILED(hr))
        return hr;
    ++file().entry(id).opens;
    *out = std::make_shared<DocStorage>(m_doc, id, mode & ~STGM_CREATE);
    return S_OK;
}

HRESULT DocStorage::openStream(const QString& name, std::uint32_t mode, StreamPtr* out)
{
    if (!out)
        return STG_E_INVALIDPOINTER;
    out->reset();
    std::lock_guard lock(file().mutex());
    if (!live())
        return STG_E_REVERTED;
    if (mode & STGM_TRANSACTED)
        return STG_E_INVALIDFUNCTION;
    const HRESULT hr = checkChildMode(mode, false);
    if (FAILED(hr))
        return hr;
    if (!searchableName(name))
        return STG_E_INVALIDNAME;
    const std::uint32_t id = file().find(m_id, name);
    // A storage of that name counts as not found, so the caller cannot tell a wrong type from a
    // missing element.
    if (id == NOSTREAM || file().entry(id).type != detail::TypeStream)
        return STG_E_FILENOTFOUND;
    if (file().entry(id).opens > 0)
        return STG_E_ACCESSDENIED;
    // Damage is reported at opening rather than in the middle of a read. It is tested before opens
    // is raised, so a refused stream does not stay marked as open.
    const HRESULT damage = file().validateStream(id);
    if (FAILED(damage))
        return damage;
    ++file().entry(id).opens;
    *out = std::make_shared<DocStream>(m_doc, id, mode);
    return S_OK;
}

// Follows openStream(), without the damage check and without refusing STGM_TRANSACTED. The
// exclusive rule covers this one entry: it does not look at handles open further down.
HRESULT DocStorage::openStorage(const QString& name, std::uint32_t mode, StoragePtr* out)
{
    if (!out)
        return STG_E_INVALIDPOINTER;
    out->reset();
    std::lock_guard lock(file().mutex());
    if (!live())
        return STG_E_REVERTED;
    const HRESULT hr = checkChildMode(mode, false);
    if (FAILED(hr))
        return hr;
    if (!searchableName(name))
        return STG_E_INVALIDNAME;
    const std::uint32_t id = file().find(m_id, name);
    if (id == NOSTREAM || file().entry(id).type != detail::TypeStorage)
        return STG_E_FILENOTFOUND;
    if (file().entry(id).opens > 0)
        return STG_E_ACCESSDENIED;
    ++file().entry(id).opens;
    *out = std::make_shared<DocStorage>(m_doc, id, mode);
    return S_OK;
}

// Holds the source's mutex for the whole copy. The methods of a target in the same document lock
// that mutex again on the same thread, so it has to allow that. Excluded names apply to the direct
// elements alone.
HRESULT DocStorage::copyTo(Storage& target, const QStringList& excludeNames)
{
    std::lock_guard lock(file().mutex());
    if (!live())
        return STG_E_REVERTED;
    // A storage cannot be copied into itself or into one of its own elements.
    if (auto* other = dynamic_cast<DocStorage*>(&target); other && other->m_doc == m_doc) {
        // Climbs from the target to the root looking for the source. With target 7 inside 3 inside
        // the root, source 3 is met and refused, while source 5 is not met and the copy goes
        // ahead. The comparison comes before the test for 0, so that copying the root into its own
        // document is caught as well.
        for (std::uint32_t id = other->m_id;; id = file().entry(id).parent) {
            if (id == m_id)
                return STG_E_ACCESSDENIED;
            if (id == 0 || id == NOSTREAM)
                break;
        }
    }
    return copyInto(m_id, target, excludeNames);
}

// Copies the elements first and then the storage's class and state bits, calling itself for nested
// storages. An error ends the copy at once, and what was already written stays in the target. The
// creation and modification times are not carried over.
HRESULT DocStorage::copyInto(std::uint32_t source, Storage& target, const QStringList& exclude)
{
    // Listed before anything is created, because a target in the same document works on the same
    // set of entries that this loop would otherwise be walking.
    std::vector<std::pair<QString, std::uint32_t>> elements;
    for (const auto& child : file().entry(source).children)
        elements.emplace_back(child.first, child.second);
    std::vector<char> buffer;
    for (const auto& element : elements) {
        const QString& name = element.first;
        const std::uint32_t id = element.second;
        // Compares as compareElementNames() does, so an excluded name matches under the same order
        // that the elements are kept in.
        if (std::any_of(exclude.begin(), exclude.end(), [&](const QString& x) { return compareElementNames(x, name) == 0; }))
            continue;
        if (file().entry(id).type == detail::TypeStream) {
            StreamPtr out;
            HRESULT hr = target.createStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &out);
            if (FAILED(hr))
                return hr;
            const std::uint64_t size = file().entry(id).size;
            // One buffer of at most 1 MiB serves the streams in turn. For an empty stream it has
            // size 0 and the loop is skipped, but the stream has already been created in the
            // target.
            buffer.resize(std::size_t(std::min<std::uint64_t>(size, 1 << 20)));
            for (std::uint64_t at = 0; at < size;) {
                std::uint32_t got = 0;
                hr = file().readStream(id, at, buffer.data(), std::uint32_t(buffer.size()), &got);
                if (FAILED(hr))
                    return hr;
                // The entry promises more bytes than the stream yields. Without this test the loop
                // would not advance and would run forever.
                if (got == 0)
                    return STG_E_DOCFILECORRUPT;
                hr = out->write(buffer.data(), got, nullptr);
                if (FAILED(hr))
                    return hr;
                at += got;
            }
        } else {
            StoragePtr sub;
            // An existing storage is opened and merged into, whereas an existing stream above is
            // replaced. If the name belongs to a stream in the target, a DocStorage answers "not
            // found" and the creation below replaces it.
            HRESULT hr = target.openStorage(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &sub);
            if (hr == STG_E_FILENOTFOUND)
                hr = target.createStorage(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &sub);
            if (FAILED(hr))
                return hr;
            hr = copyInto(id, *sub, {});
            if (FAILED(hr))
                return hr;
        }
    }
    // Looked up after the loop and not before it, so no reference to the entry is held while
    // elements are being created.
    const Entry& e = file().entry(source);
    HRESULT hr = target.setClass(e.clsid);
    if (SUCCEEDED(hr))
        hr = target.setStateBits(e.stateBits, 0xFFFFFFFFu);
    return hr;
}

// The root is the one handle that writes the file, in direct mode too. On a storage below it, S_OK
// does not mean that anything has been written.
HRESULT DocStorage::commit(std::uint32_t)
{
    std::lock_guard lock(file().mutex());
    if (!live())
        return STG_E_REVERTED;
    // Elements inside are direct: their changes belong to the file's one transaction.
    if (m_id != 0)
        return S_OK;
    if (!file().isDirty())
        return S_OK;
    return file().commit();
}

HRESULT DocStorage::revert()
{
    std::lock_guard lock(file().mutex());
    if (!live())
        return STG_E_REVERTED;
    // Below the root, or in direct mode, there is nothing this call can undo, yet it reports
    // success.
    if (m_id != 0 || !m_doc->transacted)
        return S_OK;
    return file().revert();
}

// Describes the direct children without opening them, so elements that are open elsewhere are
// listed too.
HRESULT DocStorage::enumElements(std::vector<StatInfo>* out)
{
    if (!out)
        return STG_E_INVALIDPOINTER;
    out->clear();
    std::lock_guard lock(file().mutex());
    if (!live())
        return STG_E_REVERTED;
    const Entry& e = file().entry(m_id);
    out->reserve(e.children.size());
    for (const auto& child : e.children) {
        out->emplace_back();
        fillStat(file().entry(child.second), &out->back(), STATFLAG_DEFAULT);
    }
    return S_OK;
}

// Unlike replacing or renaming, this does not ask whether the element is open. Handles left on it
// depend on live() to notice that it is gone.
HRESULT DocStorage::destroyElement(const QString& name)
{
    std::lock_guard lock(file().mutex());
    if (!live())
        return STG_E_REVERTED;
    if (!stgmCanWrite(m_mode))
        return STG_E_ACCESSDENIED;
    if (!searchableName(name))
        return STG_E_INVALIDNAME;
    const std::uint32_t id = file().find(m_id, name);
    if (id == NOSTREAM)
        return STG_E_FILENOTFOUND;
    const HRESULT hr = file().destroy(id);
    if (SUCCEEDED(hr))
        file().touch(m_id);
    return hr;
}

HRESULT DocStorage::renameElement(const QString& oldName, const QString& newName)
{
    std::lock_guard lock(file().mutex());
    if (!live())
        return STG_E_REVERTED;
    if (!stgmCanWrite(m_mode))
        return STG_E_ACCESSDENIED;
    // The old name has the looser test, so that an element with a name we would not give can be
    // renamed to one we would.
    if (!validName(newName) || !searchableName(oldName))
        return STG_E_INVALIDNAME;
    const std::uint32_t id = file().find(m_id, oldName);
    if (id == NOSTREAM)
        return STG_E_FILENOTFOUND;
    // The new name may find the element itself, when the order treats both names as equal; that is
    // a valid rename. Another element there is not replaced.
    const std::uint32_t clash = file().find(m_id, newName);
    if (clash != NOSTREAM && clash != id)
        return STG_E_ACCESSDENIED;
    if (file().entry(id).opens > 0)
        return STG_E_ACCESSDENIED;
    const HRESULT hr = file().rename(id, newName);
    if (SUCCEEDED(hr))
        file().touch(m_id);
    return hr;
}

HRESULT DocStorage::setClass(const QUuid& clsid)
{
    std::lock_guard lock(file().mutex());
    if (!live())
        return STG_E_REVERTED;
    if (!stgmCanWrite(m_mode))
        return STG_E_ACCESSDENIED;
    file().entry(m_id).clsid = clsid;
    file().touch(m_id);
    return S_OK;
}

HRESULT DocStorage::setStateBits(std::uint32_t bits, std::uint32_t mask)
{
    std::lock_guard lock(file().mutex());
    if (!live())
        return STG_E_REVERTED;
    if (!stgmCanWrite(m_mode))
        return STG_E_ACCESSDENIED;
    Entry& e = file().entry(m_id);
    // Bits outside the mask keep their value. With state 1100, bits 0011 and mask 0110 in binary,
    // 1000 is kept and 0010 is taken over, giving 1010.
    e.stateBits = (e.stateBits & ~mask) | (bits & mask);
    file().touch(m_id);
    return S_OK;
}

HRESULT DocStorage::stat(StatInfo* info, std::uint32_t flags)
{
    if (!info)
        return STG_E_INVALIDPOINTER;
    std::lock_guard lock(file().mutex());
    if (!live())
        return STG_E_REVERTED;
    fillStat(file().entry(m_id), info, flags);
    // The root is named by the path of its file; for a document in memory that path is empty.
    if (m_id == 0 && !(flags & STATFLAG_NONAME))
        info->name = m_doc->path;
    info->mode = m_mode;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Opening files

HRESULT checkRootMode(std::uint32_t mode)
{
    const std::uint32_t share = stgmShare(mode);
    // Exclusive, deny-write, deny-read and deny-none are 0x10 to 0x40; larger share values name no
    // mode. A share of 0 passes here and is left to the stricter tests of the direct mode.
    if (stgmAccess(mode) == 3 || share > STGM_SHARE_DENY_NONE || (share & 0x0F))
        return STG_E_INVALIDFLAG;
    if ((mode & STGM_CREATE) && (mode & STGM_CONVERT))
        return STG_E_INVALIDFLAG;
    return S_OK;
}

// Last step for files and memory alike: puts the file into a Document and hands out the root. A
// created file is already initialized and skips load(). The create and convert flags are dropped
// from the root's mode, as they describe the opening and not the handle. On failure out is left
// untouched.
HRESULT finishOpen(std::unique_ptr<CompoundFile> file, const QString& path, std::uint32_t mode, bool created,
                   const QString& deleteOnRelease, StoragePtr* out)
{
    auto doc = std::make_shared<Document>();
    doc->file = std::move(file);
    doc->path = path;
    doc->transacted = (mode & STGM_TRANSACTED) != 0;
    doc->deleteOnRelease = deleteOnRelease;
    const HRESULT hr = created ? S_OK : doc->file->load();
    if (FAILED(hr)) {
        doc->transacted = true; // nothing to write back
        return hr;
    }
    *out = std::make_shared<DocStorage>(doc, 0, mode & ~(STGM_CREATE | STGM_CONVERT));
    return S_OK;
}

// Lets callers split ENOENT into a missing directory (STG_E_PATHNOTFOUND) and a missing file. A
// relative path is resolved against the current directory.
bool parentExists(const QString& path)
{
    return QFileInfo(QFileInfo(path).absolutePath()).isDir();
}

} // namespace

// Builds a three-way result from the ordering by asking it in both directions; 0 means that
// neither name sorts before the other, which need not mean identical text.
int compareElementNames(const QString& a, const QString& b)
{
    const detail::NameOrder less;
    return less(a, b) ? -1 : less(b, a) ? 1 : 0;
}

namespace {

enum class Watching { None, Rewrites };

// Opens an existing compound file. Flag errors are found before the path is touched, then come the
// descriptor, the share locks and finally the loading in finishOpen().
HRESULT openFileStorage(const QString& path, std::uint32_t mode, Watching watching, RewriteCheck check, StoragePtr* out)
{
    if (!out)
        return STG_E_INVALIDPOINTER;
    out->reset();
    HRESULT hr = checkRootMode(mode);
    if (FAILED(hr))
        return hr;
    if (mode & (STGM_CREATE | STGM_CONVERT))
        return STG_E_INVALIDFLAG;
    if (mode & STGM_DELETEONRELEASE)
        return STG_E_INVALIDFUNCTION;
    // Direct mode shares a file only with readers that let nobody write.
    if (!(mode & (STGM_TRANSACTED | STGM_PRIORITY))) {
        const std::uint32_t share = stgmShare(mode);
        if (share != STGM_SHARE_EXCLUSIVE && share != STGM_SHARE_DENY_WRITE)
            return STG_E_INVALIDFLAG;
        // A direct writer must be alone: read-write with deny-write passes the test above and is
        // stopped here, while the same share for reading goes through.
        if (stgmCanWrite(mode) && share != STGM_SHARE_EXCLUSIVE)
            return STG_E_INVALIDFLAG;
    }
    if (path.isEmpty())
        return STG_E_INVALIDNAME;

    // A named pipe or a device at the path is refused before it is read, and its open never waits.
    const RegularFile opened = openRegularFile(path, stgmCanWrite(mode) ? O_RDWR : O_RDONLY);
    if (!opened.isOpen()) {
        if (opened.error == ENOENT && !parentExists(path))
            return STG_E_PATHNOTFOUND;
        return opened.error == EINVAL ? STG_E_ACCESSDENIED : detail::errorFromErrno(opened.error, false);
    }
    const int fd = opened.fd;
    // From here on the descriptor belongs to the store, which is why the early returns below do
    // not close it.
    auto store = std::make_unique<detail::FileStore>(fd);
    hr = detail::takeShareLocks(fd, mode);
    if (FAILED(hr))
        return hr;
    // Set before finishOpen(), so that load() already reads under the watch.
    if (watching == Watching::Rewrites)
        store->watchForRewrite(check);
    return finishOpen(std::make_unique<CompoundFile>(std::move(store), stgmCanWrite(mode)), path, mode, false, {}, out);
}

} // namespace

HRESULT openStorage(const QString& path, std::uint32_t mode, StoragePtr* out)
{
    return openFileStorage(path, mode, Watching::None, RewriteCheck::ByTimes, out);
}

// Opens like openStorage() but has the store watch for the file being rewritten meanwhile.
// Afterwards the caller can put the question to readsWereOneVersion() with the root.
HRESULT openStorageWatched(const QString& path, std::uint32_t mode, StoragePtr* out, RewriteCheck check)
{
    return openFileStorage(path, mode, Watching::Rewrites, check, out);
}

namespace {

// A file's status as far as a rewrite in place shows in it, with the digest of bytes of the file
// that were read twice alike while it had that status: bytes read again that match it are that
// whole version, whatever the times say.
struct ConfirmedRead {
    struct stat status {};
    QByteArray digest;
};

std::mutex g_confirmedMutex;
std::map<std::pair<dev_t, ino_t>, ConfirmedRead>& confirmedReads()
{
    // Allocated once and not deleted, so a read that happens while static objects are being
    // destroyed still finds the map. Access to its contents goes under g_confirmedMutex.
    static auto* reads = new std::map<std::pair<dev_t, ino_t>, ConfirmedRead>;
    return *reads;
}
// Enough for every template of a large design library; beyond it, the oldest knowledge goes.
constexpr std::size_t kConfirmedReadsKept = 8192;

QByteArray digestOfBytes(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Device and inode find the record, but an inode can be reused or rewritten, so the status and the
// digest must agree as well.
bool matchesConfirmed(const struct stat& status, const QByteArray& digest)
{
    const std::lock_guard hold(g_confirmedMutex);
    const auto found = confirmedReads().find({status.st_dev, status.st_ino});
    return found != confirmedReads().end() && sameFileVersion(found->second.status, status) && found->second.digest == digest;
}

void rememberConfirmed(const struct stat& status, const QByteArray& digest)
{
    const std::lock_guard hold(g_confirmedMutex);
    auto& reads = confirmedReads();
    // A full map is emptied as a whole: at 8192 records the next call clears them and stores its
    // own. The loss costs time and not correctness, since a file without a record is simply read
    // twice again.
    if (reads.size() >= kConfirmedReadsKept)
        reads.clear();
    reads[{status.st_dev, status.st_ino}] = ConfirmedRead{status, digest};
}

} // namespace

// Reads the whole file and returns it only if the bytes can be shown to be one version. Each of up
// to four attempts takes the status before and after reading; where file times cannot prove that
// nothing changed, the bytes must match a confirmed digest or a second read. The result holds the
// bytes and the status they belong to.
HRESULT readFileAsItIsNow(const QString& path, std::uint32_t mode, std::uint64_t maxBytes, MemoryFilePtr* out)
{
    if (!out)
        return STG_E_INVALIDPOINTER;
    out->reset();
    if (stgmCanWrite(mode) || FAILED(checkRootMode(mode)))
        return STG_E_INVALIDFLAG;
    if (path.isEmpty())
        return STG_E_INVALIDNAME;
    const RegularFile opened = openRegularFile(path, O_RDONLY);
    if (!opened.isOpen()) {
        if (opened.error == ENOENT && !parentExists(path))
            return STG_E_PATHNOTFOUND;
        return opened.error == EINVAL ? STG_E_ACCESSDENIED : detail::errorFromErrno(opened.error, false);
    }
    // No store takes over the descriptor here, so this closes it on each way out after the
    // opening.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{opened.fd};
    const int fd = opened.fd;
    HRESULT hr = detail::takeShareLocks(fd, mode);
    if (FAILED(hr))
        return hr;
    const long fileSystemType = fileSystemTypeOf(fd);
    const bool timesShow = timesShowRewrites(fileSystemType);
    constexpr int kReads = 4;
    for (int attempt = 0; attempt < kReads; ++attempt) {
        // Read from the file itself, not from what a share's client kept of earlier opens.
        if (!dropShareCache(fd, fileSystemType))
            return STG_E_READFAULT;
        // Taken ahead of the status and the bytes; timesShowRewritesFrom() later weighs the file's
        // times against this moment.
        struct timespec tick {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &tick);
        struct stat before {};
        if (fileStatus(fd, &before) != 0)
            return STG_E_READFAULT;
        // Tested before the buffer is allocated, so maxBytes also bounds the memory used. It is
        // tested again in each attempt, as the file may have grown.
        if (std::uint64_t(before.st_size) > maxBytes)
            return STG_E_MEDIUMFULL;
        // One byte more than the size: a file that grew shows it here.
        QByteArray bytes(qsizetype(before.st_size) + 1, Qt::Uninitialized);
        const qint64 got = readAllAt(fd, bytes.data(), bytes.size(), 0);
        if (got < 0)
            return STG_E_READFAULT;
        struct stat after {};
        if (fileStatus(fd, &after) != 0)
            return STG_E_READFAULT;
        // With a size of 1000 the read asks for 1001 bytes. Getting 1001 means the file grew and
        // 990 that it shrank; both lead to another attempt, as does a status that changed during
        // the read.
        if (got != before.st_size || !sameFileVersion(before, after))
            continue;
        bytes.truncate(qsizetype(got));
        if (!timesShow || !timesShowRewritesFrom(before, tick)) {
            // Times that cannot vouch: the bytes must be a version read whole before, or read so again.
            const QByteArray digest = digestOfBytes(bytes);
            // A match saves the second read: these same bytes were already read twice alike under
            // this status.
            if (!matchesConfirmed(before, digest)) {
                if (!dropShareCache(fd, fileSystemType))
                    return STG_E_READFAULT;
                // Again one byte longer than expected, to notice growth. The same length, the same
                // bytes and an unchanged status are needed together; otherwise the attempt is
                // given up and the loop starts over.
                QByteArray again(bytes.size() + 1, Qt::Uninitialized);
                struct stat still {};
                if (readAllAt(fd, again.data(), again.size(), 0) != bytes.size()
                    || std::memcmp(again.constData(), bytes.constData(), std::size_t(bytes.size())) != 0
                    || fileStatus(fd, &still) != 0 || !sameFileVersion(before, still))
                    continue;
                rememberConfirmed(before, digest);
            }
        }
        auto file = std::make_shared<MemoryFile>();
        file->bytes = std::move(bytes);
        file->status = before;
        *out = std::move(file);
        return S_OK;
    }
    // Reached when no attempt could be confirmed, for example because the file kept changing.
    return STG_E_READFAULT;
}

// A storage of another class has no file here to ask, so it counts as one version.
bool readsWereOneVersion(Storage& root)
{
    auto* storage = dynamic_cast<DocStorage*>(&root);
    return !storage || storage->readsWereOneVersion();
}

HRESULT createDocfile(const QString& path, std::uint32_t mode, StoragePtr* out)
{
    return createDocfile(path, mode, 512, out);
}

namespace {

// Locked takes the share locks that the mode asks for; Alone takes none and tells the store so.
enum class Sharing { Locked, Alone };

// Creates a compound file on disk, as a temporary file if the path is empty. The order matters:
// open without truncating, take the locks, save the old bytes for a conversion, and only then
// initialize, which starts the new file.
HRESULT createFileDocfile(const QString& path, std::uint32_t mode, std::uint32_t sectorSize, Sharing sharing,
                          std::shared_ptr<FileCallQueue> calls, StoragePtr* out)
{
    if (!out)
        return STG_E_INVALIDPOINTER;
    out->reset();
    HRESULT hr = checkRootMode(mode);
    if (FAILED(hr))
        return hr;
    if (!stgmCanWrite(mode))
        return STG_E_INVALIDFLAG;
    if (!(mode & STGM_TRANSACTED) && stgmShare(mode) != STGM_SHARE_EXCLUSIVE)
        return STG_E_INVALIDFLAG;
    if (sectorSize != 512 && sectorSize != 4096)
        return STG_E_INVALIDPARAMETER;

    QString name = path;
    QString deleteOnRelease;
    int fd = -1;
    bool existed = false;
    if (name.isEmpty()) {
        // mkostemp() creates the file and writes the chosen name into the pattern, so the name has
        // to be read back from it. Such a file is deleted on release whether or not the mode asks
        // for it.
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/~stg-XXXXXX"));
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return detail::errorFromErrno(errno, true);
        name = QFile::decodeName(pattern);
        deleteOnRelease = name;
    } else {
        const QByteArray native = QFile::encodeName(name);
        const bool replace = (mode & (STGM_CREATE | STGM_CONVERT)) != 0;
        struct stat before {};
        existed = ::stat(native.constData(), &before) == 0;
        if (existed && !replace)
            return STG_E_FILEALREADYEXISTS;
        // Without a replace flag O_EXCL makes the open fail if a file appeared since the stat()
        // above. There is no O_TRUNC: the old content must survive until the locks are held and a
        // conversion has read it.
        fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | (replace ? 0 : O_EXCL), 0666);
        if (fd < 0) {
            // Saved at once, because parentExists() makes system calls that can change errno.
            const int error = errno;
            if (error == ENOENT && !parentExists(name))
                return STG_E_PATHNOTFOUND;
            return detail::errorFromErrno(error, true);
        }
        if (mode & STGM_DELETEONRELEASE)
            deleteOnRelease = name;
    }
    auto store = std::make_unique<detail::FileStore>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return STG_E_ACCESSDENIED;
    if (sharing == Sharing::Alone) {
        store->setAlone();
    } else {
        hr = detail::takeShareLocks(fd, mode);
        if (FAILED(hr))
            return hr;
    }

    // Converting keeps the old bytes as the stream "CONTENTS" of the new file.
    QByteArray converted;
    // With nothing to convert, STGM_CONVERT is a plain creation and returns S_OK.
    const bool convert = existed && (mode & STGM_CONVERT);
    if (convert) {
        converted.resize(qsizetype(store->size()));
        std::size_t got = 0;
        hr = store->readAt(0, converted.data(), std::size_t(converted.size()), &got);
        if (FAILED(hr))
            return hr;
        converted.resize(qsizetype(got));
    }

    std::unique_ptr<detail::ByteStore> bytes;
    // With a queue, the file's calls go through a HandedStore wrapped around the store. The
    // conversion above has already read from the plain store.
    if (calls)
        bytes = std::make_unique<detail::HandedStore>(std::move(store), std::move(calls));
    else
        bytes = std::move(store);
    auto file = std::make_unique<CompoundFile>(std::move(bytes), true);
    hr = file->initialize(sectorSize);
    if (FAILED(hr))
        return hr;
    hr = finishOpen(std::move(file), name, mode, true, deleteOnRelease, out);
    if (FAILED(hr) || !convert)
        return hr;
    StreamPtr contents;
    hr = (*out)->createStream(QStringLiteral("CONTENTS"), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &contents);
    if (SUCCEEDED(hr))
        hr = contents->write(converted.constData(), std::uint32_t(converted.size()), nullptr);
    // Dropping the root here keeps the caller from receiving a storage together with an error.
    if (FAILED(hr)) {
        out->reset();
        return hr;
    }
    // This is a success code other than S_OK, so callers need SUCCEEDED() rather than a comparison
    // with S_OK.
    return STG_S_CONVERTED;
}

} // namespace

HRESULT createDocfile(const QString& path, std::uint32_t mode, std::uint32_t sectorSize, StoragePtr* out)
{
    return createFileDocfile(path, mode, sectorSize, Sharing::Locked, nullptr, out);
}

HRESULT createPrivateDocfile(const QString& path, std::uint32_t mode, std::uint32_t sectorSize, StoragePtr* out)
{
    return createPrivateDocfile(path, mode, sectorSize, nullptr, out);
}

// With the replace flags refused, createFileDocfile() opens with O_EXCL, so the file is sure to be
// new and can go without share locks. An empty path is refused too, hence no temporary file. A
// null queue means that the store is used directly.
HRESULT createPrivateDocfile(const QString& path, std::uint32_t mode, std::uint32_t sectorSize,
                             std::shared_ptr<FileCallQueue> calls, StoragePtr* out)
{
    // Only a new file: one that was there may be someone else's.
    if (path.isEmpty() || (mode & (STGM_CREATE | STGM_CONVERT | STGM_DELETEONRELEASE)))
        return STG_E_INVALIDFLAG;
    return createFileDocfile(path, mode, sectorSize, Sharing::Alone, std::move(calls), out);
}

// Looks at the first eight bytes only, so S_OK does not promise that the file will load. A shorter
// file compares unequal and gives S_FALSE, which is also a success code; callers must compare with
// S_OK.
HRESULT isStorageFile(const QString& path)
{
    QFile f;
    if (!openRegularFile(f, path, nullptr))
        return QFileInfo::exists(path) ? STG_E_ACCESSDENIED : STG_E_FILENOTFOUND;
    const QByteArray head = f.read(8);
    return head == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) ? S_OK : S_FALSE;
}

// Builds the file in the caller's MemoryFile. In direct mode the last handle's release commits, so
// the bytes should be taken after that or after a commit on the root.
HRESULT createDocfileOnMemory(const MemoryFilePtr& memory, std::uint32_t mode, StoragePtr* out, std::uint32_t sectorSize)
{
    if (!out || !memory)
        return STG_E_INVALIDPOINTER;
    out->reset();
    HRESULT hr = checkRootMode(mode);
    if (FAILED(hr))
        return hr;
    if (!stgmCanWrite(mode))
        return STG_E_INVALIDFLAG;
    if (sectorSize != 512 && sectorSize != 4096)
        return STG_E_INVALIDPARAMETER;
    auto file = std::make_unique<CompoundFile>(std::make_unique<detail::MemoryStore>(memory), true);
    hr = file->initialize(sectorSize);
    if (FAILED(hr))
        return hr;
    return finishOpen(std::move(file), QString(), mode, true, {}, out);
}

// Reads an image already in memory, for instance one from readFileAsItIsNow(). There is no
// descriptor and so no share lock: the share bits are checked for form and have no further effect
// here.
HRESULT openStorageOnMemory(const MemoryFilePtr& memory, std::uint32_t mode, StoragePtr* out)
{
    if (!out || !memory)
        return STG_E_INVALIDPOINTER;
    out->reset();
    HRESULT hr = checkRootMode(mode);
    if (FAILED(hr))
        return hr;
    if (mode & (STGM_CREATE | STGM_CONVERT))
        return STG_E_INVALIDFLAG;
    auto file = std::make_unique<CompoundFile>(std::make_unique<detail::MemoryStore>(memory), stgmCanWrite(mode));
    return finishOpen(std::move(file), QString(), mode, false, {}, out);
}

} // namespace storage
