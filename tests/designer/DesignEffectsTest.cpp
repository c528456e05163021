// The designer's effect records over real engine objects: defaults per unit kind, loading an
// object's effects and writing them back (order, duplicates, all or nothing), and the length
// arithmetic the pages show.
#include "designer/DesignEffects.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/EngineError.h"
#include "imaging/model/Fill.h"

#include "../imaging/ImageTestHelpers.h"

#include <gtest/gtest.h>

using namespace vekImage;
using vekImage::test::ChangeCounter;

namespace {

// Makes real engine effects from plain settings and adds them in the given order, which lets a
// test choose an order other than the one Apply writes.
std::shared_ptr<Fill> EffectsFill(const std::vector<LayerEffect>& effects)
{
    auto fill = std::make_shared<Fill>();
    for (const LayerEffect& effect : effects)
        fill->addEffect(createEffect(effect));
    return fill;
}

// Reads the collection back as settings, so lists compare by kind, values and order, no matter
// which effect objects hold them.
std::vector<LayerEffect> EffectsOf(const ILayerEffects& collection)
{
    std::vector<LayerEffect> result;
    for (int i = 0; i < collection.effectCount(); ++i)
        result.push_back(collection.effectItem(i)->settings());
    return result;
}

// Opacity, colour and spread differ from the defaults, so a field lost on the way through the
// records shows up. Angle and distance are parameters to tell two shadows apart.
DropShadowSettings EffectsShadow(float angle, float distance)
{
    DropShadowSettings shadow = DropShadowSettings::defaults(EffectUnitsMillimetre);
    shadow.opacity = 0.29f;
    shadow.angle = angle;
    shadow.colour = 0x00336699;
    shadow.distance = distance;
    shadow.spread = 1.5f;
    return shadow;
}

// An effect of a kind the designer does not know: it answers none of the kind interfaces.
class EffectsUnknownKind : public IEffect {
public:
    void adviseEffect(IEffectEvents*) override {}
    void unadviseEffect(IEffectEvents*) override {}
    EffectKind effectKind() const override { return EffectKind(7); }
    // Claims to be an outline by its settings while its kind says otherwise. Code that went by the
    // settings would take it for a second outline and let it replace the real one.
    LayerEffect settings() const override { return OutlineSettings{}; }
    void setSettings(const LayerEffect&) override {}
    QUuid classId() const override { return QUuid(); }
    EffectPtr cloneEffect() const override { return std::make_shared<EffectsUnknownKind>(); }
};

} // namespace

