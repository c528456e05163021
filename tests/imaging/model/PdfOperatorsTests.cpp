// The vector-operator role: what an object paints through the recording device, put in a small
// PDF file and rendered by poppler, matches the engine's own raster of the object edge for edge;
// pictures, effects, gradients and transparency are refused; text (a names table's rows too)
// comes out as outlines with its words as invisible text over them, which pdftotext reads back.
#include "imaging/model/ClassIds.h"
#include "imaging/model/Fill.h"
#include "imaging/model/NamesTable.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/PdfOperators.h"
#include "imaging/model/Render.h"
#include "imaging/text/Text.h"

#include "BitmapTestSupport.h"
#include "ImageTestHelpers.h"

#include <QTemporaryDir>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

using namespace vekImage;

namespace {

constexpr double kPpi = 300.0;

QImage drawRaster(IImage& object, const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setDotsPerMeterX(int(std::lround(kPpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(kPpi / 0.0254)));
    QPainter painter(&image);
    const TVekFrame frame(VekUnitInch, size.width() / kPpi / 2, size.height() / kPpi / 2, size.width() / kPpi,
                          size.height() / kPpi, 0.0);
    const TVekRect pixels(0, 0, size.width(), size.height());
    TVekMapping mapping(pixels);
    mapping.ToPixels(frame, pixels);
    DrawImage(object, painter, mapping, frame, TVekRenderRecord{1, frame}, 0);
    painter.end();
    return image;
}

// One page of the given size in points whose content is `operators`, uncompressed.
QByteArray minimalPdf(const QByteArray& operators, double width, double height)
{
    QByteArray out = "%PDF-1.5\n";
    std::vector<qsizetype> offsets;
    auto object = [&](const QByteArray& body) {
        offsets.push_back(out.size());
        out += QByteArray::number(qulonglong(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 " + pdfNumber(width) + ' ' + pdfNumber(height)
           + " ] /Resources << /Font << /" + kPdfInvisibleFont + " 5 0 R >> >> /Contents 4 0 R >>");
    object("<< /Length " + QByteArray::number(operators.size()) + " >>\nstream\n" + operators + "\nendstream");
    QByteArray widths;
    for (int c = 32; c <= 255; ++c)
        widths += QByteArray::number(kPdfInvisibleGlyphWidth) + ' ';
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 255 "
           "/Widths [ " + widths + "] >>");
    const qsizetype xref = out.size();
    out += "xref\n0 6\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(qlonglong(offset)).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(qlonglong(xref)) + "\n%%EOF\n";
    return out;
}

// Pixels that differ by more than `tolerance` from every pixel of the other picture within one
// pixel: an edge placed one pixel off is allowed, a shape that is missing or moved is not.
int pixelsOffByMoreThanOne(const QImage& a, const QImage& b, int tolerance)
{
    auto close = [&](QRgb p, QRgb q) {
        return std::abs(qRed(p) - qRed(q)) <= tolerance && std::abs(qGreen(p) - qGreen(q)) <= tolerance
            && std::abs(qBlue(p) - qBlue(q)) <= tolerance;
    };
    int off = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const int u = x + dx, v = y + dy;
                    found = u >= 0 && v >= 0 && u < b.width() && v < b.height() && close(p, b.pixel(u, v));
                }
            off += !found;
        }
    return off;
}

std::shared_ptr<TextObject> newText(const QString& content, double width, double height)
{
    auto text = std::make_shared<TextObject>();
    text->setFont(0, -1, LogFontRecord{});
    text->setSizeRatio(0.85);
    text->setText(content);
    text->setSize(TVekSize(VekUnitInch, width, height));
    return text;
}

struct Sample {
    const char* name;
    std::function<ImagePtr()> make;
    QSize pixels;
    QStringList words; // what a reader finds in the text layer
    // Pixels allowed off by more than one pixel, one in this many: text the raster draws from
    // glyph bitmaps (below 64 pixels) has its glyphs set at whole pixels, the outlines do not.
    int offOneIn = 1000;
};

std::vector<Sample> vectorSamples()
{
    return {
        {"solid fill",
         [] {
             auto fill = std::make_shared<Fill>();
             fill->setColors(0x2040C0, 0x2040C0);
             return ImagePtr(fill);
         },
         {150, 90},
         {}},
        {"text",
         [] { return ImagePtr(newText(QStringLiteral("Brackmoor 2026\rClass of Spring"), 1.5, 0.5)); },
         {450, 150},
         {}},
        // A caption that fits its frame: the overflowing sample above is cut at the page.
        {"caption",
         [] { return ImagePtr(newText(QStringLiteral("Zoë Ångström"), 2.5, 0.4)); },
         {750, 120},
         {QStringLiteral("Zoë Ångström")}},
        {"curved text",
         [] {
             auto curved = std::make_shared<CurvedText>();
             curved->setFont(0, -1, LogFontRecord{});
             curved->setSize(TVekSize(VekUnitInch, 2.0, 1.0));
             auto editor = newText(QStringLiteral("SUMMER CAMP"), 2.0, 1.0);
             curved->setTextFrom(*editor);
             return ImagePtr(curved);
         },
         {600, 300},
         {}},
        // A group page's rows of names, each shrunk with the others to the widest row.
        {"names table",
         [] {
             auto table = std::make_shared<NamesTable>();
             table->setAttribute(QStringLiteral("font"), com::Variant(QStringLiteral("Liberation Sans")));
             const int front = table->addRow(QStringLiteral("Front row"));
             table->addName(front, QStringLiteral("Ada Quinn"));
             table->addName(front, QStringLiteral("Noah Brooks"));
             table->addName(table->addRow(QStringLiteral("Back row")), QStringLiteral("Mia Turner"));
             return ImagePtr(table);
         },
         {900, 240},
         {QStringLiteral("Front row: Ada Quinn, Noah Brooks"), QStringLiteral("Back row: Mia Turner")},
         300},
        {"barcode",
         [] {
             auto barcode = std::make_shared<BarcodeObject>();
             barcode->setKind(int(BarcodeKind::Code128));
             barcode->setData(QStringLiteral("SUBJ-000482"));
             barcode->setCharactersPerInch(12);
             barcode->setSize(TVekSize(VekUnitInch, 1.5, 0.5));
             return ImagePtr(barcode);
         },
         {450, 150},
         {}},
    };
}

TEST(PdfOperators, VectorObjectsRenderInPopplerAsTheEngineDrawsThem)
{
    QTemporaryDir dir;
    for (const Sample& sample : vectorSamples()) {
        SCOPED_TRACE(sample.name);
        const ImagePtr object = sample.make();
        const auto role = com::queryInterface<IPdfOperators>(object);
        ASSERT_TRUE(role) << "answers the vector-operator role";
        QByteArray operators;
        ASSERT_TRUE(role->pdfOperators(QRect(QPoint(0, 0), sample.pixels), kPpi, 0, operators));
        // Whatever text is in the layer is never painted: the outlines show it.
        for (const QByteArray& line : operators.split('\n')) {
            if (line.contains(" Tf")) {
                EXPECT_TRUE(line.startsWith("BT 3 Tr /" + QByteArray(kPdfInvisibleFont) + " 1 Tf")) << line.toStdString();
            }
        }


        const QString path = dir.filePath(QString::fromLatin1(sample.name).replace(QLatin1Char(' '), QLatin1Char('_')) + QLatin1String(".pdf"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(minimalPdf(operators, sample.pixels.width() * 72.0 / kPpi, sample.pixels.height() * 72.0 / kPpi));
        file.close();

        QByteArray check;
        EXPECT_EQ(bitmaptest::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &check), 0) << check.toStdString();

        QByteArray text;
        ASSERT_EQ(bitmaptest::run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}, &text), 0);
        for (const QString& words : sample.words)
            EXPECT_TRUE(QString::fromUtf8(text).contains(words)) << words.toStdString() << " in:\n" << text.toStdString();

        QByteArray ppm;
        ASSERT_EQ(bitmaptest::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(kPpi), path}, &ppm), 0);
        const QImage shown = bitmaptest::readPpm(ppm).convertToFormat(QImage::Format_RGB32);
        const QImage drawn = drawRaster(*object, sample.pixels);
        ASSERT_EQ(shown.size(), drawn.size());
        int ink = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                ink += qGray(drawn.pixel(x, y)) < 128;
        EXPECT_GT(ink, 100) << "the sample draws something";
        EXPECT_LE(pixelsOffByMoreThanOne(shown, drawn, 64), drawn.width() * drawn.height() / sample.offOneIn);
        EXPECT_LE(pixelsOffByMoreThanOne(drawn, shown, 64), drawn.width() * drawn.height() / sample.offOneIn);
    }
}

