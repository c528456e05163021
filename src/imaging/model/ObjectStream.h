// Persistence helpers of the engine: a stream over memory, and the writing and reading of whole
// objects (class id first, so a reader creates the right class through the factory).
#pragma once

#include "imaging/model/Image.h"
#include "imaging/model/StreamLimits.h"
#include "platform/storage/Stream.h"

#include <QByteArray>
#include <QDataStream>

namespace vekImage {

// A storage::Stream over a byte array, growing on write.
class ByteArrayStream : public storage::Stream {
public:
    ByteArrayStream() = default;
    explicit ByteArrayStream(QByteArray data) : m_data(std::move(data)) {}

    HRESULT read(void* buffer, std::uint32_t count, std::uint32_t* done) override;
    HRESULT write(const void* buffer, std::uint32_t count, std::uint32_t* done) override;
    HRESULT seek(std::int64_t offset, storage::SeekOrigin origin, std::uint64_t* newPosition) override;
    HRESULT setSize(std::uint64_t size) override;
    HRESULT stat(storage::StatInfo* info, std::uint32_t flags = storage::STATFLAG_DEFAULT) override;

    const QByteArray& data() const { return m_data; }
    std::uint64_t position() const { return m_position; }

private:
    QByteArray m_data;
    std::uint64_t m_position = 0;
};

// Exact reads and writes on a stream; a short read or a failed call raises an EngineError
// (VEK_E_BADSTREAM for data that ends early).
void writeBytes(storage::Stream& stream, const void* data, std::uint32_t count);
void readBytes(storage::Stream& stream, void* data, std::uint32_t count);

// A whole object: class id, then the object's own save. A null object is written as the null
// class id and reads back as null.
// Objects nested deeper than the stream limits allow are refused both ways: as damage when read,
// before any byte of the object when written.
void saveObject(storage::Stream& stream, const IImage* object);
ImagePtr loadObject(storage::Stream& stream);

// Whether the object can be stored and read back within the stream limits, stored within as many
// objects as `within` says (an item of a composite stored outermost: 1): raises the refusal a save
// would meet, having written nothing anywhere. Pictures' pixels are not encoded for it.
void checkStorable(const IImage* object, int within = 0);

// The same inside a data stream (the content blocks of composites, object-valued attributes):
// a length-prefixed block.
void writeObject(QDataStream& out, const IImage* object);
ImagePtr readObject(QDataStream& in);

// Bitmaps kept beside an object stream, by name (the pictures of print-job pages, stored once
// each beside the pages that show them). While a scope is set on the thread, a raster picture
// whose bitmap the names know is written as its name alone, and a name read back is resolved
// through them. A stream without names reads the same with or without a scope.
class IBitmapNames {
public:
    virtual ~IBitmapNames() = default;
    // The name the bitmap is kept under, or empty to write its pixels into the stream.
    virtual QString nameOf(const IBitmap& bitmap) = 0;
    // A bitmap of its own for the reader, read from what is kept under the name; null when
    // nothing is (the stream then reads as damaged).
    virtual BitmapPtr bitmapNamed(const QString& name) = 0;
};

class BitmapNamesScope {
public:
    explicit BitmapNamesScope(IBitmapNames& names);
    ~BitmapNamesScope();
    BitmapNamesScope(const BitmapNamesScope&) = delete;
    BitmapNamesScope& operator=(const BitmapNamesScope&) = delete;

    // The names of the innermost scope on this thread, or null.
    static IBitmapNames* current();

private:
    IBitmapNames* m_outer;
};

} // namespace vekImage
