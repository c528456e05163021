// Layer effects on the picture objects (holes, labeled images, fills, raster and vector
// graphics): the collection, change events, clones, storage (older records without effects still
// load) and drawing through the effects.
#include "imaging/model/ClassIds.h"
#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/VectorGraphic.h"

#include "ImageTestHelpers.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <functional>
#include <optional>
#include <string>

using namespace vekImage;
using vekImage::test::ChangeCounter;
using vekImage::test::Page;
using vekImage::test::makeBitmap;
using vekImage::test::pixelIs;

namespace {

std::shared_ptr<Fill> blueFill()
{
    auto fill = std::make_shared<Fill>();
    fill->setColors(0xFF0000, 0xFF0000);
    return fill;
}

struct Carrier {
    const char* name;
    std::function<ImagePtr()> make;
};

std::vector<Carrier> carriers()
{
    return {
        {"image hole",
         [] {
             auto hole = std::make_shared<ImageHole>();
             hole->setFitMode(FitModeStretch);
             hole->setImage(blueFill());
             return ImagePtr(hole);
         }},
        {"labeled image",
         [] {
             auto labeled = std::make_shared<LabeledImage>();
             labeled->setFitMode(FitModeStretch);
             labeled->setImage(blueFill());
             labeled->setLabel(com::Variant(QStringLiteral("P1")));
             labeled->setCaption(QStringLiteral("Portrait"));
             return ImagePtr(labeled);
         }},
        {"fill", [] { return ImagePtr(blueFill()); }},
        {"raster graphic",
         [] {
             auto raster = std::make_shared<RasterGraphic>();
             raster->setBitmap(makeBitmap(20, 10, Qt::blue));
             raster->setFitMode(FitModeStretch);
             return ImagePtr(raster);
         }},
        {"vector graphic",
         [] {
             registerEngineClasses();
             auto file = std::make_shared<GraphicFile>();
             EXPECT_EQ(file->loadData("<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10' "
                                      "viewBox='0 0 20 10'><rect width='20' height='10' fill='#0000ff'/></svg>"),
                       S_OK);
             auto vector = std::make_shared<VectorGraphic>();
             vector->setGraphicFile(file);
             vector->setFitMode(FitModeStretch);
             return ImagePtr(vector);
         }},
    };
}

std::shared_ptr<ILayerEffects> effectsOf(const ImagePtr& object)
{
    return com::queryInterface<ILayerEffects>(object);
}

QByteArray savedBytes(const IImage& object)
{
    ByteArrayStream out;
    object.save(out);
    return out.data();
}

// The record as the program wrote it before objects kept effects: content version 1 and no
// effects block (an empty one is the 32-bit count 0 at the very end).
QByteArray withoutEffectsBlock(QByteArray record)
{
    // Holes write the name of their linked shared hole after the effects (version 3); without
    // a link it is the null text, 0xFFFFFFFF. Dropping it gives the version-2 record.
    if (qFromBigEndian<quint32>(record.constData() + 8) == 3u) {
        EXPECT_EQ(record.right(4), QByteArray(4, '\xFF'));
        qToBigEndian<quint32>(2, record.data() + 8);
        qToBigEndian<quint32>(qFromBigEndian<quint32>(record.constData() + 12) - 4, record.data() + 12);
        record.chop(4);
    }
    EXPECT_EQ(qFromBigEndian<quint32>(record.constData() + 8), 2u);
    EXPECT_EQ(record.right(4), QByteArray(4, '\0'));
    qToBigEndian<quint32>(1, record.data() + 8);
    qToBigEndian<quint32>(qFromBigEndian<quint32>(record.constData() + 12) - 4, record.data() + 12);
    record.chop(4);
    return record;
}

ImagePtr loadedFrom(const QByteArray& record, const ImagePtr& blank)
{
    ByteArrayStream in(record);
    blank->load(in);
    EXPECT_EQ(in.position(), std::uint64_t(record.size()));
    return blank;
}

OutlineSettings redOutline()
{
    OutlineSettings outline = OutlineSettings::defaults(EffectUnitsInch);
    outline.colour = 0x0000FF;
    outline.opacity = 1.0f;
    outline.size = 0.05f;
    return outline;
}

} // namespace

