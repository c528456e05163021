// The compound-file format's fixed numbers and little-endian fields, and the bookkeeping of an
// allocation space, shared by the parts of the engine (CompoundFile*.cpp). Not for outside use.
#pragma once

#include "platform/storage/CompoundFile.h"

#include <QtEndian>

#include <cstdint>

namespace storage::detail {

inline constexpr unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr std::uint32_t entrySize = 128;
inline constexpr std::uint32_t miniCutoff = 4096;
inline constexpr std::uint32_t headerDifatCount = 109;

inline std::uint16_t get16(const char* p) { return qFromLittleEndian<quint16>(p); }
inline std::uint32_t get32(const char* p) { return qFromLittleEndian<quint32>(p); }
inline std::uint64_t get64(const char* p) { return qFromLittleEndian<quint64>(p); }
inline void put16(char* p, std::uint16_t v) { qToLittleEndian<quint16>(v, p); }
inline void put32(char* p, std::uint32_t v) { qToLittleEndian<quint32>(v, p); }
inline void put64(char* p, std::uint64_t v) { qToLittleEndian<quint64>(v, p); }

inline std::uint64_t sectorsFor(std::uint64_t bytes, std::uint32_t shift)
{
    return (bytes + (std::uint64_t(1) << shift) - 1) >> shift;
}

// Allocation-space bookkeeping (CompoundFileChains.cpp).
void markTableDirty(Space& space, std::size_t k);
void growTable(Space& space, std::size_t size);
void addFresh(Space& space, std::uint32_t first, std::uint32_t count);
void addHole(Space& space, std::uint32_t sector);
bool hasHole(Space& space);
void findHoles(Space& space);

} // namespace storage::detail
