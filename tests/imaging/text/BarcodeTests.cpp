/*
 * Checks barcodes in three stages: the encoded element widths and symbol text, the pixels painted
 * from them, and what an outside reader makes of the picture. The encoding tests compare
 * encodeBarcode with fixed tables and check that bad data yields an error and a position instead
 * of a symbol. The drawing tests paint into a QImage and measure one pixel row, taking the module
 * size from layoutBarcode. The last test saves each picture as a PNG and hands it to zbarimg, so
 * an encoder and an expected table that share a mistake would still be caught.
 */
#include "imaging/text/Barcode.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/Render.h"
#include "imaging/text/Text.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace vekImage;

namespace {

// Joins the widths as one string of digits, so a mismatch prints as a readable pattern. This
// relies on each width being a single digit. A range that runs beyond the last element gives a
// shorter string, which fails the comparison instead of reading out of bounds.
QString widthsText(const std::vector<std::uint8_t>& elements, std::size_t from, std::size_t count)
{
    QString text;
    for (std::size_t i = from; i < from + count && i < elements.size(); ++i)
        text += QString::number(elements[i]);
    return text;
}

// Reads the widths of bars and spaces back off one pixel row, in pixels.
std::vector<int> runsOfRow(const QImage& image, int y)
{
    std::vector<int> runs;
    bool inBar = false;
    int run = 0;
    bool started = false;
    for (int x = 0; x < image.width(); ++x) {
        const bool dark = qGray(image.pixel(x, y)) < 128;
        if (!started) {
            if (!dark)
                continue;
            started = true;
            inBar = true;
        }
        if (dark == inBar) {
            ++run;
        } else {
            runs.push_back(run);
            run = 1;
            inBar = dark;
        }
    }
    // Only a bar that touches the image's edge is still open here. A light run at the end is the
    // margin, not an element, and is dropped.
    if (started && inBar)
        runs.push_back(run);
    return runs;
}

} // namespace

TEST(BarcodeEncoding, Code39FollowsTheStandardTable)
{
    // Element widths (bar first, 1 narrow, 3 wide) of characters in the published table.
    struct Case {
        const char* data;
        const char* firstDataCharacter;
    };
    const Case cases[] = {
        {"0", "111331311"}, {"A", "311113113"}, {"Z", "133131111"},
        {"-", "131111313"}, {"%", "111313131"}, {" ", "133111311"},
    };
    for (const auto& c : cases) {
        const auto encoding = encodeBarcode(BarcodeKind::Code39, QString::fromLatin1(c.data));
        ASSERT_TRUE(encoding.ok) << c.data;
        const auto& e = encoding.symbol.elements;
        EXPECT_EQ(widthsText(e, 0, 9), QStringLiteral("131131311")) << "start *";
        // A character has five bars and four spaces, so it ends on a bar. Element 9 is the narrow
        // space that separates it from the next character, whose first bar is element 10.
        EXPECT_EQ(e[9], 1) << "inter-character gap";
        EXPECT_EQ(widthsText(e, 10, 9), QString::fromLatin1(c.firstDataCharacter)) << c.data;
        EXPECT_EQ(encoding.symbol.symbolText, QStringLiteral("*%1*").arg(QString::fromLatin1(c.data)));
        // Code 39 needs no check character: start, data and stop only.
        EXPECT_EQ(e.size(), std::size_t(3 * 10 - 1));
    }
}

TEST(BarcodeEncoding, ExtendedCode39MapsFullAscii)
{
    struct Case {
        const char* data;
        const char* symbols;
    };
    // Letters, digits and the space stand for themselves, while a lower-case letter becomes "+"
    // and its capital. In the last case "-" and "." pass unchanged but "/" becomes "/O", because
    // "/" itself introduces a pair.
    const Case cases[] = {
        {"Code 39", "C+O+D+E 39"}, {"a!z", "+A/A+Z"}, {"\x01\x1f", "$A%E"},
        {"@[`{\x7f", "%V%K%W%P%T"}, {":;?", "/Z%F%J"}, {"-./", "-./O"},
    };
    for (const auto& c : cases) {
        QString out;
        ASSERT_TRUE(extendCode39(QString::fromLatin1(c.data), &out)) << c.data;
        EXPECT_EQ(out, QString::fromLatin1(c.symbols)) << c.data;
    }
    // NUL can't be a row of the table: fromLatin1 on a C string stops at the zero, so the string
    // is built from a QChar.
    QString out;
    EXPECT_EQ(extendCode39(QString(QChar(0)), &out), true);
    EXPECT_EQ(out, QStringLiteral("%U"));
}