// Text drawn again takes its outlines from those kept for the process and writes the very
// operators Qt's own outlining of the glyphs gave: the same page recorded twice, the same text at
// another size (kept outlines through a new matrix), a text that changes font inside, and text
// drawn rotated and scaled character by character.
TEST(PdfOperators, TextDrawnAgainWritesWhatQtsOwnOutlinesGave)
{
    auto mixed = newText(QStringLiteral("Class of Spring 2026"), 2.0, 0.5);
    LogFontRecord sans;
    sans.faceName = QStringLiteral("DejaVu Sans");
    sans.weight = 700;
    mixed->setFont(9, 15, sans);
    LogFontRecord serif;
    serif.faceName = QStringLiteral("Liberation Serif");
    serif.italic = 1;
    mixed->setFont(16, 20, serif);
    auto curved = std::make_shared<CurvedText>();
    curved->setFont(0, -1, LogFontRecord{});
    curved->setSize(TVekSize(VekUnitInch, 2.0, 1.0));
    curved->setTextFrom(*newText(QStringLiteral("SUMMER CAMP"), 2.0, 1.0));
    auto table = std::make_shared<NamesTable>();
    table->setAttribute(QStringLiteral("font"), com::Variant(QStringLiteral("Liberation Sans")));
    table->addName(table->addRow(QStringLiteral("Front row")), QStringLiteral("Ada Quinn"));
    const std::pair<const char*, ImagePtr> objects[] = {
        {"caption", newText(QStringLiteral("Zoë Ångström"), 2.5, 0.4)},
        {"font change inside", mixed},
        {"curved text", curved},
        {"names table", table},
    };
    // The last at another resolution: the same matrix, its coordinates to other decimals.
    const std::pair<QSize, double> frames[] = {{{600, 150}, kPpi}, {{1234, 311}, kPpi}, {{600, 150}, 150.0}};
    for (const auto& [name, object] : objects) {
        SCOPED_TRACE(name);
        // Qt's own outlines in each frame, every item outlined from the font.
        std::vector<QByteArray> own;
        keepTextOutlines(false);
        for (const auto& [size, ppi] : frames) {
            const std::optional<QByteArray> operators = recordPdfOperators(*object, size, ppi);
            ASSERT_TRUE(operators);
            own.push_back(*operators);
        }
        keepTextOutlines(true);
        EXPECT_NE(own[0], own[1]);
        // Kept outlines: the first frame twice (its fills kept too), then the others through
        // matrices or decimals the kept fills were not made for.
        clearTextOutlineCache();
        ASSERT_TRUE(recordPdfOperators(*object, frames[0].first, frames[0].second));
        const TextOutlineCacheCounts warm = textOutlineCacheCounts();
        for (std::size_t i = 0; i < std::size(frames); ++i) {
            SCOPED_TRACE(i);
            const std::optional<QByteArray> again = recordPdfOperators(*object, frames[i].first, frames[i].second);
            ASSERT_TRUE(again);
            EXPECT_EQ(*again, own[i]);
        }
        EXPECT_GT(textOutlineCacheCounts().drawnFromCache, warm.drawnFromCache) << "the outlines kept are drawn";
    }
}