TEST(EffectCarriers, CollectionChangesClonesAndStorage)
{
    registerEngineClasses();
    for (const Carrier& carrier : carriers()) {
        SCOPED_TRACE(carrier.name);
        const ImagePtr object = carrier.make();
        const auto effects = effectsOf(object);
        ASSERT_TRUE(effects);
        EXPECT_TRUE(answersInterface(object.get(), iid::LayerEffects));

        // An effect-less record, kept to check the older form below.
        const QByteArray plain = savedBytes(*object);

        ChangeCounter counter(*object);
        const DropShadowSettings shadow = DropShadowSettings::defaults(EffectUnitsMillimetre);
        effects->addEffect(createEffect(shadow));
        effects->addEffect(createEffect(redOutline()));
        EXPECT_EQ(counter.take(), 2) << "every change of the effects is a change of the object";

        // The clone gets effects of its own.
        const ImagePtr clone = object->clone();
        auto cloneEffects = effectsOf(clone);
        ASSERT_TRUE(cloneEffects);
        ASSERT_EQ(cloneEffects->effectCount(), 2);
        DropShadowSettings faint = shadow;
        faint.opacity = 0.1f;
        cloneEffects->effectItem(0)->setSettings(faint);
        EXPECT_TRUE(std::get<DropShadowSettings>(effects->effectItem(0)->settings()) == shadow);

        // Stored and read back, with the rest of the content.
        const QByteArray record = savedBytes(*object);
        const ImagePtr loaded = loadedFrom(record, createObject(object->classId()));
        auto loadedEffects = effectsOf(loaded);
        ASSERT_EQ(loadedEffects->effectCount(), 2);
        EXPECT_TRUE(std::get<DropShadowSettings>(loadedEffects->effectItem(0)->settings()) == shadow);
        EXPECT_TRUE(std::get<OutlineSettings>(loadedEffects->effectItem(1)->settings()) == redOutline());
        EXPECT_EQ(savedBytes(*loaded), record);

        // The older record without effects loads into an object that had some: it has none after.
        const ImagePtr old = loadedFrom(withoutEffectsBlock(plain), object->clone());
        EXPECT_EQ(effectsOf(old)->effectCount(), 0);
        EXPECT_EQ(savedBytes(*old), plain) << "the rest of the content is read as before";

        // A current record cut before its effects is damaged, and the object keeps its effects.
        QByteArray cut = record;
        const int effectsBytes = int(record.size() - plain.size()) + 4;
        cut.chop(effectsBytes);
        qToBigEndian<quint32>(qFromBigEndian<quint32>(cut.constData() + 12) - quint32(effectsBytes), cut.data() + 12);
        const ImagePtr target = object->clone();
        ByteArrayStream in(cut);
        EXPECT_THROW(target->load(in), EngineError);
        EXPECT_EQ(effectsOf(target)->effectCount(), 2);
    }
}

TEST(EffectCarriers, DrawThroughTheirEffects)
{
    registerEngineClasses();
    for (const Carrier& carrier : carriers()) {
        SCOPED_TRACE(carrier.name);
        const ImagePtr object = carrier.make();
        effectsOf(object)->addEffect(createEffect(redOutline()));

        // A 1 x 0.5 inch frame in the middle of a 2 x 1 inch page at 100 dpi: pixels 50..149 by
        // 25..74. The outline of 0.05 inch reaches 5 pixels beyond.
        Page page(2.0, 1.0, 100);
        QPainter painter(&page.image);
        DrawContext context{&painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0,
                            &IdentityColourCallback::instance()};
        object->draw(context, TVekFrame(VekUnitInch, 1.0, 0.5, 1.0, 0.5));
        painter.end();

        EXPECT_TRUE(pixelIs(page.image, 100, 50, Qt::blue));
        EXPECT_TRUE(pixelIs(page.image, 47, 50, Qt::red)) << "the outline left of the frame";
        EXPECT_TRUE(pixelIs(page.image, 100, 77, Qt::red)) << "the outline under the frame";
        EXPECT_TRUE(pixelIs(page.image, 40, 50, Qt::white)) << "nothing beyond the outline";
    }
}

