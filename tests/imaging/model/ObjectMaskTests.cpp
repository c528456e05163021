// The object-mask role: the mask holder and a raster graphic with its own mask hand out the mask
// that their drawing applies; objects without one answer null or not at all.
#include "imaging/model/Fill.h"
#include "imaging/model/MaskHolder.h"
#include "imaging/model/ObjectMask.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"
#include "imaging/text/Text.h"

#include "ImageTestHelpers.h"

#include <gtest/gtest.h>

using namespace vekImage;
using namespace vekImage::test;

namespace {

TEST(ObjectMask, IsTheMaskTheObjectDrawsThrough)
{
    const BitmapPtr mask = makeBitmap(40, 40, kWhite, QColor(0, 0, 0));

    auto fill = std::make_shared<Fill>();
    fill->setColors(0x0000FF, 0x0000FF);
    auto holder = std::make_shared<MaskHolder>();
    holder->setContent(fill);
    auto holderRole = com::queryInterface<IObjectMask>(ImagePtr(holder));
    ASSERT_TRUE(holderRole);
    EXPECT_FALSE(holderRole->objectMask());
    holder->setMask(mask);
    EXPECT_EQ(holderRole->objectMask(), mask);

    // What the holder draws is the content where the mask is white, nothing where it is black:
    // the mask handed out is the one that decides.
    Page page(1.0, 1.0, 100);
    QPainter painter(&page.image);
    DrawImage(*holder, painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0);
    painter.end();
    EXPECT_TRUE(pixelIs(page.image, 20, 50, kRed));
    EXPECT_TRUE(pixelIs(page.image, 80, 50, kWhite));

    auto raster = std::make_shared<RasterGraphic>();
    raster->setBitmap(makeBitmap(20, 20, kBlue));
    auto rasterRole = com::queryInterface<IObjectMask>(ImagePtr(raster));
    ASSERT_TRUE(rasterRole);
    EXPECT_FALSE(rasterRole->objectMask());
    raster->setMask(mask);
    EXPECT_EQ(rasterRole->objectMask(), mask);

    EXPECT_FALSE(com::queryInterface<IObjectMask>(ImagePtr(std::make_shared<TextObject>())));
    EXPECT_FALSE(com::queryInterface<IObjectMask>(ImagePtr(fill)));
}

} // namespace
