// Chroma keying of green and blue screen portraits: a matte from the screen colour, followed
// across an unevenly lit screen, with soft edges, the screen's colour taken back out of
// semi-transparent edge pixels and spill suppressed toward a chosen colour.
#pragma once

#include "imaging/pixels/PixelResult.h"

#include <QImage>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace vekImage {

struct KeySample {
    // 0: a colour (a = COLORREF); 1: a point of the picture (a = x, b = y, c = radius) as it
    // was when the sample was taken.
    std::int32_t kind = 0;
    std::int32_t a = 0, b = 0, c = 0, d = 0;
};

struct ChromaKeyParams {
    double hue = -1;             // key hue in turns (0 red, 1/3 green, 2/3 blue); < 0: from the picture
    double innerAngle = 1.0 / 6; // hues this close (whole width, in turns) count fully as screen
    double outerAngle = 1.0 / 3; // hues farther than this never key
    double lowTolerance = 0.05;  // screen strength (fraction of the screen's own) below which a pixel stays opaque
    double highTolerance = 0.2;  // within this of the screen's strength a pixel is fully transparent
    bool adaptive = true;        // follow an unevenly lit screen
    bool unmix = true;           // take the screen's colour out of edge pixels
    double spill = 1.0;          // 0 leaves spill, 1 removes it fully
    QRgb spillColour = qRgb(128, 128, 128); // removed spill is replaced by light of this colour
    double soften = 0;           // blur radius of the matte in pixels
    std::vector<KeySample> screenSamples;
    std::vector<KeySample> subjectSamples;
    double sampleTurn = 0;       // turns the picture was rotated (counter-clockwise) after sampling
};

// Parses a settings text: blank- or semicolon-separated "name=value" pairs: hue, inner, outer
// (degrees), low, high (fractions), spill (0..1), spillcolour (#rrggbb), adaptive, unmix (0/1),
// soften (pixels). Unknown names are ignored; a bad value gives false.
bool parseKeySettings(const QString& text, ChromaKeyParams* params);

// Parses a sample list: groups of five decimal integers, kind first.
bool parseKeySamples(const QString& text, std::vector<KeySample>* samples);

// The key hue of a picture: the dominant saturated hue near its border, in turns; -1 when the
// picture has no saturated colour there.
double estimateKeyHue(const QImage& image);

// The keyed picture (ARGB32, or RGBA64 for 16-bit input). A null picture stays null.
PixelResult<QImage> chromaKey(const QImage& image, const ChromaKeyParams& params, const std::function<bool(int, int)>& progress = {});

} // namespace vekImage
