// `vekImage::IImage`, the interface every engine object answers, with its listener interface, the
// drawing arguments and the base class that engine objects build on (named attributes, size, fit
// mode, change events, persistence framing, the default layout).
#pragma once

#include "foundation/VekFrame.h"
#include "imaging/model/ColourCallback.h"
#include "imaging/model/EngineError.h"
#include "imaging/pixels/Bitmap.h"
#include "platform/com/ComObject.h"
#include "platform/com/Variant.h"

#include <QDataStream>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <QUuid>
#include <QVarLengthArray>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class QPainter;

namespace storage {
class Stream;
}

namespace vekImage {

class IBitmap;
class IImage;
class IImageParseItem;
class ImageLayout;

using ImagePtr = std::shared_ptr<IImage>;
using ParseItemPtr = std::shared_ptr<IImageParseItem>;

// How a picture is placed into the frame it is given.
enum FitMode : std::int32_t {
    FitModeNone = 0,     // not set: objects treat it as Fit
    FitModeFit = 1,      // the whole picture, proportions kept, centred
    FitModeFill = 2,     // the frame covered, proportions kept, the overhang cut
    FitModeStretch = 3,  // the frame covered, proportions given up
};

// Draw flags: bit 0 asks for the print colour transform, bit 5 for mirrored output, bit 6 says
// the drawing is a look at the page rather than its output (a preview): a photo still waiting for
// its decoding may then be drawn from a reduced decode, when it is drawn much smaller than it is.
// Bit 7 says the output is pixels and needs no more of a photo than the device's pixels: a photo
// waiting for its decoding is then drawn as a preview draws it, from a reduced decode that still
// holds at least the pixels it reaches the device with, and stays waiting (a class photo of camera
// size photos in small cells would otherwise hold every photo decoded whole). The other bits are
// passed along untouched.
enum DrawFlag : std::uint32_t {
    DrawPrintTransform = 0x01,
    DrawMirror = 0x20,
    DrawPreview = 0x40,
    DrawAtDevicePixels = 0x80,
};

// The part of the page to draw: a kind (1: the frame below) and a frame in the page's units.
struct TVekRenderRecord {
    std::int32_t kind = 1;
    TVekFrame frame;
};

// Everything an object needs to draw itself. Frames handed to IImage::draw are in the mapping's
// coordinate space (its units); the mapping carries them to device pixels. The painter is already
// clipped (device rectangle and render record) and mirrored when asked.
struct DrawContext {
    QPainter* painter = nullptr;
    TVekMapping mapping;
    TVekFrame pageFrame;
    TVekRenderRecord renderRecord;
    std::uint32_t flags = 0;
    IRenderIcmCallback* colour = nullptr;   // never null while drawing
    // Set by a container that has already fitted the object's picture into the frame it
    // passes (an image hole): pictures then use this mode instead of their own. Containers
    // of several objects (composites) clear it for their children.
    FitMode fitOverride = FitModeNone;

    // The fit mode a picture object draws with: the override when set, else its own (none
    // counts as fit).
    FitMode fitModeFor(const IImage& object) const;

    // The transform already asked for one object: its layer effects, its content and the parts
    // it draws as its own share it, and the callback is asked once.
    const IImage* preparedObject = nullptr;
    std::shared_ptr<const IColourTransform> preparedTransform{};

    // The colour transform for one object (the prepared one, else the callback's answer); null:
    // colours unchanged.
    std::shared_ptr<const IColourTransform> transformFor(const IImage& object) const;
    // A copy that holds the object's transform, asked for unless this context holds it already.
    DrawContext preparedFor(const IImage& object) const;
    // A copy in which `part` (drawn as part of an object) takes `transform` without asking.
    DrawContext withTransformFor(const IImage& part, std::shared_ptr<const IColourTransform> transform) const;
};

// Where ObjectPainter puts an object drawn into `frame`, told without a painter: the rectangle it
// hands the object and, for a rotated frame, the turn about the frame's centre that carries that
// rectangle to the device. What an object says it draws on is found from it as its draw is.
struct ObjectPlacement {
    QRect rect;
    QRectF exactRect;
    bool rotated = false;
    QPointF centre;
    double degrees = 0.0;     // the painter's degrees (clockwise, y down)

