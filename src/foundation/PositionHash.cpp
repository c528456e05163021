/*
 * Gives text hashing one seed per process, computed on first use and unchanged afterwards.
 */
#include "foundation/PositionHash.h"

#include <chrono>

std::uint32_t TextHashSeed()
{
    static const std::uint32_t seed = [] {
        static int anchor;
        const auto address = std::uint64_t(reinterpret_cast<std::uintptr_t>(&anchor));
        const auto time = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        const std::uint64_t mixed = (address ^ (time * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull;
        // The upper half is kept because multiplication carries low input bits upward.
        return std::uint32_t(mixed >> 32);
    }();
    return seed;
}
