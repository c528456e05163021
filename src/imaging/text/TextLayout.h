// Layout of rich text in a frame with Qt's text layout. The layout is made once in a reference
// space tied to the frame (its height is kReferenceHeight units) and drawn scaled onto the
// device, so line breaks depend only on the frame's proportions: the same on screen and in
// print at any resolution.
#pragma once

#include "imaging/text/TextModel.h"

#include <QFont>
#include <QLineF>
#include <QList>
#include <QRectF>
#include <QTransform>
#include <QStringList>

#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

namespace vekImage {

enum class VerticalAlignment : std::int32_t { Top = 0, Middle = 1, Bottom = 2 };

struct TextBoxOptions {
    bool fit = false;          // shrink the text until it fits the frame
    bool wrap = false;         // break lines at the frame's width
    VerticalAlignment verticalAlignment = VerticalAlignment::Top;
    double scale = 1.0;        // multiplies every character size
    // The font's em height for a character size of 1: this fraction of the frame's height.
    double sizeRatio = 0.85;
};

// The font a character format asks for at a pixel size (fontconfig substitutes missing faces).
QFont fontForFormat(const CharFormat& format, double pixelSize);

class TextBoxLayout {
public:
    static constexpr double kReferenceHeight = 8192.0;

    // Lays the text out in a frame of the given proportions (width / height).
    TextBoxLayout(const RichText& text, const TextBoxOptions& options, double aspect);
    ~TextBoxLayout();
    TextBoxLayout(const TextBoxLayout&) = delete;
    TextBoxLayout& operator=(const TextBoxLayout&) = delete;

    // The text of each laid-out line, in order (paragraph breaks not included).
    QStringList lineTexts() const;
    int lineCount() const;
    // Extent of the text in frame heights, before any fit.
    QSizeF naturalSize() const;
    // The factor the fit applied (1 when the text fits or fit is off).
    double fitScale() const { return m_fitScale; }
    // Whether the text as drawn stays inside the frame.
    bool fits() const;

    // What a draw covers, as fractions of the target it is drawn into (0 to 1 across and down is
    // the target itself): a line longer than the frame reaches past its sides. Generous by a
    // quarter of a line's height around each line, for glyphs that reach past their advance and
    // ascent (italic overhangs, accents over capitals); empty without lines.
    QRectF drawnArea() const;

    // Draws into the target rectangle (device coordinates of the painter).
    void draw(QPainter& painter, const QRectF& target) const;

    // Editing geometry, in the device coordinates of a draw into `target`, so that a caret and a
    // selection sit exactly on the glyphs drawn. Positions count the characters of the text,
    // paragraph breaks included: 0 is before the first, the text's length() - 1 before its
    // terminator.
    //
    // The position whose caret is nearest a point (where a click there puts the caret).
    int positionAt(const QPointF& point, const QRectF& target) const;
    // The caret of a position (clamped): from the top to the bottom of its line, at the glyph edge.
    QLineF caretLine(int position, const QRectF& target) const;
    // The rectangles covering the characters of start .. end (ordered or not), one per line the
    // range touches; a selected paragraph break shows as a narrow box after its line.
    QList<QRectF> rangeRects(int start, int end, const QRectF& target) const;
    // Reference space to device: how draw() maps the layout into `target`.
    QTransform deviceTransform(const QRectF& target) const;

private:
    void build(double fontScale);
    double widthLimit() const { return m_aspect * kReferenceHeight; }

    RichText m_text;
    TextBoxOptions m_options;
    double m_aspect = 1.0;
    double m_fontScale = 1.0;
    double m_fitScale = 1.0;
    double m_height = 0.0;
    double m_width = 0.0;
    std::vector<std::unique_ptr<QTextLayout>> m_paragraphs;
    std::vector<double> m_paragraphTops;
    std::vector<int> m_paragraphStarts;
};

// The largest character size at which the text fits a frame of that proportion (the text's
// largest size is brought to it, the others in proportion). A text without characters keeps
// its size.
double fittedTextSize(const RichText& text, const TextBoxOptions& options, double aspect);

} // namespace vekImage
