// Effect components and the effect collection, used as the designer's effect records use them:
// created by class id, set through their kind's interface, read back, collected in order.
#include "imaging/model/ClassIds.h"
#include "imaging/effects/EffectObjects.h"
#include "imaging/text/Text.h"

#include <gtest/gtest.h>

#include <QBuffer>

using namespace vekImage;

// Checks effects from creation to storage and colour conversion. An effect is made by class id or
// from a settings value, changed through the interface of its kind and read back as one settings
// variant, so both views must work on the same data. A text object's collection then holds effects
// in order, and its list is written to a stream and loaded into another list, also from damaged
// bytes. Last, a colour transform runs over plain settings values, with no effect objects
// involved.
TEST(EffectObjects, CreatedByClassIdWithTheirKindsInterface)
{
    // Needed before the class factory is asked for an effect; the other tests here call the create
    // functions directly and do not register.
    registerTypeClasses();
    struct Case {
        QUuid clsid;
        QUuid kindInterface;
        EffectKind kind;
    };
    const Case cases[] = {
        {clsid::DropShadow, iid::DropShadow, EffectKind::DropShadow},
        {clsid::OuterGlow, iid::OuterGlow, EffectKind::OuterGlow},
        {clsid::InnerGlow, iid::InnerGlow, EffectKind::InnerGlow},
        {clsid::Outline, iid::Outline, EffectKind::Outline},
        {clsid::BevelEmboss, iid::BevelEmboss, EffectKind::BevelEmboss},
    };
    for (const auto& c : cases) {
        com::UnknownPtr object;
        // An assertion, not an expectation, because the lines below use the object.
        ASSERT_EQ(com::ClassFactory::instance().create(c.clsid, &object), S_OK);
        EXPECT_TRUE(answersTypeInterface(object.get(), c.kindInterface));
        EXPECT_TRUE(answersTypeInterface(object.get(), iid::Effect));
        // Each object is also asked for the four interfaces of the other kinds, so one that
        // answered to everything would fail.
        for (const auto& other : cases) {
            if (other.kindInterface != c.kindInterface) {
                EXPECT_FALSE(answersTypeInterface(object.get(), other.kindInterface));
            }
        }
        auto effect = com::queryInterface<IEffect>(object);
        ASSERT_TRUE(effect);
        EXPECT_EQ(effect->effectKind(), c.kind);
        EXPECT_EQ(effect->classId(), c.clsid);
    }
    // A class id that belongs to no effect gives a null pointer, not an exception.
    EXPECT_EQ(createEffectByClass(clsid::Fill), nullptr);
}

TEST(EffectObjects, SettersReachTheSettingsAndTheFlagsStayUntouched)
{
    // As the designer's record writes an inner glow: opacity, colour, flag, units, size, choke.
    auto object = createEffectByClass(clsid::InnerGlow);
    // Another interface on the same object: values set through glow must appear in object's
    // settings below.
    auto glow = com::queryInterface<IInnerGlow>(object);
    ASSERT_TRUE(glow);
    glow->setOpacity(0.3f);
    glow->setColor(0x00E0FFFF);
    glow->setFlag(-1);
    glow->setUnits(4);
    glow->setSize(4.0f);
    glow->setChoke(8.0f);
    const auto settings = std::get<InnerGlowSettings>(object->settings());
    EXPECT_FLOAT_EQ(settings.opacity, 0.3f);
    // The flag is kept as a number: -1 comes back as -1, not reduced to 1 as a boolean would be.
    EXPECT_EQ(settings.fromCentre, -1);
    EXPECT_EQ(settings.units, 4);
    EXPECT_FLOAT_EQ(settings.choke, 8.0f);

    // The returned pointer is the only owner left once the statement ends, and it keeps the effect
    // alive.
    auto bevel = com::queryInterface<IBevelEmboss>(createEffectByClass(clsid::BevelEmboss));
    ASSERT_TRUE(bevel);
    bevel->setStyle(0x1234);
    bevel->setFlag(7);
    bevel->setHighlightColor(0x00FFFFFF);
    bevel->setShadowColor(0x00102030);
    EXPECT_EQ(bevel->style(), 0x1234) << "values no dialog edits go back unchanged";
    EXPECT_EQ(bevel->flag(), 7);
    // The highlight was set to another colour, so this fails if the two colours share a field.
    EXPECT_EQ(bevel->shadowColor(), 0x00102030u);

    auto shadow = com::queryInterface<IDropShadow>(createEffectByClass(clsid::DropShadow));
    ASSERT_TRUE(shadow);
    // Nothing has been set on this effect, so these are the values a newly created drop shadow
    // starts with.
    EXPECT_FLOAT_EQ(shadow->opacity(), 0.5f);
    EXPECT_FLOAT_EQ(shadow->angle(), -0.125f);
    EXPECT_EQ(shadow->units(), 3);
}

