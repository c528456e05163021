/*
 * Holds the live layer effect objects, the lists that carry them, and the drawing of an object
 * through its effects. An effect object wraps one settings struct and tells its listeners when a
 * value changes; a list keeps its own listener advised on the effects it holds, and a holder turns
 * list changes into effectsChanged. Drawing takes the settings as plain values, renders the
 * content into an offscreen layer, then composes that layer or finds the composed result in the
 * current cache. The layer buffers and the current cache belong to the thread, so nested drawing
 * and nested cache scopes must unwind in reverse order.
 */
#include "imaging/effects/EffectObjects.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/StreamLimits.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <variant>
#include <vector>

namespace vekImage {

namespace {

// Common part of the five effect classes: the settings struct holds the values, and Kind fixes the
// class id and the kind reported. Changes go through setSettings or setField, which notify
// listeners when the value differs.
template <class Settings, EffectKind Kind>
class EffectObject : public IEffect {
public:
    EffectObject() : m_settings(Settings::defaults(EffectUnitsInch)) {}
    explicit EffectObject(const Settings& settings) : m_settings(settings) {}

    EffectKind effectKind() const override { return Kind; }
    LayerEffect settings() const override { return m_settings; }
    void setSettings(const LayerEffect& settings) override
    {
        // The variant must hold this class's own struct; with another kind the call throws and the
        // current values stay.
        const auto* mine = std::get_if<Settings>(&settings);
        if (!mine)
            throw EngineError(E_INVALIDARG, iid::Effect, QStringLiteral("Settings of another effect kind"));
        if (*mine == m_settings)
            return;
        m_settings = *mine;
        announce();
    }
    QUuid classId() const override { return effectClassId(Kind); }

