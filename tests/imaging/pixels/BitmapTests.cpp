// The bitmap object: copies share pixels, transparency, row processors, progress and
// cancelling, drafts, and previews through the embedded profile.
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/Transform.h"
#include "platform/com/Variant.h"
#include "BitmapTestSupport.h"

#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

using namespace vekImage;
using bitmaptest::gradient;

namespace {

// A row processor that mirrors each row, as the program's own flip processor does.
class FlipRows final : public IBitmapProcess, public IBitmapProcessRaster {
public:
    HRESULT name(QString* out) override
    {
        *out = QString();
        return S_OK;
    }
    HRESULT information(std::int16_t index, com::Variant* out) override
    {
        // A null target is refused before the write; an index other than 0 still succeeds, with an
        // empty variant as its answer.
        if (!out)
            return E_POINTER;
        *out = index == 0 ? com::Variant::fromI2(1) : com::Variant();
        return S_OK;
    }
    HRESULT rasterFormat(std::array<std::int32_t, 3>* format) override
    {
        *format = {2, 1, 0};
        return S_OK;
    }
    // The row is mirrored in place: two bytes of length, then three bytes a pixel. The row named
    // by failAt is refused before any of its bytes change.
    HRESULT processRow(std::int32_t row, std::uint8_t* record) override
    {
        if (row == failAt)
            return E_FAIL;
        // The length stands low byte first and counts bytes, so a row of 7 pixels holds 21 and
        // gives n = 7.
        const int n = (record[0] | (record[1] << 8)) / 3;
        // Pixels swap whole, all three channels together, so the colour order does not matter.
        // With n = 7, three pairs swap and the middle pixel stays.
        for (int i = 0; i < n / 2; ++i)
            for (int k = 0; k < 3; ++k)
                std::swap(record[2 + i * 3 + k], record[2 + (n - 1 - i) * 3 + k]);
        return S_OK;
    }
    // The default matches no row counted from zero, so nothing fails until a test sets it.
    int failAt = -1;
};

// Cancels on the call with the given number and on those after it: StopAfter(2) lets the first
// report through (left becomes 1) and refuses the second (left becomes 0).
class StopAfter final : public IBitmapEvents {
public:
    explicit StopAfter(int calls) : left(calls) {}
    bool progress(BitmapTask, int, int) override { return --left > 0; }
    int left;
};

TEST(Bitmap, CopiesShareThePixelsUntilOneChanges)
{
    auto a = Bitmap::create();
    a->setPixels(gradient(64, 48));
    a->setIccProfile("icc");
    auto b = Bitmap::create();
    ASSERT_EQ(b->copyFrom(*a), S_OK);
    // Equal addresses prove the sharing. constBits() is needed, since bits() would detach a shared
    // QImage and the addresses would differ.
    EXPECT_EQ(b->pixels().constBits(), a->pixels().constBits()) << "no pixel copy";
    EXPECT_EQ(b->iccProfile(), QByteArray("icc"));
    ASSERT_EQ(b->mirror(MirrorAxis::LeftRight), S_OK);
    EXPECT_NE(b->pixels(), a->pixels());
    // Compared with a newly drawn gradient, which cannot share a buffer with either bitmap.
    EXPECT_EQ(a->pixels(), gradient(64, 48)) << "the original is untouched";
}

TEST(Bitmap, SizePropertiesAndCreation)
{
    auto b = Bitmap::create();
    EXPECT_TRUE(b->isNull());
    EXPECT_EQ(b->pixel(0, 0), 0u);
    ASSERT_EQ(b->create(30, 20, 24), S_OK);
    EXPECT_EQ(b->width(), 30);
    EXPECT_EQ(b->height(), 20);
    EXPECT_EQ(b->pixel(29, 19), qRgb(255, 255, 255));
    // Column 30 is one past the last. It reads as 0, like the empty bitmap above, and so differs
    // from the opaque white of a new picture.
    EXPECT_EQ(b->pixel(30, 0), 0u);
    EXPECT_FALSE(b->hasAlpha());
    EXPECT_FALSE(b->hasMask());
    EXPECT_EQ(b->create(0, 20, 24), E_INVALIDARG);
    EXPECT_EQ(b->create(20, 20, 16), E_INVALIDARG);
    ASSERT_EQ(b->create(5, 5, 32), S_OK);
    EXPECT_TRUE(b->hasAlpha());
}

TEST(Bitmap, TransparentColourMaskAndTheFilesOwnAlpha)
{
    QImage image = gradient(4, 1);
    image.setPixel(2, 0, qRgb(0x11, 0x22, 0x33));
    auto b = Bitmap::create();
    b->setPixels(image);
    ASSERT_EQ(b->setTransparentColour(0x00332211), S_OK); // COLORREF: blue 33, green 22, red 11
    EXPECT_TRUE(b->hasMask());
    EXPECT_EQ(qAlpha(b->image().pixel(2, 0)), 0);
    EXPECT_EQ(qAlpha(b->image().pixel(1, 0)), 255);
    // Transparency is applied in image() only; pixels() keeps its opaque colours.
    EXPECT_EQ(b->pixels(), image) << "the pixels themselves stay";
    EXPECT_EQ(b->transparency().kind, TransparencyKind::Colour);

    auto mask = Bitmap::create();
    QImage grey(2, 1, QImage::Format_RGB32);
    grey.setPixel(0, 0, qRgb(0, 0, 0));
    grey.setPixel(1, 0, qRgb(255, 255, 255));
    mask->setPixels(grey);
    ASSERT_EQ(b->setTransparentColour(-1), S_OK);
    ASSERT_EQ(b->setMaskBitmap(mask), S_OK);
    EXPECT_EQ(b->transparency().kind, TransparencyKind::MaskImage);
    // Black hides and white shows. The mask is 2 pixels wide and the picture 4, so the bounds
    // leave room for smoothing at the outer pixels.
    EXPECT_LT(qAlpha(b->image().pixel(0, 0)), 40) << "a smaller mask is stretched over the picture";
    EXPECT_GT(qAlpha(b->image().pixel(3, 0)), 215);
    EXPECT_EQ(b->setMaskBitmap(nullptr), E_POINTER);
    ASSERT_EQ(b->removeMask(), S_OK);
    EXPECT_FALSE(b->hasMask());
    EXPECT_EQ(b->image(), image);
    EXPECT_EQ(b->transparency().kind, TransparencyKind::None);
}

TEST(Bitmap, RowProcessorsMirrorAndAreRefusedWhenRowsDoNotFit)
{
    auto b = Bitmap::create();
    b->setPixels(gradient(7, 3));
    FlipRows flip;
    ASSERT_EQ(b->processRows(flip, 1), S_OK);
    EXPECT_EQ(b->pixels(), mirrorImage(gradient(7, 3), MirrorAxis::LeftRight));

    // The second of three rows fails, so a row already mirrored must not show in the bitmap
    // afterwards.
    flip.failAt = 1;
    const QImage before = b->pixels();
    EXPECT_EQ(b->processRows(flip, 1), E_FAIL);
    EXPECT_EQ(b->pixels(), before) << "a failed processor leaves the bitmap as it was";

    // 21846 pixels need 65538 bytes: more than the 16-bit row length can say.
    auto wide = Bitmap::create();
    ASSERT_EQ(wide->create(21846, 1, 24), S_OK);
    flip.failAt = -1;
    EXPECT_EQ(wide->processRows(flip, 1), E_INVALIDARG);
    // 21845 pixels take 65535 bytes, the largest length 16 bits can hold.
    ASSERT_EQ(wide->create(21845, 1, 24), S_OK);
    EXPECT_EQ(wide->processRows(flip, 1), S_OK);
}

TEST(Bitmap, RotationTurnsTheMaskAlong)
{
    auto b = Bitmap::create();
    b->setPixels(gradient(6, 4));
    auto mask = Bitmap::create();
    mask->setPixels(gradient(6, 4));
    b->setMaskBitmap(mask);
    // The angle counts in whole turns: 0.25 is a quarter turn, so 6 x 4 becomes 4 x 6.
    ASSERT_EQ(b->rotate(0.25f), S_OK);
    EXPECT_EQ(b->width(), 4);
    EXPECT_EQ(b->height(), 6);
    EXPECT_EQ(b->image().size(), QSize(4, 6));
    EXPECT_EQ(b->rotate(std::nanf("")), E_INVALIDARG);
}

TEST(Bitmap, LongWorkReportsProgressAndCanBeCancelled)
{
    auto b = Bitmap::create();
    b->setPixels(gradient(400, 300));
    // The second progress report cancels, so the resample must report at least twice for this to
    // end in E_ABORT.
    b->setEvents(std::make_shared<StopAfter>(2));
    EXPECT_EQ(b->resample(100, 75, ResampleFilter::HighQuality), E_ABORT);
    EXPECT_EQ(b->width(), 400) << "a cancelled resample changes nothing";
    // The spent counter would refuse every further report, so it is taken off before the retry.
    b->setEvents(nullptr);
    ASSERT_EQ(b->resample(100, 75, ResampleFilter::HighQuality), S_OK);
    EXPECT_EQ(b->width(), 100);
    EXPECT_EQ(b->resample(0, 10, ResampleFilter::Fast), E_INVALIDARG);
}

TEST(Bitmap, ShrinkToBytesMakesADraft)
{
    auto b = Bitmap::create();
    b->setPixels(gradient(1000, 600));
    // At three bytes a pixel the picture needs 1,800,000 bytes. Fitting the budget scales each
    // side by about 0.54, to roughly 540 x 324; the ratio check allows for rounding to whole
    // pixels.
    ASSERT_EQ(b->shrinkToBytes(524288), S_OK);
    EXPECT_LE(std::int64_t(b->width()) * b->height() * 3, 524288);
    EXPECT_NEAR(double(b->width()) / b->height(), 1000.0 / 600, 0.01);
    const int w = b->width();
    ASSERT_EQ(b->shrinkToBytes(1 << 30), S_OK);
    EXPECT_EQ(b->width(), w) << "never enlarged";
}

TEST(Bitmap, PreviewDrawsThroughTheEmbeddedProfile)
{
    const QString adobe = QStringLiteral("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
    QFile f(adobe);
    if (!f.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no wide-gamut profile installed";
    auto b = Bitmap::create();
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(qRgb(0, 200, 0));
    b->setPixels(red);
    b->setIccProfile(f.readAll());
    // Neither image is filled first, because the drawing covers all of its 4 x 4 pixels.
    QImage plain(4, 4, QImage::Format_ARGB32), managed(4, 4, QImage::Format_ARGB32);
    {
        // The block ends the painter before the image's pixels are read.
        QPainter p(&plain);
        b->drawWithSourceKind(p, QRectF(0, 0, 4, 4), SourceKind::AsStored);
    }
    {
        QPainter p(&managed);
        b->drawSRGB(p, QRectF(0, 0, 4, 4));
    }
    EXPECT_EQ(plain.pixel(1, 1), qRgb(0, 200, 0));
    // A wide-gamut green lies outside sRGB: it comes out clipped, with red and blue lifted
    // no further than zero, but its green changed.
    EXPECT_NE(managed.pixel(1, 1), plain.pixel(1, 1));
}

} // namespace