TEST(DesignEffects, DefaultsFollowTheDesignsUnitKind)
{
    // The lengths depend on the unit. The second one is for the spread of the outer glow and the
    // choke of the inner glow: twice the first for units 1 and 4, the same for the others. The
    // shadow's own spread starts at zero.
    struct Case {
        std::int32_t units;
        float length; // L of the table
        float glow;   // G
    } cases[] = {
        {1, 0.1f, 0.2f}, {2, 0.16f, 0.16f}, {3, 0.16f, 0.16f}, {4, 4.0f, 8.0f}, {5, 0.16f, 0.16f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        CDesignEffects effects(TVekSize(c.units, 8.0, 10.0));
        // An object without effects loads as five records, all off, with these defaults.
        effects.dropShadow.on = true;
        // The drop shadow was switched on just before, so this also shows that loading an empty
        // collection clears the flags left from earlier. A null collection, tested further down,
        // leaves them alone.
        effects.Load(EffectsFill({}));
        for (const CDesignEffects::Effect* record : effects.Records())
            EXPECT_FALSE(record->on);

        const auto& shadow = effects.dropShadow.values;
        EXPECT_FLOAT_EQ(shadow.opacity, 0.5f);
        EXPECT_FLOAT_EQ(shadow.angle, -0.125f);
        EXPECT_EQ(shadow.colour, 0u);
        EXPECT_EQ(shadow.units, c.units);
        EXPECT_FLOAT_EQ(shadow.distance, c.length);
        EXPECT_FLOAT_EQ(shadow.size, c.length);
        EXPECT_FLOAT_EQ(shadow.spread, 0.0f);

        const auto& outer = effects.outerGlow.values;
        EXPECT_FLOAT_EQ(outer.opacity, 0.8f);
        EXPECT_EQ(outer.colour, 0xE0FFFFu);
        EXPECT_EQ(outer.units, c.units);
        EXPECT_FLOAT_EQ(outer.size, c.length);
        EXPECT_FLOAT_EQ(outer.spread, c.glow);

        const auto& inner = effects.innerGlow.values;
        EXPECT_EQ(inner.fromCentre, 0) << "the flag is written back, so it starts defined";
        EXPECT_FLOAT_EQ(inner.opacity, 0.8f);
        EXPECT_EQ(inner.colour, 0xE0FFFFu);
        EXPECT_EQ(inner.units, c.units);
        EXPECT_FLOAT_EQ(inner.size, c.length);
        EXPECT_FLOAT_EQ(inner.choke, c.glow);

        const auto& outline = effects.outline.values;
        EXPECT_FLOAT_EQ(outline.opacity, 1.0f);
        EXPECT_EQ(outline.colour, 0xE0FFFFu);
        EXPECT_EQ(outline.units, c.units);
        EXPECT_FLOAT_EQ(outline.size, c.length);

        const auto& bevel = effects.bevelEmboss.values;
        EXPECT_EQ(bevel.style, 0);
        EXPECT_EQ(bevel.down, 0);
        EXPECT_FLOAT_EQ(bevel.opacity, 0.8f);
        EXPECT_EQ(bevel.highlight, 0xFFFFFFu);
        EXPECT_EQ(bevel.shadow, 0u);
        EXPECT_EQ(bevel.units, c.units);
        EXPECT_FLOAT_EQ(bevel.depth, c.length);
        EXPECT_FLOAT_EQ(bevel.size, c.length);
        EXPECT_FLOAT_EQ(bevel.soften, 0.0f);

        // Nothing on: applying empties the collection.
        const auto fill = EffectsFill({OutlineSettings::defaults(c.units)});
        effects.Apply(fill);
        EXPECT_EQ(fill->effectCount(), 0);
    }
}

TEST(DesignEffects, LoadThenApplyWritesTheKindsInTheirFixedOrder)
{
    BevelEmbossSettings bevel = BevelEmbossSettings::defaults(EffectUnitsInch);
    bevel.style = 2;
    bevel.down = -1; // values no page edits go back as they came
    bevel.highlight = 0x00C0FFEE;
    bevel.soften = 0.02f;
    OutlineSettings outline = OutlineSettings::defaults(EffectUnitsInch);
    outline.colour = 0x000000FF;
    outline.size = 0.03f;
    InnerGlowSettings inner = InnerGlowSettings::defaults(EffectUnitsInch);
    inner.fromCentre = -1;
    inner.choke = 0.07f;
    // This shadow is in millimetres while the design is in inches. Loading must keep an effect's
    // own unit, since the values are expected back without conversion.
    const DropShadowSettings shadow = EffectsShadow(0.3f, 2.5f);
    const OuterGlowSettings outer{0.45f, 0x00102030, EffectUnitsInch, 0.11f, 0.13f};

    // Added in an order that differs from the expected one, so a plain copy of the source list
    // would fail.
    const auto source = EffectsFill({bevel, outline, outer, inner, shadow});
    CDesignEffects effects(TVekSize(VekUnitInch, 8.0, 10.0));
    effects.Load(source);
    EXPECT_TRUE(effects.dropShadow.on);
    EXPECT_TRUE(effects.outerGlow.on);
    EXPECT_TRUE(effects.innerGlow.on);
    EXPECT_TRUE(effects.outline.on);
    EXPECT_TRUE(effects.bevelEmboss.on);

    const std::vector<LayerEffect> fixedOrder = {shadow, outer, inner, outline, bevel};
    // Writing back to the source itself matters as a case of its own: its list is replaced by
    // effects made from records that were loaded from that same list.
    struct Target {
        const char* name;
        std::shared_ptr<Fill> fill;
    } targets[] = {
        {"the object it came from", source},
        {"an object with other effects", EffectsFill({OuterGlowSettings::defaults(EffectUnitsInch)})},
        {"an object without effects", EffectsFill({})},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.name);
        // Attached after the target has been filled, so it counts the changes made by Apply and
        // not those from building the object.
        ChangeCounter count(*target.fill);
        effects.Apply(target.fill);
        EXPECT_EQ(count.changes, 1) << "the whole list in one change: the canvas redraws once";
        EXPECT_EQ(EffectsOf(*target.fill), fixedOrder);
    }
}

