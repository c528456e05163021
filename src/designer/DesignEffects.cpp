#include "designer/DesignEffects.h"

#include "designer/DesignEffectsDlg.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/EngineError.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace vekImage;

namespace {

// The kind's engine object with its kind interface, or null (no object, or not of the kind).
template <class KindInterface>
std::shared_ptr<KindInterface> NewEffectOfKind(const CDesignEffects::EffectCreator& create, EffectKind kind)
{
    const EffectPtr object = create(effectClassId(kind));
    return object ? com::queryInterface<KindInterface>(object) : nullptr;
}

// The common interface of an object made through its kind interface.
template <class KindInterface>
EffectPtr CommonEffectOf(const std::shared_ptr<KindInterface>& object)
{
    return com::queryInterface<IEffect>(object);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The records. Setters run in the order of the records' fields, as the engine has always been
// given them (the inner glow sets its flag after the colour).

void CDesignEffects::DropShadow::SetDefaults(const CDesignEffects& effects)
{
    values = DropShadowSettings::defaults(effects.UnitKind());
}

EffectPtr CDesignEffects::DropShadow::CreateEffect(const EffectCreator& create) const
{
    const auto object = NewEffectOfKind<IDropShadow>(create, Kind());
    if (!object)
        return nullptr;
    object->setOpacity(values.opacity);
    object->setAngle(values.angle);
    object->setColor(values.colour);
    object->setUnits(values.units);
    object->setDistance(values.distance);
    object->setSize(values.size);
    object->setSpread(values.spread);
    return CommonEffectOf(object);
}

bool CDesignEffects::DropShadow::ReadFrom(const EffectPtr& effect)
{
    const auto object = com::queryInterface<IDropShadow>(effect);
    if (!object)
        return false;
    values.opacity = object->opacity();
    values.angle = object->angle();
    values.colour = object->color();
    values.units = object->units();
    values.distance = object->distance();
    values.size = object->size();
    values.spread = object->spread();
    return true;
}

void CDesignEffects::OuterGlow::SetDefaults(const CDesignEffects& effects)
{
    values = OuterGlowSettings::defaults(effects.UnitKind());
}

EffectPtr CDesignEffects::OuterGlow::CreateEffect(const EffectCreator& create) const
{
    const auto object = NewEffectOfKind<IOuterGlow>(create, Kind());
    if (!object)
        return nullptr;
    object->setOpacity(values.opacity);
    object->setColor(values.colour);
    object->setUnits(values.units);
    object->setSize(values.size);
    object->setSpread(values.spread);
    return CommonEffectOf(object);
}

bool CDesignEffects::OuterGlow::ReadFrom(const EffectPtr& effect)
{
    const auto object = com::queryInterface<IOuterGlow>(effect);
    if (!object)
        return false;
    values.opacity = object->opacity();
    values.colour = object->color();
    values.units = object->units();
    values.size = object->size();
    values.spread = object->spread();
    return true;
}

void CDesignEffects::InnerGlow::SetDefaults(const CDesignEffects& effects)
{
    // The flag no dialog edits starts cleared: it is written back with the rest.
    values = InnerGlowSettings::defaults(effects.UnitKind());
    values.fromCentre = 0;
}

EffectPtr CDesignEffects::InnerGlow::CreateEffect(const EffectCreator& create) const
{
    const auto object = NewEffectOfKind<IInnerGlow>(create, Kind());
    if (!object)
        return nullptr;
    object->setOpacity(values.opacity);
    object->setColor(values.colour);
    object->setFlag(values.fromCentre);
    object->setUnits(values.units);
    object->setSize(values.size);
    object->setChoke(values.choke);
    return CommonEffectOf(object);
}

bool CDesignEffects::InnerGlow::ReadFrom(const EffectPtr& effect)
{
    const auto object = com::queryInterface<IInnerGlow>(effect);
    if (!object)
        return false;
    values.fromCentre = object->flag();
    values.opacity = object->opacity();
    values.colour = object->color();
    values.units = object->units();
    values.size = object->size();
    values.choke = object->choke();
    return true;
}

void CDesignEffects::Outline::SetDefaults(const CDesignEffects& effects)
{
    values = OutlineSettings::defaults(effects.UnitKind());
}

EffectPtr CDesignEffects::Outline::CreateEffect(const EffectCreator& create) const
{
    const auto object = NewEffectOfKind<IOutline>(create, Kind());
    if (!object)
        return nullptr;
    object->setOpacity(values.opacity);
    object->setColor(values.colour);
    object->setUnits(values.units);
    object->setSize(values.size);
    return CommonEffectOf(object);
}

bool CDesignEffects::Outline::ReadFrom(const EffectPtr& effect)
{
    const auto object = com::queryInterface<IOutline>(effect);
    if (!object)
        return false;
    values.opacity = object->opacity();
    values.colour = object->color();
    values.units = object->units();
    values.size = object->size();
    return true;
}

void CDesignEffects::BevelEmboss::SetDefaults(const CDesignEffects& effects)
{
    values = BevelEmbossSettings::defaults(effects.UnitKind());
    values.style = 0;
    values.down = 0;
}

EffectPtr CDesignEffects::BevelEmboss::CreateEffect(const EffectCreator& create) const
{
    const auto object = NewEffectOfKind<IBevelEmboss>(create, Kind());
    if (!object)
        return nullptr;
    object->setStyle(values.style);
    object->setOpacity(values.opacity);
    object->setHighlightColor(values.highlight);
    object->setShadowColor(values.shadow);
    object->setFlag(values.down);
    object->setUnits(values.units);
    object->setDepth(values.depth);
    object->setSize(values.size);
    object->setSoften(values.soften);
    return CommonEffectOf(object);
}

bool CDesignEffects::BevelEmboss::ReadFrom(const EffectPtr& effect)
{
    const auto object = com::queryInterface<IBevelEmboss>(effect);
    if (!object)
        return false;
    values.style = object->style();
    values.opacity = object->opacity();
    values.highlight = object->highlightColor();
    values.shadow = object->shadowColor();
    values.down = object->flag();
    values.units = object->units();
    values.depth = object->depth();
    values.size = object->size();
    values.soften = object->soften();
    return true;
}

// ---------------------------------------------------------------------------------------------
// The set

CDesignEffects::CDesignEffects(const TVekSize& size, bool flag)
    : m_size(size), m_flag(flag), m_records{&dropShadow, &outerGlow, &innerGlow, &outline, &bevelEmboss},
      m_create(createEffectByClass)
{
    for (Effect* record : m_records)
        record->SetDefaults(*this);
}

void CDesignEffects::SetEffectCreator(EffectCreator create)
{
    m_create = create ? std::move(create) : EffectCreator(createEffectByClass);
}

void CDesignEffects::Load(const std::shared_ptr<ILayerEffects>& collection)
{
    if (!collection)
        return;
    for (Effect* record : m_records)
        record->on = false;
    const int count = collection->effectCount();
    for (int index = 0; index < count; ++index) {
        const EffectPtr effect = collection->effectItem(index);
        for (Effect* record : m_records) {
            if (record->ReadFrom(effect)) {
                record->on = true;
                break;
            }
        }
    }
}

void CDesignEffects::Apply(const std::shared_ptr<ILayerEffects>& collection) const
{
    if (!collection)
        return;
    // All or nothing: clearing the collection first and failing on the third effect would leave
    // the object with two of its effects and the rest lost.
    std::vector<EffectPtr> effects;
    for (const Effect* record : m_records) {
        if (!record->on)
            continue;
        EffectPtr effect = record->CreateEffect(m_create);
        if (!effect)
            throw EngineError(E_POINTER, iid::LayerEffects, QStringLiteral("An effect object could not be created"));
        effects.push_back(std::move(effect));
    }
    collection->replaceEffects(effects);
}

bool CDesignEffects::RunDialog(ChangeCallback callback, void* context, QWidget* parent)
{
    CDesignEffectsDlg dialog(this, callback, context, parent);
    return dialog.exec() == QDialog::Accepted;
}

// ---------------------------------------------------------------------------------------------
// The pages' length arithmetic

namespace designer {

int EffectUnitFactor(std::int32_t units)
{
    switch (units) {
    case EffectUnitsRelativeLegacy:
    case EffectUnitsRelative:
    case EffectUnitsInch:
        return 100;
    case EffectUnitsMillimetre:
        return 10;
    default:
        return 1;
    }
}

int ShownEffectLength(float stored, std::int32_t units)
{
    const double shown = std::round(double(stored) * EffectUnitFactor(units));
    if (!std::isfinite(shown))
        return 0;
    return int(std::clamp(shown, -2147483648.0, 2147483647.0));
}

float StoredEffectLength(int shown, std::int32_t units)
{
    return float(double(shown) / EffectUnitFactor(units));
}

double EffectDesignExtent(const vekImage::TVekSize& design, std::int32_t units)
{
    if (units == EffectUnitsRelative)
        return 1.0;
    return ConvertLengthUnits(std::max(design.width, design.height), design.units, units);
}

int EffectLengthLimit(const vekImage::TVekSize& design, std::int32_t units, double share)
{
    const double limit = EffectUnitFactor(units) * EffectDesignExtent(design, units) * share;
    if (!std::isfinite(limit))
        return 0;
    return int(std::clamp(limit, 0.0, 2147483647.0));
}

int ConvertShownEffectLength(int shown, std::int32_t from, std::int32_t to)
{
    double length = double(shown) / EffectUnitFactor(from);
    if (from == EffectUnitsInch && to == EffectUnitsMillimetre)
        length *= 25.4;
    else if (from == EffectUnitsMillimetre && to == EffectUnitsInch)
        length *= 0.03937007874015748;
    const double converted = length * EffectUnitFactor(to);
    return int(std::clamp(std::trunc(converted), -2147483648.0, 2147483647.0));
}

} // namespace designer
