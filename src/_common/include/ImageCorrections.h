// The per-image correction settings (a quarter-turn rotation, two mirror switches, a LUT and the
// sharpen settings) as image records store them and the corrections step applies them, and the
// one hook through which colour management turns a stored LUT record into its effect.
#pragma once

#include "_common/include/SharpenValues.h"
#include "platform/com/ComObject.h"
#include "platform/com/HResult.h"

#include <QByteArray>

#include <cstdint>
#include <functional>

// A LUT as an image record carries it: the stored LUT entry record, kept as bytes. Colour
// management reads it; everything below it only carries it.
struct LUT {
    QByteArray record;

    bool IsEmpty() const { return record.isEmpty(); }
    bool operator==(const LUT&) const = default;
};

// Applies a stored LUT record to an engine object (S_FALSE when the record holds no LUT that
// can be applied). Installed by colour management.
using LutApplyHook = std::function<HRESULT(const QByteArray& record, const com::UnknownPtr& target)>;
void SetLutApplyHook(LutApplyHook hook);
bool HasLutApplyHook();
// S_FALSE, nothing done, for an empty LUT or while no hook is installed.
HRESULT ApplyLut(const LUT& lut, const com::UnknownPtr& target);

struct ImageCorrections {
    std::int32_t rotation = 0; // quarter turns: 1, 2 or 3; anything else none
    std::uint8_t mirrorA = 0;
    std::uint8_t mirrorB = 0;
    LUT lut;
    SharpenValues sharpen; // off, kernel 3, strength 100

    bool IsSet() const { return rotation != 0 || mirrorA != 0 || mirrorB != 0 || !lut.IsEmpty() || sharpen.On; }
    bool operator==(const ImageCorrections&) const = default;
};
