// Masks for output: a bitmap's opacity as a mask bitmap, and masks made ready for a soft mask
// (grey, inverted: dark where the picture shows, opaque, written as one-component JPEG).
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "imaging/pixels/Transparency.h"
#include "imaging/model/ObjectFactory.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vekImage;

namespace {

TEST(MaskPreparation, GreyTimesAlphaIsTheOpacityAndComesOutInverted)
{
    // Each expected value is 255 minus grey times alpha over 255. Grey 100 at alpha 51 gives an
    // opacity of 20, so 235 comes out; white at alpha 128 gives 128, so 127. Black and fully
    // transparent both end at 255, because either one alone hides the picture.
    const struct {
        QRgb mask;
        int expected;
    } cases[] = {
        {qRgba(255, 255, 255, 255), 0},   {qRgba(0, 0, 0, 255), 255},     {qRgba(128, 128, 128, 255), 127},
        {qRgba(255, 255, 255, 0), 255},   {qRgba(255, 255, 255, 128), 127}, {qRgba(100, 100, 100, 51), 235},
    };
    // One pixel per case in a single row, so the index names both the case and its column when row
    // 0 is read back.
    QImage mask(int(std::size(cases)), 1, QImage::Format_ARGB32);
    for (int i = 0; i < int(std::size(cases)); ++i)
        mask.setPixel(i, 0, cases[i].mask);
    const QImage prepared = preparedMask(mask);
    ASSERT_EQ(prepared.format(), QImage::Format_Grayscale8);
    for (int i = 0; i < int(std::size(cases)); ++i)
        EXPECT_EQ(prepared.constScanLine(0)[i], cases[i].expected) << i;
    // A null image is accepted and comes back null, not as an empty mask or a failure.
    EXPECT_TRUE(preparedMask(QImage()).isNull());
}

TEST(MaskPreparation, AGreyPictureIsWrittenAsOneComponentJpeg)
{
    QImage grey(64, 32, QImage::Format_Grayscale8);
    // A ramp across the width: column 63 gets 252, so no value wraps in a byte. Each column is
    // constant, so any row can be compared later.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            grey.scanLine(y)[x] = uchar(x * 4);
    const PixelResult<QByteArray> encoded = encodeJpeg(grey, 95, 300, 300, {});
    ASSERT_TRUE(encoded.ok());
    const QByteArray& bytes = encoded.value;
    JpegInfo info;
    // The components are counted in the encoded header, before decoding, since decoded pixels
    // could look grey even if three components had been stored.
    ASSERT_TRUE(readJpegInfo(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()), &info));
    EXPECT_EQ(info.components, 1);
    EXPECT_TRUE(info.isBaseline());
    EXPECT_EQ(info.precision, 8);
    const DecodeResult back = decodeImageData(bytes);
    ASSERT_EQ(back.status, DecodeStatus::Ok);
    // Every seventh column of a middle row is sampled; the tolerance of 3 levels allows for JPEG's
    // loss.
    for (int x = 0; x < 64; x += 7)
        EXPECT_NEAR(qGray(back.image.pixels.pixel(x, 16)), x * 4, 3) << x;

    // Colour pictures keep three components.
    QImage colour(16, 16, QImage::Format_RGB32);
    colour.fill(qRgb(200, 30, 60));
    const PixelResult<QByteArray> rgb = encodeJpeg(colour, 90, 0, 0, {});
    ASSERT_TRUE(rgb.ok());
    ASSERT_TRUE(readJpegInfo(reinterpret_cast<const std::uint8_t*>(rgb.value.constData()), std::size_t(rgb.value.size()), &info));
    EXPECT_EQ(info.components, 3);
}

