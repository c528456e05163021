// Tone tables from the six correction values, saturation, and sharpening.
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/Corrections.h"

#include <gtest/gtest.h>

using namespace vekImage;

namespace {

// Stops at the first entry that differs from its own index. The counter is an int because an 8-bit
// one would wrap at 255 and the loop would not end.
bool isIdentity(const std::array<std::uint8_t, 256>& table)
{
    for (int v = 0; v < 256; ++v)
        if (table[std::size_t(v)] != v)
            return false;
    return true;
}

TEST(Corrections, ToneTablesFollowTheCorrectionValues)
{
    // The six values go in by position: red, green and blue first, the gamma value fourth,
    // contrast fifth.
    const ToneTables none = buildToneTables({0, 0, 0, 0, 0, 0});
    for (const auto& t : none)
        EXPECT_TRUE(isIdentity(t));

    // Equal colour values cast no colour, whatever the common value.
    const ToneTables equal = buildToneTables({20, 20, 20, 0, 0, 0});
    // Table 0 is the master curve, so the check for a colour cast starts at table 1, the red one.
    for (int c = 1; c <= 3; ++c)
        EXPECT_TRUE(isIdentity(equal[std::size_t(c)]));

    // Contrast 10 is a factor of 0.2: input levels 25 and 230 on the master table.
    const ToneTables contrast = buildToneTables({0, 0, 0, 0, 10, 0});
    EXPECT_EQ(contrast[0][24], 0);
    EXPECT_EQ(contrast[0][25], 0);
    EXPECT_EQ(contrast[0][231], 255);
    EXPECT_EQ(contrast[0][128], 128); // (128 - 25) / 205 of 255, rounded
    // The same stretch takes 200 to (200 - 25) / 205 of 255, about 218, and 60 to about 44: levels
    // move away from the middle on both sides.
    EXPECT_GT(contrast[0][200], 200);
    EXPECT_LT(contrast[0][60], 60);
    // Negative contrast raises the output floor and lowers the ceiling.
    const ToneTables flat = buildToneTables({0, 0, 0, 0, -10, 0});
    // The levels 25 and 230, input limits at contrast 10, come back here as output limits, so
    // black and white both move towards grey.
    EXPECT_EQ(flat[0][0], 25);
    EXPECT_EQ(flat[0][255], 230);

    // Gamma above zero lightens the middle tones; a red value warms the red channel only.
    const ToneTables light = buildToneTables({0, 0, 0, 10, 0, 0});
    EXPECT_GT(light[0][128], 128);
    // Gamma bends the curve between its ends; black and white stay fixed.
    EXPECT_EQ(light[0][0], 0);
    EXPECT_EQ(light[0][255], 255);
    const ToneTables red = buildToneTables({20, 0, 0, 0, 0, 0});
    EXPECT_GT(red[1][128], 128);
    // Colour values are balanced against each other: raising red alone lowers the other two tables
    // by equal amounts, which is why three equal values cancel out above.
    EXPECT_LT(red[2][128], 128);
    EXPECT_EQ(red[2][128], red[3][128]);
}

TEST(Corrections, FactorsGoBothWays)
{
    EXPECT_FLOAT_EQ(colourFactor(20), 2.0f);
    // The two signs use different scales: 20 moves the factor up to 2.0, but -20 moves it down
    // only to 0.75. The inverse has to tell the two sides apart to return the whole number it came
    // from.
    EXPECT_FLOAT_EQ(colourFactor(-20), 0.75f);
    EXPECT_EQ(colourValueFromFactor(0.75f), -20);
    EXPECT_EQ(colourValueFromFactor(2.0f), 20);
    EXPECT_FLOAT_EQ(contrastFactor(10), 0.2f);
    // Contrast and the sixth value share one scale, the value over 50: 10 / 50 is 0.2 and -25 / 50
    // is -0.5.
    EXPECT_FLOAT_EQ(sixthFactor(-25), -0.5f);
    EXPECT_EQ(contrastValueFromFactor(-0.5f), -25);
}

TEST(Corrections, TablesApplyToEightAndSixteenBitPixels)
{
    const ToneTables tables = buildToneTables({0, 0, 0, 0, 10, 0});
    QImage eight(2, 1, QImage::Format_ARGB32);
    // One channel lies below the input floor of 25, one in the middle and one above the ceiling of
    // 230, so both clipped ends and the slope are covered.
    eight.setPixel(0, 0, qRgba(20, 128, 240, 77));
    eight.setPixel(1, 0, qRgba(0, 0, 0, 255));
    applyToneTables(eight, tables);
    EXPECT_EQ(eight.pixel(0, 0), qRgba(0, tables[0][128], 255, 77)) << "alpha is kept";
    QImage deep = QImage(1, 1, QImage::Format_RGBX64);
    // Multiplying by 257 widens an 8-bit level to 16 bits exactly, as 255 * 257 is 65535.
    deep.setPixelColor(0, 0, QColor::fromRgba64(20 * 257, 128 * 257, 240 * 257));
    applyToneTables(deep, tables);
    // The scan line is read as QRgba64 because pixel() would reduce the channels to 8 bits.
    const QRgba64 p = reinterpret_cast<const QRgba64*>(deep.constScanLine(0))[0];
    EXPECT_EQ(p.red(), 0);
    // The tolerance is one 8-bit level, since a 16-bit result need not fall on a multiple of 257.
    EXPECT_NEAR(p.green(), tables[0][128] * 257, 257);
    EXPECT_EQ(p.blue(), 65535);
}

TEST(Corrections, SaturationAndSharpen)
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(200, 100, 50));
    QImage grey = image;
    adjustSaturation(grey, -1);
    EXPECT_EQ(qRed(grey.pixel(0, 0)), qGreen(grey.pixel(0, 0)));
    EXPECT_EQ(qGreen(grey.pixel(0, 0)), qBlue(grey.pixel(0, 0)));
    QImage vivid = image;
    adjustSaturation(vivid, 0.5);
    // The source pixel has a spread of 200 - 50 = 150 between red and blue, so anything above that
    // is added saturation.
    EXPECT_GT(qRed(vivid.pixel(0, 0)) - qBlue(vivid.pixel(0, 0)), 150);

    // A step edge gains contrast on both sides; flat areas stay as they are.
    QImage step(20, 5, QImage::Format_RGB32);
    for (int x = 0; x < 20; ++x)
        for (int y = 0; y < 5; ++y)
            step.setPixel(x, y, x < 10 ? qRgb(80, 80, 80) : qRgb(160, 160, 160));
    const QImage sharp = sharpenImage(step, 3, 100);
    EXPECT_LT(qRed(sharp.pixel(9, 2)), 80);
    EXPECT_GT(qRed(sharp.pixel(10, 2)), 160);
    // Columns 2 and 17 lie eight columns from the nearest pixel of the other tone, beyond the
    // reach of this sharpening.
    EXPECT_EQ(qRed(sharp.pixel(2, 2)), 80);
    EXPECT_EQ(qRed(sharp.pixel(17, 2)), 160);
    EXPECT_EQ(sharpenImage(step, 3, 0), step);
}