    void adviseEffect(IEffectEvents* listener) override
    {
        // Null is ignored and a listener is stored once however often it is advised, so a single
        // unadvise removes it.
        if (listener && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
            m_listeners.push_back(listener);
    }
    void unadviseEffect(IEffectEvents* listener) override
    {
        m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
    }

protected:
    template <class T>
    void setField(T& field, T value)
    {
        // Setting the same value again is silent, which spares listeners needless work.
        if (field == value)
            return;
        field = value;
        announce();
    }
    void announce()
    {
        // Listeners may advise or unadvise from inside the callback, so the loop walks a copy of
        // the list.
        const auto listeners = m_listeners;
        for (IEffectEvents* listener : listeners) {
            // A listener removed by an earlier callback of this round may already be gone, so it
            // is looked up again before the call. One added during the round waits for the next
            // change.
            if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
                listener->effectChanged(*this);
        }
    }

    Settings m_settings;
    // Plain pointers that own nothing: a listener has to unadvise itself before it is destroyed.
    std::vector<IEffectEvents*> m_listeners;
};

// Defines the setter and getter of one property over a settings field. The two names may differ:
// the color property is kept in the field colour.
#define VEK_PROPERTY(Type, Setter, Getter, field)                              \
    void Setter(Type value) override { setField(m_settings.field, value); } \
    Type Getter() const override { return m_settings.field; }

class DropShadowEffect final : public EffectObject<DropShadowSettings, EffectKind::DropShadow>, public IDropShadow {
public:
    using EffectObject::EffectObject;
    // The clone takes the settings but not the listeners, so changes to it reach nobody until
    // someone advises it.
    EffectPtr cloneEffect() const override { return std::make_shared<DropShadowEffect>(m_settings); }
    VEK_PROPERTY(float, setOpacity, opacity, opacity)
    VEK_PROPERTY(float, setAngle, angle, angle)
    VEK_PROPERTY(ColorRef, setColor, color, colour)
    VEK_PROPERTY(std::int32_t, setUnits, units, units)
    VEK_PROPERTY(float, setDistance, distance, distance)
    VEK_PROPERTY(float, setSize, size, size)
    VEK_PROPERTY(float, setSpread, spread, spread)
};

class OuterGlowEffect final : public EffectObject<OuterGlowSettings, EffectKind::OuterGlow>, public IOuterGlow {
public:
    using EffectObject::EffectObject;
    EffectPtr cloneEffect() const override { return std::make_shared<OuterGlowEffect>(m_settings); }
    VEK_PROPERTY(float, setOpacity, opacity, opacity)
    VEK_PROPERTY(ColorRef, setColor, color, colour)
    VEK_PROPERTY(std::int32_t, setUnits, units, units)
    VEK_PROPERTY(float, setSize, size, size)
    VEK_PROPERTY(float, setSpread, spread, spread)
};

// The interface's flag is stored in fromCentre here, while the bevel effect keeps a property of
// the same name in down.
class InnerGlowEffect final : public EffectObject<InnerGlowSettings, EffectKind::InnerGlow>, public IInnerGlow {
public:
    using EffectObject::EffectObject;
    EffectPtr cloneEffect() const override { return std::make_shared<InnerGlowEffect>(m_settings); }
    VEK_PROPERTY(float, setOpacity, opacity, opacity)
    VEK_PROPERTY(ColorRef, setColor, color, colour)
    VEK_PROPERTY(std::int16_t, setFlag, flag, fromCentre)
    VEK_PROPERTY(std::int32_t, setUnits, units, units)
    VEK_PROPERTY(float, setChoke, choke, choke)
    VEK_PROPERTY(float, setSize, size, size)
};

class OutlineEffect final : public EffectObject<OutlineSettings, EffectKind::Outline>, public IOutline {
public:
    using EffectObject::EffectObject;
    EffectPtr cloneEffect() const override { return std::make_shared<OutlineEffect>(m_settings); }
    VEK_PROPERTY(float, setOpacity, opacity, opacity)
    VEK_PROPERTY(ColorRef, setColor, color, colour)
    VEK_PROPERTY(std::int32_t, setUnits, units, units)
    VEK_PROPERTY(float, setSize, size, size)
};

class BevelEmbossEffect final : public EffectObject<BevelEmbossSettings, EffectKind::BevelEmboss>, public IBevelEmboss {
public:
    using EffectObject::EffectObject;
    EffectPtr cloneEffect() const override { return std::make_shared<BevelEmbossEffect>(m_settings); }
    VEK_PROPERTY(std::int16_t, setStyle, style, style)
    VEK_PROPERTY(float, setOpacity, opacity, opacity)
    VEK_PROPERTY(std::int16_t, setFlag, flag, down)
    VEK_PROPERTY(std::int32_t, setUnits, units, units)
    VEK_PROPERTY(float, setDepth, depth, depth)
    VEK_PROPERTY(float, setSize, size, size)
    VEK_PROPERTY(float, setSoften, soften, soften)
    VEK_PROPERTY(ColorRef, setHighlightColor, highlightColor, highlight)
    VEK_PROPERTY(ColorRef, setShadowColor, shadowColor, shadow)
};

#undef VEK_PROPERTY

// Fields in the storage order of the designer's records.
void writeSettings(QDataStream& out, const LayerEffect& effect)
{
    // In single precision each float takes four bytes in the stream; QDataStream would otherwise
    // write them as doubles. The order within each branch has to match readSettings field for
    // field.
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    // The last branch takes whatever the tests before it do not name, which is the bevel record. A
    // new alternative in the variant needs a branch of its own before it.
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, DropShadowSettings>)
                out << s.opacity << s.angle << quint32(s.colour) << qint32(s.units) << s.distance << s.size << s.spread;
            else if constexpr (std::is_same_v<T, OuterGlowSettings>)
                out << s.opacity << quint32(s.colour) << qint32(s.units) << s.size << s.spread;
            else if constexpr (std::is_same_v<T, InnerGlowSettings>)
                out << qint16(s.fromCentre) << s.opacity << quint32(s.colour) << qint32(s.units) << s.size << s.choke;
            else if constexpr (std::is_same_v<T, OutlineSettings>)
                out << s.opacity << quint32(s.colour) << qint32(s.units) << s.size;
            else
                out << qint16(s.style) << s.opacity << quint32(s.highlight) << quint32(s.shadow) << qint16(s.down)
                    << qint32(s.units) << s.depth << s.size << s.soften;
        },
        effect);
    // The stream is left at double precision whatever it was set to before the call.
    out.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

bool readSettings(QDataStream& in, qint32 kind, LayerEffect* effect)
{
    // Must match the precision writeSettings uses, or the fields after the first float would be
    // read from the wrong place.
    in.setFloatingPointPrecision(QDataStream::SinglePrecision);
    // Colours, units and flags are read through variables of the exact stored width, so the field
    // types of the structs do not affect the layout.
    quint32 c1 = 0, c2 = 0;
    qint32 units = 0;
    qint16 f1 = 0, f2 = 0;
    // The stored number is the variant index written by save, so the values of EffectKind must
    // follow the order of the alternatives in LayerEffect.
    switch (EffectKind(kind)) {
    case EffectKind::DropShadow: {
        DropShadowSettings s;
        in >> s.opacity >> s.angle >> c1 >> units >> s.distance >> s.size >> s.spread;
        s.colour = c1;
        s.units = units;
        *effect = s;
        break;
    }
    case EffectKind::OuterGlow: {
        OuterGlowSettings s;
        in >> s.opacity >> c1 >> units >> s.size >> s.spread;
        s.colour = c1;
        s.units = units;
        *effect = s;
        break;
    }
    case EffectKind::InnerGlow: {
        InnerGlowSettings s;
        in >> f1 >> s.opacity >> c1 >> units >> s.size >> s.choke;
        s.fromCentre = f1;
        s.colour = c1;
        s.units = units;
        *effect = s;
        break;
    }
    case EffectKind::Outline: {
        OutlineSettings s;
        in >> s.opacity >> c1 >> units >> s.size;
        s.colour = c1;
        s.units = units;
        *effect = s;
        break;
    }
    // Both colours come before the second flag, which is not the order in which the class lists
    // its properties.
    case EffectKind::BevelEmboss: {
        BevelEmbossSettings s;
        in >> f1 >> s.opacity >> c1 >> c2 >> f2 >> units >> s.depth >> s.size >> s.soften;
        s.style = f1;
        s.highlight = c1;
        s.shadow = c2;
        s.down = f2;
        s.units = units;
        *effect = s;
        break;
    }
    // An unknown kind has an unknown length, so nothing after it could be read; the precision is
    // put back before giving up.
    default:
        in.setFloatingPointPrecision(QDataStream::DoublePrecision);
        return false;
    }
    in.setFloatingPointPrecision(QDataStream::DoublePrecision);
    // A stream that ended early is noticed here, after the effect was already filled, so the
    // caller must not use it when this is false.
    return in.status() == QDataStream::Ok;
}

} // namespace

