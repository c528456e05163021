// The designer's editable copy of an object's layer effects: one record per kind (drop shadow,
// outer glow, inner glow, outline, bevel and emboss), each with an "on" flag and the kind's
// settings, loaded from the object's effect collection and written back into it. Also the length
// arithmetic of the effect pages (unit factors, ranges, unit switch), kept here so that it is
// usable without a window.
#pragma once

#include "foundation/VekFrame.h"
#include "imaging/effects/EffectObjects.h"

#include <QUuid>

#include <array>
#include <functional>
#include <memory>

class QWidget;

class CDesignEffects {
public:
    // Where the records' engine objects come from: createEffectByClass unless replaced (a test
    // puts a failing one in place). Null means the object could not be created.
    using EffectCreator = std::function<vekImage::EffectPtr(const QUuid& classId)>;

    class Effect {
    public:
        virtual ~Effect() = default;
        virtual vekImage::EffectKind Kind() const = 0;
        virtual void SetDefaults(const CDesignEffects& effects) = 0;
        // A new engine effect with the record's settings, set through the kind's interface; null
        // when the object cannot be created or lacks the common effect interface.
        virtual vekImage::EffectPtr CreateEffect(const EffectCreator& create) const = 0;
        // False (and nothing read) when the effect is of another kind.
        virtual bool ReadFrom(const vekImage::EffectPtr& effect) = 0;
        // The length unit shared by the kind's lengths (EffectUnits values).
        virtual std::int32_t& Units() = 0;

        bool on = false;
    };

    // A kind's record: its settings, written through the kind's interface setter by setter in
    // the order the engine has always been given them, and read back through the getters.
    template <class KindInterface, class Settings, vekImage::EffectKind kind>
    class KindEffect final : public Effect {
    public:
        vekImage::EffectKind Kind() const override { return kind; }
        void SetDefaults(const CDesignEffects& effects) override;
        vekImage::EffectPtr CreateEffect(const EffectCreator& create) const override;
        bool ReadFrom(const vekImage::EffectPtr& effect) override;
        std::int32_t& Units() override { return values.units; }
        Settings values;
    };

    using DropShadow =
        KindEffect<vekImage::IDropShadow, vekImage::DropShadowSettings, vekImage::EffectKind::DropShadow>;
    using OuterGlow = KindEffect<vekImage::IOuterGlow, vekImage::OuterGlowSettings, vekImage::EffectKind::OuterGlow>;
    using InnerGlow = KindEffect<vekImage::IInnerGlow, vekImage::InnerGlowSettings, vekImage::EffectKind::InnerGlow>;
    using Outline = KindEffect<vekImage::IOutline, vekImage::OutlineSettings, vekImage::EffectKind::Outline>;
    using BevelEmboss =
        KindEffect<vekImage::IBevelEmboss, vekImage::BevelEmbossSettings, vekImage::EffectKind::BevelEmboss>;

    // For a design (or object frame) of that size; every record gets its kind's defaults for the
    // size's unit kind and is off.
    explicit CDesignEffects(const vekImage::TVekSize& size, bool flag = false);
    CDesignEffects(const CDesignEffects&) = delete;
    CDesignEffects& operator=(const CDesignEffects&) = delete;

    const vekImage::TVekSize& Size() const { return m_size; }
    std::int32_t UnitKind() const { return m_size.units; }
    bool Flag() const { return m_flag; }

    // Every record off, then each effect of the collection, in its order, goes to the first
    // record of its kind, which is turned on: of two effects of one kind the later one's values
    // are kept. Nothing for a null collection.
    void Load(const std::shared_ptr<vekImage::ILayerEffects>& collection);
    // The records that are on, in the fixed order drop shadow, outer glow, inner glow, outline,
    // bevel and emboss, become the collection's whole list in one change. Every effect is built
    // before the list is touched: when one cannot be created an EngineError is raised and the
    // collection keeps the effects it had. Nothing for a null collection.
    void Apply(const std::shared_ptr<vekImage::ILayerEffects>& collection) const;

    // The effects dialog, modal, on these records; the callback (may be null) is called with its
    // context after every change a page stores. True when it ended with OK.
    using ChangeCallback = void (*)(void* context);
    bool RunDialog(ChangeCallback callback, void* context, QWidget* parent);

    void SetEffectCreator(EffectCreator create);

    // The records in their fixed order.
    const std::array<Effect*, 5>& Records() const { return m_records; }

    DropShadow dropShadow;
    OuterGlow outerGlow;
    InnerGlow innerGlow;
    Outline outline;
    BevelEmboss bevelEmboss;

private:
    vekImage::TVekSize m_size;
    bool m_flag;
    std::array<Effect*, 5> m_records;
    EffectCreator m_create;
};

// The five records are made in DesignEffects.cpp.
extern template class CDesignEffects::KindEffect<vekImage::IDropShadow, vekImage::DropShadowSettings,
                                                 vekImage::EffectKind::DropShadow>;
extern template class CDesignEffects::KindEffect<vekImage::IOuterGlow, vekImage::OuterGlowSettings,
                                                 vekImage::EffectKind::OuterGlow>;
extern template class CDesignEffects::KindEffect<vekImage::IInnerGlow, vekImage::InnerGlowSettings,
                                                 vekImage::EffectKind::InnerGlow>;
extern template class CDesignEffects::KindEffect<vekImage::IOutline, vekImage::OutlineSettings,
                                                 vekImage::EffectKind::Outline>;
extern template class CDesignEffects::KindEffect<vekImage::IBevelEmboss, vekImage::BevelEmbossSettings,
                                                 vekImage::EffectKind::BevelEmboss>;

// The length arithmetic of the effect pages. A page shows a length as a whole number of
// hundredths of an inch ("inch/100"), tenths of a millimetre ("mm/10") or hundredths of the
// design ("relative").
namespace designer {

// By what a stored length is multiplied to be shown: 100 for relative and inch units, 10 for
// millimetres, 1 for any other unit.
int EffectUnitFactor(std::int32_t units);
// The nearest whole shown value of a stored length, so that an OK without a change writes back
// the length it read (the single-precision 0.16 would truncate to 15).
int ShownEffectLength(float stored, std::int32_t units);
float StoredEffectLength(int shown, std::int32_t units);
// The design's larger side in the effect's base unit (1.0 for relative effects): the lengths'
// ranges are fractions of it.
double EffectDesignExtent(const vekImage::TVekSize& design, std::int32_t units);
// The upper bound of a length field: factor × extent × share, truncated.
int EffectLengthLimit(const vekImage::TVekSize& design, std::int32_t units, double share);
// A shown length carried from one of inch and millimetre units to the other, truncated (a 16
// in "inch/100" becomes 40 in "mm/10").
int ConvertShownEffectLength(int shown, std::int32_t from, std::int32_t to);

} // namespace designer
