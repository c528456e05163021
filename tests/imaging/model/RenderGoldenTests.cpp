// A golden image of one scene that mixes every drawable kind of the object model: holes in each
// fit mode (one turned), fills, a placeholder with content, a nested turned composite, a mask
// holder and a vector graphic. Compared with a small tolerance; rewrite the file with
// BRACKMOOR_WRITE_GOLDEN=1 after a deliberate change and look at it before keeping it.
#include "ImageTestHelpers.h"
#include "SampleDesign.h"

#include "imaging/model/Render.h"

#include <gtest/gtest.h>

using namespace vekImage;
using namespace vekImage::test;
using com::Variant;

namespace {

std::shared_ptr<Composite> scene()
{
    auto page = Composite::create();
    page->setSize(TVekSize(VekUnitInch, 2.0, 2.0, 0.0));
    auto background = std::make_shared<Fill>();
    background->setColors(0x00F0E0D0, 0x00806040);
    background->setKind(FillKind::LinearFountain);
    background->setAngle(0.125f);
    page->Add(Variant(), QString(), TVekFrame(VekUnitRelative, 0.5, 0.5, 1.0, 1.0, 0), {}, background);

    const FitMode modes[] = {FitModeFit, FitModeFill, FitModeStretch};
    for (int i = 0; i < 3; ++i) {
        auto graphic = std::make_shared<RasterGraphic>();
        graphic->setBitmap(makeBitmap(40, 20, Qt::red, Qt::blue));
        auto hole = std::make_shared<ImageHole>();
        hole->setFitMode(modes[i]);
        hole->setImage(graphic);
        page->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.35 + i * 0.65, 0.35, 0.5, 0.5, i == 2 ? 0.125 : 0.0),
                  {}, hole);
    }
    auto block = std::make_shared<BlockArea>();
    block->setContent(std::make_shared<Fill>());
    page->Add(Variant(), QString(), TVekFrame(VekUnitMillimetre, 10, 30, 15, 10, 0), {}, block);

    auto group = Composite::create();
    group->setSize(TVekSize(VekUnitInch, 1.0, 0.5, 0.0));
    auto left = std::make_shared<Fill>();
    left->setColors(0x0000C000, 0x0000C000);
    group->Add(Variant(), QString(), TVekFrame(VekUnitRelative, 0.25, 0.5, 0.5, 1.0, 0), {}, left);
    page->Add(Variant(), QString(), TVekFrame(VekUnitInch, 1.4, 1.2, 1.0, 0.5, 0.25), {}, group);

    auto holder = std::make_shared<MaskHolder>();
    auto inside = std::make_shared<Fill>();
    inside->setColors(0x000000FF, 0x000000FF);
    holder->setContent(inside);
    QImage maskImage(8, 8, QImage::Format_RGB32);
    maskImage.fill(Qt::black);
    {
        QPainter painter(&maskImage);
        painter.fillRect(2, 2, 4, 4, Qt::white);
    }
    auto mask = Bitmap::create();
    mask->setPixels(maskImage);
    holder->setMask(mask);
    page->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.5, 1.5, 0.6, 0.6, 0), {}, holder);

    auto file = std::make_shared<GraphicFile>();
    file->loadData("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                   "<circle cx='5' cy='5' r='4' fill='#202080'/></svg>");
    auto vector = std::make_shared<VectorGraphic>();
    vector->setGraphicFile(file);
    page->Add(Variant(), QString(), TVekFrame(VekUnitInch, 1.7, 1.7, 0.4, 0.4, 0), {}, vector);
    return page;
}

} // namespace

TEST(RenderGolden, MixedSceneMatchesItsGoldenImage)
{
    Page page(2.0, 2.0, 100.0);
    {
        QPainter painter(&page.image);
        DrawImage(*scene(), painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0);
    }
    const QString path = QStringLiteral(BRACKMOOR_TEST_DATA "/imaging/golden/mixed-scene.png");
    if (qEnvironmentVariableIsSet("BRACKMOOR_WRITE_GOLDEN")) {
        ASSERT_TRUE(page.image.save(path));
        return;
    }
    const QImage golden = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(golden.size(), page.image.size()) << "missing or resized golden image " << path.toStdString();
    // Anti-aliased edges may move by a shade between Qt versions; shapes may not.
    int different = 0;
    for (int y = 0; y < golden.height(); ++y) {
        for (int x = 0; x < golden.width(); ++x) {
            if (!near(page.image.pixel(x, y), QColor(golden.pixel(x, y)), 24))
                ++different;
        }
    }
    EXPECT_LE(different, golden.width() * golden.height() / 500);
}
