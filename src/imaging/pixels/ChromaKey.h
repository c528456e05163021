// Chroma keying of green and blue screen portraits: a matte from the screen colour, followed
// across an unevenly lit screen, with soft edges, the screen's colour taken back out of
// semi-transparent edge pixels and spill suppressed toward a chosen colour. `chromaKey` runs the
// steps in `chromakey` in turn: the key hue, the matte, edge unmixing and spill suppression.
#pragma once

#include "imaging/pixels/PixelResult.h"

#include <QImage>
#include <QPoint>
#include <QString>

#include <array>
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
    // The hues taken as samples of the screen, measured from the screen's own hue (that of the
    // screen samples, else the dominant hue near the border within an eighth of a turn of the
    // key hue): within the inner angle (whole width, in turns) fully, beyond the outer not.
    double innerAngle = 1.0 / 6;
    double outerAngle = 1.0 / 3;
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

namespace chromakey {

using Colour = std::array<float, 3>; // red, green, blue; 0..1, though a step may leave that range
using Matrix = std::array<Colour, 3>;

// Colours turned about the grey axis so that the key hue becomes green: in this space "how much
// screen" is how far green stands above the other two, whatever the screen's colour.
struct KeySpace {
    double hue = 1.0 / 3; // the key hue in turns
    Matrix toKey{};
    Matrix fromKey{};

    static KeySpace forHue(double hue);
    Colour keyed(const Colour& rgb) const;
    Colour unkeyed(const Colour& keyed) const;
};

// Step one: the key hue in turns, 0..1: the one given, else the mean hue of the screen samples,
// else the dominant saturated hue near the border, else in the whole picture. -1 when the
// picture has no saturated colour.
double keyHue(const QImage& image, const ChromaKeyParams& params);

// A coarse grid of estimates (key-space colours), filled where a cell has enough evidence and
// spread to the rest, read back bilinearly.
struct ScreenGrid {
    int cols = 0, rows = 0, cell = 1;
    std::vector<Colour> value;
    std::vector<float> weight;

    ScreenGrid() = default;
    ScreenGrid(int w, int h, int cellSize);
    void add(int x, int y, const Colour& v);
    // Averages the cells with at least `minCount` samples, fills the others from their filled
    // neighbours (repeatedly) or with `fallback`, then smooths once.
    void finish(float minCount, const Colour& fallback);
    Colour at(int x, int y) const;
};

// Step two: the subject's opacity per pixel, and the screen behind it (key space).
struct Matte {
    int width = 0, height = 0;
    bool hasScreen = false;   // false: the picture shows no screen, and nothing is keyed
    std::vector<float> alpha; // row by row, 0 screen .. 1 subject
    Colour globalScreen{0, 1, 0};
    bool adaptive = true;
    ScreenGrid localScreen;   // with `adaptive`: the screen as lit around each pixel

    Colour screenAt(int x, int y) const { return adaptive ? localScreen.at(x, y) : globalScreen; }
};

// The matte of a picture in one of the bitmap formats. `progress` sees steps 1 to 3 of 4.
PixelResult<Matte> matte(const QImage& image, const KeySpace& key, const ChromaKeyParams& params,
                         const std::function<bool(int, int)>& progress = {});

// Step three: the subject's own colour in an edge pixel (partly screen), from the colour seen,
// which is alpha × subject + (1 − alpha) × screen. Key space. Only edge pixels are unmixed:
// nearly transparent ones would blow up the noise, opaque ones have nothing to take out.
inline bool isEdge(float alpha) { return alpha > 0.05f && alpha < 0.999f; }
Colour unmixEdge(const Colour& keyed, float alpha, const Colour& screen);

// Step four: the screen's colour that the subject still reflects (green above the other two
// channels) taken out, by `amount`, and its brightness given back as light of the spill colour.
struct SpillRemoval {
    double amount = 1.0;
    Colour colour{0.5f, 0.5f, 0.5f};

    static SpillRemoval from(const ChromaKeyParams& params);
};
Colour suppressSpill(const Colour& keyed, const KeySpace& key, const SpillRemoval& spill);

} // namespace chromakey

// The keyed picture (ARGB32, or RGBA64 for 16-bit input). A null picture stays null.
PixelResult<QImage> chromaKey(const QImage& image, const ChromaKeyParams& params, const std::function<bool(int, int)>& progress = {});

} // namespace vekImage
