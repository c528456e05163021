/*
 * Checks AdjustBitmap against pictures whose turns and mirrors are worked out independently, by
 * QImage and by the jpegtran tool. The same cases run on an engine bitmap and on PlainBitmap,
 * which lacks the extended interface, so both ways of mirroring are covered. The row processor
 * behind the second way is also tested alone on hand-made row records. The remaining tests cover
 * sharpening and the LUT hook, which is global state that the test using it has to clear again.
 */
#include "details/BitmapCorrections.h"
#include "details/BmpProcFlip.h"

#include "BitmapDouble.h"
#include "platform/com/Variant.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

namespace {

// A picture whose every pixel differs, so that any wrong turn or flip shows.
QImage pattern(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // Red rises from left to right and green from top to bottom, each from 0 to 255. The divisions
    // need a width and height of at least 2. At width 24 one step to the right adds about 11 to
    // red, well above the tolerance of 4 used for JPEG.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / (w - 1), y * 255 / (h - 1), (x * 7 + y * 13) % 256));
    return image;
}

// Turned counter-clockwise by quarter turns, then flipped top to bottom (mirrorA) and left to
// right (mirrorB).
QImage expected(const QImage& image, int rotation, bool mirrorA, bool mirrorB)
{
    // In Qt's image coordinates y points down, so a positive angle turns clockwise; the minus sign
    // makes it counter-clockwise. The mirrors come after the turn, and swapping the two steps
    // would give other pictures for odd rotations.
    QImage turned = image.transformed(QTransform().rotate(-90.0 * rotation));
    // mirrored() takes the left-to-right flag first, which is why mirrorB stands before mirrorA.
    return turned.mirrored(mirrorB, mirrorA).convertToFormat(QImage::Format_RGB32);
}

// Returns the largest difference of a red, green or blue value; alpha is not compared. Pictures of
// different size give 1000, which no channel difference can reach, so every tolerance in use fails
// on them.
int maxDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1000;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// Builds a row record: the number of bytes as a 16-bit value, low byte first, then the bytes
// themselves. Nine bytes give 09 00 and then the nine.
QByteArray row(std::initializer_list<int> bytes)
{
    QByteArray record;
    record.append(char(bytes.size() & 0xFF));
    record.append(char(bytes.size() >> 8));
    for (int b : bytes)
        record.append(char(b));
    return record;
}

} // namespace

TEST(BmpProcFlip, MirrorsWholePixelsOfARow)
{
    CBmpProcFlip flip;
    struct Case {
        QByteArray in, out;
    };
    const Case cases[] = {
        {row({1, 1, 1, 2, 2, 2, 3, 3, 3}), row({3, 3, 3, 2, 2, 2, 1, 1, 1})}, // ABC becomes CBA
        {row({1, 2, 3, 4, 5, 6, 9}), row({4, 5, 6, 1, 2, 3, 9})},             // a trailing byte stays
        {row({}), row({})},
        {row({1, 2, 3}), row({1, 2, 3})},
    };
    for (const Case& c : cases) {
        // The row is changed in place, so each case works on a copy. The call gets no size beside
        // the pointer; the length in the record's first two bytes has to bound it.
        QByteArray work = c.in;
        EXPECT_EQ(flip.processRow(0, reinterpret_cast<std::uint8_t*>(work.data())), S_OK);
        EXPECT_EQ(work.toHex(), c.out.toHex());
    }
    com::Variant info;
    EXPECT_EQ(flip.information(0, &info), S_OK);
    EXPECT_EQ(info, com::Variant::fromI2(1));
    EXPECT_EQ(flip.information(1, &info), S_OK);
    EXPECT_EQ(info, com::Variant::fromI2(5));
    // info still holds 5 from the call before, so finding it empty shows that an unknown index
    // clears it.
    EXPECT_EQ(flip.information(2, &info), S_OK);
    EXPECT_TRUE(info.isEmpty());
    EXPECT_EQ(flip.information(0, nullptr), E_POINTER);
    // Starts out non-empty, so that the check shows the call really wrote an empty name.
    QString name = QStringLiteral("x");
    EXPECT_EQ(flip.name(&name), S_OK);
    EXPECT_TRUE(name.isEmpty());
    std::array<std::int32_t, 3> format{};
    EXPECT_EQ(flip.rasterFormat(&format), S_OK);
    EXPECT_EQ(format, (std::array<std::int32_t, 3>{2, 1, 0}));
}

