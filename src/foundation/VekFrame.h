// Frame geometry of placed objects: points, sizes and frames in a unit of length, unit
// conversion, rotation in turns, nesting of child frames in parents, fitting, integer pixel
// rectangles and the mapping of frames onto pixels. Plain copyable values; nothing allocates.
#pragma once

#include <cstdint>
#include <exception>

class QRect;

namespace vekImage {

// Unit codes carried by every record. Codes outside 0..5 are legal and are left alone by the
// conversions, so records keep a plain 32-bit integer rather than this enum.
enum VekUnit : std::int32_t {
    VekUnitDevice = 0,     // device pixels; a child in this unit needs a parent in it
    VekUnitPixel = 1,      // a second pixel-like kind with the same rule
    VekUnitRelative = 2,   // 1.0 is the parent's full width or height
    VekUnitInch = 3,
    VekUnitMillimetre = 4,
    VekUnitTwips = 5,
};

inline constexpr double kMillimetresPerInch = 25.4;
inline constexpr double kTwipsPerInch = 1440.0;
inline constexpr double kTwipsPerMillimetre = 56.69291338582677;

class vekimage_exception : public std::exception {};

class IllegalParentFrameUnits : public vekimage_exception {
public:
    const char* what() const noexcept override { return "Illegal parent frame units"; }
};

class IllegalChildFrameUnits : public vekimage_exception {
public:
    const char* what() const noexcept override { return "Illegal child frame units"; }
};

class IllegalMappingParameter : public vekimage_exception {
public:
    const char* what() const noexcept override { return "Illegal mapping parameter"; }
};

// Converts between inches, millimetres and twips; every other pair is returned unchanged.
double ConvertLengthUnits(double value, std::int32_t fromUnit, std::int32_t toUnit);

struct TVekPoint {
    std::int32_t units = VekUnitDevice;
    double x = 0.0;
    double y = 0.0;

    constexpr TVekPoint() = default;
    constexpr TVekPoint(std::int32_t units_, double x_, double y_) : units(units_), x(x_), y(y_) {}

    // The result is labelled with the target unit even when no conversion applied.
    TVekPoint ConvertUnits(std::int32_t targetUnit) const;

    friend constexpr bool operator==(const TVekPoint&, const TVekPoint&) = default;
};

struct TVekSize {
    std::int32_t units = VekUnitDevice;
    double width = 0.0;
    double height = 0.0;
    double rotation = 0.0;   // in turns

    constexpr TVekSize() = default;
    constexpr TVekSize(std::int32_t units_, double width_, double height_, double rotation_ = 0.0)
        : units(units_), width(width_), height(height_), rotation(rotation_) {}

    // The whole parent: relative unit, 1 by 1, no rotation.
    void SetRelativeUnit();
    TVekSize ConvertUnits(std::int32_t targetUnit) const;
    // Compares the extents after converting the other size into this one's unit; the unit
    // codes themselves are not compared (a 2 x 3 pixel size equals a 2 x 3 inch size).
    bool IsEqual(const TVekSize& other) const;

    friend constexpr bool operator==(const TVekSize&, const TVekSize&) = default;
};

// An integer rectangle with exclusive right and bottom edges (right - left is the width).
struct TVekRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    constexpr TVekRect() = default;
    constexpr TVekRect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b)
        : left(l), top(t), right(r), bottom(b) {}

    constexpr std::int64_t Width() const { return std::int64_t(right) - left; }
    constexpr std::int64_t Height() const { return std::int64_t(bottom) - top; }

    QRect ToQRect() const;
    static TVekRect FromQRect(const QRect& rect);

    friend constexpr bool operator==(const TVekRect&, const TVekRect&) = default;
};

class TVekFrame {
public:
    std::int32_t units = VekUnitDevice;
    double x = 0.0;          // centre
    double y = 0.0;          // centre; y grows downwards
    double width = 0.0;
    double height = 0.0;
    double rotation = 0.0;   // in turns, about the centre

    constexpr TVekFrame() = default;
    constexpr TVekFrame(std::int32_t units_, double x_, double y_, double width_, double height_,
                        double rotation_ = 0.0)
        : units(units_), x(x_), y(y_), width(width_), height(height_), rotation(rotation_) {}

    TVekSize GetSize() const { return TVekSize(units, width, height, rotation); }
    TVekPoint GetOrigin() const { return TVekPoint(units, x, y); }

    // Corners rotated about the centre by the frame's rotation.
    TVekPoint GetTopLeft() const;
    TVekPoint GetTopRight() const;
    TVekPoint GetBottomLeft() const;
    TVekPoint GetBottomRight() const;

    // Integer rectangle of the unrotated frame; edges round half away from zero and at most one
    // pixel per axis is moved so that the rectangle keeps the frame's rounded extent.
    TVekRect ToRect() const;

