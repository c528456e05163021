// Graphic values: the engine object each kind is drawn through, over the sources it was made
// from, and copies that share the objects instead of copying them.
#include "joblists/GraphicImage.h"

#include "imaging/model/EngineError.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/VectorGraphic.h"

#include <gtest/gtest.h>

namespace {

// A failed create is reported but the bitmap is still handed back: the ASSERT macros return
// without a value, so they cannot stand in a function that has one to return.
vekImage::BitmapPtr smallBitmap()
{
    auto bitmap = vekImage::Bitmap::create();
    EXPECT_EQ(bitmap->create(4, 3, 24), S_OK);
    return bitmap;
}

} // namespace

TEST(GraphicImage, EachKindDrawsThroughItsEngineObjectOverItsSource)
{
    const CGraphicImage empty;
    EXPECT_EQ(empty.GetKind(), CGraphicImage::None);
    EXPECT_EQ(empty.GetImage(), nullptr);
    EXPECT_EQ(empty.GetIndex(), 0);

    const auto bitmap = smallBitmap();
    const auto mask = smallBitmap();
    // The pair carries the transparent colour first and the mask second; each comes back through
    // its own getter below.
    const CGraphicImage raster(bitmap, std::pair{std::int32_t(0x00FF00FF), mask});
    EXPECT_EQ(raster.GetKind(), CGraphicImage::Raster);
    auto rasterObject = std::dynamic_pointer_cast<vekImage::IRasterGraphic>(raster.GetImage());
    // ASSERT ends the test here, since the next check reads through the pointer.
    ASSERT_NE(rasterObject, nullptr);
    EXPECT_EQ(rasterObject->bitmap(), bitmap);
    EXPECT_EQ(raster.GetSourceBitmap(), bitmap);
    EXPECT_EQ(raster.GetSourceObject(), nullptr);
    EXPECT_EQ(raster.GetTransparentColour(), 0x00FF00FF);
    EXPECT_EQ(raster.GetMaskBitmap(), mask);
    // A value made from a source alone has index -1, where the empty value has 0.
    EXPECT_EQ(CGraphicImage(bitmap).GetIndex(), -1);

    auto file = std::make_shared<vekImage::GraphicFile>();
    ASSERT_EQ(file->loadData("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>"), S_OK);
    // Braces matter here: with parentheses in their place the line would declare a function.
    const CGraphicImage vector{std::shared_ptr<vekImage::IGraphicFile>(file)};
    EXPECT_EQ(vector.GetKind(), CGraphicImage::Vector);
    auto vectorObject = std::dynamic_pointer_cast<vekImage::IVectorGraphic>(vector.GetImage());
    ASSERT_NE(vectorObject, nullptr);
    EXPECT_EQ(vectorObject->graphicFile().get(), file.get());
    EXPECT_EQ(vector.GetSourceBitmap(), nullptr);
    EXPECT_EQ(vector.GetIndex(), -1);

    // A cache entry shares every object of the value: one more owner each, nothing copied.
    const long imageOwners = raster.GetImage().use_count();
    // Counts are taken before the entry exists, so the checks compare differences and need not
    // know how many owners there already are.
    const long bitmapOwners = bitmap.use_count();
    const long maskOwners = mask.use_count();
    {
        const CGraphicCacheEntry entry(raster, "G1", "final");
        EXPECT_EQ(entry.image.GetImage(), raster.GetImage());
        EXPECT_EQ(raster.GetImage().use_count(), imageOwners + 1);
        EXPECT_EQ(bitmap.use_count(), bitmapOwners + 1);
        EXPECT_EQ(mask.use_count(), maskOwners + 1);
    }
    // The entry ended with its block and gave its share back.
    EXPECT_EQ(bitmap.use_count(), bitmapOwners);
}

TEST(GraphicImage, NoSourceMakesNoValue)
{
    // The null pointers are typed so that each picks its own constructor; both throw instead of
    // making a value of kind None.
    EXPECT_THROW(CGraphicImage{vekImage::BitmapPtr()}, vekImage::EngineError);
    EXPECT_THROW(CGraphicImage{std::shared_ptr<vekImage::IGraphicFile>()}, vekImage::EngineError);
}