TEST(BarcodeEncoding, Code128ChoosesSetsAndCheckCharacter)
{
    struct Case {
        const char* data;
        const char* values;   // start, data, check, stop
    };
    // The check is the start value plus each later value times its place, modulo 103. For "123456"
    // that is 105 + 12*1 + 34*2 + 56*3 = 353, which leaves 44. In the rows below, 99 switches to
    // set C and 98 is the shift that takes only the next character, 66 for "b", from set B.
    const Case cases[] = {
        // Set B with the mod-103 check: 104 + 48*1 + 42*2 + 42*3 + 17*4 + 18*5 + 19*6 + 35*7 = 879.
        {"PJJ123C", "104 48 42 42 17 18 19 35 55 106"},
        // An even run of digits goes all in set C.
        {"123456", "105 12 34 56 44 106"},
        // An odd run of six or more leaves its first digit in set B.
        {"X1234567", "104 56 17 99 23 45 67 77 106"},
        // Controls start in set A.
        {"\tA", "103 73 33 36 106"},
        // One lower-case character inside set A text takes a shift.
        {"\tbA", "103 73 98 66 33 84 106"},
    };
    for (const auto& c : cases) {
        const auto encoding = encodeBarcode(BarcodeKind::Code128, QString::fromLatin1(c.data));
        ASSERT_TRUE(encoding.ok) << c.data;
        EXPECT_EQ(encoding.symbol.symbolText, QString::fromLatin1(c.values)) << c.data;
    }
    const auto abc = encodeBarcode(BarcodeKind::Code128, QStringLiteral("A"));
    ASSERT_TRUE(abc.ok);
    // Start B is 211214 and the stop 2331112.
    EXPECT_EQ(widthsText(abc.symbol.elements, 0, 6), QStringLiteral("211214"));
    EXPECT_EQ(widthsText(abc.symbol.elements, abc.symbol.elements.size() - 7, 7), QStringLiteral("2331112"));
    // Start, "A" and the check character take 11 modules each; the stop takes 13, the sum of
    // 2331112.
    EXPECT_EQ(abc.symbol.totalModules(), 11 * 3 + 13);
}

TEST(BarcodeEncoding, Interleaved2of5AndCodabar)
{
    const auto i25 = encodeBarcode(BarcodeKind::Interleaved2of5, QStringLiteral("12"));
    ASSERT_TRUE(i25.ok);
    // Start 1111; "1" (wnnnw) in the bars and "2" (nwnnw) in the spaces; stop 311.
    EXPECT_EQ(widthsText(i25.symbol.elements, 0, i25.symbol.elements.size()),
              QStringLiteral("1111" "3113111133" "311"));
    // Digits travel in pairs: an odd count is refused rather than padded into another text.
    const auto odd = encodeBarcode(BarcodeKind::Interleaved2of5, QStringLiteral("123"));
    EXPECT_FALSE(odd.ok);
    EXPECT_FALSE(odd.error.isEmpty());

    const auto codabar = encodeBarcode(BarcodeKind::Codabar, QStringLiteral("40156"));
    ASSERT_TRUE(codabar.ok);
    EXPECT_EQ(codabar.symbol.symbolText, QStringLiteral("A40156A"));
    // Start "A" is 0x1A: bar n, space n, bar w, space w, bar w, space n, bar w? -> 1133131.
    EXPECT_EQ(widthsText(codabar.symbol.elements, 0, 7), QStringLiteral("1133131"));
    // Data that brings its own start and stop letters keeps them, raised to capitals, and gets no
    // further "A" frame.
    const auto framed = encodeBarcode(BarcodeKind::Codabar, QStringLiteral("b12-3$d"));
    ASSERT_TRUE(framed.ok);
    EXPECT_EQ(framed.symbol.symbolText, QStringLiteral("B12-3$D"));
}

