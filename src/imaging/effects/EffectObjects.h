// Layer effects as engine components: one class per kind with its settings interface (the
// properties the designer's effect records read and write), the common effect interface, and
// the ordered effect collection that design objects answer, with its persistence and the
// drawing of an object through its effects.
#pragma once

#include "imaging/effects/Effects.h"
#include "imaging/model/Image.h"

#include <QDataStream>

#include <functional>
#include <memory>
#include <vector>

namespace vekImage {

class IEffect;

// Told after an effect's settings changed (through setSettings or a kind's own setters).
class IEffectEvents {
public:
    virtual ~IEffectEvents() = default;
    virtual void effectChanged(IEffect& effect) = 0;
};

// The common effect interface: what the collection holds.
class IEffect : public virtual com::IUnknown {
public:
    // Listeners are not owned; they unadvise before they go.
    virtual void adviseEffect(IEffectEvents* listener) = 0;
    virtual void unadviseEffect(IEffectEvents* listener) = 0;
    virtual EffectKind effectKind() const = 0;
    virtual LayerEffect settings() const = 0;
    // Takes settings of its own kind; another kind raises E_INVALIDARG.
    virtual void setSettings(const LayerEffect& settings) = 0;
    virtual QUuid classId() const = 0;
    virtual std::shared_ptr<IEffect> cloneEffect() const = 0;
};

using EffectPtr = std::shared_ptr<IEffect>;

class IDropShadow : public virtual com::IUnknown {
public:
    virtual void setOpacity(float value) = 0;
    virtual float opacity() const = 0;
    virtual void setAngle(float turns) = 0;
    virtual float angle() const = 0;
    virtual void setColor(ColorRef value) = 0;
    virtual ColorRef color() const = 0;
    virtual void setUnits(std::int32_t value) = 0;
    virtual std::int32_t units() const = 0;
    virtual void setDistance(float value) = 0;
    virtual float distance() const = 0;
    virtual void setSize(float value) = 0;
    virtual float size() const = 0;
    virtual void setSpread(float value) = 0;
    virtual float spread() const = 0;
};

class IOuterGlow : public virtual com::IUnknown {
public:
    virtual void setOpacity(float value) = 0;
    virtual float opacity() const = 0;
    virtual void setColor(ColorRef value) = 0;
    virtual ColorRef color() const = 0;
    virtual void setUnits(std::int32_t value) = 0;
    virtual std::int32_t units() const = 0;
    virtual void setSize(float value) = 0;
    virtual float size() const = 0;
    virtual void setSpread(float value) = 0;
    virtual float spread() const = 0;
};

class IInnerGlow : public virtual com::IUnknown {
public:
    virtual void setOpacity(float value) = 0;
    virtual float opacity() const = 0;
    virtual void setColor(ColorRef value) = 0;
    virtual ColorRef color() const = 0;
    virtual void setFlag(std::int16_t value) = 0;
    virtual std::int16_t flag() const = 0;
    virtual void setUnits(std::int32_t value) = 0;
    virtual std::int32_t units() const = 0;
    virtual void setChoke(float value) = 0;
    virtual float choke() const = 0;
    virtual void setSize(float value) = 0;
    virtual float size() const = 0;
};

class IOutline : public virtual com::IUnknown {
public:
    virtual void setOpacity(float value) = 0;
    virtual float opacity() const = 0;
    virtual void setColor(ColorRef value) = 0;
    virtual ColorRef color() const = 0;
    virtual void setUnits(std::int32_t value) = 0;
    virtual std::int32_t units() const = 0;
    virtual void setSize(float value) = 0;
    virtual float size() const = 0;
};

class IBevelEmboss : public virtual com::IUnknown {
public:
    virtual void setStyle(std::int16_t value) = 0;
    virtual std::int16_t style() const = 0;
    virtual void setOpacity(float value) = 0;
    virtual float opacity() const = 0;
    virtual void setFlag(std::int16_t value) = 0;
    virtual std::int16_t flag() const = 0;
    virtual void setUnits(std::int32_t value) = 0;
    virtual std::int32_t units() const = 0;
    virtual void setDepth(float value) = 0;
    virtual float depth() const = 0;
    virtual void setSize(float value) = 0;
    virtual float size() const = 0;
    virtual void setSoften(float value) = 0;
    virtual float soften() const = 0;
    virtual void setHighlightColor(ColorRef value) = 0;
    virtual ColorRef highlightColor() const = 0;
    virtual void setShadowColor(ColorRef value) = 0;
    virtual ColorRef shadowColor() const = 0;
};

// A new effect object of a kind with its settings; null for an unknown class id.
EffectPtr createEffect(const LayerEffect& settings);
EffectPtr createEffectByClass(const QUuid& classId);
QUuid effectClassId(EffectKind kind);

// The effect collection of a design object, in the order the effects were added.
class ILayerEffects : public virtual com::IUnknown {
public:
    virtual int effectCount() const = 0;
    // An index out of range raises DISP_E_BADINDEX.
    virtual EffectPtr effectItem(int index) const = 0;
    virtual void removeAllEffects() = 0;
    // A null effect raises E_POINTER.
    virtual void addEffect(const EffectPtr& effect) = 0;
    // The whole list in place of the current one, told as one change (none when the list is the
    // same): an editor that rebuilds every effect after each edit redraws the object once, not
    // once per removal and addition. A null entry raises E_POINTER and changes nothing.
    virtual void replaceEffects(const std::vector<EffectPtr>& effects) = 0;
};

// The collection as a value: deep copies (clone), persistence, the settings for drawing. A list
// with a listener advises it on every effect it holds; copying or assigning a list carries the
// effects, never the listener (the target keeps its own).
class LayerEffectList {
public:
    LayerEffectList() = default;
    LayerEffectList(const LayerEffectList& other) : m_effects(other.m_effects) {}
    LayerEffectList& operator=(const LayerEffectList& other);
    ~LayerEffectList();
    void setListener(IEffectEvents* listener);