TEST(EffectCarriers, APictureWithEffectsInsideAHoleWithEffectsKeepsBothLayers)
{
    // The picture's layer is drawn while the hole's is being filled: each keeps its own pixels,
    // however often the two are drawn one after the other.
    registerEngineClasses();
    auto plainHole = std::make_shared<ImageHole>();
    plainHole->setFitMode(FitModeStretch);
    plainHole->setImage(blueFill());
    plainHole->addEffect(createEffect(redOutline()));
    auto shadowed = blueFill();
    DropShadowSettings shadow = DropShadowSettings::defaults(EffectUnitsInch);
    shadow.distance = 0.02f;
    shadow.size = 0.01f;
    shadowed->addEffect(createEffect(shadow));
    auto nestingHole = std::make_shared<ImageHole>();
    nestingHole->setFitMode(FitModeStretch);
    nestingHole->setImage(shadowed);
    nestingHole->addEffect(createEffect(redOutline()));

    const auto drawn = [](IImage& object, const TVekFrame& frame) {
        Page page(2.0, 1.0, 100);
        QPainter painter(&page.image);
        DrawContext context{&painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0,
                            &IdentityColourCallback::instance()};
        object.draw(context, frame);
        painter.end();
        return page.image;
    };
    const TVekFrame middle(VekUnitInch, 1.0, 0.5, 1.0, 0.5);
    const QImage first = drawn(*nestingHole, middle);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QImage nested = drawn(*nestingHole, middle);
        EXPECT_TRUE(pixelIs(nested, 100, 50, Qt::blue));
        EXPECT_TRUE(pixelIs(nested, 47, 50, Qt::red)) << "the hole's outline left of the frame";
        EXPECT_TRUE(pixelIs(nested, 100, 77, Qt::red)) << "the hole's outline under the frame";
        EXPECT_TRUE(pixelIs(nested, 40, 50, Qt::white)) << "nothing beyond the outline";
        EXPECT_EQ(nested, first) << "the same whatever was drawn before";
        (void)drawn(*plainHole, TVekFrame(VekUnitInch, 0.6, 0.4, 0.7 + 0.3 * round, 0.3));
    }
}

TEST(RasterGraphic, MaskedPixelsMatchTheBitmapsOwnMask)
{
    // One masking rule for the graphic's mask and the bitmap's: the same picture under the same
    // mask comes out the same either way, whether the mask has the picture's size or not.
    QImage grey(8, 4, QImage::Format_RGB32);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 4; ++y)
            grey.setPixel(x, y, qRgb(x * 36, x * 36, x * 36));
    for (const QImage& maskPixels : {grey, grey.scaled(4, 2)}) {
        SCOPED_TRACE(maskPixels.width());
        auto mask = Bitmap::create();
        ASSERT_EQ(mask->setPixels(maskPixels), S_OK);

        auto graphic = std::make_shared<RasterGraphic>();
        graphic->setBitmap(makeBitmap(8, 4, QColor(200, 100, 50)));
        graphic->setMask(mask);
        auto reference = makeBitmap(8, 4, QColor(200, 100, 50));
        ASSERT_EQ(reference->setMaskBitmap(mask), S_OK);

        const QImage drawn = graphic->drawnPixels().convertToFormat(QImage::Format_ARGB32);
        const QImage expected = reference->image().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(drawn.size(), expected.size());
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                EXPECT_EQ(drawn.pixel(x, y), expected.pixel(x, y)) << x << ", " << y;
        if (maskPixels.size() == grey.size()) {
            EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0) << "black hides";
            EXPECT_EQ(qAlpha(drawn.pixel(7, 3)), 252) << "light grey shows nearly all";
        }
    }
}

TEST(EffectCarriers, ReplacingTheWholeListIsOneChange)
{
    registerEngineClasses();
    for (const Carrier& carrier : carriers()) {
        SCOPED_TRACE(carrier.name);
        const ImagePtr object = carrier.make();
        const auto effects = effectsOf(object);
        const EffectPtr oldShadow = createEffect(DropShadowSettings::defaults(EffectUnitsInch));
        effects->addEffect(oldShadow);
        effects->addEffect(createEffect(redOutline()));

        ChangeCounter counter(*object);
        const EffectPtr outline = createEffect(redOutline());
        const EffectPtr glow = createEffect(OuterGlowSettings::defaults(EffectUnitsInch));
        effects->replaceEffects({outline, glow});
        EXPECT_EQ(counter.take(), 1) << "one redraw for the whole list";
        ASSERT_EQ(effects->effectCount(), 2);
        EXPECT_EQ(effects->effectItem(0), outline);
        EXPECT_EQ(effects->effectItem(1), glow);

        // The object follows the effects it holds now, and no longer those it dropped.
        DropShadowSettings faint = DropShadowSettings::defaults(EffectUnitsInch);
        faint.opacity = 0.1f;
        oldShadow->setSettings(faint);
        EXPECT_EQ(counter.take(), 0);
        OuterGlowSettings wide = OuterGlowSettings::defaults(EffectUnitsInch);
        wide.size = 0.3f;
        glow->setSettings(wide);
        EXPECT_EQ(counter.take(), 1);

        // The same list again is no change; a null entry changes nothing at all.
        effects->replaceEffects({outline, glow});
        EXPECT_EQ(counter.take(), 0);
        try {
            effects->replaceEffects({createEffect(redOutline()), nullptr});
            ADD_FAILURE() << "a null effect was taken";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.error(), E_POINTER);
        }
        EXPECT_EQ(counter.take(), 0);
        EXPECT_EQ(effects->effectCount(), 2);
        EXPECT_EQ(effects->effectItem(0), outline);

        // Emptied in one change too, and drawn as before.
        effects->replaceEffects({});
        EXPECT_EQ(counter.take(), 1);
        EXPECT_EQ(effects->effectCount(), 0);
        glow->setSettings(OuterGlowSettings::defaults(EffectUnitsInch));
        EXPECT_EQ(counter.take(), 0);
    }
}