TEST(BarcodeEncoding, RefusesCharactersOutsideTheSymbology)
{
    struct Case {
        BarcodeKind kind;
        const char* data;
        int position;
    };
    // The position is the index of the first character refused. It is -1 when no single character
    // is to blame: the data is empty, or, as in Codabar "AB", has a start and a stop with nothing
    // between. "*" is refused inside Code 39 data because it is the start and stop character.
    const Case cases[] = {
        {BarcodeKind::Code39, "ab", 0},          {BarcodeKind::Code39, "A*B", 1},
        {BarcodeKind::Interleaved2of5, "12A4", 2}, {BarcodeKind::Codabar, "12A4", 2},
        {BarcodeKind::Code39, "", -1},           {BarcodeKind::Code128, "", -1},
        {BarcodeKind::Codabar, "AB", -1},
    };
    for (const auto& c : cases) {
        const auto encoding = encodeBarcode(c.kind, QString::fromLatin1(c.data));
        EXPECT_FALSE(encoding.ok) << c.data;
        EXPECT_FALSE(encoding.error.isEmpty());
        EXPECT_EQ(encoding.errorPosition, c.position) << c.data;
    }
    for (auto kind : {BarcodeKind::Code128, BarcodeKind::ExtendedCode39}) {
        const auto encoding = encodeBarcode(kind, QStringLiteral("caf\u00e9"));
        EXPECT_FALSE(encoding.ok);
        EXPECT_EQ(encoding.errorPosition, 3);
    }
    // "1" is an ordinary digit, so the refusal has to come from the kind number.
    EXPECT_FALSE(encodeBarcode(BarcodeKind(9), QStringLiteral("1")).ok);
}