TEST(DesignEffects, TwoEffectsOfOneKindWriteBackTheLaterOneAndAnUnknownKindNone)
{
    const DropShadowSettings first = EffectsShadow(0.1f, 1.0f);
    const DropShadowSettings second = EffectsShadow(0.6f, 3.0f);
    const OutlineSettings outline = OutlineSettings::defaults(EffectUnitsMillimetre);
    const auto fill = EffectsFill({first, outline});
    fill->addEffect(std::make_shared<EffectsUnknownKind>());
    fill->addEffect(createEffect(second));

    CDesignEffects effects(TVekSize(VekUnitMillimetre, 200.0, 250.0));
    effects.Load(fill);
    // Loading goes through the list in order and a later effect of a kind overwrites the record.
    // With one record per kind, the first shadow is gone after this, and four effects go back as
    // two.
    EXPECT_EQ(effects.dropShadow.values, second);
    effects.Apply(fill);
    EXPECT_EQ(EffectsOf(*fill), (std::vector<LayerEffect>{second, outline})) << "the unknown kind is dropped";
}

TEST(DesignEffects, AFailedEffectLeavesTheObjectsEffectsAsTheyWere)
{
    // The inner glow cannot be made: no object at all, or one without the kind's interface.
    const CDesignEffects::EffectCreator creators[] = {
        [](const QUuid& id) { return id == clsid::InnerGlow ? nullptr : createEffectByClass(id); },
        [](const QUuid& id) { return createEffectByClass(id == clsid::InnerGlow ? clsid::Outline : id); },
    };
    for (const auto& creator : creators) {
        const auto fill = EffectsFill({OutlineSettings::defaults(EffectUnitsInch)});
        // Kept as a pointer, so the check below asks for the very same object. An equal copy put
        // back after a failure would not pass.
        const EffectPtr kept = fill->effectItem(0);
        CDesignEffects effects(TVekSize(VekUnitInch, 8.0, 10.0));
        effects.SetEffectCreator(creator);
        for (CDesignEffects::Effect* record : effects.Records())
            record->on = true;

        ChangeCounter count(*fill);
        try {
            effects.Apply(fill);
            // Reached when Apply returns normally, which would mean the failed creation went
            // unnoticed.
            ADD_FAILURE() << "the failure was not reported";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.error(), E_POINTER);
        }
        EXPECT_EQ(count.changes, 0);
        ASSERT_EQ(fill->effectCount(), 1);
        EXPECT_EQ(fill->effectItem(0), kept);

        // With the engine's own objects the same records go through.
        effects.SetEffectCreator(nullptr);
        effects.Apply(fill);
        EXPECT_EQ(fill->effectCount(), 5);
    }
}