TEST(EffectCarriers, KeptLayersAreUsedOnlyForWhatIsDrawnAsBefore)
{
    // A view that keeps the composed layers between draws draws what a fresh draw does after
    // every change: of the object, of what it holds, of its effects, of the scale, of its place.
    registerEngineClasses();
    struct State {
        QRgb inner = 0xFF0000;
        float distance = 0.05f;
        bool outlined = false;
        double dpi = 100.0;
        TVekFrame frame{VekUnitInch, 1.0, 0.5, 0.6, 0.4};
    };
    struct Row {
        const char* name;
        std::function<void(State&)> change;
        bool reused;
    };
    const Row rows[] = {
        {"nothing", [](State&) {}, true},
        {"moved by whole pixels", [](State& s) { s.frame.x += 0.1; s.frame.y -= 0.05; }, true},
        {"resized", [](State& s) { s.frame.width += 0.02; }, false},
        {"its picture's colour", [](State& s) { s.inner = 0x00FF00; }, false},
        {"its shadow's distance", [](State& s) { s.distance = 0.08f; }, false},
        {"an effect added", [](State& s) { s.outlined = true; }, false},
        {"the page's scale", [](State& s) { s.dpi = 150.0; }, false},
        {"at the page's edge, moved by whole pixels",
         [](State& s) { s.frame = TVekFrame(VekUnitInch, 1.95, 0.95, 0.6, 0.4); }, true},
    };
    const auto draw = [](IImage& object, const State& s, LayerEffectsCache* cache, double pageWidth = 2.0,
                         double pageHeight = 1.0) {
        Page page(pageWidth, pageHeight, s.dpi);
        QPainter painter(&page.image);
        std::optional<LayerEffectsCacheScope> keep;
        if (cache)
            keep.emplace(*cache);
        DrawContext context{&painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0,
                            &IdentityColourCallback::instance()};
        object.draw(context, s.frame);
        painter.end();
        return page.image;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto fill = std::make_shared<Fill>();
        auto hole = std::make_shared<ImageHole>();
        hole->setFitMode(FitModeStretch);
        hole->setImage(fill);
        DropShadowSettings shadow = DropShadowSettings::defaults(EffectUnitsInch);
        shadow.size = 0.05f;
        const EffectPtr effect = createEffect(shadow);
        hole->addEffect(effect);
        const auto apply = [&](const State& s) {
            fill->setColors(s.inner, s.inner);
            shadow.distance = s.distance;
            effect->setSettings(shadow);
            if (s.outlined && hole->effectCount() == 1)
                hole->addEffect(createEffect(redOutline()));
        };

        State state;
        if (std::string(row.name).rfind("at the page's edge", 0) == 0)
            state.frame = TVekFrame(VekUnitInch, 1.85, 0.95, 0.6, 0.4);   // past the right and lower edges
        LayerEffectsCache cache;
        apply(state);
        draw(*hole, state, &cache);
        ASSERT_EQ(cache.composed(), 1);

        row.change(state);
        apply(state);
        const QImage kept = draw(*hole, state, &cache);
        EXPECT_EQ(cache.reused(), row.reused ? 1 : 0);
        EXPECT_EQ(cache.composed(), row.reused ? 1 : 2);
        const QImage fresh = draw(*hole, state, nullptr);
        EXPECT_TRUE(kept == fresh) << "drawn otherwise than by a fresh draw";
        // Past the page's right and lower edges the object draws on the page what it draws there
        // on a larger page, wherever its layer ends.
        EXPECT_TRUE(fresh == draw(*hole, state, nullptr, 3.0, 2.0).copy(fresh.rect()));
    }
}