TEST(BarcodeDrawing, BarsHaveExactWholePixelWidths)
{
    const QString data = QStringLiteral("HELLO-42");
    const auto encoding = encodeBarcode(BarcodeKind::Code39, data);
    ASSERT_TRUE(encoding.ok);
    for (const double dpi : {96.0, 150.0, 300.0, 600.0}) {
        const QRect frame(7, 5, int(dpi * 3), int(dpi * 0.5));
        QImage image(frame.right() + 20, frame.bottom() + 10, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        ASSERT_TRUE(drawBarcode(painter, frame, dpi, BarcodeKind::Code39, data, 8, Qt::black));
        // The painter is ended before the pixels are read back.
        painter.end();
        const auto layout = layoutBarcode(encoding.symbol, BarcodeKind::Code39, frame, dpi, 8);
        const auto runs = runsOfRow(image, frame.center().y());
        // Equal counts show that no bars have merged or vanished, and make the indexing in the
        // loop below valid.
        ASSERT_EQ(runs.size(), encoding.symbol.elements.size()) << dpi;
        for (std::size_t i = 0; i < runs.size(); ++i)
            ASSERT_EQ(runs[i], encoding.symbol.elements[i] * layout.modulePixels) << dpi << " " << i;
        // 8 characters per inch of 16 modules: a module is 1/128 inch.
        EXPECT_EQ(layout.modulePixels, std::max(1, int(std::lround(dpi / 128.0))));
    }
}

TEST(BarcodeDrawing, UnencodableDataDrawsAnErrorMarkAndNoBars)
{
    // Every symbology's bad data, through the barcode object as the pages draw it: the error
    // mark instead of bars, and the reason in encodingError.
    struct Case {
        BarcodeKind kind;
        QString data;
    };
    const Case cases[] = {
        {BarcodeKind::Code39, QStringLiteral("ab")},
        {BarcodeKind::Code39, QString()},
        {BarcodeKind::ExtendedCode39, QStringLiteral("caf\u00e9")},
        {BarcodeKind::Code128, QStringLiteral("caf\u00e9")},
        {BarcodeKind::Code128, QString()},
        {BarcodeKind::Interleaved2of5, QStringLiteral("12AB")},
        {BarcodeKind::Interleaved2of5, QStringLiteral("123")},   // odd: would scan as "0123"
        {BarcodeKind::Interleaved2of5, QStringLiteral("1")},
        {BarcodeKind::Codabar, QStringLiteral("12A4")},
        {BarcodeKind::Codabar, QStringLiteral("AB")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(barcodeKindName(c.kind).toStdString() + " \"" + c.data.toStdString() + "\"");
        registerEngineClasses();
        BarcodeObject barcode;
        barcode.setKind(std::int32_t(c.kind));
        barcode.setData(c.data);
        EXPECT_FALSE(barcode.encodingError().isEmpty());

        QImage image(300, 100, QImage::Format_RGB32);
        image.fill(Qt::white);
        TVekRect rect(0, 0, 300, 100);
        TVekMapping mapping(rect);
        // The frame is given by its centre: 1 x 1/3 inch around (0.5, 1/6) fills the 300 x 100
        // pixels at 300 an inch, so the mark's border falls on the image's top row, which is
        // scanned below.
        const TVekFrame frame(VekUnitInch, 0.5, 1.0 / 6, 1.0, 1.0 / 3, 0.0);
        mapping.ToPixels(frame, rect);
        QPainter painter(&image);
        DrawImage(barcode, painter, mapping, frame, TVekRenderRecord{}, 0);
        painter.end();
        // White fails the green limit and black fails the red one, so neither the background nor a
        // bar can pass for the mark.
        bool red = false;
        for (int x = 0; x < image.width() && !red; ++x)
            red = qRed(image.pixel(x, 0)) > 150 && qGreen(image.pixel(x, 0)) < 80;
        EXPECT_TRUE(red) << "the error mark's border";
        // The image still holds the mark from the first draw; here only the returned false counts.
        QPainter direct(&image);
        EXPECT_FALSE(drawBarcode(direct, QRect(0, 0, 300, 100), 300, c.kind, c.data, 10, Qt::black));
    }
}

// zbarimg from zbar-tools reads our symbols independently of our encoder.
class BarcodeDecoding : public ::testing::TestWithParam<double> {};

TEST_P(BarcodeDecoding, ZbarReadsTheRenderedData)
{
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty())
        GTEST_SKIP() << "zbarimg is not installed";
    const double dpi = GetParam();
    struct Case {
        BarcodeKind kind;
        QString data;
        QString expected;
        int cpi;
    };
    // The raw output holds the symbols as read, so the extended text comes back as its pairs: "i"
    // as "+I" and "!" as "/A". Codabar comes back with its start and stop letters.
    const Case cases[] = {
        {BarcodeKind::Code39, QStringLiteral("BRACKMOOR 2026"), QStringLiteral("BRACKMOOR 2026"), 6},
        {BarcodeKind::ExtendedCode39, QStringLiteral("Hi!"), QStringLiteral("H+I/A"), 6},
        {BarcodeKind::Code128, QStringLiteral("Job 4711/ab-12345678"), QStringLiteral("Job 4711/ab-12345678"), 10},
        {BarcodeKind::Interleaved2of5, QStringLiteral("12345678"), QStringLiteral("12345678"), 8},
        {BarcodeKind::Codabar, QStringLiteral("A40156B"), QStringLiteral("A40156B"), 6},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        // A quarter inch stays white around the frame on each side, since a reader needs a light
        // margin to find where the code starts and ends.
        const QRect frame(int(dpi * 0.25), int(dpi * 0.25), int(dpi * 4), int(dpi * 0.6));
        QImage image(int(dpi * 4.5), int(dpi * 1.1), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        ASSERT_TRUE(drawBarcode(painter, frame, dpi, c.kind, c.data, c.cpi, QColor(0, 0, 96)));
        painter.end();
        const QString path = dir.filePath(QStringLiteral("code%1.png").arg(int(c.kind)));
        ASSERT_TRUE(image.save(path));
        QProcess zbar;
        zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"),
                             QStringLiteral("-Scodabar.enable"), QStringLiteral("-Si25.enable"), path});
        ASSERT_TRUE(zbar.waitForFinished(30000));
        // Trimming removes the line end that zbarimg prints after the data.
        const QString out = QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
        EXPECT_EQ(out, c.expected) << barcodeKindName(c.kind).toStdString() << " at " << dpi << " dpi";
    }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, BarcodeDecoding, ::testing::Values(150.0, 300.0, 600.0));