TEST(DesignEffects, ALoadedEffectIsTheRecordsOwnCopy)
{
    // Editing the records must not reach the object until Apply: the view keeps an unchanged set
    // to put back when the dialog is cancelled.
    const DropShadowSettings shadow = EffectsShadow(0.3f, 2.5f);
    const auto fill = EffectsFill({shadow});
    CDesignEffects effects(TVekSize(VekUnitMillimetre, 200.0, 250.0));
    effects.Load(fill);
    effects.dropShadow.values.distance = 9.0f;
    effects.outline.on = true;
    EXPECT_EQ(EffectsOf(*fill), (std::vector<LayerEffect>{shadow}));
    effects.Load(nullptr);
    EXPECT_TRUE(effects.outline.on) << "a null collection changes nothing";
    // Passes by returning normally: applying to no object must neither throw nor crash.
    effects.Apply(nullptr);
}

TEST(DesignEffects, ShownLengthsRangesAndTheUnitSwitch)
{
    using namespace designer;
    // Units 1, 2 and 3 show hundredths, unit 4 tenths and unit 5 whole numbers, rounded to the
    // nearest. 1.15 has no exact float and lies just below, so truncation would show 114 where 115
    // is expected.
    struct Shown {
        float stored;
        std::int32_t units;
        int shown;
    } shownCases[] = {
        {0.16f, 3, 16}, {0.29f, 3, 29}, {0.57f, 2, 57}, {4.0f, 4, 40}, {0.1f, 1, 10}, {2.0f, 5, 2}, {1.15f, 3, 115},
    };
    for (const Shown& c : shownCases) {
        EXPECT_EQ(ShownEffectLength(c.stored, c.units), c.shown) << c.stored;
        // Stored again in single precision and shown: no drift.
        EXPECT_EQ(ShownEffectLength(StoredEffectLength(c.shown, c.units), c.units), c.shown) << c.stored;
    }

    // The limit is a share of the design's longer side in the asked unit: 300 mm is 3000 in mm/10,
    // or 1181 in inch/100. For unit 2 the design's size plays no part, so 8 by 10 inches gives
    // 100, the same as a relative design.
    struct Range {
        TVekSize design;
        std::int32_t units;
        int distance; // share 1.0
        int size;     // share 0.1
        int choke;    // share 0.05
    } ranges[] = {
        {TVekSize(VekUnitInch, 8.0, 10.0), 3, 1000, 100, 50},
        {TVekSize(VekUnitInch, 8.0, 10.0), 4, 2540, 254, 127},
        {TVekSize(VekUnitMillimetre, 300.0, 127.0), 3, 1181, 118, 59},
        {TVekSize(VekUnitMillimetre, 300.0, 127.0), 4, 3000, 300, 150},
        {TVekSize(VekUnitTwips, 7200.0, 2880.0), 3, 500, 50, 25},
        {TVekSize(VekUnitInch, 8.0, 10.0), 2, 100, 10, 5},
        {TVekSize(VekUnitRelative, 1.0, 1.0), 2, 100, 10, 5},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(testing::Message() << r.design.units << " " << r.design.width << " in " << r.units);
        EXPECT_EQ(EffectLengthLimit(r.design, r.units, 1.0), r.distance);
        EXPECT_EQ(EffectLengthLimit(r.design, r.units, 0.1), r.size);
        EXPECT_EQ(EffectLengthLimit(r.design, r.units, 0.05), r.choke);
    }

    // Converting cuts off the remainder, so switching there and back loses length: 16 becomes 40,
    // and 40 / 2.54 = 15.7 becomes 15. 254 is expected back as 99 because a result a hair below
    // 100 is cut as well, and 1 mm/10 vanishes to 0.
    struct Switch {
        int shown;
        std::int32_t from, to;
        int expected;
    } switches[] = {
        {16, 3, 4, 40}, {40, 4, 3, 15}, {100, 3, 4, 254}, {254, 4, 3, 99}, {0, 3, 4, 0}, {1, 4, 3, 0},
    };
    for (const Switch& s : switches)
        EXPECT_EQ(ConvertShownEffectLength(s.shown, s.from, s.to), s.expected) << s.shown << " " << s.from;
}