double deviceDotsPerInch(const DrawContext& context)
{
    const auto& m = context.mapping;
    // For units of real length the mapping itself gives the resolution, with scaleX taken as units
    // per device pixel: 1440 twips to the inch at a scale of 15 give 96. This comes before the
    // painter's device, whose own resolution may have nothing to do with the page scale.
    if ((m.units == VekUnitInch || m.units == VekUnitMillimetre || m.units == VekUnitTwips) && m.scaleX > 0.0) {
        const double unitsPerInch = ConvertLengthUnits(1.0, VekUnitInch, m.units);
        return unitsPerInch / m.scaleX;
    }
    if (context.painter && context.painter->device())
        return context.painter->device()->logicalDpiX();
    return 96.0;
}

QUuid effectClassId(EffectKind kind)
{
    switch (kind) {
    case EffectKind::DropShadow: return clsid::DropShadow;
    case EffectKind::OuterGlow: return clsid::OuterGlow;
    case EffectKind::InnerGlow: return clsid::InnerGlow;
    case EffectKind::Outline: return clsid::Outline;
    case EffectKind::BevelEmboss: return clsid::BevelEmboss;
    }
    // Reached for a number outside the five kinds; the null id matches no effect class.
    return QUuid();
}

// Makes a live object of the class that fits the struct in the variant. As in writeSettings, the
// last branch stands for the bevel effect.
EffectPtr createEffect(const LayerEffect& settings)
{
    return std::visit(
        [](const auto& s) -> EffectPtr {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, DropShadowSettings>)
                return std::make_shared<DropShadowEffect>(s);
            else if constexpr (std::is_same_v<T, OuterGlowSettings>)
                return std::make_shared<OuterGlowEffect>(s);
            else if constexpr (std::is_same_v<T, InnerGlowSettings>)
                return std::make_shared<InnerGlowEffect>(s);
            else if constexpr (std::is_same_v<T, OutlineSettings>)
                return std::make_shared<OutlineEffect>(s);
            else
                return std::make_shared<BevelEmbossEffect>(s);
        },
        settings);
}

// Objects made here start with the default settings. An unknown id gives null rather than an
// exception, so callers have to check.
EffectPtr createEffectByClass(const QUuid& classId)
{
    if (classId == clsid::DropShadow)
        return std::make_shared<DropShadowEffect>();
    if (classId == clsid::OuterGlow)
        return std::make_shared<OuterGlowEffect>();
    if (classId == clsid::InnerGlow)
        return std::make_shared<InnerGlowEffect>();
    if (classId == clsid::Outline)
        return std::make_shared<OutlineEffect>();
    if (classId == clsid::BevelEmboss)
        return std::make_shared<BevelEmbossEffect>();
    return nullptr;
}

