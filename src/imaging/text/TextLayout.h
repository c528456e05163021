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

    // Lays the text out in a frame of the given proportions (width / height). With a smallest em
    // (a share of the frame's height: the size below which no glyph shows on the device) the
    // layout's cost is bounded by what the frame can show, whatever the text's length: a fitted
    // text shrinks no further than that, and what lies past the frame at that size is not laid
    // out (nor what a text that does not fit lets run far past its frame). 0 lays out the whole
    // text, as editing needs.
    TextBoxLayout(const RichText& text, const TextBoxOptions& options, double aspect, double smallestEm = 0.0);
    ~TextBoxLayout();
    TextBoxLayout(const TextBoxLayout&) = delete;
    TextBoxLayout& operator=(const TextBoxLayout&) = delete;

    // The text as a layout with that smallest em (> 0) takes it: no paragraph longer than the
    // characters the reach could hold at that em (and one more, so that the cut still shows), no
    // more paragraphs than could stand in the reach. Laid out, it draws as the whole text does;
    // what a draw keeps of an overlong text is then bounded by its frame, not by its length.
    // The whole text where nothing is cut, or where a cut would drop its largest characters.
    static RichText shownText(const RichText& text, const TextBoxOptions& options, double aspect, double smallestEm);

    // The text of each laid-out line, in order (paragraph breaks not included).
    QStringList lineTexts() const;
    int lineCount() const;
    // Extent of the text in frame heights, before any fit.
    QSizeF naturalSize() const;
    // The factor the fit applied (1 when the text fits or fit is off).
    double fitScale() const { return m_fitScale; }
    // Whether the text as drawn stays inside the frame (never when some of it was left out).
    bool fits() const;
    // Whether some of the text lies past what was laid out.
    bool leftOut() const { return m_leftOut; }
    // How many characters were laid out (paragraph breaks not counted).
    int laidOutLength() const;
    // How many characters of the text the layout holds (shownText: with a smallest em, what the
    // frame can show), breaks and terminator counted.
    int keptLength() const { return m_text.length(); }
    // Whether this layout draws as one made with that smallest em would: it left nothing out,
    // and its largest characters as drawn are no smaller than that.
    bool servesSmallestEm(double smallestEm) const;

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
    friend double fittedTextSize(const RichText& text, const TextBoxOptions& options, double aspect);

    // How far a text that does not fit may run past its frame, in frame widths and heights.
    static constexpr double kOverflowReach = 16.0;
    // The smallest share of its size a fitted text shrinks to, whatever the device.
    static constexpr double kSmallestFitScale = 1.0 / 1024.0;
    // No glyph is narrower than this share of its em, nor a line lower.
    static constexpr double kNarrowestAdvance = 0.1;
    static constexpr double kShortestLine = 0.5;
    // The characters of a paragraph taken first when what lies past the reach is left out.
    static constexpr int kFirstPart = 1024;

    // What a layout with a smallest em may lay out: past the reach (reference units, before the
    // fit's scale) nothing is laid out, and no glyph is smaller than the smallest em (reference
    // units, at the scale laid out; 0: none). A fitted text shrinks no further than floorScale.
    struct Reach {
        double width = 0.0;
        double height = 0.0;
        double smallestEm = 0.0;
        double floorScale = 0.0;
    };
    static Reach reachOf(const TextBoxOptions& options, double aspect, double largestEm, double smallestEm);
    // The most characters of a paragraph that a line's reach takes, `lines` lines of it.
    static double charactersInReach(const Reach& reach, double lines);

    // How shownText cuts the text: no more paragraphs, and none of more characters than these
    // (0: nothing is cut).
    struct Cut {
        int characters = 0;
        int paragraphs = 0;
    };
    static Cut cutOf(const RichText& text, const TextBoxOptions& options, double aspect, double smallestEm);

    // A layout that only answers whether the text fits without shrinking: it stops at the frame.
    struct FitProbe {};
    TextBoxLayout(const RichText& text, const TextBoxOptions& options, double aspect, FitProbe);

    // Lays out `length` characters of the paragraph at `position` at the current font scale; no
    // line starts at or below reachHeight. Answers its height and width, and whether some of the
    // characters have no line; cutShort: the paragraph has more characters than these.
    std::unique_ptr<QTextLayout> layOutParagraph(int position, int length, int paragraph, bool cutShort,
                                                 double reachHeight, double* height, double* width,
                                                 bool* linesLeft) const;
    // Lays the text out at a font scale; with a finite reach (reference units) what lies past it
    // is not laid out, and with a smallest em (reference units, 0: none) no more characters to a
    // line than glyphs of that size could fill it with.
    void build(double fontScale, double reachWidth, double reachHeight, double smallestEm);
    void build(double fontScale) { build(fontScale, m_reachWidth, m_reachHeight, m_smallestEm); }
    double widthLimit() const { return m_aspect * kReferenceHeight; }

    RichText m_text;
    QString m_characters;
    TextBoxOptions m_options;
    double m_aspect = 1.0;
    double m_fontScale = 1.0;
    double m_fitScale = 1.0;
    double m_height = 0.0;
    double m_width = 0.0;
    // Past these (reference units, before the fit's scale) nothing is laid out.
    double m_reachWidth = 0.0;
    double m_reachHeight = 0.0;
    double m_smallestEmShare = 0.0;   // as given
    double m_smallestEm = 0.0;   // reference units, at the scale laid out; 0: none
    double m_largestEm = 0.0;    // of the text at font scale 1, reference units
    bool m_leftOut = false;
    // A paragraph of more characters than this runs on past what is laid out (0: none does).
    int m_runsOnPast = 0;
    std::vector<std::unique_ptr<QTextLayout>> m_paragraphs;
    std::vector<double> m_paragraphTops;
    std::vector<int> m_paragraphStarts;
};

// The largest character size at which the text fits a frame of that proportion (the text's
// largest size is brought to it, the others in proportion). A text without characters keeps
// its size.
double fittedTextSize(const RichText& text, const TextBoxOptions& options, double aspect);

} // namespace vekImage
