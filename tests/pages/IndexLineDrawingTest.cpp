// The index line beside a page on its sheet: the margin chosen for each Position and alignment
// code, the gap, the text's place along the edge, shrinking, and the font's em at the device's
// resolution.
#include "TestPages.h"

#include "pages/IndexLineDrawing.h"
#include "pages/PageDrawing.h"

#include <QFontInfo>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

using namespace vekImage;

namespace {

void setDpi(QImage& image, int dpi)
{
    image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
}

TEST(IndexLine, ChooseIndexMarginAsATable)
{
    const auto m = [](int side, int depth, int sheetEdge) { return IndexMargin{side, depth, sheetEdge / 2, sheetEdge}; };
    const QSize text(100, 20);
    struct Case {
        IndexMargin a, b;
        int chosen;
    } cases[] = {
        {m(3, 50, 400), m(4, 50, 400), 3},  // equal: the first
        {m(3, 50, 400), m(4, 52, 400), 3},  // the second is not 5 % deeper
        {m(3, 50, 400), m(4, 53, 400), 4},  // it is
        {m(3, 0, 400), m(4, 1, 400), 4},    // anything is deeper than nothing
        {m(3, 50, 90), m(4, 40, 400), 4},   // too long for the first's edge; fits the second
        {m(3, 50, 90), m(4, 10, 400), 3},   // ... but not across it: the preferred all the same
        {m(3, 50, 100), m(4, 40, 400), 4},  // "shorter than" is strict
        {m(3, 40, 400), m(4, 60, 90), 3},   // the deeper second is too short; the first takes it
        {m(3, 10, 400), m(4, 60, 90), 4},   // ... unless the text does not fit across the first
        {m(5, 40, 90), m(6, 60, 90), 6},    // fits neither: the preferred, the deeper one
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseIndexMargin(c.a, c.b, text), c.chosen)
            << c.a.depth << "/" << c.a.sheetEdge << " against " << c.b.depth << "/" << c.b.sheetEdge;
}

// A 1 × 1.5 inch page on a 2 × 2.5 inch sheet at 100 dpi: half an inch of room each way, which
// the alignment code hands to one side or shares between two.
struct Drawn {
    QImage image;
    QRect page;
    QRect ink; // black pixels outside the page
    IndexLinePlacement placement;
};

Drawn drawWithLine(int position, int align, int textAlign, const QString& text, int dpi = 100)
{
    testpages::TestPage page(nullptr, QStringLiteral("p"), 1.0, 1.5, QColor(40, 160, 90));
    const TVekSize sheet(VekUnitInch, 2.0, 2.5);
    Drawn d;
    d.image = QImage(int(2.0 * dpi), int(2.5 * dpi), QImage::Format_RGB32);
    setDpi(d.image, dpi);
    d.image.fill(Qt::white);
    IndexLineRequest line;
    line.text = text;
    line.settings.position = position;
    line.settings.align = textAlign;
    {
        QPainter painter(&d.image);
        DrawPageOnDevice(painter, d.image.rect(), page, sheet, PageMirror::No, align, &line);
    }
    TVekMapping mapping(TVekRect::FromQRect(d.image.rect()));
    const TVekFrame sheetFrame(VekUnitInch, 1.0, 1.25, 2.0, 2.5);
    mapping.ToPixels(sheetFrame, TVekRect::FromQRect(d.image.rect()));
    const TVekPoint centre = AlignedPageCentre(sheet, 1.0, 1.5, align);
    const TVekFrame pageFrame(VekUnitInch, centre.x, centre.y, 1.0, 1.5);
    d.page = mapping.MapFrame(pageFrame).ToRect().ToQRect();
    d.placement = PlaceIndexLine(d.image, mapping, sheetFrame, pageFrame, align, text, line.settings);
    for (int y = 0; y < d.image.height(); ++y)
        for (int x = 0; x < d.image.width(); ++x)
            if (!d.page.contains(x, y) && qGray(d.image.pixel(x, y)) < 128)
                d.ink |= QRect(x, y, 1, 1);
    return d;
}

TEST(IndexLine, EachPositionAndAlignmentCodePutsTheLineInItsMarginAtTheGap)
{
    enum { Bottom = 3, Right = 4, Top = 5, Left = 6 };
    // The expected side of each code, worked out from where the page sits on the sheet.
    struct Case {
        int position, align, side;
    } cases[] = {
        {0, 0, Bottom}, {0, 1, Bottom}, {0, 2, Bottom}, {0, 3, Top},   {0, 4, Bottom}, {0, 5, Top},
        {0, 6, Right},  {0, 7, Left},   {0, 8, Bottom}, {0, 9, Top},   {0, 12, Bottom},
        {1, 1, Right},  {1, 2, Right},  {1, 4, Left},   {1, 9, Right},
        {2, 1, Bottom}, {2, 2, Bottom}, {2, 3, Top},    {2, 6, Bottom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position << " align " << c.align);
        const Drawn d = drawWithLine(c.position, c.align, 0, QStringLiteral("IX 42"));
        EXPECT_EQ(d.placement.side, c.side);
        ASSERT_FALSE(d.ink.isEmpty());
        const int em = d.placement.em; // 12 points at 100 dpi
        EXPECT_EQ(em, 17);
        const int gap = em / 2;
        // Clear of the page by the gap, within one line's depth of it, inside the sheet.
        EXPECT_TRUE(d.image.rect().contains(d.ink));
        switch (c.side) {
        case Bottom:
            EXPECT_GE(d.ink.top(), d.page.bottom() + 1 + gap);
            EXPECT_LE(d.ink.bottom(), d.page.bottom() + gap + em + em / 3);
            EXPECT_LT(d.ink.width(), d.page.width());
            break;
        case Top:
            EXPECT_LE(d.ink.bottom(), d.page.top() - gap);
            EXPECT_GE(d.ink.top(), d.page.top() - gap - em);
            break;
        case Right:
            EXPECT_GE(d.ink.left(), d.page.right() + 1 + gap);
            EXPECT_LE(d.ink.right(), d.page.right() + gap + em + em / 3);
            EXPECT_GT(d.ink.height(), d.ink.width()) << "turned";
            break;
        case Left:
            EXPECT_LE(d.ink.right(), d.page.left() - gap);
            EXPECT_GE(d.ink.left(), d.page.left() - gap - em - em / 3);
            EXPECT_GT(d.ink.height(), d.ink.width()) << "turned";
            break;
        }
    }
}

TEST(IndexLine, TheTextLiesAlongTheEdgeAsItsAlignSays)
{
    // Along the bottom: from the page's left edge, up to its right edge, centred.
    for (int textAlign = 0; textAlign <= 2; ++textAlign) {
        SCOPED_TRACE(textAlign);
        const Drawn d = drawWithLine(2, 2, textAlign, QStringLiteral("IXI"));
        ASSERT_EQ(d.placement.side, IndexMarginBottom);
        if (textAlign == 0) {
            EXPECT_NEAR(d.ink.left(), d.page.left(), 3);
        }
        if (textAlign == 1) {
            EXPECT_NEAR(d.ink.right(), d.page.right(), 3);
        }
        if (textAlign == 2) {
            EXPECT_NEAR(d.ink.center().x(), d.page.center().x(), 2);
        }
    }
    // Up the right side: the start is the page's bottom, the end its top.
    for (int textAlign = 0; textAlign <= 2; ++textAlign) {
        SCOPED_TRACE(textAlign);
        const Drawn d = drawWithLine(1, 2, textAlign, QStringLiteral("IXI"));
        ASSERT_EQ(d.placement.side, IndexMarginRight);
        if (textAlign == 0) {
            EXPECT_NEAR(d.ink.bottom(), d.page.bottom(), 3);
        }
        if (textAlign == 1) {
            EXPECT_NEAR(d.ink.top(), d.page.top(), 3);
        }
        if (textAlign == 2) {
            EXPECT_NEAR(d.ink.center().y(), d.page.center().y(), 2);
        }
    }
}

TEST(IndexLine, ALongTextRunsCentredOnTheSheetsEdgeAndShrinksToFitIt)
{
    // Longer than the page's edge, shorter than the sheet's: centred on the sheet, full size.
    const Drawn longer = drawWithLine(2, 2, 0, QStringLiteral("IIIIIIIIIIIIIIIIIIIIIIIIIIIIIII"));
    ASSERT_EQ(longer.placement.side, IndexMarginBottom);
    EXPECT_EQ(longer.placement.em, 17);
    EXPECT_GT(longer.ink.width(), longer.page.width());
    EXPECT_NEAR(longer.ink.center().x(), longer.image.width() / 2, 2);

    // Longer than the sheet's edge: the font shrinks until the line just fits.
    const QString text = QStringLiteral("Brackmoor job 2026-12-11 pack 12345 image 0042 extra words");
    const Drawn shrunk = drawWithLine(2, 2, 0, text);
    EXPECT_LT(shrunk.placement.em, 17);
    EXPECT_GE(shrunk.ink.left(), 0);
    EXPECT_LE(shrunk.ink.right(), shrunk.image.width() - 1);
    EXPECT_GT(shrunk.ink.width(), shrunk.image.width() * 9 / 10);
}

TEST(IndexLine, TheEmIsTheHeightInPointsAtTheDevicesResolutionInLiberationSans)
{
    QImage image(10, 10, QImage::Format_RGB32);
    setDpi(image, 300);
    TVekMapping mapping(TVekRect(0, 0, 10, 10));
    mapping.ToPixels(TVekFrame(VekUnitInch, 1, 1, 2, 2), TVekRect(0, 0, 600, 600));
    for (const int height : {12, 7, 36}) {
        IndexLineSettings settings;
        settings.height = height;
        const IndexLinePlacement p = PlaceIndexLine(image, mapping, TVekFrame(VekUnitInch, 1, 1, 2, 2),
                                                    TVekFrame(VekUnitInch, 1, 1, 1, 1), 1, QStringLiteral("x"),
                                                    settings);
        EXPECT_EQ(p.em, int(std::lround(height / 72.0 * 300))) << height;
    }
    QFont arial(QStringLiteral("ARIAL"));
    EXPECT_EQ(QFontInfo(arial).family(), QStringLiteral("Liberation Sans"));
}

TEST(IndexLine, NoTextOrNoRequestDrawsNoLine)
{
    EXPECT_TRUE(drawWithLine(0, 2, 0, QString()).ink.isEmpty());
    testpages::TestPage page(nullptr, QStringLiteral("p"), 1.0, 1.5);
    QImage image(200, 250, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    DrawPageOnDevice(painter, image.rect(), page, TVekSize(VekUnitInch, 2, 2.5), PageMirror::No, 2);
    painter.end();
    for (int y = 160; y < 250; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
}

} // namespace
