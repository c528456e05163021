// Linear barcode symbologies: encoding of data into bar and space widths (with the check
// characters each symbology requires) and drawing at exact whole-pixel bar widths.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

class QPainter;

namespace vekImage {

// The kinds in the order of the barcode dialog's list; the values are stored in designs.
enum class BarcodeKind : std::int32_t {
    Code39 = 0,
    ExtendedCode39 = 1,
    Code128 = 2,
    Interleaved2of5 = 3,
    Codabar = 4,
};

bool isValidBarcodeKind(std::int32_t kind);
QString barcodeKindName(BarcodeKind kind);

// An encoded symbol: element widths in modules, alternating bar and space and starting and
// ending with a bar. Inter-character gaps of the discrete symbologies are included.
struct BarcodeSymbol {
    std::vector<std::uint8_t> elements;
    // The symbol characters as carried in the bars, start, stop and check characters included
    // (for Code 128 the symbol values as decimal numbers separated by blanks).
    QString symbolText;
    int symbolCharacters = 0;   // data characters of the symbol, used for characters per inch

    int totalModules() const;
};

struct BarcodeEncoding {
    bool ok = false;
    BarcodeSymbol symbol;
    QString error;              // why the data cannot be encoded; empty when ok
    int errorPosition = -1;     // index in the data of the first character refused
};

BarcodeEncoding encodeBarcode(BarcodeKind kind, const QString& data);

// The modules that one data character takes, on average, in the symbology: the characters per
// inch setting gives the module width through it.
int modulesPerCharacter(BarcodeKind kind);

// The full-ASCII Code 39 form of a text: each character as one or two Code 39 characters.
// Returns false for a character outside 7-bit ASCII.
bool extendCode39(const QString& data, QString* out, int* badPosition = nullptr);

// The Code 128 check value of symbol values (the start value first).
int code128Checksum(const std::vector<int>& values);

// Where each bar lies on the device: whole pixels, so that every narrow bar has the same width
// and every wide bar exactly the wide ratio of it.
struct BarcodeLayout {
    int modulePixels = 0;       // width of one module on the device
    int left = 0;               // x of the first bar
    int width = 0;              // total width in pixels
};

// Lays the symbol out in the target rectangle (device pixels) at the given resolution.
// charactersPerInch <= 0 fits the symbol into the rectangle's width. A module never shrinks
// below one pixel; a symbol that does not fit at the set density is narrowed to fit.
BarcodeLayout layoutBarcode(const BarcodeSymbol& symbol, BarcodeKind kind, const QRect& target,
                            double dotsPerInch, int charactersPerInch);

// Draws the data into the target rectangle of a painter whose coordinates are device pixels.
// Data the symbology cannot carry is drawn as an error mark, never as bars; the result says
// whether bars were drawn.
bool drawBarcode(QPainter& painter, const QRect& target, double dotsPerInch, BarcodeKind kind,
                 const QString& data, int charactersPerInch, const QColor& barColour);

// The mark drawn in place of a barcode that cannot be drawn: a crossed box with the reason.
void drawBarcodeErrorMark(QPainter& painter, const QRect& target, const QString& reason);

} // namespace vekImage