    // From the rectangle's coordinates to device pixels.
    QTransform toDevice() const;
};
ObjectPlacement placeObject(const DrawContext& context, const TVekFrame& frame);

// Where an object lands on the device. For an unrotated frame the painter is untouched and
// `rect` is the frame's integer pixel rectangle (rounded as TVekFrame::ToRect, so that adjacent
// frames meet without gaps or overlaps). For a rotated frame the painter is translated to the
// frame's centre and turned (counter-clockwise by the frame's turns) for the scope's life, and
// `rect` is centred on the origin.
class ObjectPainter {
public:
    ObjectPainter(const DrawContext& context, const TVekFrame& frame);
    ~ObjectPainter();
    ObjectPainter(const ObjectPainter&) = delete;
    ObjectPainter& operator=(const ObjectPainter&) = delete;

    QPainter& painter() const { return *m_painter; }
    const QRect& rect() const { return m_rect; }
    QRectF exactRect() const { return m_exact; }
    bool isRotated() const { return m_rotated; }
    // False when the frame has no area on the device; the object then draws nothing.
    bool isVisible() const { return m_rect.width() > 0 && m_rect.height() > 0; }

private:
    QPainter* m_painter;
    QRect m_rect;
    QRectF m_exact;
    bool m_rotated = false;
};

// Keeps the painter clipped to a frame (rotated or not) for the scope's life: what the fill
// fit mode cuts off stays outside.
class FrameClip {
public:
    FrameClip(const DrawContext& context, const TVekFrame& frame);
    ~FrameClip();
    FrameClip(const FrameClip&) = delete;
    FrameClip& operator=(const FrameClip&) = delete;

private:
    QPainter& m_painter;
};

// `vekImage::IImageEvents`: what an object tells the listeners registered with it. The canvas
// relayouts and repaints on imageChanged and ignores the other two.
class IImageEvents {
public:
    virtual ~IImageEvents() = default;
    // The object or something it contains changed (content, frame, order, attributes).
    virtual void imageChanged(IImage& source) = 0;
    // The object finished loading deferred content.
    virtual void imageLoaded(IImage& source) { (void)source; }
    // The object is about to be destroyed; listeners must not call it afterwards.
    virtual void imageClosing(IImage& source) { (void)source; }
};

// Every engine object.
class IImage : public virtual com::IUnknown {
public:
    // Named attributes: names compare without regard to case and keep their first spelling.
    // A missing attribute reads as an empty Variant.
    virtual com::Variant attribute(const QString& name) const = 0;
    virtual bool hasAttribute(const QString& name) const = 0;
    virtual void setAttribute(const QString& name, const com::Variant& value) = 0;
    // False when there was no such attribute.
    virtual bool removeAttribute(const QString& name) = 0;
    // In the order they were first set.
    virtual QStringList attributeNames() const = 0;

    // The object's natural size (unit, width, height, rotation in turns).
    virtual TVekSize size() const = 0;
    virtual void setSize(const TVekSize& size) = 0;

    // How the content fills the frame; E_INVALIDARG for a mode outside 0..3.
    virtual FitMode fitMode() const = 0;
    virtual void setFitMode(FitMode mode) = 0;

    // A new object with the same contents: deep in structure, pixels shared until written.
    // Listeners are not copied.
    virtual ImagePtr clone() const = 0;

    virtual QUuid classId() const = 0;

    // Grows by one with every change the object reports, its own and those it relays from what
    // it holds; equal serials mean nothing changed in between. Starts at 0, also for a clone.
    virtual std::uint64_t changeSerial() const { return 0; }

    // Adds the object's parse items to the layout: the object placed in `frame` (in the
    // layout's coordinate units), under `parent` (null for the base item).
    virtual void layout(ImageLayout& layout, const TVekFrame& frame, const ParseItemPtr& parent) = 0;

    // Draws the object into `frame` (in the mapping's units, rotation included).
    virtual void draw(const DrawContext& context, const TVekFrame& frame) = 0;

    // The device pixels a draw into `frame` under `context` may change (the mapping and the page
    // count; no painter is needed): the frame's device bounds, what the object draws past them (a
    // line of text longer than its frame), the reach of its layer effects and a pixel of
    // smoothing. What draws the object again after it moved or changed draws this area of its
    // old and of its new place, and a draw of part of a page passes over objects outside it.
    virtual QRect drawnBounds(const DrawContext& context, const TVekFrame& frame) const;