    int count() const { return int(m_effects.size()); }
    EffectPtr item(int index) const;
    void clear();
    void add(const EffectPtr& effect);
    // False when the list already holds exactly these effects; a null one raises E_POINTER
    // before anything changes.
    bool replace(const std::vector<EffectPtr>& effects);
    bool isEmpty() const { return m_effects.empty(); }
    std::vector<LayerEffect> settings() const;

    // Each effect gets its own copy, so editing a clone's effects leaves the original alone.
    LayerEffectList deepCopy() const;

    // Count, then per effect its kind and its fields in storage order. Unknown kinds in a
    // stream are a damaged stream (raised as an EngineError by the caller's check).
    void save(QDataStream& out) const;
    // False when the data is damaged; the list is then unchanged.
    bool load(QDataStream& in);

private:
    std::vector<EffectPtr> m_effects;
    IEffectEvents* m_listener = nullptr;
};

// For engine objects: the collection interface over a LayerEffectList, calling effectsChanged
// after every change.
class LayerEffectsHolder : public virtual ILayerEffects, private IEffectEvents {
public:
    int effectCount() const override { return m_layerEffects.count(); }
    EffectPtr effectItem(int index) const override;
    void removeAllEffects() override;
    void addEffect(const EffectPtr& effect) override;
    void replaceEffects(const std::vector<EffectPtr>& effects) override;

    const LayerEffectList& layerEffects() const { return m_layerEffects; }

protected:
    LayerEffectsHolder() { m_layerEffects.setListener(this); }
    LayerEffectsHolder(const LayerEffectsHolder& other) : IEffectEvents(other), m_layerEffects(other.m_layerEffects.deepCopy())
    {
        m_layerEffects.setListener(this);
    }
    LayerEffectsHolder& operator=(const LayerEffectsHolder&) = delete;
    ~LayerEffectsHolder() override { m_layerEffects.setListener(nullptr); }
    // Called after the collection changed and after an effect in it changed its settings.
    virtual void effectsChanged() {}