LayerEffectList& LayerEffectList::operator=(const LayerEffectList& other)
{
    if (this == &other)
        return *this;
    // The listener belongs to this list and is not taken from the other one. It leaves the old
    // effects before they are replaced and joins the new ones after. The effects themselves are
    // shared by both lists; deepCopy is the way to separate ones.
    IEffectEvents* listener = m_listener;
    setListener(nullptr);
    m_effects = other.m_effects;
    setListener(listener);
    return *this;
}

LayerEffectList::~LayerEffectList()
{
    // Effects are shared and may outlive the list, so they must not keep a pointer to its
    // listener.
    setListener(nullptr);
}

void LayerEffectList::setListener(IEffectEvents* listener)
{
    // The old listener is withdrawn before the new one is advised. Passing null only withdraws,
    // which the methods that swap the whole list rely on.
    if (m_listener) {
        for (const auto& effect : m_effects)
            effect->unadviseEffect(m_listener);
    }
    m_listener = listener;
    if (m_listener) {
        for (const auto& effect : m_effects)
            effect->adviseEffect(m_listener);
    }
}

void LayerEffectList::clear()
{
    // The listener itself stays set, so effects added after this are advised as usual.
    if (m_listener) {
        for (const auto& effect : m_effects)
            effect->unadviseEffect(m_listener);
    }
    m_effects.clear();
}

EffectPtr LayerEffectList::item(int index) const
{
    if (index < 0 || index >= count())
        throw EngineError(DISP_E_BADINDEX, iid::LayerEffects);
    return m_effects[std::size_t(index)];
}

void LayerEffectList::add(const EffectPtr& effect)
{
    // Checked before the list changes, so a refused call leaves it as it was.
    if (!effect)
        throw EngineError(E_POINTER, iid::LayerEffects);
    m_effects.push_back(effect);
    if (m_listener)
        effect->adviseEffect(m_listener);
}

bool LayerEffectList::replace(const std::vector<EffectPtr>& effects)
{
    // One null refuses the whole set before anything is touched.
    if (std::any_of(effects.begin(), effects.end(), [](const EffectPtr& effect) { return !effect; }))
        throw EngineError(E_POINTER, iid::LayerEffects);
    // Compares the pointers, not the settings: the same objects in the same order are no change,
    // while equal clones are.
    if (effects == m_effects)
        return false;
    IEffectEvents* listener = m_listener;
    // An effect found in both the old and the new list is unadvised and advised again, so it ends
    // with the listener registered once.
    setListener(nullptr);
    m_effects = effects;
    setListener(listener);
    return true;
}

// A snapshot by value: later changes to the effects do not reach it, so it can serve as a cache
// key.
std::vector<LayerEffect> LayerEffectList::settings() const
{
    std::vector<LayerEffect> result;
    result.reserve(m_effects.size());
    for (const auto& effect : m_effects)
        result.push_back(effect->settings());
    return result;
}

LayerEffectList LayerEffectList::deepCopy() const
{
    LayerEffectList copy;
    // Clones are pushed directly rather than through add, so no listener is advised on them here.
    for (const auto& effect : m_effects)
        copy.m_effects.push_back(effect->cloneEffect());
    return copy;
}

void LayerEffectList::save(QDataStream& out) const
{
    // The limit is tested before the count is written, and it is the same bound load applies: a
    // list that gets past it has a count load accepts.
    if (m_effects.size() > std::size_t(kMaxLayerEffects))
        throwOverStreamLimit(
            QStringLiteral("More than %1 layer effects on one object cannot be stored").arg(limitText(kMaxLayerEffects)));
    out << qint32(m_effects.size());
    for (const auto& effect : m_effects) {
        const LayerEffect settings = effect->settings();
        // The index of the alternative serves as the kind tag that readSettings switches on, so
        // reordering the variant would change the meaning of stored data.
        out << qint32(settings.index());
        writeSettings(out, settings);
    }
}