    // Writes the object at the stream's position, and reads it back from there: symmetric, and
    // reading stops exactly where writing ended. A damaged stream raises an EngineError.
    virtual void save(storage::Stream& stream) const = 0;
    virtual void load(storage::Stream& stream) = 0;

    virtual void addListener(IImageEvents* listener) = 0;
    virtual void removeListener(IImageEvents* listener) = 0;

    // The objects this one holds and would draw, save or clone with itself (items, images,
    // contents, links, backgrounds, object-valued attributes). Containment must never loop:
    // every setter refuses an object that already holds its new owner.
    virtual std::vector<const IImage*> containedObjects() const { return {}; }
};

// Whether `target` is `from` or is held by it at any depth.
bool holdsObject(const IImage* from, const IImage* target);

// Raises E_INVALIDARG (against `interfaceId`) when giving `owner` the object would make the
// owner hold itself.
void checkNoCycle(const IImage& owner, const IImage* object, const QUuid& interfaceId);

// Named attributes in insertion order with case-insensitive names.
class AttributeStore {
public:
    com::Variant value(const QString& name) const;
    bool contains(const QString& name) const;
    // True when something changed (a new name or a different value).
    bool set(const QString& name, const com::Variant& value);
    bool remove(const QString& name);
    QStringList names() const;
    int count() const { return int(m_entries.size()); }
    void clear() { m_entries.clear(); }

    // Persisted as count, then name and value pairs. Values that hold objects are written
    // through the object stream; other values in their own type.
    void save(QDataStream& out) const;
    void load(QDataStream& in);

    // The engine objects held as values (VT_UNKNOWN or VT_DISPATCH).
    void collectImages(std::vector<const IImage*>& out) const;