TEST(MaskPreparation, ABitmapBecomesItsPreparedMask)
{
    registerEngineClasses();
    // A mask picture: white (shows) on the left, black (hides) on the right, and a half-
    // transparent bottom row.
    QImage picture(10, 4, QImage::Format_ARGB32);
    picture.fill(qRgba(255, 255, 255, 255));
    for (int y = 0; y < 4; ++y)
        for (int x = 5; x < 10; ++x)
            picture.setPixel(x, y, qRgba(0, 0, 0, 255));
    // Only the left half of the bottom row is made half transparent; the right half stays opaque
    // black.
    for (int x = 0; x < 5; ++x)
        picture.setPixel(x, 3, qRgba(255, 255, 255, 128));
    auto bitmap = Bitmap::create();
    ASSERT_EQ(bitmap->setPixels(picture), S_OK);
    auto preparation = com::queryInterface<IMaskPreparation>(std::static_pointer_cast<IBitmap>(bitmap));
    ASSERT_TRUE(preparation);
    // The preparation works in place: the checks below read the same bitmap, whose alpha has been
    // folded into the grey. White at alpha 128 is an opacity of 128 and is stored inverted as 127.
    ASSERT_EQ(preparation->prepareMask(), S_OK);
    EXPECT_FALSE(bitmap->hasAlpha());
    EXPECT_EQ(bitmap->image().pixel(1, 1), qRgb(0, 0, 0));
    EXPECT_EQ(bitmap->image().pixel(8, 1), qRgb(255, 255, 255));
    EXPECT_EQ(bitmap->image().pixel(1, 3), qRgb(127, 127, 127));

    // A picture masked by another bitmap: the mask's grey level counts once.
    auto photo = Bitmap::create();
    QImage white(10, 4, QImage::Format_RGB32);
    // White contributes a full 255, so the result depends on the mask bitmap alone. Counted once,
    // its 64 gives 191; counted twice, it would be about 16 and give 239.
    white.fill(Qt::white);
    ASSERT_EQ(photo->setPixels(white), S_OK);
    auto mask = Bitmap::create();
    QImage half(10, 4, QImage::Format_RGB32);
    half.fill(qRgb(64, 64, 64));
    ASSERT_EQ(mask->setPixels(half), S_OK);
    ASSERT_EQ(photo->setMaskBitmap(mask), S_OK);
    ASSERT_EQ(photo->prepareMask(), S_OK);
    // Once folded into the pixels, the mask is no longer attached, so it cannot be applied a
    // second time.
    EXPECT_EQ(photo->transparency().kind, TransparencyKind::None);
    EXPECT_EQ(qGray(photo->image().pixel(3, 2)), 255 - 64);

    auto empty = Bitmap::create();
    // A bitmap that was never given pixels has nothing to prepare, and that counts as success.
    EXPECT_EQ(empty->prepareMask(), S_OK);

    // Saved as JPEG, a prepared mask is one grey component; a colour picture keeps three.
    QTemporaryDir dir;
    const QString maskPath = dir.filePath(QStringLiteral("mask.jpg"));
    // This saves the bitmap already prepared above, so the order matters: the single component is
    // expected of the prepared picture.
    ASSERT_EQ(bitmap->saveFile(maskPath, FileSaveOptions{}), S_OK);
    JpegInfo info;
    ASSERT_TRUE(readJpegFileInfo(maskPath, &info));
    EXPECT_EQ(info.components, 1);
    auto colour = Bitmap::create();
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(qRgb(200, 0, 0));
    ASSERT_EQ(colour->setPixels(red), S_OK);
    const QString colourPath = dir.filePath(QStringLiteral("colour.jpg"));
    ASSERT_EQ(colour->saveFile(colourPath, FileSaveOptions{}), S_OK);
    ASSERT_TRUE(readJpegFileInfo(colourPath, &info));
    EXPECT_EQ(info.components, 3);
}

} // namespace

namespace {

TEST(BitmapMask, TheOpacityOfABitmapAsAMaskBitmap)
{
    registerEngineClasses();
    auto opaque = Bitmap::create();
    QImage plain(8, 4, QImage::Format_RGB32);
    plain.fill(qRgb(10, 200, 30));
    ASSERT_EQ(opaque->setPixels(plain), S_OK);
    auto role = com::queryInterface<IBitmapMask>(std::static_pointer_cast<IBitmap>(opaque));
    ASSERT_TRUE(role);
    // No mask is reported as a null pointer, not as an all-white bitmap, so callers must test the
    // result before using it.
    EXPECT_FALSE(role->opacityMask()) << "an opaque picture has no mask";

    // Its own alpha.
    auto alpha = Bitmap::create();
    QImage withAlpha(8, 4, QImage::Format_ARGB32);
    withAlpha.fill(qRgba(200, 0, 0, 255));
    for (int y = 0; y < 4; ++y)
        withAlpha.setPixel(6, y, qRgba(0, 0, 0, 0));
    // Red 100 has a grey level of only 34, so reading 100 back from the mask shows that it holds
    // the alpha and not the colour's brightness.
    withAlpha.setPixel(2, 2, qRgba(100, 0, 0, 100));
    ASSERT_EQ(alpha->setPixels(withAlpha), S_OK);
    BitmapPtr mask = alpha->opacityMask();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->width(), 8);
    // Here white means opaque, the reverse of a prepared mask, where the showing parts are dark.
    EXPECT_EQ(mask->image().pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(mask->image().pixel(6, 1), qRgb(0, 0, 0));
    EXPECT_EQ(qGray(mask->image().pixel(2, 2)), 100);

    // A transparent colour.
    ASSERT_EQ(opaque->setTransparentColour(0x1EC80A), S_OK); // 0x00BBGGRR of (10, 200, 30)
    mask = opaque->opacityMask();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->image().pixel(3, 3), qRgb(0, 0, 0));

    // A mask bitmap set on the picture: the mask itself, as a bitmap of its own.
    auto photo = Bitmap::create();
    ASSERT_EQ(photo->setPixels(plain), S_OK);
    auto set = Bitmap::create();
    // The mask is smaller than the photo and of one even grey, so the pixel checked below lies
    // inside both sizes and reads 90 wherever it is sampled.
    QImage grey(4, 2, QImage::Format_RGB32);
    grey.fill(qRgb(90, 90, 90));
    ASSERT_EQ(set->setPixels(grey), S_OK);
    ASSERT_EQ(photo->setMaskBitmap(set), S_OK);
    mask = photo->opacityMask();
    ASSERT_TRUE(mask);
    // This compares pointers: the caller gets a different object from the one that was set, with
    // the same grey in it.
    EXPECT_NE(mask, BitmapPtr(set));
    EXPECT_EQ(mask->image().pixel(1, 1), qRgb(90, 90, 90));
}

} // namespace
