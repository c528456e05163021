// CBmpProcFlip: the program's own row processor for the engine's bitmaps, which mirrors each
// 24-bit row left to right. Handed to a bitmap's row processing where the bitmap has no mirror
// of its own; together with quarter turns it gives every mirrored orientation.
#pragma once

#include "imaging/pixels/Bitmap.h"

#include <memory>

class CBmpProcFlip final : public vekImage::IBitmapProcess, public vekImage::IBitmapProcessRaster {
public:
    static std::shared_ptr<CBmpProcFlip> create() { return std::make_shared<CBmpProcFlip>(); }

    // An empty name.
    HRESULT name(QString* out) override;
    // Index 0 gives the 16-bit integer 1, index 1 the 16-bit integer 5, any other an empty value.
    HRESULT information(std::int16_t index, com::Variant* out) override;
    // 24-bit rows: (2, 1, 0).
    HRESULT rasterFormat(std::array<std::int32_t, 3>* format) override;
    // Mirrors the row record in place: a 16-bit byte length, then 3 bytes per pixel; bytes past
    // the last whole pixel are left alone.
    HRESULT processRow(std::int32_t row, std::uint8_t* record) override;
};
