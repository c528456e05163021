// The MD5 message digest (RFC 1321), used to fingerprint profiles and buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

struct Md5Context
{
    std::uint8_t block[64];
    std::uint32_t bitCount[2]; // low word first
    std::uint32_t state[4];
};

using Md5Digest = std::array<std::uint8_t, 16>;

void Md5Init(Md5Context& context);
void Md5Update(Md5Context& context, const void* bytes, std::size_t length);
Md5Digest Md5Final(Md5Context& context);

Md5Digest Md5OfBuffer(const void* bytes, std::size_t length);

// The colour layer hands in the bytes of its in-memory profile document.
Md5Digest Md5OfProfile(std::span<const std::uint8_t> profileBytes);