bool LayerEffectList::load(QDataStream& in)
{
    qint32 count = 0;
    in >> count;
    // The count is bounded before the loop, so damaged data cannot ask for a huge list.
    if (in.status() != QDataStream::Ok || count < 0 || count > kMaxLayerEffects)
        return false;
    // Read into a list of its own: a failure part way returns false and leaves the present effects
    // and their listener untouched.
    std::vector<EffectPtr> effects;
    for (qint32 i = 0; i < count; ++i) {
        qint32 kind = -1;
        in >> kind;
        LayerEffect settings;
        if (in.status() != QDataStream::Ok || !readSettings(in, kind, &settings))
            return false;
        effects.push_back(createEffect(settings));
    }
    // The same exchange as in replace: the listener leaves the old effects while the list still
    // holds them.
    IEffectEvents* listener = m_listener;
    setListener(nullptr);
    m_effects = std::move(effects);
    setListener(listener);
    return true;
}

EffectPtr LayerEffectsHolder::effectItem(int index) const
{
    return m_layerEffects.item(index);
}

void LayerEffectsHolder::removeAllEffects()
{
    // Clearing an empty list is no change and raises no event.
    if (m_layerEffects.isEmpty())
        return;
    m_layerEffects.clear();
    effectsChanged();
}

void LayerEffectsHolder::addEffect(const EffectPtr& effect)
{
    // A null effect throws here, before effectsChanged is called.
    m_layerEffects.add(effect);
    effectsChanged();
}

void LayerEffectsHolder::replaceEffects(const std::vector<EffectPtr>& effects)
{
    // The event is raised only when the list really took other objects.
    if (m_layerEffects.replace(effects))
        effectsChanged();
}

std::vector<LayerEffect> effectsInDeviceColours(std::vector<LayerEffect> effects, const IColourTransform* transform)
{
    // The list came by value, so it can go back unchanged here and be rewritten below without
    // touching the colours stored in the effect objects.
    if (!transform)
        return effects;
    const auto convert = [transform](ColorRef& colour) {
        colour = colorRefFromColor(transform->apply(colorFromColorRef(colour)));
    };
    for (LayerEffect& effect : effects) {
        std::visit(
            [&](auto& settings) {
                using Settings = std::decay_t<decltype(settings)>;
                // The bevel struct has two colours, the other four have one named colour.
                if constexpr (std::is_same_v<Settings, BevelEmbossSettings>) {
                    convert(settings.highlight);
                    convert(settings.shadow);
                } else {
                    convert(settings.colour);
                }
            },
            effect);
    }
    return effects;
}

namespace {

// The two pixel stores a thread reuses from one object to the next. They grow to the largest layer
// asked of them and do not shrink.
struct LayerBuffers {
    std::vector<QRgb> layer;
    std::vector<QRgb> result;
    // Set while an object's content is being drawn into the layer; a nested object sees it and
    // takes stores of its own instead of overwriting the outer layer.
    bool busy = false;
};

LayerBuffers& layerBuffers()
{
    thread_local LayerBuffers buffers;
    return buffers;
}

// Returned as a reference to the pointer so that the scope class can both read and set it. Null
// means composed layers are not kept on this thread.
LayerEffectsCache*& currentEffectsCache()
{
    thread_local LayerEffectsCache* cache = nullptr;
    return cache;
}

bool samePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    // Counts four bytes for a pixel, so both images must be of a 32-bit format. Rows are compared
    // one by one to leave out padding at their ends.
    const std::size_t rowBytes = std::size_t(a.width()) * sizeof(QRgb);
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), rowBytes) != 0)
            return false;
    }
    return true;
}

// `from`'s pixels into `into`, in its own storage when it already has the size: an object
// composed again at every step of a drag does not ask for fresh pages each time.
void assignPixels(QImage& into, const QImage& from)
{
    if (into.size() != from.size() || into.format() != from.format() || into.isNull()) {
        // A deep copy, not a shared one: the source may lie over a thread buffer that the next
        // object overwrites.
        into = from.copy();
        return;
    }
    const std::size_t rowBytes = std::size_t(from.width()) * sizeof(QRgb);
    for (int y = 0; y < from.height(); ++y)
        std::memcpy(into.scanLine(y), from.constScanLine(y), rowBytes);
}

bool sameContext(const EffectContext& a, const EffectContext& b)
{
    return a.dotsPerInch == b.dotsPerInch && a.designPixels == b.designPixels;
}

// An image over `store`, grown when too small; null when the memory is not there.
QImage bufferImage(std::vector<QRgb>& store, const QSize& size)
{
    const std::size_t count = std::size_t(size.width()) * std::size_t(size.height());
    try {
        // The store only grows, so a smaller layer reuses the front part of it, old pixels
        // included. The caller has to clear what it needs clear.
        if (store.size() < count)
            store.resize(count);
    } catch (const std::bad_alloc&) {
        return QImage();
    }
    // The image does not own this memory: the store must outlive it and must not be resized while
    // it is in use. The row length is given explicitly, so rows follow each other without gaps.
    return QImage(reinterpret_cast<uchar*>(store.data()), size.width(), size.height(), size.width() * int(sizeof(QRgb)),
                  QImage::Format_ARGB32_Premultiplied);
}