    LayerEffectList m_layerEffects;

private:
    void effectChanged(IEffect&) override { effectsChanged(); }
};

// Draws an object through its effects: with none, `drawContent` draws straight into the
// context; otherwise the content is drawn into a layer around the frame's device bounds, the
// effects are composed with it and the result is drawn in its place. Lengths go to pixels at the
// device's resolution (from the mapping when its unit is a length, else the painter's device);
// relative lengths are fractions of the page frame's larger side. The effects' colours go through
// the object's colour transform, which the content is handed as already prepared.
void drawWithLayerEffects(const DrawContext& context, const IImage& object, const TVekFrame& frame,
                          const LayerEffectList& effects,
                          const std::function<void(const DrawContext&, const TVekFrame&)>& drawContent);

// The composed layers of objects drawn through their effects, kept between draws for a view that
// draws the same objects again and again (the designer's canvas, repainting around a drag). An
// object's kept result is used again only when its layer is drawn pixel for pixel as before
// under the same effects and lengths: a change of the object, its effects or the scale it is
// drawn at draws it anew. One entry per object, the least recently used given up beyond the
// budget. Used by one thread at a time (through LayerEffectsCacheScope).
class LayerEffectsCache {
public:
    explicit LayerEffectsCache(qint64 keptPixels = 8 << 20) : m_budget(keptPixels) {}
    void clear();
    // The objects drawn from a kept result and those composed again since the last clear.
    int reused() const { return m_reused; }
    int composed() const { return m_composed; }

    // The kept result of `object` when `layer`, `effects` and `context` are what it was composed
    // from; otherwise null.
    const QImage* find(const void* object, const QImage& layer, const std::vector<LayerEffect>& effects,
                       const EffectContext& context);
    void keep(const void* object, const QImage& layer, const std::vector<LayerEffect>& effects,
              const EffectContext& context, const QImage& result);

private:
    struct Entry {
        const void* object = nullptr;
        QImage layer;
        QImage result;
        std::vector<LayerEffect> effects;
        EffectContext context;
        std::uint64_t lastUse = 0;
    };
    qint64 m_budget;
    qint64 m_pixels = 0;
    std::uint64_t m_clock = 0;
    int m_reused = 0;
    int m_composed = 0;
    std::vector<Entry> m_entries;
};

// While it lives, objects drawn through their effects on this thread (outside another object's
// layer) take and keep their composed layers in `cache`.
class LayerEffectsCacheScope {
public:
    explicit LayerEffectsCacheScope(LayerEffectsCache& cache);
    ~LayerEffectsCacheScope();
    LayerEffectsCacheScope(const LayerEffectsCacheScope&) = delete;
    LayerEffectsCacheScope& operator=(const LayerEffectsCacheScope&) = delete;

private:
    LayerEffectsCache* m_previous;
};

// Pixels the effects of an object drawn at `device` (its device bounds) may reach beyond them on
// each side, under the context's resolution and page; 0 without effects.
int layerEffectsMargin(const DrawContext& context, const LayerEffectList& effects, const QRect& device);

// IImage::drawnBounds of an object that draws past its frame only `beyond` (device pixels;
// empty: nothing): the frame's device bounds united with it, grown by the reach of the object's
// layer effects and of those of what it draws as its own (a hole's picture), and by a pixel of
// smoothing. Effects of its own draw the object through a layer over its frame and their reach,
// which cuts off what lies past that. Empty when the frame's bounds are not finite.
QRect drawnBoundsAround(const DrawContext& context, const IImage& object, const TVekFrame& frame,
                        const QRectF& beyond = QRectF());

// The effects with every colour they draw in passed through a transform (none: as they are).
std::vector<LayerEffect> effectsInDeviceColours(std::vector<LayerEffect> effects, const IColourTransform* transform);

// Pixels per inch of the device a context draws on: from the mapping when its unit is a length,
// else the painter's device.
double deviceDotsPerInch(const DrawContext& context);

// Registers the effect classes with the component factory (once).
void registerEffectClasses();

} // namespace vekImage
