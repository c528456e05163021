/*
 * Stores an engine object as its class id followed by its own data, and reads it back by creating
 * that class through the factory and letting it load itself. saveObject and loadObject work on any
 * storage::Stream; writeObject and readObject wrap them in a length-prefixed block, going through
 * a stream in memory. Nested calls share their state through thread-local variables: the depth of
 * reads, the depth of writes and the bitmap names in force. checkStorable is an ordinary save into
 * a stream that discards everything, so it meets the same refusals as a real one.
 */
#include "imaging/model/ObjectStream.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/ObjectFactory.h"

#include <QLocale>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace vekImage {

namespace {

// Kept per thread, so that depth and names reach nested saves and loads without being passed
// through each object's own methods, and threads do not count each other's objects.
thread_local int t_nesting = 0;
thread_local int t_writeNesting = 0;
thread_local IBitmapNames* t_bitmapNames = nullptr;

// Counts the objects being read, or written, within each other on this thread: a write counts
// exactly as the read of what it writes will.
class NestingGuard {
public:
    enum Side { Reading, Writing };
    explicit NestingGuard(Side side) : m_depth(side == Reading ? t_nesting : t_writeNesting)
    {
        // With kMaxObjectNesting objects open, one more is refused. The count is taken back by
        // hand because a constructor that throws gets no destructor call; otherwise the thread
        // would stay one level too deep for good.
        if (++m_depth > kMaxObjectNesting) {
            --m_depth;
            if (side == Reading)
                throw EngineError(VEK_E_BADSTREAM, iid::Image, QStringLiteral("Objects nested too deeply"));
            throwOverStreamLimit(QStringLiteral("Objects nested more than %1 deep cannot be stored").arg(kMaxObjectNesting));
        }
    }
    ~NestingGuard() { --m_depth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    // Refers to the counter of the thread that made the guard, so the guard must end on that
    // thread.
    int& m_depth;
};

// A stream that keeps nothing: the check of what a save would store writes into it.
class DiscardingStream : public storage::Stream {
public:
    HRESULT read(void*, std::uint32_t, std::uint32_t* done) override
    {
        if (done)
            *done = 0;
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT write(const void*, std::uint32_t count, std::uint32_t* done) override
    {
        // Claims the full count, since writeBytes takes anything less for a write fault.
        if (done)
            *done = count;
        return S_OK;
    }
    // Refused, as there is nothing kept to move over: a save that is to pass the check has to
    // write straight through.
    HRESULT seek(std::int64_t, storage::SeekOrigin, std::uint64_t* newPosition) override
    {
        if (newPosition)
            *newPosition = 0;
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT setSize(std::uint64_t) override { return S_OK; }
    HRESULT stat(storage::StatInfo* info, std::uint32_t) override
    {
        if (!info)
            return STG_E_INVALIDPOINTER;
        *info = storage::StatInfo();
        info->type = storage::ElementType::Stream;
        return S_OK;
    }
};

// Names every picture, so that the check writes a name where a save encodes the pixels: no
// limit is about them, and encoding them twice would double the save's time.
class NameEveryPicture : public IBitmapNames {
public:
    // Must not be empty: an empty name asks for the pixels to be written.
    QString nameOf(const IBitmap&) override { return QStringLiteral("picture"); }
    BitmapPtr bitmapNamed(const QString&) override { return nullptr; }
};

} // namespace

QString limitText(std::int64_t count)
{
    // English grouping whatever the user's locale: 1234567 gives "1,234,567".
    return QLocale(QLocale::English).toString(qlonglong(count));
}

void throwOverStreamLimit(const QString& sentence)
{
    throw EngineError(STG_E_DOCFILETOOLARGE, iid::Image, sentence);
}

void checkStorable(const IImage* object, int within)
{
    NameEveryPicture names;
    // Declared after `names`, so it is destroyed first and the thread is not left pointing at a
    // dead object. It also hides the names of an outer scope while the check runs.
    BitmapNamesScope scope(names);
    DiscardingStream stream;
    // Starts the count as if `within` more objects were open, a negative value counting as none.
    // With no write under way and `within` 1, the count goes from 0 to 1 and the guard in
    // saveObject makes it 2. The old count is put back on both ways out, or later saves on this
    // thread would be refused too early.
    const int outer = std::exchange(t_writeNesting, t_writeNesting + std::max(within, 0));
    try {
        saveObject(stream, object);
    } catch (...) {
        t_writeNesting = outer;
        throw;
    }
    t_writeNesting = outer;
}

// Scopes nest by remembering the one they replace, so they must end in the reverse order of their
// start and on the same thread. The names are held by address and must outlive the scope.
BitmapNamesScope::BitmapNamesScope(IBitmapNames& names) : m_outer(t_bitmapNames)
{
    t_bitmapNames = &names;
}

BitmapNamesScope::~BitmapNamesScope()
{
    t_bitmapNames = m_outer;
}

IBitmapNames* BitmapNamesScope::current()
{
    return t_bitmapNames;
}

// Reading past the end succeeds with fewer bytes: with 10 bytes held and the position at 8, a read
// of 4 gives 2 and S_OK. readBytes is what turns a short read into an error.
HRESULT ByteArrayStream::read(void* buffer, std::uint32_t count, std::uint32_t* done)
{
    if (done)
        *done = 0;
    if (!buffer && count)
        return STG_E_INVALIDPOINTER;
    const std::uint64_t size = std::uint64_t(m_data.size());
    // A seek may have left the position beyond the end, where the unsigned subtraction would wrap
    // to a huge count.
    const std::uint64_t available = m_position < size ? size - m_position : 0;
    const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(count, available));
    if (n)
        std::memcpy(buffer, m_data.constData() + m_position, n);
    m_position += n;
    if (done)
        *done = n;
    return S_OK;
}

HRESULT ByteArrayStream::write(const void* buffer, std::uint32_t count, std::uint32_t* done)
{
    if (done)
        *done = 0;
    if (!buffer && count)
        return STG_E_INVALIDPOINTER;
    const std::uint64_t end = m_position + count;
    // Checked before anything changes, so a refused write leaves data and position as they were.
    if (end > std::uint64_t(std::numeric_limits<qsizetype>::max() / 2))
        return STG_E_MEDIUMFULL;
    // Grows only when the write ends past the data; a write inside it overwrites and keeps the
    // tail. A gap left by a seek is zeroed: 4 bytes held, position 10 and 2 bytes written give a
    // size of 12 with bytes 4 to 9 zero.
    if (end > std::uint64_t(m_data.size()))
        m_data.resize(qsizetype(end), '\0');
    if (count)
        std::memcpy(m_data.data() + m_position, buffer, count);
    m_position = end;
    if (done)
        *done = count;
    return S_OK;
}

HRESULT ByteArrayStream::seek(std::int64_t offset, storage::SeekOrigin origin, std::uint64_t* newPosition)
{
    std::int64_t base = 0;
    switch (origin) {
    case storage::SeekOrigin::Set: base = 0; break;
    case storage::SeekOrigin::Current: base = std::int64_t(m_position); break;
    case storage::SeekOrigin::End: base = std::int64_t(m_data.size()); break;
    default: return STG_E_INVALIDFUNCTION;
    }
    const std::int64_t target = base + offset;
    // Only a target before the start is refused, leaving the position alone; one past the end is
    // accepted. From the end of 10 bytes, an offset of -3 gives 7.
    if (target < 0)
        return STG_E_INVALIDFUNCTION;
    m_position = std::uint64_t(target);
    if (newPosition)
        *newPosition = m_position;
    return S_OK;
}

HRESULT ByteArrayStream::setSize(std::uint64_t size)
{
    if (size > std::uint64_t(std::numeric_limits<qsizetype>::max() / 2))
        return STG_E_MEDIUMFULL;
    // The position stays put even when the data shrinks below it; reads then give nothing, and a
    // write fills the gap with zeros.
    m_data.resize(qsizetype(size), '\0');
    return S_OK;
}

HRESULT ByteArrayStream::stat(storage::StatInfo* info, std::uint32_t)
{
    if (!info)
        return STG_E_INVALIDPOINTER;
    *info = storage::StatInfo();
    info->type = storage::ElementType::Stream;
    info->size = std::uint64_t(m_data.size());
    return S_OK;
}

void writeBytes(storage::Stream& stream, const void* data, std::uint32_t count)
{
    std::uint32_t done = 0;
    const HRESULT hr = stream.write(data, count, &done);
    if (FAILED(hr))
        throw EngineError(hr, iid::Image);
    if (done != count)
        throw EngineError(STG_E_WRITEFAULT, iid::Image);
}

void readBytes(storage::Stream& stream, void* data, std::uint32_t count)
{
    std::uint32_t done = 0;
    const HRESULT hr = stream.read(data, count, &done);
    if (FAILED(hr))
        throw EngineError(hr, iid::Image);
    if (done != count)
        throw EngineError(VEK_E_BADSTREAM, iid::Image, QStringLiteral("Engine object data ends early"));
}

void saveObject(storage::Stream& stream, const IImage* object)
{
    NestingGuard guard(NestingGuard::Writing);
    const QUuid id = object ? object->classId() : QUuid();
    // Always 16 bytes in the same byte order on every platform, matching the buffer loadObject
    // reads.
    const QByteArray bytes = id.toRfc4122();
    writeBytes(stream, bytes.constData(), std::uint32_t(bytes.size()));
    if (object)
        object->save(stream);
}

ImagePtr loadObject(storage::Stream& stream)
{
    // Held until the object has loaded, so that objects read from within its load count as nested
    // in it.
    NestingGuard guard(NestingGuard::Reading);
    char bytes[16];
    readBytes(stream, bytes, sizeof bytes);
    const QUuid id = QUuid::fromRfc4122(QByteArrayView(bytes, sizeof bytes));
    // A null id stands for a null object, and nothing follows it in the stream.
    if (id.isNull())
        return nullptr;
    ImagePtr object;
    try {
        object = createObject(id);
    } catch (const EngineError& error) {
        // The id came from the stream, so an unknown class is reported as bad data; other failures
        // pass through unchanged.
        if (error.error() == com::REGDB_E_CLASSNOTREG)
            throw EngineError(VEK_E_BADSTREAM, iid::Image,
                              QStringLiteral("Stored object of unknown class %1").arg(id.toString()));
        throw;
    }
    object->load(stream);
    return object;
}

void writeObject(QDataStream& out, const IImage* object)
{
    // Saved to memory first, because the byte array's length goes into the data stream ahead of
    // its bytes.
    ByteArrayStream stream;
    saveObject(stream, object);
    out << stream.data();
}

ImagePtr readObject(QDataStream& in)
{
    QByteArray bytes;
    in >> bytes;
    if (in.status() != QDataStream::Ok)
        throw EngineError(VEK_E_BADSTREAM, iid::Image, QStringLiteral("Engine object data ends early"));
    // The object loads from a stream of its own block alone, so it cannot read on into whatever
    // follows in `in`.
    ByteArrayStream stream(bytes);
    ImagePtr object = loadObject(stream);
    // Bytes left over mean that the object read less than its block holds, which is treated as
    // damage and not skipped.
    if (stream.position() != std::uint64_t(bytes.size()))
        throw EngineError(VEK_E_BADSTREAM, iid::Image, QStringLiteral("Engine object data is longer than the object"));
    return object;
}

} // namespace vekImage