TEST(EffectObjects, CollectionKeepsOrderAndPersists)
{
    // The test keeps the text object as well as its collection, because saving goes through the
    // object's own list, which must show what the collection was given.
    auto text = std::make_shared<TextObject>();
    auto collection = com::queryInterface<ILayerEffects>(ImagePtr(text));
    ASSERT_TRUE(collection);
    EXPECT_EQ(collection->effectCount(), 0);
    // On an empty collection even index 0 is out of range and throws.
    EXPECT_THROW(collection->effectItem(0), EngineError);
    EXPECT_THROW(collection->addEffect(nullptr), EngineError);

    // Apply: remove all, then add in the records' order.
    const std::vector<LayerEffect> settings = {
        DropShadowSettings::defaults(4), OuterGlowSettings::defaults(4), InnerGlowSettings::defaults(4),
        OutlineSettings::defaults(4), BevelEmbossSettings::defaults(4)};
    // Gives removeAllEffects something to remove; if it stayed, the count below would be 6 and the
    // first kind an outline.
    collection->addEffect(createEffect(OutlineSettings()));
    collection->removeAllEffects();
    for (const auto& s : settings)
        collection->addEffect(createEffect(s));
    ASSERT_EQ(collection->effectCount(), 5);
    // Relies on the settings being listed in the numeric order of EffectKind, from drop shadow 0
    // to bevel 4; reordering either one breaks the loop.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(collection->effectItem(i)->effectKind(), EffectKind(i));

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        text->layerEffects().save(out);
    }
    LayerEffectList loaded;
    {
        QDataStream in(bytes);
        ASSERT_TRUE(loaded.load(in));
    }
    // Compares values, since loading creates effect objects of its own.
    EXPECT_EQ(loaded.settings(), text->layerEffects().settings());

    // Damaged: an unknown kind, a count beyond reason, a cut.
    for (const QByteArray& damaged : {QByteArray::fromHex("0000000100000009"), QByteArray::fromHex("7fffffff"),
                                      bytes.left(bytes.size() - 3)}) {
        // The first input announces one effect of kind 9, the second 2147483647 effects with no
        // data behind them. The third breaks off only in the last effect, after four good ones, so
        // load may replace the old content only once everything has been read.
        LayerEffectList list;
        list.add(createEffect(OutlineSettings()));
        QDataStream in(damaged);
        EXPECT_FALSE(list.load(in));
        EXPECT_EQ(list.count(), 1) << "a failed load leaves the list as it was";
    }
}

namespace {

// Turns red into blue and blue into red.
class SwapRedBlue final : public IColourTransform {
public:
    // rgbSwapped returns a new image, so the result has to be assigned back.
    void apply(QImage& image) const override { image = image.rgbSwapped(); }
    QColor apply(const QColor& c) const override { return QColor(c.blue(), c.green(), c.red()); }
};

} // namespace

TEST(EffectObjects, EveryColourOfEveryKindGoesThroughTheTransform)
{
    // ColorRef holds red in the lowest byte, so 0x0000FF is red and 0xFF0000 blue, the reverse of
    // Qt's own order.
    constexpr ColorRef kRedRef = 0x0000FF, kBlueRef = 0xFF0000;
    DropShadowSettings shadow;
    shadow.colour = kRedRef;
    OuterGlowSettings outer;
    outer.colour = kRedRef;
    InnerGlowSettings inner;
    inner.colour = kRedRef;
    OutlineSettings outline;
    outline.colour = kRedRef;
    BevelEmbossSettings bevel;
    bevel.highlight = kRedRef;
    // The bevel has two colours and starts with different ones, so converting just one of them or
    // copying one result to both fails.
    bevel.shadow = kBlueRef;
    const std::vector<LayerEffect> effects{shadow, outer, inner, outline, bevel};

    EXPECT_EQ(effectsInDeviceColours(effects, nullptr), effects) << "no transform, no change";
    const SwapRedBlue swap;
    const std::vector<LayerEffect> converted = effectsInDeviceColours(effects, &swap);
    // Guards the indexing below; std::get also throws if an effect has changed its place in the
    // list.
    ASSERT_EQ(converted.size(), effects.size());
    EXPECT_EQ(std::get<DropShadowSettings>(converted[0]).colour, kBlueRef);
    EXPECT_EQ(std::get<OuterGlowSettings>(converted[1]).colour, kBlueRef);
    EXPECT_EQ(std::get<InnerGlowSettings>(converted[2]).colour, kBlueRef);
    EXPECT_EQ(std::get<OutlineSettings>(converted[3]).colour, kBlueRef);
    EXPECT_EQ(std::get<BevelEmbossSettings>(converted[4]).highlight, kBlueRef);
    EXPECT_EQ(std::get<BevelEmbossSettings>(converted[4]).shadow, kRedRef);
    // Only the colours change.
    EXPECT_EQ(std::get<DropShadowSettings>(converted[0]).distance, shadow.distance);
    // The bevel is checked too, as the kind with two colours to rewrite next to its other values.
    EXPECT_EQ(std::get<BevelEmbossSettings>(converted[4]).depth, bevel.depth);
}
