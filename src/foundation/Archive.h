// Archives: the byte streams through which every stored collection, design section and binary
// settings value is written and read, over a stream (TArchiveStream) or a memory buffer
// (TArchiveMemory), with the primitive readers and writers whose byte layouts the job file fixes.
#pragma once

#include "foundation/Exceptions.h"
#include "platform/com/Variant.h"
#include "platform/storage/Stream.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>
#include <memory>

namespace vek {

enum ArchiveOrigin : int { ArchiveBegin = 0, ArchiveCurrent = 1, ArchiveEnd = 2 };

template <class = void>
class TArchiveMemory;

class Archive {
public:
    virtual ~Archive() = default;

    // Reads up to count bytes; fewer at the end of the data.
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t Write(const void* buffer, std::uint32_t count) = 0;
    virtual bool CanSeek() const { return false; }
    // Seek with a 32-bit offset; the result is the low 32 bits of the new position (-1: cannot).
    virtual std::int32_t Seek(std::int32_t offset, int origin) { (void)offset, (void)origin; return -1; }
    virtual bool IsStreamBacked() const { return false; }
    virtual std::int32_t SetSize(std::int32_t size) { (void)size; return -1; }
    // Cuts the data at the current position.
    std::int32_t Truncate() { return SetSize(Seek(0, ArchiveCurrent)); }
    // Goes to the start and cuts everything.
    std::int32_t Clear() { return SetSize(Seek(0, ArchiveBegin)); }
    virtual bool CanClone() const { return false; }
    // A new archive on the same data with its own position, or null.
    virtual std::unique_ptr<Archive> Clone() { return nullptr; }

    // Bytes left between the position and the end of the data, or -1 when the archive cannot
    // tell. Readers check lengths and counts against it before they allocate.
    virtual std::int64_t Remaining() { return -1; }

    // Primitive readers: exactly their width, or the archive exception "EndOfFile".
    inline std::uint8_t ReadByte();
    inline std::uint16_t ReadWord();
    inline std::uint32_t ReadDword();
    std::int32_t ReadLong() { return static_cast<std::int32_t>(ReadDword()); }
    std::int64_t ReadInt64();
    float ReadFloat();
    double ReadDouble();
    QString ReadString();
    // ReadString, except that a narrow text of up to 256 bytes is made by decodeShort from its
    // bytes (which it may take from a cache of texts read before).
    using ShortTextDecoder = QString (*)(const char* bytes, std::uint32_t length, void* context);
    QString ReadString(ShortTextDecoder decodeShort, void* context);
    inline void ReadBytes(void* buffer, std::uint32_t count);

    // Primitive writers. A write that the data cannot take in full throws.
    void WriteByte(std::uint8_t value);
    void WriteWord(std::uint16_t value);
    void WriteDword(std::uint32_t value);
    void WriteLong(std::int32_t value) { WriteDword(static_cast<std::uint32_t>(value)); }
    void WriteInt64(std::int64_t value);
    void WriteFloat(float value);
    void WriteDouble(double value);
    void WriteStringLength(std::uint32_t length);
    void WriteBytes(const void* buffer, std::uint32_t count);

    // Throws "EndOfFile" when the archive knows that fewer than bytes remain. Readers call it
    // with count × the smallest record size before they size a container by a stored count.
    void RequireRemaining(std::uint64_t bytes);

protected:
    // Set by a memory archive: its reads that the buffer holds in full are served inline, without
    // a virtual call per primitive; everything else (ends, errors) takes the general path.
    TArchiveMemory<void>* m_memory = nullptr;

private:
    inline bool readInline(void* buffer, std::uint32_t count);
    void readBytesSlow(void* buffer, std::uint32_t count);
    std::uint8_t readByteSlow();
    std::uint16_t readWordSlow();
    std::uint32_t readDwordSlow();
};

// Writes a string: the length prefix and the characters in the narrow code page, or the wide
// form when the code page cannot hold the text.
void WriteArchiveString(Archive& archive, const QString& text);

// Variants: the type word, then the value. Types without a stored form are refused with
// "BadSchema" before anything is written.
void WriteVariant(Archive& archive, const com::Variant& value);
com::Variant ReadVariant(Archive& archive);
// True when WriteVariant can store the value.
bool IsArchivableVariant(const com::Variant& value);

// A variant's array: element type, dimensions with their bounds, then the numeric elements in
// runs along the first dimension (elements of other types add no bytes).
void WriteSafeArrayValues(Archive& archive, const com::SafeArray& array);
com::SafeArrayPtr ReadSafeArrayValues(Archive& archive);

// An archive over a stream; every call goes to the stream, unbuffered.
template <class = void>
class TArchiveStream;

template <>
class TArchiveStream<void> : public Archive {
public:
    explicit TArchiveStream(storage::StreamPtr stream = {}) : m_stream(std::move(stream)) {}