    // A child point in this (parent) frame's coordinate space. Child coordinates in units other
    // than relative are offsets from the parent's top-left corner before rotation.
    TVekPoint MapToParent(const TVekPoint& child) const;

    // True when the other frame, converted into this frame's unit, has exactly the same centre,
    // extents and rotation.
    bool IsEqual(const TVekFrame& other) const;

    friend constexpr bool operator==(const TVekFrame&, const TVekFrame&) = default;
};

// Same unit: an exact copy; otherwise centre and extents converted, rotation kept.
TVekFrame ConvertFrameUnits(const TVekFrame& frame, std::int32_t targetUnit);

// Turns the point about the centre. Exactly 0, 0.25, 0.5 and 0.75 are exact; any other amount
// goes through sin and cos and each coordinate is rounded to 1e-5. The result keeps the
// point's unit.
TVekPoint RotatePointByTurns(const TVekPoint& point, const TVekPoint& centre, double turns);

// The axis-aligned frame that bounds a rotated frame: same centre and unit, rotation 0.
TVekFrame GetBoundingFrame(const TVekFrame& frame);

// The child size in the parent's unit, its rotation added to the parent's (fraction of a turn).
TVekSize MapChildSizeToParent(const TVekFrame& parent, const TVekSize& child);

// The largest frame of the size's proportions that fits the parent, centred on it, with the
// parent's unit and rotation. A size of zero width or height has no proportions and raises
// IllegalMappingParameter.
TVekFrame FitSizeInFrame(const TVekFrame& parent, const TVekSize& size);

// A child frame in its parent: the centre through TVekFrame::MapToParent, the size through
// MapChildSizeToParent.
TVekFrame MapChildFrameToParent(const TVekFrame& parent, const TVekFrame& child);

// Placing a child into a parent: a size is fitted (FitSizeInFrame), a frame is mapped
// (MapChildFrameToParent).
inline TVekFrame MapChildToParent(const TVekFrame& parent, const TVekSize& child)
{
    return FitSizeInFrame(parent, child);
}
inline TVekFrame MapChildToParent(const TVekFrame& parent, const TVekFrame& child)
{
    return MapChildFrameToParent(parent, child);
}

// The frame with the size's unit, extents and rotation, centred at half its width and height
// (a page in its own coordinates).
TVekFrame FrameOfSize(const TVekSize& size);

// Maps frames given in one unit onto device pixels. Default-constructed it is the identity.
class TVekMapping {
public:
    TVekRect deviceRect;                        // the device rectangle it was set up for
    TVekFrame frame{VekUnitPixel, 0.0, 0.0, 1.0, 1.0, 0.0};   // the frame that was mapped
    std::int32_t units = VekUnitPixel;          // unit of the mapped frame
    TVekPoint origin{VekUnitPixel, 0.0, 0.0};   // the mapped frame's centre
    double pixelX = 0.0;                        // pixel centre
    double pixelY = 0.0;
    double scaleX = 1.0;                        // frame units per pixel
    double scaleY = 1.0;
    std::uint16_t flags = 0;

    TVekMapping() = default;
    // Identity over a device rectangle: a unit frame, zero origin and pixel centre, scale 1.
    explicit TVekMapping(const TVekRect& rect) : deviceRect(rect) {}

    // Sets the mapping so that the frame covers the pixel rectangle. A rotated frame, an empty
    // pixel extent, a zero frame extent or a non-finite value raise IllegalMappingParameter
    // and leave the mapping as it was.
    void ToPixels(const TVekFrame& frame, const TVekRect& pixels);
    // The same onto a pixel frame (its centre and size); a rotated pixel frame is refused too.
    void ToPixels(const TVekFrame& frame, const TVekFrame& pixelFrame);

    // A size in pixels (unit 0, the size's rotation kept); at a quarter or three quarters of a
    // turn each extent is divided by the other axis's scale.
    TVekSize ToMappingUnits(const TVekSize& size) const;
    // A frame in pixels: unit 0, mapped centre, pixel extents, rotation kept.
    TVekFrame MapFrame(const TVekFrame& frame) const;
    TVekPoint MapPoint(const TVekPoint& point) const;
};

// Initialises a mapping as the identity over a device rectangle.
void MakeAffineTransform(TVekMapping& mapping, const TVekRect& rect);
// Sets a mapping so that the frame covers the pixel frame (see TVekMapping::ToPixels).
void MakePixelMapping(TVekMapping& mapping, const TVekFrame& frame, const TVekFrame& pixelFrame);

// The bounding frame of a frame (GetBoundingFrame), or of a frame carried through a mapping.
inline TVekFrame ComposeFrameTransform(const TVekFrame& frame)
{
    return GetBoundingFrame(frame);
}
inline TVekFrame ComposeFrameTransform(const TVekFrame& frame, const TVekMapping& mapping)
{
    return GetBoundingFrame(mapping.MapFrame(frame));
}

} // namespace vekImage