// Both ways to the same picture: the bitmap's own mirrors, and the flip processor with turns.
TEST(BitmapCorrections, SixteenTurnsAndMirrorsAgreeOnEveryPath)
{
    // Width and height differ, so a missing or extra quarter turn already changes the size and
    // counts as 1000.
    const QImage source = pattern(24, 16);
    for (int rotation = 0; rotation < 4; ++rotation)
        for (int mirrors = 0; mirrors < 4; ++mirrors) {
            // Bit 0 of the counter is mirrorA and bit 1 is mirrorB, so 0 to 3 run through none, A,
            // B and both.
            const bool a = mirrors & 1, b = mirrors & 2;
            SCOPED_TRACE(testing::Message() << "rotation " << rotation << " mirrorA " << a << " mirrorB " << b);
            const QImage want = expected(source, rotation, a, b);

            auto extended = vekImage::Bitmap::create();
            ASSERT_EQ(extended->setPixels(source), S_OK);
            // The default LUT and sharpening values ask for no correction, so any difference comes
            // from the turn or the mirrors.
            ASSERT_TRUE(AdjustBitmap(extended, rotation, a, b, LUT(), SharpenValues()));
            EXPECT_EQ(maxDifference(extended->pixels(), want), 0);

            auto plain = PlainBitmap::create();
            ASSERT_EQ(plain->setPixels(source), S_OK);
            ASSERT_TRUE(AdjustBitmap(plain, rotation, a, b, LUT(), SharpenValues()));
            EXPECT_EQ(maxDifference(plain->pixels(), want), 0);
            // Without the extended interface a mirror has to go through processRows, and a turn
            // alone must not. The count proves which way was taken, which equal pixels could not.
            EXPECT_EQ(plain->rowPasses > 0, a || b);
        }
    // Rotation 4 is no rotation; without mirrors nothing changes.
    auto bitmap = vekImage::Bitmap::create();
    ASSERT_EQ(bitmap->setPixels(source), S_OK);
    EXPECT_TRUE(AdjustBitmap(bitmap, 4, false, false, LUT(), SharpenValues()));
    EXPECT_EQ(maxDifference(bitmap->pixels(), source), 0);
    EXPECT_FALSE(AdjustBitmap(nullptr, 1, false, false, LUT(), SharpenValues()));
}

// A bitmap without the extended interface is not an error: AdjustBitmap still returns true and
// leaves the pixels unsharpened.
TEST(BitmapCorrections, SharpeningNeedsTheExtendedInterface)
{
    const QImage source = pattern(24, 16);
    const SharpenValues sharpen{true, 3, 200};
    auto extended = vekImage::Bitmap::create();
    ASSERT_EQ(extended->setPixels(source), S_OK);
    ASSERT_TRUE(AdjustBitmap(extended, 0, false, false, LUT(), sharpen));
    EXPECT_GT(maxDifference(extended->pixels(), source), 0);
    auto plain = PlainBitmap::create();
    ASSERT_EQ(plain->setPixels(source), S_OK);
    ASSERT_TRUE(AdjustBitmap(plain, 0, false, false, LUT(), sharpen));
    EXPECT_EQ(maxDifference(plain->pixels(), source), 0);
}