EffectContext effectContextFor(const DrawContext& context, const QRect& device)
{
    EffectContext effectContext;
    effectContext.dotsPerInch = deviceDotsPerInch(context);
    const TVekFrame page = ComposeFrameTransform(context.pageFrame, context.mapping);
    // The longer side of the page in device pixels. When that is zero, negative or NaN, the longer
    // side of the object takes its place.
    effectContext.designPixels = std::max(page.width, page.height);
    if (!(effectContext.designPixels > 0.0))
        effectContext.designPixels = std::max(device.width(), device.height());
    return effectContext;
}

} // namespace

void LayerEffectsCache::clear()
{
    // The clock behind lastUse is not reset; only the order of its values matters.
    m_entries.clear();
    m_pixels = 0;
    m_reused = 0;
    m_composed = 0;
}

// Gives the composed image kept for this object if the layer's pixels, the effects and the context
// are unchanged. The pointer leads into the cache's own entry, so it must be used before the next
// keep or clear.
const QImage* LayerEffectsCache::find(const void* object, const QImage& layer, const std::vector<LayerEffect>& effects,
                                      const EffectContext& context)
{
    for (Entry& entry : m_entries) {
        if (entry.object != object)
            continue;
        // An object has at most one entry, so a mismatch ends the search. The pixel comparison is
        // the costly test and comes last.
        if (!sameContext(entry.context, context) || entry.effects != effects || !samePixels(entry.layer, layer))
            return nullptr;
        entry.lastUse = ++m_clock;
        ++m_reused;
        return &entry.result;
    }
    return nullptr;
}

void LayerEffectsCache::keep(const void* object, const QImage& layer, const std::vector<LayerEffect>& effects,
                             const EffectContext& context, const QImage& result)
{
    ++m_composed;
    // An entry counts twice its layer's area, for the layer and the result: 100 by 50 counts as
    // 10000.
    const auto pixelsOf = [](const Entry& e) { return 2 * qint64(e.layer.width()) * e.layer.height(); };
    // The object's old entry gives its storage to the new one.
    Entry entry;
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.object == object; });
    // The old entry leaves the list and the total before the budget is tested, so an outdated one
    // is gone even when the new one turns out not to be kept.
    if (found != m_entries.end()) {
        m_pixels -= pixelsOf(*found);
        entry = std::move(*found);
        m_entries.erase(found);
    }
    const qint64 pixels = 2 * qint64(layer.width()) * layer.height();
    // A pair larger than the whole budget would push out the other entries and still not fit.
    if (pixels > m_budget)
        return;
    // Drops the entries unused for longest until the new one fits. The test above ensures that an
    // emptied cache has room for it.
    while (!m_entries.empty() && m_pixels + pixels > m_budget) {
        const auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
                                             [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
        m_pixels -= pixelsOf(*oldest);
        m_entries.erase(oldest);
    }
    try {
        assignPixels(entry.layer, layer);
        assignPixels(entry.result, result);
        if (entry.layer.isNull() || entry.result.isNull())
            return;   // no memory to keep it: the object is composed again next time
        entry.object = object;
        entry.effects = effects;
        entry.context = context;
        entry.lastUse = ++m_clock;
        // The total goes up after the entry is stored, so an allocation failing here leaves it in
        // step with the list.
        m_entries.push_back(std::move(entry));
        m_pixels += pixels;
    } catch (const std::bad_alloc&) {
        // As above: not kept, composed again next time.
    }
}

// Makes a cache the current one for this thread and remembers the one before it, so scopes can
// nest. The cache must outlive the scope.
LayerEffectsCacheScope::LayerEffectsCacheScope(LayerEffectsCache& cache) : m_previous(currentEffectsCache())
{
    currentEffectsCache() = &cache;
}

LayerEffectsCacheScope::~LayerEffectsCacheScope()
{
    // Puts back what was current at construction, which is right only if scopes end in the reverse
    // order of their start, on the same thread.
    currentEffectsCache() = m_previous;
}

int layerEffectsMargin(const DrawContext& context, const LayerEffectList& effects, const QRect& device)
{
    if (effects.isEmpty())
        return 0;
    // Lengths do not depend on colours: the settings as stored give the same reach.
    return effectsMargin(effects.settings(), effectContextFor(context, device), device.size());
}

