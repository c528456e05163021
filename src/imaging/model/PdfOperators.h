// An object's drawing as PDF content operators: the object paints with its own QPainter code
// into a recording device, which turns paths, fills, strokes, clips and text (as outlines, with
// the words as invisible text over them) into operator text, so that the vector form and the
// raster form share one geometry.
#pragma once

#include "imaging/model/Image.h"

#include <QByteArray>
#include <QRect>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vekImage {

// Text is drawn as outlines and repeated, invisible (render mode 3), in this font resource: a
// standard font in the WinAnsi encoding whose every glyph is kPdfInvisibleGlyphWidth thousandths
// of an em wide. Whoever writes the operators into a document names such a font under this name
// wherever the operators contain it.
inline constexpr char kPdfInvisibleFont[] = "TxInv";
inline constexpr int kPdfInvisibleGlyphWidth = 500;

// A number as content streams take it: at most 6 significant digits, no trailing zeros, never
// an exponent. Non-finite values are the caller's fault and come out as 0.
QByteArray pdfNumber(double value);

// Room for the text of any finite number: a large one is written out in all its digits.
inline constexpr std::size_t kPdfNumberRoom = 320;

// pdfNumber's text of a finite value, written into `buffer`; answers its length. For callers that
// append thousands of numbers, where a string for each would cost more than the formatting.
// What becomes of a non-finite value is the caller's to decide, before calling.
std::size_t formatPdfNumber(double value, char (&buffer)[kPdfNumberRoom]);

// The decimals an outline's coordinates keep in pixels at `ppi`: as many as make a step of at
// most a three-thousandth of an inch, a tenth of a pixel at 300 ppi. A glyph's outline is
// hundreds of numbers, and digits below that step change no dot a printer makes; they were a
// tenth of what a page's text had to compress.
int pdfCoordinateDecimals(double ppi);

// A coordinate rounded to `decimals` places (0 to 6), no trailing zeros, no "-0"; one too large to
// keep them within six significant digits is written as formatPdfNumber writes it. The value
// must be finite.
std::size_t formatPdfCoordinate(double value, int decimals, char (&buffer)[kPdfNumberRoom]);

// The vector-operator role.
class IPdfOperators : public virtual com::IUnknown {
public:
    // The object's drawing in a rectangle of rect's size in pixels at `ppi` pixels per inch, as
    // operator text in points with the origin at the rectangle's bottom-left corner and y up.
    // False when the drawing is not vectors only (pictures, layer effects, gradients,
    // transparency): the object then goes out as its raster.
    virtual bool pdfOperators(const QRect& rect, double ppi, std::uint32_t flags, QByteArray& operators) = 0;
};

// Records what `object` paints into a frame of `size` pixels at `ppi` (flags as for DrawImage).
// Empty when it painted anything that has no plain vector form.
std::optional<QByteArray> recordPdfOperators(IImage& object, const QSize& size, double ppi, std::uint32_t flags = 0,
                                             IRenderIcmCallback* colour = nullptr);

// How the text items recordings drew came by their outlines: from those kept for the process, or
// from the font (Qt's own outlining, then kept); and what the kept outlines and their fills hold,
// in bytes.
struct TextOutlineCacheCounts {
    std::uint64_t drawnFromCache = 0;
    std::uint64_t outlined = 0;
    std::uint64_t keptBytes = 0;
};
TextOutlineCacheCounts textOutlineCacheCounts();
// Forgets the kept outlines, so that the next draws outline their text from the font again.
void clearTextOutlineCache();
// What the outlines and their fills keep from one print to the next: a class's captions and names
// take a small share of it, and the next print draws them again without outlining them.
constexpr std::uint64_t kTextOutlineBytesBetweenPrints = std::uint64_t(8) << 20;
// Trims the kept outlines to kTextOutlineBytesBetweenPrints, the largest first (an overlong
// text's lines): a print at its end holds no more than that, and keeps what fits it.
void trimTextOutlineCache();
// Whether recordings keep outlines and draw from them (they do unless told not to); when not,
// every text item is outlined from the font, as Qt's own text drawing does.
void keepTextOutlines(bool keep);

// The role for engine objects that draw with paths and text: answered by recording.
class PdfOperatorSource : public virtual IPdfOperators {
public:
    bool pdfOperators(const QRect& rect, double ppi, std::uint32_t flags, QByteArray& operators) override;
};

} // namespace vekImage