// The lossless transforms of libjpeg-turbo's jpegtran on an MCU-aligned picture give the same
// pixels as the engine's turns and mirrors of the decoded picture.
TEST(BitmapCorrections, SixteenCasesAgreeWithJpegtran)
{
    const QString cjpeg = QStandardPaths::findExecutable("cjpeg");
    const QString jpegtran = QStandardPaths::findExecutable("jpegtran");
    const QString djpeg = QStandardPaths::findExecutable("djpeg");
    if (cjpeg.isEmpty() || jpegtran.isEmpty() || djpeg.isEmpty())
        GTEST_SKIP() << "libjpeg-turbo-progs is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        // A program that cannot be started, runs longer than 30 seconds, crashes or returns a code
        // other than 0 counts as failed.
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    // 4:4:4 so that the chroma needs no upsampling, whose rounding is not turn-symmetric.
    const QString ppm = dir.filePath("source.ppm");
    // With 1x1 sampling a JPEG block unit is 8 by 8 pixels, so 48 by 32 is exactly 6 by 4 units.
    // jpegtran's -perfect fails on a picture with partial units at an edge it has to move.
    ASSERT_TRUE(pattern(48, 32).save(ppm, "PPM"));
    const QString jpeg = dir.filePath("source.jpg");
    ASSERT_TRUE(run(cjpeg, {"-quality", "95", "-sample", "1x1", "-outfile", jpeg, ppm}));
    for (int rotation = 0; rotation < 4; ++rotation)
        for (int mirrors = 0; mirrors < 4; ++mirrors) {
            const bool a = mirrors & 1, b = mirrors & 2;
            SCOPED_TRACE(testing::Message() << "rotation " << rotation << " mirrorA " << a << " mirrorB " << b);
            // jpegtran turns clockwise: a counter-clockwise quarter turn is its 270.
            QString current = jpeg;
            int step = 0;
            // Runs one lossless step from the current file into a new one and makes that current,
            // so a step never writes over its own input. The source JPEG stays untouched for the
            // next case.
            auto transform = [&](const QStringList& how) {
                const QString next = dir.filePath(QStringLiteral("step%1.jpg").arg(step++));
                ASSERT_TRUE(run(jpegtran, how + QStringList{"-perfect", "-outfile", next, current}));
                current = next;
            };
            // One turn gives 270 degrees, two give 180 and three give 90. No turn would give 360,
            // which jpegtran does not accept, so the step is left out.
            if (rotation != 0)
                transform({"-rotate", QString::number((4 - rotation) * 90)});
            if (a)
                transform({"-flip", "vertical"});
            if (b)
                transform({"-flip", "horizontal"});
            const QString decoded = dir.filePath("decoded.ppm");
            ASSERT_TRUE(run(djpeg, {"-ppm", "-outfile", decoded, current}));
            const QImage theirs(decoded);
            ASSERT_FALSE(theirs.isNull());

            auto bitmap = vekImage::Bitmap::create();
            // The engine starts from the unturned JPEG and turns decoded pixels, while the
            // reference was turned before decoding.
            ASSERT_EQ(bitmap->loadFile(jpeg), S_OK);
            ASSERT_TRUE(AdjustBitmap(bitmap, rotation, a, b, LUT(), SharpenValues()));
            // The inverse transform rounds rows and columns in turn: a transposed block may come
            // out a few steps apart. A wrong turn or flip is off by far more on this picture.
            EXPECT_LE(maxDifference(bitmap->pixels(), theirs), 4);
        }
}

TEST(BitmapCorrections, ALutGoesThroughTheHookOnly)
{
    const QImage source = pattern(24, 16);
    auto bitmap = vekImage::Bitmap::create();
    ASSERT_EQ(bitmap->setPixels(source), S_OK);
    LUT lut;
    lut.record = QByteArray("stored entry");
    // No hook yet: the LUT is carried, not applied.
    SetLutApplyHook({});
    EXPECT_TRUE(AdjustBitmap(bitmap, 0, false, false, lut, SharpenValues()));
    EXPECT_EQ(maxDifference(bitmap->pixels(), source), 0);
    QByteArray seen;
    // The hook keeps a reference to the local variable seen, so it must not stay set after this
    // test.
    SetLutApplyHook([&](const QByteArray& record, const com::UnknownPtr& target) {
        seen = record;
        EXPECT_TRUE(com::queryInterface<vekImage::IBitmap>(target));
        return E_FAIL;
    });
    // The failure code returned by the hook has to come out of AdjustBitmap as an exception, not
    // as a false result.
    EXPECT_THROW(AdjustBitmap(bitmap, 0, false, false, lut, SharpenValues()), ComError);
    EXPECT_EQ(seen, lut.record);
    // Clears the global hook, which would otherwise refer to a dead variable and act on later
    // tests.
    SetLutApplyHook({});
}