namespace {

// The widest reach of the layer effects of an object and of what it draws as its own (a hole's
// picture keeps its effects), in device pixels; `own` tells whether the object has effects itself.
int drawnEffectsReach(const DrawContext& context, const IImage& object, const QRect& device, int depth, bool* own)
{
    // Reaches are combined by maximum rather than added, and contained objects are measured
    // against the outer object's device rectangle.
    int reach = 0;
    if (const auto* holder = dynamic_cast<const LayerEffectsHolder*>(&object); holder && holder->effectCount() > 0) {
        reach = layerEffectsMargin(context, holder->layerEffects(), device);
        if (own)
            *own = true;
    }
    // The object itself is depth 0, so contained objects down to depth 4 are looked at, and the
    // recursion ends there whatever the nesting.
    if (depth < 4) {
        for (const IImage* inner : object.containedObjects()) {
            // Null is passed for own, so effects on a contained object do not count as the outer
            // object's.
            if (inner)
                reach = std::max(reach, drawnEffectsReach(context, *inner, device, depth + 1, nullptr));
        }
    }
    return reach;
}

} // namespace

QRect drawnBoundsAround(const DrawContext& context, const IImage& object, const TVekFrame& frame, const QRectF& beyond)
{
    const TVekFrame bounds = ComposeFrameTransform(frame, context.mapping);
    // Converting a non-finite value to an integer rectangle is undefined, so such a frame gives an
    // empty one first.
    if (!std::isfinite(bounds.x) || !std::isfinite(bounds.y) || !std::isfinite(bounds.width)
        || !std::isfinite(bounds.height))
        return {};
    // The frame's x and y are its centre: x = 50 with a width of 20 spans 40 to 60.
    const QRectF box(bounds.x - bounds.width / 2.0, bounds.y - bounds.height / 2.0, bounds.width, bounds.height);
    bool ownEffects = false;
    const int reach = drawnEffectsReach(context, object, bounds.ToRect().ToQRect(), 0, &ownEffects);
    QRectF drawn = box;
    // An object with effects of its own is drawn through a layer cut to its bounds plus their
    // reach, so content further out would not show and is not counted.
    if (!ownEffects && beyond.isValid())
        drawn |= beyond;
    // One pixel more than the reach on each side, then rounded outwards: 40 to 60 with a reach of
    // 5 becomes 34 to 66.
    const double grow = 1.0 + reach;
    return drawn.adjusted(-grow, -grow, grow, grow).toAlignedRect();
}

QRect IImage::drawnBounds(const DrawContext& context, const TVekFrame& frame) const
{
    return drawnBoundsAround(context, *this, frame);
}

