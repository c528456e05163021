/*
 * Copies layer-effect settings between plain records and the engine's effect objects, and converts
 * effect lengths between stored floats and the whole numbers shown on the pages. One property
 * table per kind drives both directions, so building an object and reading one back cover the same
 * fields. Load fills the records from a collection, RunDialog hands them to the dialog, and Apply
 * builds new objects and replaces the collection's list. The records change nothing in a
 * collection until Apply is called. The length functions at the end keep no state.
 */
#include "designer/DesignEffects.h"

#include "designer/DesignEffectsDlg.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/EngineError.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <type_traits>
#include <vector>

using namespace vekImage;

namespace {

// One property of a kind: its setter and getter on the kind's interface, and its field.
template <class KindInterface, class Settings, class T>
struct EffectProperty {
    void (KindInterface::*set)(T);
    T (KindInterface::*get)() const;
    T Settings::*field;
};

// T is deduced from setter, getter and field together, so the three must agree exactly on the
// type; a table entry that pairs a float setter with an integer field does not compile.
template <class KindInterface, class Settings, class T>
constexpr EffectProperty<KindInterface, Settings, T> EffectProp(void (KindInterface::*set)(T),
                                                                T (KindInterface::*get)() const, T Settings::*field)
{
    return {set, get, field};
}

// Each kind's properties in the order they are set (the inner glow sets its flag after the
// colour, as the engine has always been given it).
auto EffectProperties(const DropShadowSettings*)
{
    using I = IDropShadow;
    using S = DropShadowSettings;
    // The pointer parameter only selects the overload and is never read. The tuple's order is the
    // order of the setter calls, so moving an entry changes what the engine sees first.
    return std::make_tuple(
        EffectProp(&I::setOpacity, &I::opacity, &S::opacity), EffectProp(&I::setAngle, &I::angle, &S::angle),
        EffectProp(&I::setColor, &I::color, &S::colour), EffectProp(&I::setUnits, &I::units, &S::units),
        EffectProp(&I::setDistance, &I::distance, &S::distance), EffectProp(&I::setSize, &I::size, &S::size),
        EffectProp(&I::setSpread, &I::spread, &S::spread));
}

auto EffectProperties(const OuterGlowSettings*)
{
    using I = IOuterGlow;
    using S = OuterGlowSettings;
    return std::make_tuple(EffectProp(&I::setOpacity, &I::opacity, &S::opacity),
                           EffectProp(&I::setColor, &I::color, &S::colour),
                           EffectProp(&I::setUnits, &I::units, &S::units), EffectProp(&I::setSize, &I::size, &S::size),
                           EffectProp(&I::setSpread, &I::spread, &S::spread));
}

auto EffectProperties(const InnerGlowSettings*)
{
    using I = IInnerGlow;
    using S = InnerGlowSettings;
    return std::make_tuple(
        EffectProp(&I::setOpacity, &I::opacity, &S::opacity), EffectProp(&I::setColor, &I::color, &S::colour),
        EffectProp(&I::setFlag, &I::flag, &S::fromCentre), EffectProp(&I::setUnits, &I::units, &S::units),
        EffectProp(&I::setSize, &I::size, &S::size), EffectProp(&I::setChoke, &I::choke, &S::choke));
}

auto EffectProperties(const OutlineSettings*)
{
    using I = IOutline;
    using S = OutlineSettings;
    return std::make_tuple(EffectProp(&I::setOpacity, &I::opacity, &S::opacity),
                           EffectProp(&I::setColor, &I::color, &S::colour),
                           EffectProp(&I::setUnits, &I::units, &S::units), EffectProp(&I::setSize, &I::size, &S::size));
}

auto EffectProperties(const BevelEmbossSettings*)
{
    using I = IBevelEmboss;
    using S = BevelEmbossSettings;
    // The general flag property stands for "down" here, while the inner glow's table maps its own
    // flag to "fromCentre".
    return std::make_tuple(
        EffectProp(&I::setStyle, &I::style, &S::style), EffectProp(&I::setOpacity, &I::opacity, &S::opacity),
        EffectProp(&I::setHighlightColor, &I::highlightColor, &S::highlight),
        EffectProp(&I::setShadowColor, &I::shadowColor, &S::shadow), EffectProp(&I::setFlag, &I::flag, &S::down),
        EffectProp(&I::setUnits, &I::units, &S::units), EffectProp(&I::setDepth, &I::depth, &S::depth),
        EffectProp(&I::setSize, &I::size, &S::size), EffectProp(&I::setSoften, &I::soften, &S::soften));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The records

template <class KindInterface, class Settings, EffectKind kind>
void CDesignEffects::KindEffect<KindInterface, Settings, kind>::SetDefaults(const CDesignEffects& effects)
{
    // Replaces all the settings at once but leaves the "on" flag as it is.
    values = Settings::defaults(effects.UnitKind());
    // The flags no dialog edits start cleared: they are written back with the rest.
    if constexpr (std::is_same_v<Settings, InnerGlowSettings>) {
        // The branch has to be chosen at compile time, because the other settings types need not
        // have this field.
        values.fromCentre = 0;
    } else if constexpr (std::is_same_v<Settings, BevelEmbossSettings>) {
        values.style = 0;
        values.down = 0;
    }
}

template <class KindInterface, class Settings, EffectKind kind>
EffectPtr CDesignEffects::KindEffect<KindInterface, Settings, kind>::CreateEffect(const EffectCreator& create) const
{
    const EffectPtr made = create(effectClassId(kind));
    const auto object = made ? com::queryInterface<KindInterface>(made) : nullptr;
    if (!object)
        return nullptr;
    // The fold over the comma operator runs strictly left to right, which is what guarantees that
    // the setters are called in table order.
    std::apply([&](const auto&... property) { ((((*object).*property.set)(values.*property.field)), ...); },
               EffectProperties(&values));
    return com::queryInterface<IEffect>(object);
}

template <class KindInterface, class Settings, EffectKind kind>
bool CDesignEffects::KindEffect<KindInterface, Settings, kind>::ReadFrom(const EffectPtr& effect)
{
    // The interface query doubles as the test of the kind: when it fails, the method returns
    // before any field is written and the record keeps its values.
    const auto object = com::queryInterface<KindInterface>(effect);
    if (!object)
        return false;
    std::apply([&](const auto&... property) { ((values.*property.field = ((*object).*property.get)()), ...); },
               EffectProperties(&values));
    return true;
}

// The header declares these instantiations extern, so the template members defined above are
// generated here. A further kind needs a line here and in the header, a property table and a place
// in the record array.
template class CDesignEffects::KindEffect<IDropShadow, DropShadowSettings, EffectKind::DropShadow>;
template class CDesignEffects::KindEffect<IOuterGlow, OuterGlowSettings, EffectKind::OuterGlow>;
template class CDesignEffects::KindEffect<IInnerGlow, InnerGlowSettings, EffectKind::InnerGlow>;
template class CDesignEffects::KindEffect<IOutline, OutlineSettings, EffectKind::Outline>;
template class CDesignEffects::KindEffect<IBevelEmboss, BevelEmbossSettings, EffectKind::BevelEmboss>;

// ---------------------------------------------------------------------------------------------
// The set

CDesignEffects::CDesignEffects(const TVekSize& size, bool flag)
    : m_size(size),
      m_flag(flag),
      m_records{&dropShadow, &outerGlow, &innerGlow, &outline, &bevelEmboss},
      m_create(createEffectByClass)
{
    // Runs in the constructor body because SetDefaults reads the unit kind from m_size, which is
    // declared after the records and so initialised after them.
    for (Effect* record : m_records)
        record->SetDefaults(*this);
}

void CDesignEffects::SetEffectCreator(EffectCreator create)
{
    // An empty function brings back the default creator, so m_create always holds something
    // callable when Apply uses it.
    m_create = create ? std::move(create) : EffectCreator(createEffectByClass);
}

void CDesignEffects::Load(const std::shared_ptr<ILayerEffects>& collection)
{
    if (!collection)
        return;
    // Only the flags are cleared. A kind missing from the collection keeps its earlier settings,
    // ready for when it is turned on again.
    for (Effect* record : m_records)
        record->on = false;
    const int count = collection->effectCount();
    for (int index = 0; index < count; ++index) {
        const EffectPtr effect = collection->effectItem(index);
        for (Effect* record : m_records) {
            // The first record that accepts the effect ends the search; an effect that none
            // accepts is passed over.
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
    // Also reached when no record is on; the list is then empty and the collection is left without
    // effects.
    collection->replaceEffects(effects);
}

bool CDesignEffects::RunDialog(ChangeCallback callback, void* context, QWidget* parent)
{
    // The dialog works on this object's records directly, and exec blocks until it closes. The
    // caller still has to call Apply to bring the result into a collection.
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
        // Never zero, which matters because the functions below divide by this factor.
        return 1;
    }
}

int ShownEffectLength(float stored, std::int32_t units)
{
    const double shown = std::round(double(stored) * EffectUnitFactor(units));
    // Must come before the cast: clamp lets a NaN through, and converting that to int is
    // undefined.
    if (!std::isfinite(shown))
        return 0;
    return int(std::clamp(shown, -2147483648.0, 2147483647.0));
}

float StoredEffectLength(int shown, std::int32_t units)
{
    // Dividing as double keeps the fraction: 16 in inch units gives 0.16, where integer division
    // would give 0.
    return float(double(shown) / EffectUnitFactor(units));
}

double EffectDesignExtent(const vekImage::TVekSize& design, std::int32_t units)
{
    // Only this unit skips the conversion; the legacy relative unit goes through
    // ConvertLengthUnits like the rest.
    if (units == EffectUnitsRelative)
        return 1.0;
    return ConvertLengthUnits(std::max(design.width, design.height), design.units, units);
}

int EffectLengthLimit(const vekImage::TVekSize& design, std::int32_t units, double share)
{
    // With an extent of 80 in millimetres and a share of 0.25 the limit is 10 × 80 × 0.25 = 200,
    // shown for 20 mm.
    const double limit = EffectUnitFactor(units) * EffectDesignExtent(design, units) * share;
    if (!std::isfinite(limit))
        return 0;
    return int(std::clamp(limit, 0.0, 2147483647.0));
}

int ConvertShownEffectLength(int shown, std::int32_t from, std::int32_t to)
{
    // Goes through the real length: 16 in inch units is 0.16, times 25.4 is 4.064, times 10 is
    // 40.64, cut to 40. Going back, 40 gives 15.748 and so 15, so a round trip can lose a step.
    // Other unit pairs change only by their factors.
    double length = double(shown) / EffectUnitFactor(from);
    if (from == EffectUnitsInch && to == EffectUnitsMillimetre)
        length *= 25.4;
    else if (from == EffectUnitsMillimetre && to == EffectUnitsInch)
        length *= 0.03937007874015748;
    const double converted = length * EffectUnitFactor(to);
    // The length is always finite here, but a large inch value grows 2.54 times in millimetres and
    // can pass the int range, hence the clamp before the cast.
    return int(std::clamp(std::trunc(converted), -2147483648.0, 2147483647.0));
}

} // namespace designer
