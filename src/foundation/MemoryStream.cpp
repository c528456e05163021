/*
 * Keeps a stream's bytes in a growable memory buffer with one position that read, write and seek
 * share. Reads stop at the end, writes extend the buffer, and sizes are held to what 32 bits can
 * express.
 */
#include "foundation/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

MemoryStream::MemoryStream(const QByteArray& bytes) : m_bytes(bytes.begin(), bytes.end()) {}

HRESULT MemoryStream::read(void* buffer, std::uint32_t count, std::uint32_t* done)
{
    // The position can lie past the end after setSize has shortened the stream; nothing is
    // available then, and the read succeeds with a count of 0.
    std::uint32_t available = m_position < m_bytes.size() ? std::uint32_t(m_bytes.size() - m_position) : 0;
    std::uint32_t n = std::min(count, available);
    if (n)
        std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    if (done)
        *done = n;
    return S_OK;
}

HRESULT MemoryStream::write(const void* buffer, std::uint32_t count, std::uint32_t* done)
{
    // The sum is taken in 64 bits so that it cannot wrap, and an oversized write is refused before
    // anything changes.
    std::uint64_t end = std::uint64_t(m_position) + count;
    if (end > std::numeric_limits<std::uint32_t>::max())
        return STG_E_MEDIUMFULL;
    try {
        if (end > m_bytes.size())
            m_bytes.resize(std::size_t(end), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (count)
        std::memcpy(m_bytes.data() + m_position, buffer, count);
    m_position = std::uint32_t(end);
    if (done)
        *done = count;
    return S_OK;
}

HRESULT MemoryStream::seek(std::int64_t offset, storage::SeekOrigin origin, std::uint64_t* newPosition)
{
    // Negative offsets work through unsigned wraparound: -4 from the end of a 10-byte stream gives
    // position 6.
    const auto low = static_cast<std::uint32_t>(offset);
    std::uint32_t position;
    switch (origin) {
    case storage::SeekOrigin::Set: position = low; break;
    case storage::SeekOrigin::Current: position = m_position + low; break;
    case storage::SeekOrigin::End: position = std::uint32_t(m_bytes.size()) + low; break;
    default: return STG_E_INVALIDFUNCTION;
    }
    // The end itself is a valid position, and a refused seek leaves the old one in place.
    if (position > m_bytes.size())
        return STG_E_INVALIDPOINTER;
    m_position = position;
    if (newPosition)
        *newPosition = position;
    return S_OK;
}

HRESULT MemoryStream::setSize(std::uint64_t size)
{
    // Stream archives cut their data through SetSize; a stream that ignored it would leave
    // stale bytes behind a shorter record.
    if (size > std::numeric_limits<std::uint32_t>::max())
        return STG_E_MEDIUMFULL;
    try {
        // The position stays where it was, even when the stream becomes shorter than that.
        m_bytes.resize(std::size_t(size), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT MemoryStream::stat(storage::StatInfo* info, std::uint32_t)
{
    if (!info)
        return STG_E_INVALIDPOINTER;
    *info = storage::StatInfo{};
    info->type = storage::ElementType::Stream;
    info->size = m_bytes.size();
    return S_OK;
}