    friend bool operator==(const AttributeStore& a, const AttributeStore& b);

private:
    int indexOf(const QString& name) const;
    std::vector<std::pair<QString, com::Variant>> m_entries;
};

// The reusable base of engine objects. A subclass gives its class id, its drawing, its clone (a
// copy constructor that deep-copies what must not be shared), and its content persistence.
// Objects are always owned by std::shared_ptr (create them with std::make_shared).
class ImageBase : public virtual IImage,
                  public std::enable_shared_from_this<ImageBase>,
                  private IImageEvents,
                  private IBitmapChangeSink {
public:
    ImageBase();
    ~ImageBase() override;

    com::Variant attribute(const QString& name) const override;
    bool hasAttribute(const QString& name) const override;
    void setAttribute(const QString& name, const com::Variant& value) override;
    bool removeAttribute(const QString& name) override;
    QStringList attributeNames() const override;

    TVekSize size() const override { return m_size; }
    void setSize(const TVekSize& size) override;

    FitMode fitMode() const override { return m_fitMode; }
    void setFitMode(FitMode mode) override;

    // The default layout: one parse item for the object itself.
    void layout(ImageLayout& layout, const TVekFrame& frame, const ParseItemPtr& parent) override;

    // Framing: class id, content version, attributes, size, fit mode, then the content block
    // with its exact length, so a reader can step over content it does not understand.
    void save(storage::Stream& stream) const override;
    void load(storage::Stream& stream) override;

    void addListener(IImageEvents* listener) override;
    void removeListener(IImageEvents* listener) override;
    std::vector<const IImage*> containedObjects() const override;
    std::uint64_t changeSerial() const override { return m_changeSerial; }

    // Relaying of nested changes, on by default. Switched off only to measure what relaying
    // costs: containers then neither listen to what they hold nor pass its changes on.
    static void setChangeRelay(bool on);
    static bool changeRelay();

    // This object as a shared pointer to its IImage.
    ImagePtr self();
    std::shared_ptr<const IImage> self() const;

protected:
    ImageBase(const ImageBase& other);
    ImageBase& operator=(const ImageBase&) = delete;

    // Tells every listener that the object changed.
    void notifyChanged();
    void notifyLoaded();

    // Containers listen to what they hold and pass its changes on as their own, each change
    // once however many paths lead to it (an object held twice, a shared hole seen through
    // several links). Every watch is paired with an unwatch; a container unwatches what it
    // still holds in its own destructor (stopWatching), while its members are alive.
    void watch(IImage* object);
    void unwatch(IImage* object);
    void watchBitmap(const std::shared_ptr<IBitmap>& bitmap);
    void unwatchBitmap(const std::shared_ptr<IBitmap>& bitmap);
    void stopWatching();
    // For containers that can tell from their own contents whether they still hold an object
    // (a composite's items and named objects): listening without a count, so that a design of
    // many objects keeps no second list of them. The container stops listening once it holds
    // the object no more, and to everything it holds in its destructor. listenTo gives false
    // when relaying is off and nothing was listened to.
    bool listenTo(IImage* object);
    void stopListeningTo(IImage* object);
    // A change of `source` (something this object listens to) has arrived, before it is passed
    // on: a container that logs what changed in it does so here, so that its own listeners find
    // the log up to date.
    virtual void heardChange(IImage& source) { (void)source; }
    // True while the container still listens to `object` without a count (it is one of its
    // items or names): a counted watch that ends then leaves the listener in place.
    virtual bool listensUncounted(const IImage* object) const { (void)object; return false; }
    // Puts `value` in a held slot. The new one is watched before the old one is let go, so
    // that the same object set again keeps its watch (and its place among a bitmap's sinks).
    template <class T>
    void replaceWatched(std::shared_ptr<T>& slot, std::shared_ptr<T> value)
    {
        const std::shared_ptr<T> old = std::exchange(slot, std::move(value));
        watch(slot.get());
        unwatch(old.get());
    }
    void replaceWatchedBitmap(std::shared_ptr<IBitmap>& slot, std::shared_ptr<IBitmap> value)
    {
        const std::shared_ptr<IBitmap> old = std::exchange(slot, std::move(value));
        watchBitmap(slot);
        unwatchBitmap(old);
    }
    // While one lives, changes of the object and of what it holds are gathered into a single
    // event at its end (a load, a reload, an edit that touches an inner object and the object).
    class ChangeBatch {
    public:
        explicit ChangeBatch(ImageBase& owner);
        ~ChangeBatch();
        ChangeBatch(const ChangeBatch&) = delete;
        ChangeBatch& operator=(const ChangeBatch&) = delete;

    private:
        ImageBase& m_owner;
    };

    // The content of the subclass, after the base's framing. `version` is the one the writer's
    // contentVersion() gave; a reader refuses versions newer than its own.
    virtual std::uint32_t contentVersion() const { return 1; }
    virtual void saveContent(QDataStream& out) const { (void)out; }
    virtual void loadContent(QDataStream& in, std::uint32_t version) { (void)in, (void)version; }

    // Raises the engine's "damaged stream" error for this object's class.
    [[noreturn]] void throwBadStream(const QString& what) const;
    // Raises it when the data stream has hit bad or short data.
    void checkStream(const QDataStream& in) const;

private:
    // What this object watches tells it here (the base itself is the listener and the bitmap
    // sink, so that watching costs no allocation for the common one or two held objects).
    void imageChanged(IImage& source) override;
    void imageClosing(IImage& source) override;
    void bitmapChanged(IBitmap& bitmap) override;
    // A nested change arrived: pass it on unless this change has been passed on already.
    void relayChanged();
    void dispatchChanged();
    bool isWatched(const IImage* object) const;
    // Objects held as attribute values are watched like any held object.
    void watchAttributes(const AttributeStore& attributes);
    void unwatchAttributes(const AttributeStore& attributes);

    AttributeStore m_attributes;
    TVekSize m_size{VekUnitInch, 1.0, 1.0, 0.0};
    FitMode m_fitMode = FitModeNone;
    // Most objects have one listener (their container) or none: kept without an allocation.
    QVarLengthArray<IImageEvents*, 2> m_listeners;
    QVarLengthArray<std::pair<IImage*, int>, 1> m_watched;
    // Containers of many objects keep their watches sorted by address instead.
    std::vector<std::pair<IImage*, int>> m_watchedMany;
    QVarLengthArray<std::pair<IBitmap*, int>, 1> m_bitmaps;
    std::uint64_t m_lastChange = 0;
    std::uint64_t m_changeSerial = 0;
    int m_batchDepth = 0;
    bool m_batchPending = false;
};

// A frame's content box for a picture of the given size under a fit mode: the frame itself for
// stretch; the largest centred box of the picture's proportions for fit; the smallest covering
// box for fill. The result is in the frame's units and rotation.
TVekFrame fitPictureInFrame(const TVekFrame& frame, double pictureWidth, double pictureHeight, FitMode mode);

} // namespace vekImage