TEST(Corrections, BitmapAdjustmentsAreTheToneTables)
{
    QImage image(3, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(10, 128, 250));
    image.setPixel(1, 0, qRgb(60, 60, 60));
    image.setPixel(2, 0, qRgb(200, 40, 90));
    auto bitmap = Bitmap::create();
    bitmap->setPixels(image);
    ASSERT_EQ(bitmap->setAdjustments({5, -3, 0, 4, 10, 0}), S_OK);
    QImage expected = image;
    applyToneTables(expected, buildToneTables({5, -3, 0, 4, 10, 0}));
    EXPECT_EQ(bitmap->pixels(), expected);
    EXPECT_EQ(bitmap->setAdjustments({std::nanf(""), 0, 0, 0, 0, 0}), E_INVALIDARG);
    // Adjustments work on the current pixels and do not go back to the picture first set: zeros
    // leave the adjusted result in place. The comparison below also shows that the refused NaN
    // call changed nothing.
    ASSERT_EQ(bitmap->setAdjustments({0, 0, 0, 0, 0, 0}), S_OK);
    EXPECT_EQ(bitmap->pixels(), expected) << "all zero changes nothing";
}

} // namespace

namespace {

// Builds a two-dimensional array of 256 levels by the given rows, with the level running fastest:
// flat index 300 is table 1, level 44. Row count and element type can be varied to make settings
// of the wrong shape or of a wider type.
com::Variant lutSettings(const ToneTables& tables, int rows = 4, com::VARTYPE type = com::VT_UI1)
{
    auto array = std::make_shared<com::SafeArray>(type, std::vector<com::SafeArrayBound>{{0, 256}, {0, std::uint32_t(rows)}});
    for (std::size_t i = 0; i < std::size_t(rows) * 256; ++i)
        array->setAt(i, type == com::VT_UI1 ? com::Variant::fromUI1(tables[i / 256 % 4][i % 256])
                                            : com::Variant::fromI4(std::int32_t(tables[i / 256 % 4][i % 256])));
    return com::Variant::fromArray(std::move(array));
}

ToneTables identityTables()
{
    ToneTables tables{};
    for (auto& table : tables)
        for (int v = 0; v < 256; ++v)
            table[std::size_t(v)] = std::uint8_t(v);
    return tables;
}

// A LUT hands a bitmap its settings through the apply-settings interface; the bitmap takes them as
// tone tables, on 8- and 16-bit pixels alike, and refuses settings of any other shape.
TEST(Corrections, BitmapsTakeLutSettingsAsToneTables)
{
    ToneTables invert = identityTables();
    for (int v = 0; v < 256; ++v)
        invert[1][std::size_t(v)] = std::uint8_t(255 - v);   // the red channel turned over

    QImage eight(2, 1, QImage::Format_RGB32);
    eight.setPixel(0, 0, qRgb(10, 128, 250));
    eight.setPixel(1, 0, qRgb(200, 40, 90));
    QImage deep(1, 1, QImage::Format_RGBX64);
    deep.setPixelColor(0, 0, QColor::fromRgba64(1000, 30000, 65535));

    for (const QImage& source : {eight, deep}) {
        SCOPED_TRACE(source.format());
        auto bitmap = Bitmap::create();
        ASSERT_EQ(bitmap->setPixels(source), S_OK);
        // Later comparisons use the pixels as the bitmap holds them, so they do not depend on how
        // it stores the source.
        const QImage stored = bitmap->pixels();
        auto target = com::queryInterface<ILutApplySettings>(com::UnknownPtr(bitmap));
        ASSERT_TRUE(target);

        ASSERT_EQ(target->ApplyLutSettings(lutSettings(identityTables())), S_OK);
        EXPECT_EQ(bitmap->pixels(), stored) << "the identity changes nothing";

        ASSERT_EQ(target->ApplyLutSettings(lutSettings(invert)), S_OK);
        QImage expected = stored;
        applyToneTables(expected, invert);
        EXPECT_EQ(bitmap->pixels(), expected);
        const QColor before = stored.pixelColor(0, 0), after = bitmap->pixels().pixelColor(0, 0);
        // The 16-bit picture is read back here in 8 bits, so rounding may cost one level.
        EXPECT_NEAR(after.red(), 255 - before.red(), 1);
        EXPECT_EQ(after.green(), before.green());
        EXPECT_EQ(after.blue(), before.blue());

        // Four-byte integers are accepted too while their values fit a table entry. The second
        // inversion acts on the result of the first and so restores red.
        ASSERT_EQ(target->ApplyLutSettings(lutSettings(invert, 4, com::VT_I4)), S_OK);
        EXPECT_NEAR(bitmap->pixels().pixelColor(0, 0).red(), before.red(), 1) << "inverted twice";
    }

    // Pixels nobody else holds change in place; a copy held elsewhere keeps its own.
    {
        auto bitmap = Bitmap::create();
        ASSERT_EQ(bitmap->setPixels(eight.copy()), S_OK);
        (void)bitmap->image();
        // constBits gives the address without detaching; bits() could copy a shared picture and
        // hide whether the buffer was kept.
        const uchar* before = bitmap->pixels().constBits();
        ASSERT_EQ(bitmap->ApplyLutSettings(lutSettings(invert)), S_OK);
        EXPECT_EQ(bitmap->pixels().constBits(), before);
        const QImage held = bitmap->pixels();
        const QImage heldImage = bitmap->image();
        // A deep copy is needed as the reference: plain copies share the buffer, so a wrong write
        // in place would change both sides and the comparison would still pass.
        const QImage heldCopy = held.copy();
        ASSERT_EQ(bitmap->ApplyLutSettings(lutSettings(invert)), S_OK);
        EXPECT_EQ(held, heldCopy);
        EXPECT_EQ(heldImage, heldCopy);
        EXPECT_EQ(bitmap->pixels(), eight) << "inverted twice";
        EXPECT_EQ(bitmap->image(), eight);
    }

    auto bitmap = Bitmap::create();
    ASSERT_EQ(bitmap->setPixels(eight), S_OK);
    ToneTables tooLarge = identityTables();
    auto wide = lutSettings(tooLarge, 4, com::VT_I4);
    // The value 256 is one more than a table entry can hold, and it sits after 300 valid entries,
    // so a check made while writing would be caught out.
    wide.array()->setAt(300, com::Variant::fromI4(256));
    // In turn: an empty variant, a plain number, a table too few, and the right shape with one
    // value out of range.
    const com::Variant refused[] = {com::Variant(), com::Variant(7), lutSettings(invert, 3), wide};
    for (const com::Variant& settings : refused) {
        EXPECT_EQ(bitmap->ApplyLutSettings(settings), E_INVALIDARG);
        EXPECT_EQ(bitmap->pixels(), eight) << "a refused table leaves the pixels alone";
    }
}

} // namespace
