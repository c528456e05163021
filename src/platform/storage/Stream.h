// The stream interface of the compound-file layer: what an OLE IStream offers, as an abstract
// class with COM-style results. Streams inside compound files, memory streams and the
// archives that read and write every stored collection all speak it.
#pragma once

#include "platform/com/HResult.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

namespace storage {

enum class SeekOrigin : std::uint32_t { Set = 0, Current = 1, End = 2 };

enum class ElementType : std::uint32_t { Storage = 1, Stream = 2, LockBytes = 3, Property = 4 };

// What Stat reports of a storage or a stream.
struct StatInfo {
    QString name;
    ElementType type = ElementType::Stream;
    std::uint64_t size = 0;
    QDateTime modified;
    QDateTime created;
    QDateTime accessed;
    std::uint32_t mode = 0;
    QUuid clsid;
    std::uint32_t stateBits = 0;
};

// Stat flags: leave the name out when the caller does not need it.
constexpr std::uint32_t STATFLAG_DEFAULT = 0;
constexpr std::uint32_t STATFLAG_NONAME = 1;

// Commit flags.
constexpr std::uint32_t STGC_DEFAULT = 0;
constexpr std::uint32_t STGC_OVERWRITE = 1;
constexpr std::uint32_t STGC_ONLYIFCURRENT = 2;

class Stream {
public:
    virtual ~Stream() = default;

    // Reads up to count bytes; a read at the end reports fewer bytes and still succeeds.
    virtual HRESULT read(void* buffer, std::uint32_t count, std::uint32_t* done) = 0;
    virtual HRESULT write(const void* buffer, std::uint32_t count, std::uint32_t* done) = 0;
    virtual HRESULT seek(std::int64_t offset, SeekOrigin origin, std::uint64_t* newPosition) = 0;
    virtual HRESULT setSize(std::uint64_t size) = 0;
    virtual HRESULT copyTo(Stream& target, std::uint64_t count, std::uint64_t* read, std::uint64_t* written)
    {
        (void)target, (void)count, (void)read, (void)written;
        return E_NOTIMPL;
    }
    virtual HRESULT commit(std::uint32_t flags = STGC_DEFAULT)
    {
        (void)flags;
        return E_NOTIMPL;
    }
    virtual HRESULT revert() { return E_NOTIMPL; }
    virtual HRESULT stat(StatInfo* info, std::uint32_t flags = STATFLAG_DEFAULT)
    {
        (void)info, (void)flags;
        return E_NOTIMPL;
    }
    // A new stream on the same data with its own position.
    virtual HRESULT clone(std::shared_ptr<Stream>* out)
    {
        if (out)
            out->reset();
        return E_NOTIMPL;
    }
};

using StreamPtr = std::shared_ptr<Stream>;

} // namespace storage