void drawWithLayerEffects(const DrawContext& outer, const IImage& object, const TVekFrame& frame,
                          const LayerEffectList& effects,
                          const std::function<void(const DrawContext&, const TVekFrame&)>& drawContent)
{
    // Without effects or a painter the content gets the caller's context as it came, and no layer
    // is made.
    if (effects.isEmpty() || !outer.painter) {
        drawContent(outer, frame);
        return;
    }
    const DrawContext context = outer.preparedFor(object);
    const TVekFrame bounds = ComposeFrameTransform(frame, context.mapping);
    const QRect device = bounds.ToRect().ToQRect();
    if (device.width() <= 0 || device.height() <= 0)
        return;

    const EffectContext effectContext = effectContextFor(context, device);
    // Colours are converted before composing, and the converted settings are also the cache key,
    // so a transform that gives other colours does not find the old result.
    const std::vector<LayerEffect> settings = effectsInDeviceColours(effects.settings(), context.preparedTransform.get());
    const int margin = effectsMargin(settings, effectContext, device.size());
    // Only what can reach the device matters: the layer is the object's bounds with the
    // effects' reach, cut to the device rectangle grown by twice that reach (a pixel on the
    // device depends on content at most one reach away). Every pass over the layer runs from its
    // left and top sides, so its right and lower sides change no pixel on the device wherever
    // they lie: a layer small enough to keep keeps them, and an object moved by whole pixels
    // past the device's right or lower edge draws the same layer as before (LayerEffectsCache).
    // A layer of a poster at print resolution is not worth keeping for the next object.
    constexpr qint64 kKeptPixels = 4 << 20;
    QRect area = device.adjusted(-margin, -margin, margin, margin);
    const QRect target = context.mapping.deviceRect.ToQRect();
    // Without a usable device rectangle the layer is left at its full size.
    if (target.isValid() && !target.isEmpty()) {
        const QRect reach = target.adjusted(-2 * margin, -2 * margin, 2 * margin, 2 * margin);
        if (!area.intersects(reach))
            return;
        // A large layer is cut on all four sides and a small one on the left and top alone. With a
        // margin of 10, an object starting at -50 and a device starting at 0, the left side moves
        // from -60 to -20.
        if (qint64(area.width()) * area.height() > kKeptPixels) {
            area &= reach;
        } else {
            area.setLeft(std::max(area.left(), reach.left()));
            area.setTop(std::max(area.top(), reach.top()));
        }
    }
    if (area.isEmpty())
        return;
    // The layer and the composed result live in buffers kept by the thread (an object drawn
    // inside another's layer takes buffers of its own): a redraw has many such objects, and a
    // fresh pair for each is fresh zeroed pages from the system whenever the heap has been
    // given back in between. Nothing outside this call holds on to either image.
    LayerBuffers& buffers = layerBuffers();
    // The thread's buffers serve one layer at a time and up to the size limit. A nested or larger
    // layer uses the local stores, which are released on return, and does not go through the
    // cache.
    const bool own = !buffers.busy && qint64(area.width()) * area.height() <= kKeptPixels;
    // Declared before the images that may lie over them, so they are destroyed after those images.
    std::vector<QRgb> layerStore, resultStore;
    QImage layer = bufferImage(own ? buffers.layer : layerStore, area.size());
    QImage composed = bufferImage(own ? buffers.result : resultStore, area.size());
    if (layer.isNull() || composed.isNull()) {
        drawContent(context, frame);   // no memory for the layer: the object without effects
        return;
    }
    // A reused buffer still holds the previous object's pixels.
    layer.fill(Qt::transparent);
    {
        // The inner block ends the painter before the layer's pixels are read, and releases the
        // buffers even when drawContent throws.
        const QScopedValueRollback<bool> busy(buffers.busy, true);
        QPainter painter(&layer);
        painter.setRenderHints(context.painter->renderHints());
        // Content keeps drawing in device coordinates; the shift puts the area's top left corner
        // on the layer's first pixel.
        painter.translate(-area.left(), -area.top());
        // A copy of the context with another painter: mapping and prepared colours stay the same,
        // so the frame needs no change.
        DrawContext inner = context;
        inner.painter = &painter;
        drawContent(inner, frame);
    }
    // A view that draws the same page again keeps the composed layers: the blurs are most of an
    // object's cost, and the objects a repaint only passes over have not changed.
    LayerEffectsCache* cache = own ? currentEffectsCache() : nullptr;
    if (cache) {
        // The lookup compares the layer's pixels, so the content has to be drawn first; a hit
        // saves the composing, not the drawing.
        if (const QImage* kept = cache->find(&object, layer, settings, effectContext)) {
            context.painter->drawImage(area.topLeft(), *kept);
            return;
        }
    }
    composeLayerEffects(layer, settings, effectContext, composed);
    // The cache copies both images, since they lie over buffers that the next object will reuse.
    if (cache)
        cache->keep(&object, layer, settings, effectContext, composed);
    context.painter->drawImage(area.topLeft(), composed);
}

// Makes the effect classes known to the class factory by id and name. A new kind needs an entry in
// this table as well as in effectClassId and createEffectByClass.
void registerEffectClasses()
{
    static std::once_flag once;
    // Runs once per process, even with several threads calling at the same time.
    std::call_once(once, [] {
        com::ClassFactory& factory = com::ClassFactory::instance();
        const std::pair<EffectKind, const char*> kinds[] = {
            {EffectKind::DropShadow, "vekImage.DropShadow"}, {EffectKind::OuterGlow, "vekImage.OuterGlow"},
            {EffectKind::InnerGlow, "vekImage.InnerGlow"},   {EffectKind::Outline, "vekImage.Outline"},
            {EffectKind::BevelEmboss, "vekImage.BevelEmboss"},
        };
        for (const auto& [kind, name] : kinds) {
            const QUuid id = effectClassId(kind);
            // An id registered earlier by someone else is left alone. The creator captures the id
            // by value because the loop variable is gone by the time it runs.
            if (!factory.isRegistered(id))
                factory.registerClass(id, QString::fromLatin1(name), [id] { return createEffectByClass(id); });
        }
    });
}

} // namespace vekImage
