/*
 * Reverses the order of the pixels in a row record, moving three bytes at a time so that the
 * colour bytes within a pixel keep their order.
 */
#include "details/BmpProcFlip.h"

#include "platform/com/Variant.h"

#include <algorithm>

HRESULT CBmpProcFlip::name(QString* out)
{
    if (!out)
        return E_POINTER;
    *out = QString();
    return S_OK;
}

HRESULT CBmpProcFlip::information(std::int16_t index, com::Variant* out)
{
    if (!out)
        return E_POINTER;
    if (index == 0)
        *out = com::Variant::fromI2(1);
    else if (index == 1)
        *out = com::Variant::fromI2(5);
    else
        *out = com::Variant();
    return S_OK;
}

HRESULT CBmpProcFlip::rasterFormat(std::array<std::int32_t, 3>* format)
{
    if (!format)
        return E_POINTER;
    *format = {2, 1, 0};
    return S_OK;
}

HRESULT CBmpProcFlip::processRow(std::int32_t, std::uint8_t* record)
{
    if (!record)
        return E_POINTER;
    // Low byte first: 0x2C, 0x01 is 300 bytes, so 100 pixels. The record must hold that many bytes
    // after these two.
    const unsigned length = unsigned(record[0]) | (unsigned(record[1]) << 8);
    const unsigned n = length / 3;
    std::uint8_t* pixels = record + 2;
    // Of 5 pixels, 0 swaps with 4 and 1 with 3, while 2 stays.
    for (unsigned i = 0; i < n / 2; ++i)
        std::swap_ranges(pixels + i * 3, pixels + i * 3 + 3, pixels + (n - 1 - i) * 3);
    return S_OK;
}
