#include "imaging/text/TextLayout.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <optional>

using namespace vekImage;

namespace {

RichText paragraphText(const QString& text, double size)
{
    RichText rich;
    CharFormat format;
    format.mask = CfmSize | CfmFace;
    format.size = size;
    format.face = QStringLiteral("Liberation Serif");
    rich.setCharFormat(0, RichText::kToEnd, format);
    rich.setText(text);
    return rich;
}

QRect inkBounds(const QImage& image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 64)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

QImage drawn(const TextBoxLayout& layout, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    layout.draw(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

const QString kLong = QStringLiteral(
    "The quick brown fox jumps over the lazy dog while the photographer waits for the class to "
    "sit still; every portrait needs a name, a grade and a teacher printed beneath it.");

} // namespace

TEST(TextLayout, WrapsIdenticallyAtEveryResolution)
{
    TextBoxOptions options;
    options.wrap = true;
    const RichText text = paragraphText(kLong + QStringLiteral("\rSecond paragraph, centred."), 0.12);
    // A 3 x 2 inch frame: the layout depends only on its proportions.
    const TextBoxLayout layout(text, options, 1.5);
    const QStringList lines = layout.lineTexts();
    ASSERT_GT(lines.size(), 3);
    for (const double dpi : {96.0, 600.0}) {
        const TextBoxLayout again(text, options, (3.0 * dpi) / (2.0 * dpi));
        EXPECT_EQ(again.lineTexts(), lines) << dpi;
        // Drawn at both sizes, the ink covers the same part of the frame.
        const QImage image = drawn(again, QSize(int(3 * dpi / 4), int(2 * dpi / 4)));
        const QRect ink = inkBounds(image);
        EXPECT_NEAR(double(ink.bottom()) / image.height(), layout.naturalSize().height(), 0.08) << dpi;
    }
    EXPECT_EQ(lines.join(QString()).remove(QLatin1Char(' ')),
              QString(kLong + QStringLiteral("Second paragraph, centred.")).remove(QLatin1Char(' ')));
}

TEST(TextLayout, FitShrinksToTheFrame)
{
    const RichText text = paragraphText(QStringLiteral("A long single line of text"), 1.0);
    TextBoxOptions options;
    options.fit = true;
    const TextBoxLayout fitted(text, options, 4.0);
    EXPECT_LT(fitted.fitScale(), 1.0);
    EXPECT_TRUE(fitted.fits());
    options.fit = false;
    const TextBoxLayout overflowing(text, options, 4.0);
    EXPECT_FALSE(overflowing.fits());
    EXPECT_DOUBLE_EQ(overflowing.fitScale(), 1.0);

    // Wrapped text re-flows into more lines as it shrinks, and fits.
    options.fit = true;
    options.wrap = true;
    const TextBoxLayout wrapped(paragraphText(kLong, 0.5), options, 1.0);
    EXPECT_TRUE(wrapped.fits());
    EXPECT_GT(wrapped.lineCount(), 3);

    // Drawn, the fitted text stays inside its frame.
    const QImage image = drawn(fitted, QSize(400, 100));
    const QRect ink = inkBounds(image);
    EXPECT_GE(ink.left(), 0);
    EXPECT_LE(ink.right(), 399);
    EXPECT_GT(ink.width(), 300) << "and uses its width";
}

TEST(TextLayout, OneLayoutDrawsAsAFreshOneAtEverySizeAndFormat)
{
    // A layout keeps its shaped glyphs from draw to draw: drawn again and again at other sizes,
    // onto another kind of surface and with mixed formats and wrapped lines, it draws exactly what
    // a layout made just for that draw does.
    RichText text = paragraphText(kLong + QStringLiteral("\rÉlève Zoë Ørsted, 4b"), 0.12);
    CharFormat bold;
    bold.mask = CfmBold | CfmColour;
    bold.effects = CfeBold;
    bold.colour = 0x0000C0;
    text.setCharFormat(4, 15, bold);
    TextBoxOptions options;
    options.wrap = true;
    const TextBoxLayout kept(text, options, 1.5);
    const QSize sizes[] = {{300, 200}, {75, 50}, {900, 600}, {300, 200}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(size.width());
        EXPECT_EQ(drawn(kept, size), drawn(TextBoxLayout(text, options, 1.5), size));
    }
    auto drawnRgb = [](const TextBoxLayout& layout) {
        QImage image(QSize(300, 200), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        layout.draw(painter, QRectF(10, 20, 240, 160));
        return image;
    };
    EXPECT_EQ(drawnRgb(kept), drawnRgb(TextBoxLayout(text, options, 1.5)));
}

TEST(TextLayout, VerticalAlignmentPlacesTheBlock)
{
    const RichText text = paragraphText(QStringLiteral("Mid"), 0.3);
    int tops[3] = {};
    for (int v = 0; v < 3; ++v) {
        TextBoxOptions options;
        options.verticalAlignment = VerticalAlignment(v);
        const QImage image = drawn(TextBoxLayout(text, options, 2.0), QSize(200, 100));
        tops[v] = inkBounds(image).top();
    }
    EXPECT_LT(tops[0], tops[1]);
    EXPECT_LT(tops[1], tops[2]);
    EXPECT_NEAR(tops[1] - tops[0], tops[2] - tops[1], 2);
}

TEST(TextLayout, FittedSizeFillsTheFrameAsThePagesEqualiseIt)
{
    // As the composite page does: every subject's name fitted into the same element, the
    // smallest size wins and is given to all.
    TextBoxOptions options;
    const QStringList names = {QStringLiteral("Ann Lee"), QStringLiteral("Maximilian Oberhauser"),
                               QStringLiteral("Jo")};
    const double aspect = 5.0;   // the element's layout rectangle, 500000 x 100000
    double smallest = 1e9;
    std::vector<double> sizes;
    for (const auto& name : names) {
        const RichText text = paragraphText(name, 1.0);
        const double size = fittedTextSize(text, options, aspect);
        sizes.push_back(size);
        smallest = std::min(smallest, size);
        // At the fitted size it fits; a little larger it does not.
        RichText at = text;
        at.scaleSizes(size / at.largestSize());
        EXPECT_TRUE(TextBoxLayout(at, options, aspect).fits()) << name.toStdString();
        at.scaleSizes(1.02);
        EXPECT_FALSE(TextBoxLayout(at, options, aspect).fits()) << name.toStdString();
    }
    EXPECT_DOUBLE_EQ(smallest, sizes[1]) << "the longest name decides";
    EXPECT_GE(sizes[2], sizes[0]);
    EXPECT_LT(sizes[1], sizes[0]);
    // A short name is limited by the frame's height: one line of size s takes about s / 0.85 x
    // the font's line spacing.
    EXPECT_GT(sizes[2], 0.6);
    EXPECT_LT(sizes[2], 1.2);

    // An empty text keeps its size.
    EXPECT_DOUBLE_EQ(fittedTextSize(RichText(), options, 2.0), 1.0);
}

TEST(TextLayout, OddInputsDoNotBreakTheLayout)
{
    TextBoxOptions options;
    options.fit = true;
    options.wrap = true;
    options.scale = std::numeric_limits<double>::quiet_NaN();
    for (const double aspect : {0.0, -1.0, 1e-9, 1e9, std::numeric_limits<double>::infinity()}) {
        const TextBoxLayout layout(paragraphText(QStringLiteral("x\r\r y"), 1.0), options, aspect);
        EXPECT_EQ(layout.lineCount(), 3);
        (void)drawn(layout, QSize(10, 10));
    }
    const TextBoxLayout empty(RichText(), options, 1.0);
    EXPECT_EQ(empty.lineCount(), 1);
    EXPECT_TRUE(empty.fits());
}

namespace {

// A name of `length` characters: words of a few letters, as a roster's field run together.
RichText nameOfLength(int length, double size)
{
    const QString word = QStringLiteral("Annabel Lee-Oberhauser ");
    QString text;
    text.reserve(length);
    while (text.size() < length)
        text += word;
    text.truncate(length);
    return paragraphText(text, size);
}

// A subject's name frame, 3.2 x 0.5 in, at 300 ppi; its smallest em there: two device pixels.
constexpr double kNameAspect = 3.2 / 0.5;
const QSize kNameFrame(960, 150);
constexpr double kSmallestEm = 2.0 / 150.0;

} // namespace

// A text of a million characters in a name's frame lays out what the frame can show at the
// smallest size worth drawing, not the text: as many characters for a million as for a quarter
// of that, a small share of either, fitted or not, wrapped or not; a fitted one draws inside its
// frame.
TEST(TextLayout, AnOverlongTextLaysOutOnlyWhatItsFrameCanShow)
{
    struct Case {
        const char* name;
        bool fit, wrap;
        int most;   // characters laid out at most
    };
    // At two pixels to the em a line of the frame holds some 960 characters; wrapped, some 65
    // lines of them.
    const Case cases[] = {
        {"fitted", true, false, 2'000},
        {"fitted and wrapped", true, true, 100'000},
        {"overflowing", false, false, 2'000},
        {"overflowing, wrapped", false, true, 20'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextBoxOptions options;
        options.fit = c.fit;
        options.wrap = c.wrap;
        const TextBoxLayout whole(nameOfLength(1 << 20, 1.0), options, kNameAspect, kSmallestEm);
        const TextBoxLayout quarter(nameOfLength(1 << 18, 1.0), options, kNameAspect, kSmallestEm);
        EXPECT_TRUE(whole.leftOut());
        EXPECT_FALSE(whole.fits());
        EXPECT_GT(whole.laidOutLength(), 0);
        EXPECT_LE(whole.laidOutLength(), c.most);
        EXPECT_EQ(whole.laidOutLength(), quarter.laidOutLength());
        QImage image(kNameFrame + QSize(200, 200), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            whole.draw(painter, QRectF(QPointF(100, 100), QSizeF(kNameFrame)));
        }
        const QRect ink = inkBounds(image);
        EXPECT_FALSE(ink.isEmpty());
        if (c.fit) {
            EXPECT_TRUE(QRect(QPoint(100, 100), kNameFrame).contains(ink)) << ink.x() << "," << ink.y();
        }
    }
}

// The texts a page holds are laid out and drawn as before with the smallest em given: the same
// lines, the same fit, the same pixels.
TEST(TextLayout, OrdinaryTextsLayOutAsBeforeWithASmallestEm)
{
    struct Case {
        const char* name;
        RichText text;
        bool fit, wrap;
        double aspect;
    };
    RichText mixed = paragraphText(kLong + QStringLiteral("\rÉlève Zoë Ørsted, 4b\r\rThird"), 0.3);
    CharFormat bold;
    bold.mask = CfmBold | CfmSize;
    bold.effects = CfeBold;
    bold.size = 0.6;
    mixed.setCharFormat(4, 15, bold);
    mixed.setParagraphFormat(0, RichText::kToEnd, [] {
        ParagraphFormat centred;
        centred.mask = 1;
        centred.alignment = ParagraphAlignment::Centre;
        return centred;
    }());
    const Case cases[] = {
        {"a name, fitted", paragraphText(QStringLiteral("Maximilian Oberhauser"), 1.0), true, false, kNameAspect},
        {"a name, overflowing", paragraphText(QStringLiteral("Maximilian Oberhauser"), 1.0), false, false, kNameAspect},
        {"a paragraph, fitted and wrapped", paragraphText(kLong, 1.0), true, true, kNameAspect},
        {"paragraphs, wrapped", mixed, false, true, 1.5},
        {"paragraphs, fitted and wrapped", mixed, true, true, 1.5},
        {"paragraphs, fitted", mixed, true, false, 3.0},
        // Some 500 characters: shrunk to an em of some five pixels.
        {"a long line, fitted", paragraphText(kLong.repeated(3), 1.0), true, false, kNameAspect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextBoxOptions options;
        options.fit = c.fit;
        options.wrap = c.wrap;
        const TextBoxLayout before(c.text, options, c.aspect);
        const TextBoxLayout bounded(c.text, options, c.aspect, kSmallestEm);
        EXPECT_FALSE(bounded.leftOut());
        EXPECT_EQ(bounded.lineTexts(), before.lineTexts());
        EXPECT_EQ(bounded.fitScale(), before.fitScale());
        EXPECT_EQ(bounded.fits(), before.fits());
        EXPECT_TRUE(before.servesSmallestEm(kSmallestEm));
        const QSize size(int(150 * c.aspect), 150);
        EXPECT_EQ(drawn(bounded, size), drawn(before, size));
    }
}

// Fitting an overlong text as the pages equalise their names answers the smallest size without
// laying the whole text out, and a text that fits is fitted as before.
TEST(TextLayout, FittedSizeOfAnOverlongTextIsTheSmallest)
{
    TextBoxOptions options;
    const RichText text = nameOfLength(1 << 20, 1.0);
    EXPECT_DOUBLE_EQ(fittedTextSize(text, options, 5.0), 1.0 / 4096.0);
}

namespace {

// One editing-geometry case: a text, how it is laid out and the rectangle it is drawn into.
struct EditingGeometryCase {
    const char* name;
    QString text;
    double size;
    bool wrap;
    bool fit;
    VerticalAlignment vertical;
    ParagraphAlignment alignment;
    QSize target;
};

// The text drawn with every character white except those of [from, to): the ink of just those
// glyphs, laid out exactly as in the whole text.
QRect geometryInkOf(const RichText& text, const TextBoxOptions& options, QSize target, int from, int to)
{
    RichText painted = text;
    CharFormat white;
    white.mask = CfmColour;
    white.colour = 0x00FFFFFF;
    painted.setCharFormat(0, RichText::kToEnd, white);
    CharFormat black;
    black.mask = CfmColour;
    black.colour = 0;
    painted.setCharFormat(from, to, black);
    QImage image(target, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    TextBoxLayout(painted, options, double(target.width()) / target.height())
        .draw(painter, QRectF(QPointF(0, 0), QSizeF(target)));
    painter.end();
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace

// The caret of every position sits on the edges of the glyphs the same layout draws, on their
// line; the hit test at a caret gives its position back; a range's rectangles hold the ink of
// its glyphs and no other glyph's.
TEST(TextLayout, EditingGeometryFollowsTheDrawnGlyphs)
{
    const EditingGeometryCase cases[] = {
        {"one line", QStringLiteral("Hill 1234 mum"), 0.5, false, false, VerticalAlignment::Top,
         ParagraphAlignment::Left, QSize(800, 200)},
        {"wrapped and centred", QStringLiteral("Minimum nine lilies in mud hills"), 0.3, true, false,
         VerticalAlignment::Middle, ParagraphAlignment::Centre, QSize(500, 300)},
        {"paragraphs with an empty one", QStringLiteral("Hum\r\rNil 42\rHim"), 0.2, false, false,
         VerticalAlignment::Bottom, ParagraphAlignment::Right, QSize(400, 400)},
        {"shrunk to fit", QStringLiteral("Unwrapped hills, shrunk"), 1.0, false, true, VerticalAlignment::Middle,
         ParagraphAlignment::Centre, QSize(600, 150)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RichText text = paragraphText(c.text, c.size);
        CharFormat face;
        face.mask = CfmFace;
        face.face = QStringLiteral("Liberation Sans");
        text.setCharFormat(0, RichText::kToEnd, face);
        ParagraphFormat paragraph;
        paragraph.mask = 1;
        paragraph.alignment = c.alignment;
        text.setParagraphFormat(0, RichText::kToEnd, paragraph);
        TextBoxOptions options;
        options.wrap = c.wrap;
        options.fit = c.fit;
        options.verticalAlignment = c.vertical;
        const double aspect = double(c.target.width()) / c.target.height();
        const TextBoxLayout layout(text, options, aspect);
        const QRectF target(QPointF(0, 0), QSizeF(c.target));
        const double tolerance = 1.5;

        for (int position = 0; position < text.length(); ++position) {
            const QLineF caret = layout.caretLine(position, target);
            ASSERT_DOUBLE_EQ(caret.x1(), caret.x2()) << position;
            ASSERT_GT(caret.y2(), caret.y1()) << position;
            EXPECT_TRUE(target.adjusted(-0.5, -0.5, 0.5, 0.5).contains(caret.center())) << position;
            EXPECT_EQ(layout.positionAt(caret.center(), target), position) << position;
        }
        for (int position = 0; position + 1 < text.length(); ++position) {
            const QChar character = text.characters(position, position + 1).at(0);
            if (character.isSpace() || character == RichText::kParagraphBreak)
                continue;
            SCOPED_TRACE(QString(character).toStdString());
            const QRect ink = geometryInkOf(text, options, c.target, position, position + 1);
            ASSERT_FALSE(ink.isEmpty()) << position;
            const QLineF before = layout.caretLine(position, target);
            // The caret after the glyph, on the same line even where the line wraps after it.
            const QList<QRectF> box = layout.rangeRects(position, position + 1, target);
            ASSERT_EQ(box.size(), 1) << position;
            EXPECT_NEAR(box[0].left(), before.x1(), 1e-6) << position;
            EXPECT_GE(ink.left(), box[0].left() - tolerance) << position;
            EXPECT_LE(ink.right() + 1, box[0].right() + tolerance) << position;
            EXPECT_GE(ink.top(), before.y1() - tolerance) << position;
            EXPECT_LE(ink.bottom() + 1, before.y2() + tolerance) << position;
            // On the edges, not merely around them: the glyph's cell is not much wider than its
            // ink (side bearings are a small part of an em).
            EXPECT_LT(box[0].width() - ink.width(), 0.3 * before.length() + 2) << position;
            // A click on the glyph's left half puts the caret before it, on its right half after.
            const QPointF middle(ink.center().x(), (before.y1() + before.y2()) / 2);
            EXPECT_EQ(layout.positionAt(middle - QPointF(ink.width() / 4.0 + 0.5, 0), target), position);
            EXPECT_EQ(layout.positionAt(middle + QPointF(ink.width() / 4.0 + 0.5, 0), target), position + 1);
        }
        // A range: its rectangles hold the ink of its glyphs; glyphs outside it lie outside them.
        const int from = text.length() / 3;
        const int to = 2 * text.length() / 3;
        const QList<QRectF> rects = layout.rangeRects(to, from, target);
        ASSERT_FALSE(rects.isEmpty());
        QRectF covered;
        for (const QRectF& r : rects)
            covered |= r;
        const QRect rangeInk = geometryInkOf(text, options, c.target, from, to);
        if (!rangeInk.isEmpty()) {
            EXPECT_TRUE(covered.adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(QRectF(rangeInk)));
        }
        for (int outside : {from - 1, to}) {
            const QRect ink = geometryInkOf(text, options, c.target, outside, outside + 1);
            if (ink.isEmpty())
                continue;
            for (const QRectF& r : rects)
                EXPECT_FALSE(r.contains(QRectF(ink).center())) << outside;
        }
    }
}

// What a layout keeps of an overlong text is bounded by what its frame can show, whatever the
// text's length: a name of 64 Ki characters keeps as many as one of 4 Mi, and every length lays
// out and draws the same lines. A name its frame shows whole keeps all of it.
TEST(TextLayout, AnOverlongTextIsKeptOnlyAsFarAsItsFrameCanShow)
{
    struct Case {
        const char* name;
        bool fit, wrap;
    };
    const Case cases[] = {
        {"fitted", true, false},
        {"fitted and wrapped", true, true},
        {"overflowing", false, false},
        {"overflowing, wrapped", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextBoxOptions options;
        options.fit = c.fit;
        options.wrap = c.wrap;
        const RichText ordinary = nameOfLength(1 << 10, 1.0);
        EXPECT_EQ(TextBoxLayout(ordinary, options, kNameAspect, kSmallestEm).keptLength(), ordinary.length());
        // The most a frame of 960 x 150 pixels could take at two pixels to the em (the fitted
        // text's smallest), a tenth of an em to a glyph and half an em to a line: some 730,000
        // characters wrapped; 16 frames' width (the overflow's reach) at the text's own em.
        const int bound = c.wrap ? 800'000 : 80'000;
        std::optional<TextBoxLayout> first;
        for (const int length : {1 << 16, 1 << 20, 1 << 22}) {
            SCOPED_TRACE(length);
            const RichText name = nameOfLength(length, 1.0);
            const RichText shown = TextBoxLayout::shownText(name, options, kNameAspect, kSmallestEm);
            EXPECT_LE(shown.length(), std::min(length + 1, bound));
            const TextBoxLayout layout(name, options, kNameAspect, kSmallestEm);
            EXPECT_LE(layout.keptLength(), bound);
            EXPECT_TRUE(layout.leftOut() || length < bound);
            if (length < (1 << 20))
                continue;
            if (!first) {
                first.emplace(name, options, kNameAspect, kSmallestEm);
                continue;
            }
            EXPECT_EQ(layout.lineTexts(), first->lineTexts());
            EXPECT_EQ(layout.fitScale(), first->fitScale());
            EXPECT_EQ(layout.drawnArea(), first->drawnArea());
        }
    }
}

// Each paragraph of an overlong text is cut, not the text after its first: three paragraphs of a
// million characters each still show three lines, each starting as its paragraph does.
TEST(TextLayout, EachParagraphOfAnOverlongTextIsCutAlone)
{
    const QString word = QStringLiteral("Quinn ");
    QString text;
    for (const QChar first : {u'A', u'B', u'C'}) {
        if (!text.isEmpty())
            text += QChar(u'\r');
        text += QString(first) + word.repeated((1 << 20) / int(word.size()));
    }
    const RichText rich = paragraphText(text, 0.3);
    TextBoxOptions options;
    const TextBoxLayout layout(rich, options, kNameAspect, kSmallestEm);
    EXPECT_LT(layout.keptLength(), 3 * 80'000);
    const QStringList lines = layout.lineTexts();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("AQuinn")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("BQuinn")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("CQuinn")));
    EXPECT_EQ(TextBoxLayout::shownText(rich, options, kNameAspect, kSmallestEm).paragraphCount(), 3);
}
