// A composite drawn under a clip draws only the items that can reach it: an item whose bounds,
// grown by its layer effects' reach, miss the clip is skipped; nested composites always draw.
// What lands inside the clip is the same as a full draw's.
#include "ImageTestHelpers.h"

#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/Render.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRegion>

using namespace vekImage;
using namespace vekImage::test;
using com::Variant;

namespace {

// A solid colour that counts its draws, with layer effects of its own.
class CullingCountingFill final : public ImageBase, public LayerEffectsHolder {
public:
    explicit CullingCountingFill(QColor colour) : m_fill(std::make_shared<Fill>())
    {
        m_fill->setColors(colorRefFromColour(colour), colorRefFromColour(colour));
    }
    QUuid classId() const override { return QUuid(0x5c0ffee1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1); }
    ImagePtr clone() const override { return nullptr; }
    void draw(const DrawContext& context, const TVekFrame& frame) override
    {
        ++draws;
        drawWithLayerEffects(context, *this, frame, layerEffects(),
                             [this](const DrawContext& inner, const TVekFrame& f) { m_fill->draw(inner, f); });
    }
    int draws = 0;

private:
    std::shared_ptr<Fill> m_fill;
};

std::shared_ptr<CullingCountingFill> cullingFill(QColor colour)
{
    return std::make_shared<CullingCountingFill>(colour);
}

void cullingDraw(IImage& image, Page& page, const QRegion& clip)
{
    QPainter painter(&page.image);
    painter.setClipRegion(clip);
    DrawImage(image, painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0, nullptr);
}

} // namespace

TEST(CompositeCulling, ItemsOutsideTheClipAreNotDrawn)
{
    // A 2 x 1 inch page at 100 dpi; the clip is the left inch, or two squares at the ends of
    // the page (the damage of a drag of two far-apart objects).
    const QRegion leftInch(0, 0, 100, 100);
    const QRegion twoSquares = QRegion(0, 0, 40, 40) + QRegion(160, 60, 40, 40);
    struct Case {
        const char* what;
        TVekFrame frame;
        bool withShadow;
        bool drawn;
        QRegion clip;
    };
    const Case cases[] = {
        {"inside", TVekFrame(VekUnitInch, 0.5, 0.5, 0.4, 0.4), false, true, leftInch},
        {"across the clip's edge", TVekFrame(VekUnitInch, 1.0, 0.5, 0.4, 0.4), false, true, leftInch},
        {"wholly right of the clip", TVekFrame(VekUnitInch, 1.5, 0.5, 0.4, 0.4), false, false, leftInch},
        {"one pixel clear of the clip", TVekFrame(VekUnitInch, 1.21, 0.5, 0.4, 0.4), false, false, leftInch},
        {"unturned it would miss; turned it reaches the clip", TVekFrame(VekUnitInch, 1.2, 0.5, 0.05, 0.6, 0.125), false, true, leftInch},
        {"the same unturned", TVekFrame(VekUnitInch, 1.2, 0.5, 0.05, 0.6), false, false, leftInch},
        {"its shadow reaches into the clip", TVekFrame(VekUnitInch, 1.12, 0.5, 0.2, 0.2), true, true, leftInch},
        {"its shadow falls short of the clip", TVekFrame(VekUnitInch, 1.8, 0.5, 0.2, 0.2), true, false, leftInch},
        {"in the first square", TVekFrame(VekUnitInch, 0.2, 0.2, 0.2, 0.2), false, true, twoSquares},
        {"in the second square", TVekFrame(VekUnitInch, 1.8, 0.8, 0.2, 0.2), false, true, twoSquares},
        {"between the squares, inside their bounds", TVekFrame(VekUnitInch, 1.0, 0.5, 0.4, 0.4), false, false, twoSquares},
        {"its shadow reaches the second square", TVekFrame(VekUnitInch, 1.45, 0.75, 0.2, 0.2), true, true, twoSquares},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page(2.0, 1.0, 100.0);
        auto composite = Composite::create();
        composite->setSize(page.frame.GetSize());
        auto fill = cullingFill(kRed);
        if (c.withShadow) {
            DropShadowSettings shadow = DropShadowSettings::defaults(EffectUnitsInch);
            shadow.distance = 0.1f;
            shadow.size = 0.1f;
            fill->addEffect(createEffect(shadow));
        }
        composite->Add(Variant(), QString(), c.frame, {}, fill);
        cullingDraw(*composite, page, c.clip);
        EXPECT_EQ(fill->draws, c.drawn ? 1 : 0);

        Page full(2.0, 1.0, 100.0);
        cullingDraw(*composite, full, full.image.rect());
        for (const QRect& r : c.clip)
            EXPECT_EQ(page.image.copy(r), full.image.copy(r));
    }
}

TEST(CompositeCulling, NestedCompositesDrawTheirItemsBeyondTheirFrame)
{
    Page page(2.0, 1.0, 100.0);
    auto composite = Composite::create();
    composite->setSize(page.frame.GetSize());
    auto group = Composite::create();
    group->setSize(TVekSize(VekUnitInch, 0.5, 0.5));
    // The group sits right of the clip; its item lies outside the group's frame, inside the clip.
    auto fill = cullingFill(kBlue);
    group->Add(Variant(), QString(), TVekFrame(VekUnitInch, -0.75, 0.25, 0.2, 0.2), {}, fill);
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 1.5, 0.5, 0.5, 0.5), {}, group);

    Page full(2.0, 1.0, 100.0);
    cullingDraw(*composite, full, full.image.rect());
    ASSERT_EQ(fill->draws, 1);
    ASSERT_TRUE(pixelIs(full.image, 50, 50, kBlue, 0)) << "the fixture puts the nested item in the left inch";

    cullingDraw(*composite, page, QRect(0, 0, 100, 100));
    EXPECT_EQ(fill->draws, 2);
    EXPECT_TRUE(pixelIs(page.image, 50, 50, kBlue, 0));
}

TEST(CompositeCulling, AClippedDrawEqualsTheFullDrawInsideTheClip)
{
    // Items around the clip's edges, some with effects whose reach crosses it.
    auto composite = Composite::create();
    Page full(2.0, 1.0, 100.0);
    composite->setSize(full.frame.GetSize());
    for (int i = 0; i < 12; ++i) {
        auto fill = cullingFill(i % 2 ? kRed : kBlue);
        if (i % 3 == 0) {
            DropShadowSettings shadow = DropShadowSettings::defaults(EffectUnitsInch);
            shadow.distance = 0.08f;
            shadow.size = 0.08f;
            fill->addEffect(createEffect(shadow));
        }
        composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.15 + 0.16 * i, 0.2 + 0.05 * i, 0.12, 0.3), {}, fill);
    }
    cullingDraw(*composite, full, full.image.rect());
    const QRect clip(70, 10, 60, 70);
    Page part(2.0, 1.0, 100.0);
    cullingDraw(*composite, part, clip);
    EXPECT_EQ(part.image.copy(clip), full.image.copy(clip));
}