// The outlines kept for text drawn again hold a bounded share of memory: a line of some twenty
// thousand glyphs (an overlong name at its smallest size, finely printed) is outlined each time
// it is drawn rather than kept with its fill, while a caption is still kept.
TEST(PdfOperators, AnOverlongLineOfTextIsNotKeptWithTheOutlines)
{
    const QString word = QStringLiteral("Annabel Lee-Oberhauser ");
    auto name = newText(word.repeated(40'000), 3.2, 0.5);
    name->setFitToFrame(true);
    auto caption = newText(QStringLiteral("Zoë Ångström"), 2.5, 0.4);
    clearTextOutlineCache();
    // At 1200 ppi the name's frame takes some 20,000 glyphs of two pixels to the em.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(recordPdfOperators(*name, QSize(3840, 600), 1200.0));
        ASSERT_TRUE(recordPdfOperators(*caption, QSize(750, 120), 300.0));
    }
    const TextOutlineCacheCounts counts = textOutlineCacheCounts();
    EXPECT_GE(counts.drawnFromCache, 1u) << "the caption's outline is drawn again";
    EXPECT_LT(counts.keptBytes, std::uint64_t(1) << 20) << "the name's outline is not kept";
    clearTextOutlineCache();
    EXPECT_EQ(textOutlineCacheCounts().keptBytes, 0u);
}

// A print at its end keeps the outlines of its captions for the next print, and lets go of what
// long lines pushed past what is kept between prints, theirs first.
TEST(PdfOperators, TrimmedOutlinesKeepTheCaptionsAndLetGoOfTheLongLines)
{
    clearTextOutlineCache();
    std::vector<std::shared_ptr<TextObject>> captions;
    for (int i = 0; i < 40; ++i) {
        captions.push_back(newText(QStringLiteral("Pupil %1 Lee-Oberhauser").arg(i), 2.5, 0.4));
        ASSERT_TRUE(recordPdfOperators(*captions.back(), QSize(750, 120), 300.0));
    }
    const std::uint64_t ordinary = textOutlineCacheCounts().keptBytes;
    ASSERT_GT(ordinary, 0u);
    trimTextOutlineCache();
    EXPECT_EQ(textOutlineCacheCounts().keptBytes, ordinary) << "what fits is kept";
    // Lines of a thousand glyphs and more, till they hold more than is kept between prints.
    const QString word = QStringLiteral("Annabel Lee-Oberhauser ");
    for (int i = 0; i < 256 && textOutlineCacheCounts().keptBytes <= kTextOutlineBytesBetweenPrints; ++i) {
        auto name = newText(QString::number(i) + word.repeated(60), 9.0, 0.5);
        ASSERT_TRUE(recordPdfOperators(*name, QSize(2700, 150), 300.0));
    }
    ASSERT_GT(textOutlineCacheCounts().keptBytes, kTextOutlineBytesBetweenPrints);
    trimTextOutlineCache();
    const TextOutlineCacheCounts trimmed = textOutlineCacheCounts();
    EXPECT_LE(trimmed.keptBytes, kTextOutlineBytesBetweenPrints);
    for (const auto& caption : captions)
        ASSERT_TRUE(recordPdfOperators(*caption, QSize(750, 120), 300.0));
    EXPECT_EQ(textOutlineCacheCounts().outlined, trimmed.outlined) << "a caption was outlined again";
    EXPECT_GT(textOutlineCacheCounts().drawnFromCache, trimmed.drawnFromCache);
    clearTextOutlineCache();
}

TEST(PdfOperators, PicturesEffectsGradientsAndTransparencyAreNotVectors)
{
    auto fountain = std::make_shared<Fill>();
    fountain->setKind(FillKind::LinearFountain);
    fountain->setColors(0x0000FF, 0xFF0000);
    auto seeThrough = std::make_shared<Fill>();
    seeThrough->setColors(0x0000FF, 0x0000FF);
    seeThrough->setOpacity(0.5f);
    auto shadowed = newText(QStringLiteral("Shadow"), 1.5, 0.5);
    DropShadowSettings shadow = DropShadowSettings::defaults(EffectUnitsInch);
    shadow.opacity = 1.0f;
    shadowed->addEffect(createEffect(shadow));
    const std::pair<const char*, ImagePtr> refused[] = {
        {"fountain fill", fountain}, {"half-transparent fill", seeThrough}, {"text with a shadow", shadowed}};
    for (const auto& [name, object] : refused) {
        QByteArray operators = "unchanged";
        EXPECT_FALSE(com::queryInterface<IPdfOperators>(object)->pdfOperators(QRect(0, 0, 150, 60), kPpi, 0, operators)) << name;
        EXPECT_EQ(operators, "unchanged") << name;
    }

    registerEngineClasses();
    com::UnknownPtr raster;
    ASSERT_EQ(com::ClassFactory::instance().create(clsid::RasterGraphic, &raster), S_OK);
    EXPECT_FALSE(com::queryInterface<IPdfOperators>(raster)) << "a raster graphic answers the raster role";
}

// pdfNumber's text as the standard library's exact formatting gives it, the oracle the fast path
// is held to: six significant digits of the exact value, fixed notation, no trailing zeros, no "-0".
QByteArray libraryNumber(double value)
{
    char buffer[kPdfNumberRoom];
    char* const last = buffer + kPdfNumberRoom;
    std::to_chars_result result = std::to_chars(buffer, last, value, std::chars_format::general, 6);
    if (std::find(buffer, result.ptr, 'e') != result.ptr) {
        result = std::to_chars(buffer, last, value, std::chars_format::fixed, std::fabs(value) >= 1.0 ? 0 : 10);
        if (std::find(buffer, result.ptr, '.') != result.ptr) {
            while (result.ptr[-1] == '0')
                --result.ptr;
            if (result.ptr[-1] == '.')
                --result.ptr;
        }
    }
    const QByteArray text(buffer, qsizetype(result.ptr - buffer));
    return text == "-0" ? QByteArray("0") : text;
}

TEST(PdfOperators, NumbersRoundAsTheExactValueDoes)
{
    // Halves of the sixth digit (exact, and the doubles nearest the decimal ones, a hair either
    // side), values that round up into the next power of ten, the ends of each decade.
    std::vector<double> values = {0.0,        0.5,        1.5,         2.5,        100000.5,  123456.5,    999999.5,   99999.95,
                                  99999.949,  9.999995,    9.9999949,  0.9999995, 0.0009999995, 0.001,     0.00999999,
                                  0.0099999951, 0.01,      0.1,        1,         10,          100000,     999999.4,
                                  1e6,        1.2345649999, 1.234565,  1.2345651, 0.001234565, 0.00123456, 0.24,
                                  2480,       1.0 / 3,     2.0 / 3,    1e-4,      1e7,         123456789.5, 1e-12};
    for (const double decade : {1e-3, 1e-2, 1e-1, 1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6})
        for (const double toward : {0.0, 1e300})
            values.push_back(std::nextafter(decade, toward));
    // Sixth-digit halves across every decade, from their doubles and the doubles beside them.
    std::mt19937_64 random(20261212);
    for (int i = 0; i < 20000; ++i) {
        const int exponent = int(random() % 9) - 3;
        const double half = (double(100000 + random() % 900000) + 0.5) * std::pow(10.0, double(exponent - 5));
        values.push_back(half);
        values.push_back(std::nextafter(half, 0.0));
        values.push_back(std::nextafter(half, 1e300));
    }
    // Coordinates as a page's outlines give them: any double from a ten-thousandth to ten million.
    std::uniform_real_distribution<double> logarithm(-4.0, 7.0);
    for (int i = 0; i < 200000; ++i)
        values.push_back(std::pow(10.0, logarithm(random)));
    int wrong = 0;
    for (const double value : values)
        for (const double signed_ : {value, -value})
            if (pdfNumber(signed_) != libraryNumber(signed_) && ++wrong <= 20)
                ADD_FAILURE() << std::setprecision(17) << signed_ << ": " << pdfNumber(signed_).toStdString() << " instead of "
                              << libraryNumber(signed_).toStdString();
    EXPECT_EQ(wrong, 0);
}

QByteArray coordinate(double value, int decimals)
{
    char buffer[kPdfNumberRoom];
    return QByteArray(buffer, qsizetype(formatPdfCoordinate(value, decimals, buffer)));
}

TEST(PdfOperators, CoordinatesKeepTheirPlacesAndNoMore)
{
    // Steps of at most a three-thousandth of an inch.
    const std::pair<double, int> resolutions[] = {{300, 1}, {600, 1}, {72, 2}, {96, 2}, {3000, 0}, {1200, 1}, {1, 4}};
    for (const auto& [ppi, decimals] : resolutions)
        EXPECT_EQ(pdfCoordinateDecimals(ppi), decimals) << ppi;

    const std::tuple<double, int, const char*> table[] = {
        {0.0, 1, "0"},          {-0.0, 1, "0"},          {1464.69, 1, "1464.7"},   {-1464.69, 1, "-1464.7"},
        {1464.64, 1, "1464.6"}, {10816.66, 1, "10816.7"}, {2480, 1, "2480"},       {2479.96, 1, "2480"},
        {-2479.96, 1, "-2480"}, {0.04, 1, "0"},           {-0.04, 1, "0"},         {-0.06, 1, "-0.1"},
        {0.5, 1, "0.5"},        {-0.5, 1, "-0.5"},        {7, 1, "7"},             {-7, 1, "-7"},
        {1e-300, 1, "0"},       {-1e-300, 1, "0"},        {99999.94, 1, "99999.9"}, {99999.96, 1, "100000"},
        {123.456, 2, "123.46"}, {123.401, 2, "123.4"},    {0.05, 2, "0.05"},       {-0.005001, 2, "-0.01"},
        {123.456, 0, "123"},    {-0.4, 0, "0"},           {999999.4, 0, "999999"}, {0.1234567, 6, "0.123457"},
        {0.0000004, 6, "0"},    {12.5, 9, "12.5"},        {12.25, -1, "12"},
        // Too large for the places asked: six significant digits, as pdfNumber writes them.
        {123456.78, 1, "123457"}, {-123456.78, 1, "-123457"}, {1e7, 1, "10000000"}, {1e300, 1, nullptr},
        {12.345678, 6, "12.3457"}};
    for (const auto& [value, decimals, text] : table) {
        const QByteArray expected = text ? QByteArray(text) : pdfNumber(value);
        EXPECT_EQ(coordinate(value, decimals), expected) << std::setprecision(17) << value << " to " << decimals;
    }

    // Any coordinate lands within half a step of its value, in the form pdfNumber gives its own
    // text (no exponent, no trailing zeros, no "-0"), and the general form takes over where six
    // significant digits keep fewer places.
    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> logarithm(-8.0, 9.0);
    int wrong = 0;
    for (int i = 0; i < 100000; ++i) {
        const double magnitude = std::pow(10.0, logarithm(random));
        const int decimals = int(random() % 7);
        for (const double value : {magnitude, -magnitude}) {
            const QByteArray text = coordinate(value, decimals);
            const double read = text.toDouble();
            const bool fits = std::fabs(value) < std::pow(10.0, 6 - decimals);
            const bool right = fits ? std::fabs(read - value) <= 0.5000001 * std::pow(10.0, -decimals) && pdfNumber(read) == text
                                    : text == pdfNumber(value);
            if (!right && ++wrong <= 20)
                ADD_FAILURE() << std::setprecision(17) << value << " to " << decimals << ": " << text.toStdString();
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Each path operator stands on a line of its own with the points it takes, every number as
// pdfNumber writes it and one space between them: a move and a line one point, a curve three.
// Coordinates are in pixels at 300 ppi and keep one place: finer steps change no printed dot.
TEST(PdfOperators, PathOperatorsCarryTheirPoints)
{
    auto curved = std::make_shared<CurvedText>();
    curved->setFont(0, -1, LogFontRecord{});
    curved->setSize(TVekSize(VekUnitInch, 2.0, 1.0));
    curved->setTextFrom(*newText(QStringLiteral("SUMMER CAMP"), 2.0, 1.0));
    const std::pair<const char*, ImagePtr> objects[] = {
        {"text", newText(QStringLiteral("Brackmoor 2026\rClass of Spring"), 1.5, 0.5)},
        {"curved text", curved},
    };
    const std::map<QByteArray, qsizetype> numbersOf = {{"m", 2}, {"l", 2}, {"c", 6}, {"h", 0}};
    for (const auto& [name, object] : objects) {
        SCOPED_TRACE(name);
        const std::optional<QByteArray> operators = recordPdfOperators(*object, QSize(600, 300), kPpi);
        ASSERT_TRUE(operators);
        ASSERT_TRUE(operators->endsWith("\r\n"));
        std::map<QByteArray, int> seen;
        QList<QByteArray> lines = operators->split('\n');
        lines.removeLast(); // after the last line end
        for (const QByteArray& line : lines) {
            ASSERT_TRUE(line.endsWith('\r')) << line.toStdString();
            const QList<QByteArray> words = line.chopped(1).split(' ');
            const auto expected = numbersOf.find(words.last());
            if (expected == numbersOf.end())
                continue;
            ++seen[words.last()];
            ASSERT_EQ(words.size() - 1, expected->second) << line.toStdString();
            for (qsizetype i = 0; i + 1 < words.size(); ++i) {
                EXPECT_EQ(pdfNumber(words[i].toDouble()), words[i]) << line.toStdString();
                const qsizetype point = words[i].indexOf('.');
                EXPECT_TRUE(point < 0 || point == words[i].size() - 2) << line.toStdString();
            }
        }
        for (const char* op : {"m", "l", "c", "h"})
            EXPECT_GT(seen[op], 0) << "no " << op << " operator";
    }
}

TEST(PdfOperators, NumbersAndThePointMapping)
{
    const std::pair<double, QByteArray> numbers[] = {{0.24, "0.24"}, {-0.24, "-0.24"}, {1.0 / 3, "0.333333"},
                                                     {2480, "2480"},  {1e7, "10000000"},  {1e-12, "0"}, {-0.0, "0"}};
    for (const auto& [value, text] : numbers)
        EXPECT_EQ(pdfNumber(value), text) << value;

    auto fill = std::make_shared<Fill>();
    fill->setColors(0x0000FF, 0x0000FF);
    const std::optional<QByteArray> operators = recordPdfOperators(*fill, QSize(300, 150), kPpi);
    ASSERT_TRUE(operators);
    // Pixels, y down from the top-left, into points, y up from the bottom-left.
    // The frame sits 1200 pixels (four times its larger side) in from the device's corner.
    EXPECT_TRUE(operators->startsWith("q\r\n0.24 0 0 -0.24 -288 324 cm\r\n")) << operators->toStdString();
    EXPECT_TRUE(operators->contains("1 0 0 rg\r\n"));
    EXPECT_TRUE(operators->endsWith("Q\r\n"));

    // A caption wider than its frame is not cut at the frame: its outlines reach beyond it, as
    // on a page drawn whole.
    const auto caption = newText(QStringLiteral("Nico Brooks"), 0.5, 0.25);
    const std::optional<QByteArray> wide = recordPdfOperators(*caption, QSize(150, 75), kPpi);
    ASSERT_TRUE(wide);
    double right = 0;
    for (const QByteArray& line : wide->split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 3 && words[2] == "l")
            right = std::max(right, words[0].toDouble());
    }
    EXPECT_GT(right, 600 + 150) << "outlines end at x " << right;

    // Every number of the outlines is written as pdfNumber writes it: no exponent, no "-0", no
    // trailing zeros.
    int written = 0;
    for (const QByteArray& line : wide->split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() < 3 || (words.last() != "m" && words.last() != "l" && words.last() != "c"))
            continue;
        for (qsizetype i = 0; i + 1 < words.size(); ++i, ++written)
            EXPECT_EQ(pdfNumber(words[i].toDouble()), words[i]) << line.toStdString();
    }
    EXPECT_GT(written, 100);
}

} // namespace

// A subject's name run to a hundred thousand characters (a roster with an unclosed quote) goes
// into the PDF as the part its 3.2 x 0.5 in frame shows at the smallest size worth drawing: the
// same operators as a name of sixteen thousand, not eight times as many. So for a fitted text, a
// text that runs past its frame, a curved text and a names table.
TEST(PdfOperators, AnOverlongNameWritesOnlyWhatItsFrameShows)
{
    auto nameOf = [](int length) {
        return QStringLiteral("Annabel Lee-Oberhauser ").repeated(length / 23 + 1).left(length);
    };
    struct Case {
        const char* name;
        std::function<ImagePtr(const QString&)> make;
    };
    const Case cases[] = {
        {"a fitted text",
         [](const QString& name) {
             auto text = newText(name, 3.2, 0.5);
             text->setFitToFrame(true);
             return ImagePtr(text);
         }},
        {"a text past its frame", [](const QString& name) { return ImagePtr(newText(name, 3.2, 0.5)); }},
        {"a curved text",
         [](const QString& name) {
             auto curved = std::make_shared<CurvedText>();
             curved->textObject()->setText(name);
             curved->setSize(TVekSize(VekUnitInch, 3.2, 0.5));
             return ImagePtr(curved);
         }},
        {"a names table",
         [](const QString& name) {
             auto table = std::make_shared<NamesTable>();
             table->addName(table->addRow(QStringLiteral("Front row")), name);
             table->addName(table->addRow(QStringLiteral("Back row")), QStringLiteral("Jo Brooks"));
             table->setSize(TVekSize(VekUnitInch, 3.2, 0.5));
             return ImagePtr(table);
         }},
    };
    const QSize frame(960, 150);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImagePtr shorter = c.make(nameOf(1 << 14));
        const ImagePtr longer = c.make(nameOf(1 << 17));
        const std::optional<QByteArray> few = recordPdfOperators(*shorter, frame, kPpi);
        const std::optional<QByteArray> many = recordPdfOperators(*longer, frame, kPpi);
        ASSERT_TRUE(few && many);
        EXPECT_GT(few->size(), 1000);
        EXPECT_LE(many->size(), few->size() + few->size() / 16) << few->size() << " bytes, then " << many->size();
    }
}
