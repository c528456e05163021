// The reduced working copy of a bitmap: the source itself or a plain copy when no reduction is
// asked for or possible, never an enlargement; otherwise a smaller copy at 8 bits per channel
// made by the resampler the options choose.
#include "imaging/pixels/RuntimeBitmap.h"

#include "foundation/Options.h"
#include "imaging/model/EngineError.h"
#include "imaging/model/ObjectFactory.h"

#include "ImageTestHelpers.h"

#include <gtest/gtest.h>

using namespace vekImage;
using vekImage::test::makeBitmap;

TEST(RuntimeBitmap, SizesAndWhenTheSourceItselfComesBack)
{
    struct Case {
        int width, height;
        std::uint64_t budget;
        bool copy;
        QSize expected;
        bool sameObject;
    };
    const Case cases[] = {
        {400, 300, 0, false, {400, 300}, true},
        {400, 300, 0, true, {400, 300}, false},
        {400, 300, 400 * 300 * 3, false, {400, 300}, true},         // exactly the picture's bytes
        {400, 300, 400 * 300 * 3 + 1, true, {400, 300}, false},     // more than it: a plain copy
        {400, 300, 400ull * 300 * 3 * 16, false, {400, 300}, true}, // never an enlargement
        {400, 300, 90000, false, {200, 150}, false},                // a quarter of the bytes
        {400, 300, 90000, true, {200, 150}, false},
        {101, 100, 7575, false, {51, 50}, false}, // equal sides of a non-square picture: the longer grows
        {100, 101, 7575, false, {50, 51}, false},
        {400, 300, 1, false, {1, 1}, false},      // at least one pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " budget " << c.budget << " copy " << c.copy);
        const BitmapPtr source = makeBitmap(c.width, c.height, Qt::red, Qt::blue);
        const BitmapPtr result = CreateRuntimeBitmap(source, c.budget, c.copy);
        ASSERT_TRUE(result);
        EXPECT_EQ(result == source, c.sameObject);
        EXPECT_EQ(QSize(result->width(), result->height()), c.expected);
        EXPECT_EQ(QSize(source->width(), source->height()), QSize(c.width, c.height)) << "the source is untouched";
        if (!c.sameObject && c.expected == QSize(c.width, c.height)) {
            EXPECT_EQ(result->pixels(), source->pixels());
        }
    }
}

TEST(RuntimeBitmap, ResamplesWithTheChosenFilterAtEightBitsPerChannel)
{
    // The copy is made through the class factory: its classes must be there whatever ran before.
    registerEngineClasses();
    // A 16-bit picture with an alpha channel: the copy has 8 bits per channel and keeps its alpha.
    QImage deep(120, 80, QImage::Format_RGBA64);
    for (int y = 0; y < deep.height(); ++y)
        for (int x = 0; x < deep.width(); ++x)
            deep.setPixelColor(x, y, QColor::fromRgba64(quint16(x * 500), quint16(y * 700), 30000, 40000));
    auto source = Bitmap::create();
    ASSERT_EQ(source->setPixels(deep), S_OK);
    ASSERT_EQ(source->bitsPerChannel(), 16);

    const bool saved = GetOptions().HighQualityResample;
    for (const auto filter : {ResampleFilter::HighQuality, ResampleFilter::Fast}) {
        GetOptions().HighQualityResample = filter == ResampleFilter::HighQuality;
        const BitmapPtr result = CreateRuntimeBitmap(source, 60 * 40 * 3, false);
        ASSERT_TRUE(result);
        EXPECT_EQ(QSize(result->width(), result->height()), QSize(60, 40));
        EXPECT_EQ(result->bitsPerChannel(), 8);
        EXPECT_EQ(result->pixels().format(), QImage::Format_ARGB32);

        auto expected = Bitmap::create();
        ASSERT_EQ(expected->copyFrom(*source), S_OK);
        ASSERT_EQ(expected->resample(60, 40, filter), S_OK);
        EXPECT_EQ(result->pixels(), expected->pixels().convertToFormat(QImage::Format_ARGB32));
    }
    GetOptions().HighQualityResample = saved;
    EXPECT_EQ(source->bitsPerChannel(), 16) << "the source is untouched";
    EXPECT_THROW(CreateRuntimeBitmap(nullptr, 0, false), EngineError);
}
