// A stream over a growable byte array in memory, for components that want a stream (the PDF
// output passes colour-profile bytes through one).
#pragma once

#include "platform/storage/Stream.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

class MemoryStream : public storage::Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(const QByteArray& bytes);

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::uint32_t position() const { return m_position; }

    HRESULT read(void* buffer, std::uint32_t count, std::uint32_t* done) override;
    HRESULT write(const void* buffer, std::uint32_t count, std::uint32_t* done) override;
    // A position beyond the size cannot be reached: STG_E_INVALIDPOINTER, the position kept.
    HRESULT seek(std::int64_t offset, storage::SeekOrigin origin, std::uint64_t* newPosition) override;
    // Cuts or extends (zero-filled) the data; the position is kept.
    HRESULT setSize(std::uint64_t size) override;
    HRESULT stat(storage::StatInfo* info, std::uint32_t flags = storage::STATFLAG_DEFAULT) override;

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint32_t m_position = 0;
};