    const storage::StreamPtr& stream() const { return m_stream; }

    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    bool CanSeek() const override { return true; }
    std::int32_t Seek(std::int32_t offset, int origin) override;
    bool IsStreamBacked() const override { return true; }
    std::int32_t SetSize(std::int32_t size) override;
    bool CanClone() const override { return true; }
    std::unique_ptr<Archive> Clone() override;
    std::int64_t Remaining() override;

private:
    storage::StreamPtr m_stream;
};

using ArchiveStream = TArchiveStream<void>;

// An archive over a growable memory buffer, or over a caller's buffer that it never grows.
// Final: its reads bypass Read when the buffer holds them, which an override would not see.
template <>
class TArchiveMemory<void> final : public Archive {
public:
    static constexpr std::uint32_t kDefaultGrowthStep = 4000;

    // Empty and growing.
    TArchiveMemory();
    // Over a caller's buffer: read and overwritten in place, never grown, resized or freed.
    TArchiveMemory(void* callerBuffer, std::uint32_t length);
    TArchiveMemory(const TArchiveMemory& other);
    TArchiveMemory& operator=(const TArchiveMemory&) = delete;
    ~TArchiveMemory() override;

    const std::uint8_t* Data() const { return m_data; }
    std::uint32_t Size() const { return m_size; }
    std::uint32_t Capacity() const { return m_capacity; }
    std::uint32_t Position() const { return m_position; }
    std::uint32_t GrowthStep() const { return m_step; }
    void SetGrowthStep(std::uint32_t step);
    bool IsCallerBuffer() const { return m_callerBuffer; }
    QByteArray ToByteArray() const;

    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    bool CanSeek() const override { return true; }
    std::int32_t Seek(std::int32_t offset, int origin) override;
    std::int32_t SetSize(std::int32_t size) override;
    std::int64_t Remaining() override;

    // The next count bytes in place, passed over; null (nothing done) when the buffer does not
    // hold them all.
    const std::uint8_t* TakeSpan(std::uint32_t count)
    {
        if (!m_data || m_position > m_size || m_size - m_position < count)
            return nullptr;
        const std::uint8_t* span = m_data + m_position;
        m_position += count;
        return span;
    }
    // Copies count bytes out when the buffer holds them all (false, nothing done, otherwise).
    bool TakeBytes(void* buffer, std::uint32_t count)
    {
        if (!m_data || m_position > m_size || m_size - m_position < count)
            return false;
        std::memcpy(buffer, m_data + m_position, count);
        m_position += count;
        return true;
    }

private:
    void Reallocate(std::uint32_t capacity);

    bool m_callerBuffer = false;
    std::uint8_t* m_data = nullptr;
    std::uint32_t m_capacity = 0;
    std::uint32_t m_size = 0;
    std::uint32_t m_position = 0;
    std::uint32_t m_step = kDefaultGrowthStep;
};

using ArchiveMemory = TArchiveMemory<void>;

// archive as the memory archive over source's own bytes, or null when it is another archive or
// reads other bytes (no source included): what a list keeps of source in place of decoding it
// can then be found again in source.
inline ArchiveMemory* MemoryOver(Archive& archive, const QByteArray* source)
{
    auto* memory = source ? dynamic_cast<ArchiveMemory*>(&archive) : nullptr;
    if (memory
        && (memory->Data() != reinterpret_cast<const std::uint8_t*>(source->constData())
            || qsizetype(memory->Size()) > source->size()))
        return nullptr;
    return memory;
}

inline bool Archive::readInline(void* buffer, std::uint32_t count)
{
    return m_memory && m_memory->TakeBytes(buffer, count);
}

inline void Archive::ReadBytes(void* buffer, std::uint32_t count)
{
    if (count == 0 || readInline(buffer, count))
        return;
    readBytesSlow(buffer, count);
}

inline std::uint8_t Archive::ReadByte()
{
    std::uint8_t value;
    if (readInline(&value, 1))
        return value;
    return readByteSlow();
}

inline std::uint16_t Archive::ReadWord()
{
    std::uint8_t b[2];
    if (readInline(b, 2))
        return std::uint16_t(b[0] | (b[1] << 8));
    return readWordSlow();
}

inline std::uint32_t Archive::ReadDword()
{
    std::uint8_t b[4];
    if (readInline(b, 4))
        return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16)
               | (std::uint32_t(b[3]) << 24);
    return readDwordSlow();
}

} // namespace vek
