// The content canvases: operator text byte for byte, resource names per canvas, the number format,
// and where poppler puts what a canvas draws.
#include "PdfTestSupport.h"

#include "print/pdf/Pdf.h"
#include "print/pdf/PdfCanvas.h"

#include "foundation/Exceptions.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

using namespace pdftest;

namespace {

// The expected texts are spelled out where they are short. The largest doubles are checked by
// their length, their leading digits and the absence of anything but digits, because their full
// text runs to hundreds of characters.
TEST(PdfCanvas, NumbersHaveSixSignificantDigitsAndNeverAnExponent)
{
    // Rounding to six digits affects the fraction but never shortens a whole number:
    // 595.2755905511812 becomes 595.276, while -2345678.9 becomes -2345679 with all seven digits.
    // Negative zero loses its sign, and so does a tiny negative such as -1e-17 that rounds to 0.
    const std::pair<double, QByteArray> cases[] = {
        {0.5, "0.5"},          {612, "612"},       {1.0 / 3, "0.333333"}, {-1, "-1"},
        {-0.0, "0"},           {0, "0"},           {841.89, "841.89"},    {123456.7, "123457"},
        {1e6, "1000000"},      {-2345678.9, "-2345679"}, {0.00001, "0.00001"}, {1e-12, "0"},
        {-1e-17, "0"},         {0.0001, "0.0001"}, {595.2755905511812, "595.276"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(PdfNumber(value), text) << value;
    // NaN and infinity have no form as a PDF number, so the call has to throw instead of returning
    // text.
    EXPECT_THROW(PdfNumber(std::nan("")), CMyException);
    EXPECT_THROW(PdfNumber(INFINITY), CMyException);
    // The largest numbers are written out in all their digits, still without an exponent.
    for (const double huge : {1e70, -DBL_MAX, DBL_MAX}) {
        const QByteArray text = PdfNumber(huge);
        const qsizetype sign = huge < 0 ? 1 : 0;
        // A number with decimal logarithm L has floor(L) + 1 digits before the point: 71 for 1e70
        // and 309 for DBL_MAX. The minus sign adds one character, which is why sign is counted
        // separately.
        EXPECT_EQ(text.size(), sign + qsizetype(std::floor(std::log10(std::fabs(huge)))) + 1) << huge;
        // DBL_MAX is about 1.797e308, so its text begins with 17; the cut is one character longer
        // when there is a sign.
        EXPECT_EQ(text.left(sign + 2), huge < 0 ? "-17" : huge == 1e70 ? "10" : "17") << huge;
        EXPECT_TRUE(std::all_of(text.begin() + sign, text.end(), [](char c) { return c >= '0' && c <= '9'; })) << huge;
    }

    // Angles are given in turns, so 0.25 is 90 degrees. The quarter turns are compared exactly
    // because std::sin of a rounded pi gives about 1e-16 instead of 0, and such a residue would
    // reach the matrices. An eighth turn is irrational and is only compared closely.
    EXPECT_EQ(TurnSine(0.25), 1);
    EXPECT_EQ(TurnSine(0.5), 0);
    EXPECT_EQ(TurnSine(0.75), -1);
    EXPECT_EQ(TurnCosine(0.25), 0);
    EXPECT_EQ(TurnCosine(0.5), -1);
    EXPECT_EQ(TurnCosine(0.75), 0);
    EXPECT_NEAR(TurnSine(0.125), std::sqrt(0.5), 1e-15);
}

TEST(PdfCanvas, OperatorsAreWrittenByteForByte)
{
    using Canvas = CPdf::PAGE_CANVAS;
    // The last coordinate has seven significant digits, so the clip cases below also show the
    // rounding, to 8.66025.
    const std::vector<QPointF> triangle{{0, 0}, {10, 0}, {5, 8.660254}};
    struct Case {
        const char* what;
        // A std::function holds both the plain lambdas and those that capture the triangle by
        // reference.
        std::function<void(Canvas&)> draw;
        QByteArray expected;
    };
    // A placement is written as move and scale first, then turn, and a step that would change
    // nothing is left out. A soft mask is undone by the inverse steps in reverse order, so a scale
    // of 200 by 100 is followed by 0.005 and 0.01; a zero scale has no inverse. The raw-byte case
    // passes explicit lengths: 15 bytes go in, and q, Q and three line ends bring the result to
    // 23.
    const Case cases[] = {
        {"identity image is one line", [](Canvas& c) { c.DrawImage(12, 0, 0, 1, 1, 0); }, "/Img1 Do\r\n"},
        {"transform with a quarter turn", [](Canvas& c) { c.Transform(10, 20, 300, 200, 0.25); },
         "300 0 0 200 10 20 cm\r\n0 1 -1 0 0 0 cm\r\n"},
        {"identity transform writes nothing", [](Canvas& c) { c.Transform(0, 0, 1, 1, 0); }, ""},
        {"half turn is exact", [](Canvas& c) { c.Transform(0, 0, 1, 1, 0.5); }, "-1 0 0 -1 0 0 cm\r\n"},
        {"fractions kept", [](Canvas& c) { c.Transform(0.5, 1.0 / 3, 595.2755905511812, 841.89, 0); },
         "595.276 0 0 841.89 0.5 0.333333 cm\r\n"},
        {"eighth turn", [](Canvas& c) { c.Transform(0, 0, 1, 1, 0.125); }, "0.707107 0.707107 -0.707107 0.707107 0 0 cm\r\n"},
        {"even-odd clip", [&](Canvas& c) { c.ClipPolygon(triangle, Qt::OddEvenFill); },
         "0 0 m\r\n10 0 l\r\n5 8.66025 l\r\nh\r\nW* n\r\n"},
        {"non-zero clip", [&](Canvas& c) { c.ClipPolygon(triangle); }, "0 0 m\r\n10 0 l\r\n5 8.66025 l\r\nh\r\nW n\r\n"},
        {"empty clip writes nothing", [](Canvas& c) { c.ClipPolygon({}, Qt::OddEvenFill); }, ""},
        {"placed image", [](Canvas& c) { c.DrawImage(12, 10, 20, 300, 200, 0.25); },
         "q\r\n300 0 0 200 10 20 cm\r\n0 1 -1 0 0 0 cm\r\n/Img1 Do\r\nQ\r\n"},
        {"rotation alone is a placement", [](Canvas& c) { c.DrawImage(3, 0, 0, 1, 1, 0.5); }, "q\r\n-1 0 0 -1 0 0 cm\r\n/Img1 Do\r\nQ\r\n"},
        {"soft mask with sx = 0 writes nothing", [](Canvas& c) { c.ApplySoftMask(5, 10, 20, 0, 100, 0); }, ""},
        {"soft mask with sy = 0 writes nothing", [](Canvas& c) { c.ApplySoftMask(5, 10, 20, 100, 0, 0.25); }, ""},
        {"soft mask undone by inverses", [](Canvas& c) { c.ApplySoftMask(5, 10, 20, 200, 100, 0); },
         "1 0 0 1 10 20 cm\r\n200 0 0 100 0 0 cm\r\n/GS1 gs\r\n0.005 0 0 0.01 0 0 cm\r\n1 0 0 1 -10 -20 cm\r\n"},
        {"turned soft mask", [](Canvas& c) { c.ApplySoftMask(5, 10, 20, 200, 100, 0.25); },
         "1 0 0 1 10 20 cm\r\n200 0 0 100 0 0 cm\r\n0 1 -1 0 0 0 cm\r\n/GS1 gs\r\n0 -1 1 0 0 0 cm\r\n"
         "0.005 0 0 0.01 0 0 cm\r\n1 0 0 1 -10 -20 cm\r\n"},
        {"tiny, huge and negative-zero numbers as PdfNumber writes them",
         [](Canvas& c) { c.Transform(-0.0, 1e-12, 0.00001, 123456789012.0, 0); },
         "0.00001 0 0 123456789012 0 0 cm\r\n"},
        {"clip points past six digits", [](Canvas& c) { c.ClipPolygon({{-1e-17, 2345678.9}, {0.0001, -0.0}}); },
         "0 2345679 m\r\n0.0001 0 l\r\nh\r\nW n\r\n"},
        {"a number line after raw text is kept apart", [](Canvas& c) { c.WriteRaw("S"); c.Transform(1, 2, 1, 1, 0); },
         "S\r\n1 0 0 1 1 2 cm\r\n"},
        {"names go on counting", [](Canvas& c) { c.DrawImage(7, 0, 0, 1, 1, 0); c.DrawImage(9, 0, 0, 1, 1, 0); c.DrawImage(7, 0, 0, 1, 1, 0); },
         "/Img1 Do\r\n/Img2 Do\r\n/Img1 Do\r\n"},
        {"raw bytes unchanged, the next operator apart", [](Canvas& c) { c.SaveState(); c.WriteRaw(QByteArray("0 0 m 1 1 l S\n\xE9", 15)); c.RestoreState(); },
         QByteArray("q\r\n0 0 m 1 1 l S\n\xE9\r\nQ\r\n", 23)},
    };
    for (const Case& c : cases) {
        // A new canvas for each case makes the resource names start again at Img1 and GS1, so the
        // cases do not depend on their order.
        Canvas canvas(612, 792);
        c.draw(canvas);
        EXPECT_EQ(canvas.Text(), c.expected) << c.what;
    }

    // Every number of an operator is PdfNumber's text of it, however small or large.
    for (const double value : {0.0, -0.0, 1.0, -0.5, 1.0 / 3, 99999.95, 999999.5, 1234567.0, -1e-5, 1e-5, 4e-5,
                               -4.4e-7, 1e-300, 5e15, -123456789012.0, 1e70, -DBL_MAX, DBL_MAX, DBL_MIN}) {
        Canvas canvas(612, 792);
        // A polygon of one point gives a move, a close and the clip without any line operator,
        // which leaves exactly two numbers to compare: the value and its negation.
        canvas.ClipPolygon({{value, -value}});
        EXPECT_EQ(canvas.Text(), PdfNumber(value) + ' ' + PdfNumber(-value) + " m\r\nh\r\nW n\r\n") << value;
    }

    // A number that cannot be written fails the operator; no such text reaches the page.
    const std::function<void(Canvas&)> unwritable[] = {
        [](Canvas& c) { c.Transform(std::nan(""), 0, 1, 1, 0); },
        [](Canvas& c) { c.Transform(0, 0, 1, INFINITY, 0); },
        [](Canvas& c) { c.ClipPolygon({{0, 0}, {-INFINITY, 1}}); },
        [](Canvas& c) { c.DrawImage(1, 0, std::nan(""), 1, 1, 0); },
    };
    for (const auto& draw : unwritable) {
        Canvas canvas(612, 792);
        EXPECT_THROW(draw(canvas), CMyException);
        // The text need not be empty after the exception. In the polygon case the bad number comes
        // in the second point, so what is ruled out is a nan or inf in whatever was written.
        EXPECT_FALSE(canvas.Text().contains("nan") || canvas.Text().contains("inf"));
    }

    Canvas masked(100, 100);
    masked.ApplySoftMask(5, 10, 20, 0, 100, 0);
    EXPECT_TRUE(masked.softMaskNames().empty()) << "a mask of no size adds no name";
}

TEST(PdfCanvas, NamesArePerCanvasAndResourcesListThemByObjectNumber)
{
    auto buffer = std::make_unique<QBuffer>();
    // The buffer must be opened before it is moved into the CPdf, since the local pointer is null
    // afterwards.
    buffer->open(QIODevice::WriteOnly);
    CPdf pdf(std::move(buffer), QString(), 1.5);
    for (int i = 0; i < 20; ++i)
        pdf.NewObjectNumber();

    CPdf::PAGE_CANVAS page(100, 100);
    // Names follow the order of first use: object 12 becomes Img1 and object 7 becomes Img2, and
    // drawing 12 again reuses Img1. No image is written here; the canvas works from the object
    // numbers alone.
    page.DrawImage(12, 0, 0, 1, 1, 0);
    page.DrawImage(7, 0, 0, 1, 1, 0);
    page.DrawImage(12, 5, 5, 10, 10, 0);
    EXPECT_EQ(page.Text(), "/Img1 Do\r\n/Img2 Do\r\nq\r\n10 0 0 10 5 5 cm\r\n/Img1 Do\r\nQ\r\n");
    // The dictionary is sorted by object number, not by name, so Img2 for object 7 comes before
    // Img1 for object 12.
    EXPECT_EQ(CPdf::Format(CPdf::VALUE::dictionary(pdf.BuildResources(page)), 0),
              "<< /ProcSet [ /PDF /Text /ImageB /ImageC /ImageI ] /XObject << /Img2 7 0 R /Img1 12 0 R >> >>");

    // The same object 7 that was Img2 on the first canvas is Img1 here. Soft masks have their own
    // count, so GS1 is given out although Img1 is taken, and asking for 9 again returns its first
    // name.
    CPdf::PAGE_CANVAS other(100, 100);
    other.DrawImage(7, 0, 0, 1, 1, 0);
    EXPECT_EQ(other.ImageName(7), "Img1");
    EXPECT_EQ(other.SoftMaskName(9), "GS1");
    EXPECT_EQ(other.SoftMaskName(3), "GS2");
    EXPECT_EQ(other.SoftMaskName(9), "GS1");
}

TEST(PdfCanvas, ClipsAndQuarterTurnsLandWherePopplerDrawsThem)
{
    QTemporaryDir dir;
    // A picture whose left half is red and right half blue, 60 × 30 pixels.
    const QString picture = dir.filePath(QStringLiteral("halves.jpg"));
    QImage halves(60, 30, QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            halves.setPixel(x, y, x < 30 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    // JPEG is lossy, so the colours come back only approximately; the checks below use thresholds
    // and sample away from the red and blue border.
    ASSERT_TRUE(halves.save(picture, "JPEG", 95));

    const QString path = dir.filePath(QStringLiteral("placed.pdf"));
    {
        // The inner scope destroys the CPdf before the file is checked and rendered.
        CPdf pdf(path, 1.5);
        // The image is written before the page is drawn because the canvas refers to it by the
        // object number returned here.
        const CPdf::IMAGE_INFO image = pdf.WriteImageXObject(picture, CPdf::ImageStorage::Embedded, {});
        ASSERT_NE(image.number, 0u);
        CPdf::PAGE_CANVAS page(400, 200);
        // Upright at (10, 10), 120 × 60 points.
        page.DrawImage(image.number, 10, 10, 120, 60, 0);
        // A quarter turn about the corner, then the scale: the picture's width runs up the
        // page and its height leftwards from x 260, over x 140..260 and y 10..70.
        page.DrawImage(image.number, 260, 10, 120, 60, 0.25);
        // Clipped to a triangle: only the part inside it is painted.
        page.SaveState();
        // A PDF clip can only be narrowed, so the saved state is what removes it again after the
        // drawing.
        page.ClipPolygon({{250, 100}, {390, 100}, {390, 190}}, Qt::OddEvenFill);
        page.DrawImage(image.number, 250, 100, 140, 90, 0);
        page.RestoreState();
        pdf.AddPage(page);
        pdf.Finish();
    }
    ASSERT_TRUE(qpdfClean(path));
    // At 72 dots per inch one point is one pixel, so page coordinates can be used directly as
    // pixel positions.
    const QImage shown = render(path, 72);
    ASSERT_EQ(shown.size(), QSize(400, 200));
    // Image y is from the top: a PDF y of v points is row 200 - v.
    auto at = [&](int x, int pdfY) { return shown.pixel(x, 200 - pdfY); };
    auto isRed = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; };
    auto isBlue = [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60; };
    auto isWhite = [](QRgb c) { return qRed(c) > 240 && qGreen(c) > 240 && qBlue(c) > 240; };
    // The upright picture covers x 10..130 and y 10..70 and changes colour at x 70. The white
    // samples lie just outside its left, right and top edges.
    EXPECT_TRUE(isRed(at(20, 40)));
    EXPECT_TRUE(isBlue(at(120, 40)));
    EXPECT_TRUE(isWhite(at(5, 40)));
    EXPECT_TRUE(isWhite(at(135, 40)));
    EXPECT_TRUE(isWhite(at(20, 75)));
    // The turned picture: its left (red) half now lies below, its right (blue) half above.
    EXPECT_TRUE(isRed(at(200, 20)));
    // The picture's width now spans the 60 points from y 10 to y 70, so the colour changes at y
    // 40. The sample at x 135 falls in the gap between the two pictures, which ends at x 140.
    EXPECT_TRUE(isBlue(at(200, 60)));
    EXPECT_TRUE(isWhite(at(135, 20)));
    EXPECT_TRUE(isWhite(at(265, 20)));
    EXPECT_TRUE(isWhite(at(200, 75)));
    // Inside the triangle (below its diagonal from (250, 100) to (390, 190)) and outside it.
    EXPECT_TRUE(isRed(at(300, 105)));
    // The diagonal rises 90 points over 140, so it is at about y 132 for x 300 and y 187 for x
    // 385. The two white samples lie above it but within the image's rectangle, so they would be
    // coloured if the clip had no effect.
    EXPECT_TRUE(isBlue(at(385, 150)));
    EXPECT_TRUE(isWhite(at(260, 180)));
    EXPECT_TRUE(isWhite(at(300, 170)));
}

} // namespace
