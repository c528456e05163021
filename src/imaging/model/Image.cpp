/*
 * Gives engine objects their common base: named attributes, size, fit mode, change reports and a
 * stored form, along with the helpers that place frames for drawing. A change starts in
 * notifyChanged, which numbers it; the objects watching the changed one relay it under that same
 * number, so a container reached by several paths reports it once. Saving writes a fixed header
 * and then a content block, in which objects held as attribute values are nested. Setting an
 * attribute refuses containment loops, because much of the engine follows containment to its end.
 */
#include "imaging/model/Image.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/Layout.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/StreamLimits.h"
#include "imaging/pixels/Bitmap.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vekImage {

namespace {

// Written at the start of every object's framing; a reader that sees anything else is looking
// at damaged data or at the wrong position.
constexpr std::uint32_t kObjectMagic = 0x4B455631; // "1VEK"
constexpr std::uint32_t kFramingVersion = 1;
// A content block larger than this is taken as damage rather than allocated.

void writeVariant(QDataStream& out, const com::Variant& value, int depth);
com::Variant readVariant(QDataStream& in, int depth);

// Writes the type word and then the value: an array as element type, dimension count, bounds and
// elements, each element a full variant one level deeper. readVariant and readScalar take the same
// order, so the three have to change together.
void writeVariant(QDataStream& out, const com::Variant& v, int depth)
{
    using namespace com;
    // The reader's limits, met before the value is written: the file would not open again.
    if (depth > kMaxValueNesting)
        throwOverStreamLimit(
            QStringLiteral("Attribute values nested more than %1 deep cannot be stored").arg(kMaxValueNesting));
    const VARTYPE vt = v.vt();
    if ((vt & VT_ARRAY) && v.array()) {
        const SafeArrayPtr& array = v.array();
        if (array->dimensions() == 0 || array->dimensions() > kMaxArrayDimensions)
            throwOverStreamLimit(QStringLiteral("An attribute array of %1 dimensions cannot be stored: it may have 1 to %2")
                                     .arg(array->dimensions())
                                     .arg(kMaxArrayDimensions));
        // Checked after each dimension, so that a product past the limit is not multiplied further
        // towards overflow.
        std::int64_t total = 1;
        for (const SafeArrayBound& b : array->bounds())
            if ((total *= std::int64_t(b.count)) > kMaxArrayElements)
                throwOverStreamLimit(QStringLiteral("An attribute array of more than %1 elements cannot be stored")
                                         .arg(limitText(kMaxArrayElements)));
    }
    out << quint16(vt);
    if (vt & VT_ARRAY) {
        const SafeArrayPtr& array = v.array();
        if (!array) {
            // An array type without an array is marked by VT_EMPTY as element type and zero
            // dimensions; the reader turns that pair back into the bare type.
            out << quint16(VT_EMPTY) << quint32(0);
            return;
        }
        out << quint16(array->elementType()) << quint32(array->dimensions());
        for (const SafeArrayBound& b : array->bounds())
            out << qint32(b.lowerBound) << quint32(b.count);
        for (std::size_t i = 0; i < array->elementCount(); ++i)
            writeVariant(out, array->at(i), depth + 1);
        return;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        break;
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT: case VT_BOOL: case VT_ERROR:
    case VT_CY: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
        // All integer types go out as signed 64-bit numbers, and the reader narrows them again by
        // the type word.
        out << qint64(vt == VT_CY ? v.cyVal().value : v.llVal());
        break;
    case VT_R4: case VT_R8: case VT_DATE:
        out << v.dblVal();
        break;
    case VT_BSTR:
        // The flag keeps a null string apart from an empty one.
        out << bool(v.isNullBstr()) << v.bstrVal();
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        // Only engine objects can be stored; any other object is written as none.
        auto image = std::dynamic_pointer_cast<IImage>(v.unknown());
        writeObject(out, image.get());
        break;
    }
    default:
        throw EngineError(DISP_E_BADVARTYPE, iid::Image,
                          QStringLiteral("An attribute of type %1 cannot be stored").arg(vt));
    }
}

[[noreturn]] void badAttributes()
{
    throw EngineError(VEK_E_BADSTREAM, iid::Image, QStringLiteral("Damaged attribute data"));
}

// Handles what is neither array nor object. A short stream is not noticed here: the value comes
// out as zero or empty, and the stream's status, which stays set, is tested by the next
// readVariant or by AttributeStore::load.
com::Variant readScalar(QDataStream& in, com::VARTYPE vt)
{
    using namespace com;
    switch (vt) {
    case VT_EMPTY:
        return Variant();
    case VT_NULL:
        return Variant::null();
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT: case VT_BOOL: case VT_ERROR:
    case VT_CY: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT: {
        qint64 n = 0;
        in >> n;
        switch (vt) {
        case VT_I1: return Variant::fromI1(std::int8_t(n));
        case VT_I2: return Variant::fromI2(std::int16_t(n));
        case VT_I4: return Variant::fromI4(std::int32_t(n));
        case VT_I8: return Variant::fromI8(n);
        case VT_INT: return Variant::fromInt(std::int32_t(n));
        case VT_BOOL: return Variant::fromBool(n != 0);
        case VT_ERROR: return Variant::fromError(std::int32_t(n));
        case VT_CY: return Variant::fromCurrency(Currency{n});
        case VT_UI1: return Variant::fromUI1(std::uint8_t(n));
        case VT_UI2: return Variant::fromUI2(std::uint16_t(n));
        case VT_UI4: return Variant::fromUI4(std::uint32_t(n));
        case VT_UI8: return Variant::fromUI8(std::uint64_t(n));
        // VT_UINT is the one type of the outer case list left for this branch.
        default: return Variant::fromUInt(std::uint32_t(n));
        }
    }
    case VT_R4: case VT_R8: case VT_DATE: {
        double d = 0;
        in >> d;
        if (vt == VT_R4)
            return Variant::fromR4(float(d));
        return vt == VT_R8 ? Variant::fromR8(d) : Variant::fromDate(d);
    }
    case VT_BSTR: {
        bool isNull = false;
        QString text;
        in >> isNull >> text;
        return isNull ? Variant::nullBstr() : Variant::fromBstr(text);
    }
    default:
        badAttributes();
    }
}

com::Variant readVariant(QDataStream& in, int depth)
{
    using namespace com;
    if (depth > kMaxValueNesting)
        badAttributes();
    quint16 vt = 0;
    in >> vt;
    if (in.status() != QDataStream::Ok)
        badAttributes();
    if (vt & VT_ARRAY) {
        quint16 elementType = 0;
        quint32 dims = 0;
        in >> elementType >> dims;
        if (dims == 0 && elementType == VT_EMPTY)
            return Variant::withRawType(VarEnum(vt));
        if (dims == 0 || dims > kMaxArrayDimensions)
            badAttributes();
        std::vector<SafeArrayBound> bounds;
        qint64 total = 1;
        for (quint32 i = 0; i < dims; ++i) {
            qint32 lower = 0;
            quint32 count = 0;
            in >> lower >> count;
            // Both tests come before the array is made, so a forged count is refused before
            // anything is allocated for it.
            total *= count;
            if (in.status() != QDataStream::Ok || total > kMaxArrayElements)
                badAttributes();
            bounds.push_back({lower, count});
        }
        auto array = std::make_shared<SafeArray>(elementType, bounds);
        for (qint64 i = 0; i < total; ++i)
            array->setAt(std::size_t(i), readVariant(in, depth + 1));
        return Variant::fromArray(array);
    }
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        ImagePtr object = readObject(in);
        return vt == VT_UNKNOWN ? Variant::fromUnknown(object) : Variant::fromDispatch(object);
    }
    return readScalar(in, vt);
}

// Every change gets a number; a container passes each number on once.
thread_local std::uint64_t t_lastChangeNumber = 0;
// The change being told on this thread, 0 when there is none. relayChanged decides by it whether
// to pass a number on or to start a new change.
thread_local std::uint64_t t_currentChange = 0;
// Shared by all threads, unlike the numbers. While it is off, nothing new is watched and
// relayChanged does nothing.
std::atomic<bool> g_changeRelay{true};

// The last bitmap change: which bitmap, the sink told first, the event it started.
struct BitmapChange {
    // This pointer and the next serve for comparison alone and are not followed.
    const IBitmap* bitmap = nullptr;
    const void* first = nullptr;
    std::uint64_t number = 0;
};
thread_local BitmapChange t_bitmapChange;

// A sink that stops listening may have been the first one told: the bitmap's next change
// must not be taken for the last one.
void forgetBitmapChange(const IBitmap* bitmap)
{
    if (t_bitmapChange.bitmap == bitmap)
        t_bitmapChange = {};
}

// The engine object an attribute value holds, or null.
IImage* imageValue(const com::Variant& value)
{
    if (value.vt() != com::VT_UNKNOWN && value.vt() != com::VT_DISPATCH)
        return nullptr;
    return dynamic_cast<IImage*>(value.unknown().get());
}

} // namespace

// --- Containment ---

bool holdsObject(const IImage* from, const IImage* target)
{
    // An object counts as holding itself, and null on either side gives false. The search goes
    // through containedObjects, so it finds only what an object lists there.
    if (!from || !target)
        return false;
    if (from == target)
        return true;
    // Shared objects make the containment a graph, not a tree: visit each object once.
    std::vector<const IImage*> seen{from};
    std::vector<const IImage*> pending{from};
    while (!pending.empty()) {
        const IImage* object = pending.back();
        pending.pop_back();
        for (const IImage* inner : object->containedObjects()) {
            if (inner == target)
                return true;
            if (inner && std::find(seen.begin(), seen.end(), inner) == seen.end()) {
                seen.push_back(inner);
                pending.push_back(inner);
            }
        }
    }
    return false;
}

// Has to run before the link is made. It asks whether the object already reaches its future owner:
// if A holds B, putting A into B searches A, finds B and throws. A null object passes.
void checkNoCycle(const IImage& owner, const IImage* object, const QUuid& interfaceId)
{
    // Drawing, layout, saving and cloning all follow containment: a loop would never end.
    if (object && holdsObject(object, &owner))
        throw EngineError(E_INVALIDARG, interfaceId, QStringLiteral("An object cannot contain itself"));
}

// --- DrawContext, ObjectPainter ---

std::shared_ptr<const IColourTransform> DrawContext::transformFor(const IImage& object) const
{
    // A prepared transform is returned even when it is null, so an object found to need none is
    // not prepared again.
    if (preparedObject == &object)
        return preparedTransform;
    if (!colour || !painter)
        return nullptr;
    return colour->prepare(*painter, object);
}

// Asks the colour callback at most once and keeps the answer in the returned context; later
// transformFor calls for this object with that context get the same transform.
DrawContext DrawContext::preparedFor(const IImage& object) const
{
    if (preparedObject == &object)
        return *this;
    return withTransformFor(object, transformFor(object));
}

// Ties a given transform to a part, so that the part is drawn with it instead of having one
// prepared for itself.
DrawContext DrawContext::withTransformFor(const IImage& part, std::shared_ptr<const IColourTransform> transform) const
{
    DrawContext prepared = *this;
    prepared.preparedObject = &part;
    prepared.preparedTransform = std::move(transform);
    return prepared;
}

// The context's override wins over the object's own mode. When neither is set the result is
// FitModeFit, so callers need not handle FitModeNone.
FitMode DrawContext::fitModeFor(const IImage& object) const
{
    if (fitOverride != FitModeNone)
        return fitOverride;
    const FitMode own = object.fitMode();
    return own == FitModeNone ? FitModeFit : own;
}

IdentityColourCallback& IdentityColourCallback::instance()
{
    static IdentityColourCallback callback;
    return callback;
}

// Without rotation the rectangles are in device coordinates. With rotation they lie around the
// origin, for a painter that has been moved to the centre and turned: 0.25 turns become -90
// degrees.
ObjectPlacement placeObject(const DrawContext& context, const TVekFrame& frame)
{
    ObjectPlacement placement;
    const TVekFrame pixels = context.mapping.MapFrame(frame);
    // Leaves the fraction of a turn: 1.25 and -0.75 both give 0.25, while 2.0 gives 0 and takes
    // the unrotated path.
    const double turns = pixels.rotation - std::floor(pixels.rotation);
    if (turns == 0.0) {
        // A frame's x and y are its centre: centre 100 and width 40 put the left edge at 80.
        placement.exactRect = QRectF(pixels.x - pixels.width / 2, pixels.y - pixels.height / 2, pixels.width, pixels.height);
        placement.rect = pixels.ToRect().ToQRect();
        return placement;
    }
    placement.rotated = true;
    placement.centre = QPointF(pixels.x, pixels.y);
    // Turns are counter-clockwise on the page; the painter's degrees go clockwise (y down).
    placement.degrees = -turns * 360.0;
    const TVekFrame local(VekUnitDevice, 0.0, 0.0, pixels.width, pixels.height, 0.0);
    placement.exactRect = QRectF(-pixels.width / 2, -pixels.height / 2, pixels.width, pixels.height);
    placement.rect = local.ToRect().ToQRect();
    return placement;
}

// Identity when not rotated, as the rectangles are then in device coordinates already. Otherwise
// the call made last acts first on a point: it is turned about the origin and then moved to the
// centre, just as ObjectPainter sets up its painter.
QTransform ObjectPlacement::toDevice() const
{
    QTransform transform;
    if (rotated) {
        transform.translate(centre.x(), centre.y());
        transform.rotate(degrees);
    }
    return transform;
}

// The painter is saved and changed only for a rotated frame, and the destructor restores it under
// the same flag. Whatever a caller saves on the painter in between has to be restored before this
// object goes.
ObjectPainter::ObjectPainter(const DrawContext& context, const TVekFrame& frame) : m_painter(context.painter)
{
    const ObjectPlacement placement = placeObject(context, frame);
    m_rect = placement.rect;
    m_exact = placement.exactRect;
    if (!placement.rotated)
        return;
    m_rotated = true;
    m_painter->save();
    m_painter->translate(placement.centre);
    m_painter->rotate(placement.degrees);
}

// Saves the painter in both cases, because the destructor restores it without a condition. The
// clip lasts as long as this object.
FrameClip::FrameClip(const DrawContext& context, const TVekFrame& frame) : m_painter(*context.painter)
{
    m_painter.save();
    const TVekFrame pixels = context.mapping.MapFrame(frame);
    if (pixels.rotation == 0.0) {
        m_painter.setClipRect(pixels.ToRect().ToQRect(), Qt::IntersectClip);
        return;
    }
    // A rotated frame is no upright rectangle on the device, so its corners are joined, in order
    // round the frame, into a path. Intersecting keeps a clip that was set before.
    const TVekPoint corners[] = {pixels.GetTopLeft(), pixels.GetTopRight(), pixels.GetBottomRight(),
                                 pixels.GetBottomLeft()};
    QPainterPath path;
    path.moveTo(corners[0].x, corners[0].y);
    for (int i = 1; i < 4; ++i)
        path.lineTo(corners[i].x, corners[i].y);
    path.closeSubpath();
    m_painter.setClipPath(path, Qt::IntersectClip);
}

FrameClip::~FrameClip()
{
    m_painter.restore();
}

ObjectPainter::~ObjectPainter()
{
    if (m_rotated)
        m_painter->restore();
}

// --- AttributeStore ---

int AttributeStore::indexOf(const QString& name) const
{
    // Lookup ignores case and the first match wins. Since set() asks here before it adds, "Colour"
    // and "COLOUR" name one attribute.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (QString::compare(m_entries[i].first, name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

com::Variant AttributeStore::value(const QString& name) const
{
    const int i = indexOf(name);
    return i < 0 ? com::Variant() : m_entries[std::size_t(i)].second;
}

bool AttributeStore::contains(const QString& name) const
{
    return indexOf(name) >= 0;
}

// The result tells the caller whether anything changed and so whether to report it. An existing
// entry keeps its position and the spelling of its name.
bool AttributeStore::set(const QString& name, const com::Variant& value)
{
    const int i = indexOf(name);
    if (i < 0) {
        m_entries.emplace_back(name, value);
        return true;
    }
    auto& slot = m_entries[std::size_t(i)].second;
    // The type is compared as well, so a value of another type that compares equal still counts as
    // a change.
    if (slot.vt() == value.vt() && slot == value)
        return false;
    slot = value;
    return true;
}

bool AttributeStore::remove(const QString& name)
{
    const int i = indexOf(name);
    if (i < 0)
        return false;
    m_entries.erase(m_entries.begin() + i);
    return true;
}

QStringList AttributeStore::names() const
{
    QStringList result;
    for (const auto& entry : m_entries)
        result << entry.first;
    return result;
}

void AttributeStore::save(QDataStream& out) const
{
    out << quint32(m_entries.size());
    for (const auto& entry : m_entries) {
        out << entry.first;
        writeVariant(out, entry.second, 0);
    }
}

void AttributeStore::load(QDataStream& in)
{
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count > 100000)
        badAttributes();
    // Read into a local list and moved in at the end, so a failure halfway leaves the store as it
    // was.
    std::vector<std::pair<QString, com::Variant>> entries;
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        in >> name;
        com::Variant value = readVariant(in, 0);
        if (in.status() != QDataStream::Ok)
            badAttributes();
        entries.emplace_back(name, value);
    }
    m_entries = std::move(entries);
}

void AttributeStore::collectImages(std::vector<const IImage*>& out) const
{
    // An object held by two attributes is listed twice. watchAttributes and unwatchAttributes
    // depend on that to count both holds.
    for (const auto& entry : m_entries) {
        if (const IImage* image = imageValue(entry.second))
            out.push_back(image);
    }
}

// Compares position by position, so the same attributes in another order are unequal. Names are
// compared with regard to case here, unlike in indexOf.
bool operator==(const AttributeStore& a, const AttributeStore& b)
{
    if (a.m_entries.size() != b.m_entries.size())
        return false;
    for (std::size_t i = 0; i < a.m_entries.size(); ++i) {
        if (a.m_entries[i].first != b.m_entries[i].first || a.m_entries[i].second != b.m_entries[i].second)
            return false;
    }
    return true;
}

// --- ImageBase ---

ImageBase::ImageBase(const ImageBase& other)
    : IImage(other), std::enable_shared_from_this<ImageBase>(), IImageEvents(other),
      m_attributes(other.m_attributes), m_size(other.m_size), m_fitMode(other.m_fitMode)
{
    // The copy has to register with the objects among its attribute values itself. Listeners,
    // watch lists and change numbers are not taken from the other object: nobody listens to the
    // copy yet.
    watchAttributes(m_attributes);
}

namespace {

// True only for an object's first hold, which is the moment to register with it. Two adds followed
// by two removeCounted calls give true, false, false, true.
template <class List, class T>
bool addCounted(List& list, T* object)
{
    for (auto& entry : list) {
        if (entry.first == object) {
            ++entry.second;
            return false;
        }
    }
    list.push_back({object, 1});
    return true;
}

// True only when the last hold ends. An object that is not in the list gives false and changes
// nothing.
template <class List, class T>
bool removeCounted(List& list, T* object)
{
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first == object) {
            if (--it->second > 0)
                return false;
            list.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace

ImageBase::ImageBase() = default;

ImageBase::~ImageBase()
{
    stopWatching();
    // The subclass part is already destroyed here, so listeners can use the object to recognise
    // it, not for what the subclass added. The copy is needed because a listener may unregister
    // itself or others while being told.
    const auto listeners = m_listeners;
    for (IImageEvents* listener : listeners) {
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
            listener->imageClosing(*this);
    }
}

com::Variant ImageBase::attribute(const QString& name) const
{
    return m_attributes.value(name);
}

bool ImageBase::hasAttribute(const QString& name) const
{
    return m_attributes.contains(name);
}

void ImageBase::setAttribute(const QString& name, const com::Variant& value)
{
    if (name.isEmpty())
        throw EngineError(E_INVALIDARG, iid::Image, QStringLiteral("An attribute needs a name"));
    // Comes before the store is touched, so a refused value leaves the old one in place.
    checkNoCycle(*this, imageValue(value), iid::Image);
    IImage* const newObject = imageValue(value);
    // Fetched before set() replaces the value. If that value was the last owner, the old object
    // dies inside set(), and its imageClosing call takes it off the watch list; unwatch then finds
    // no entry and does not follow the pointer.
    IImage* const oldObject = imageValue(m_attributes.value(name));
    if (!m_attributes.set(name, value))
        return;
    // An object held as a value is part of this one: its changes are this object's.
    watch(newObject);
    // Second on purpose: when old and new are the same object under another variant type, the
    // count goes up and down again without the registration being lost.
    unwatch(oldObject);
    notifyChanged();
}

bool ImageBase::removeAttribute(const QString& name)
{
    IImage* const oldObject = imageValue(m_attributes.value(name));
    if (!m_attributes.remove(name))
        return false;
    unwatch(oldObject);
    notifyChanged();
    return true;
}

void ImageBase::watchAttributes(const AttributeStore& attributes)
{
    std::vector<const IImage*> objects;
    attributes.collectImages(objects);
    for (const IImage* object : objects)
        watch(const_cast<IImage*>(object));
}

void ImageBase::unwatchAttributes(const AttributeStore& attributes)
{
    std::vector<const IImage*> objects;
    attributes.collectImages(objects);
    for (const IImage* object : objects)
        unwatch(const_cast<IImage*>(object));
}

QStringList ImageBase::attributeNames() const
{
    return m_attributes.names();
}

void ImageBase::setSize(const TVekSize& size)
{
    // Zero is a valid width or height; negative and non-finite numbers are refused.
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || !std::isfinite(size.rotation)
        || size.width < 0.0 || size.height < 0.0)
        throw EngineError(E_INVALIDARG, iid::Image, QStringLiteral("Invalid size"));
    if (size == m_size)
        return;
    m_size = size;
    notifyChanged();
}

void ImageBase::setFitMode(FitMode mode)
{
    if (mode < FitModeNone || mode > FitModeStretch)
        throw EngineError(E_INVALIDARG, iid::Image, QStringLiteral("Invalid fit mode %1").arg(int(mode)));
    if (mode == m_fitMode)
        return;
    m_fitMode = mode;
    notifyChanged();
}

// The default for an object that lays out as a single item. It goes through self(), so a
// shared_ptr has to own the object.
void ImageBase::layout(ImageLayout& layout, const TVekFrame& frame, const ParseItemPtr& parent)
{
    layout.addItem(parent, self(), frame);
}

ImagePtr ImageBase::self()
{
    // Throws std::bad_weak_ptr when no shared_ptr owns the object, which is also the case inside
    // its constructor.
    return std::static_pointer_cast<IImage>(shared_from_this());
}

std::shared_ptr<const IImage> ImageBase::self() const
{
    return std::static_pointer_cast<const IImage>(shared_from_this());
}

// Adding a listener twice leaves one registration, which a single removeListener ends. A watcher
// that holds an object several times therefore has to count the holds on its own side.
void ImageBase::addListener(IImageEvents* listener)
{
    if (!listener)
        return;
    // A plain walk: the list is one or two long (the container, a canvas).
    for (IImageEvents* known : m_listeners)
        if (known == listener)
            return;
    m_listeners.push_back(listener);
}

void ImageBase::removeListener(IImageEvents* listener)
{
    // Most often the only one (the container): dropped without moving the rest.
    if (!m_listeners.isEmpty() && m_listeners.back() == listener) {
        m_listeners.removeLast();
        return;
    }
    const auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it != m_listeners.end())
        m_listeners.erase(it);
}

void ImageBase::setChangeRelay(bool on)
{
    // Switching it on again does not make up for watches skipped while it was off; those objects
    // stay unheard until they are watched anew.
    g_changeRelay = on;
}

bool ImageBase::changeRelay()
{
    return g_changeRelay;
}

// A subclass that holds objects outside its attributes has to add them here, or holdsObject and
// the cycle check will miss them.
std::vector<const IImage*> ImageBase::containedObjects() const
{
    std::vector<const IImage*> result;
    m_attributes.collectImages(result);
    return result;
}

namespace {
constexpr qsizetype kWatchListLimit = 8;
} // namespace

// Counts holds in one of two lists. Up to eight objects sit in a short unsorted one; the next call
// moves them into a vector sorted by address and searched by halves. That vector stays in use
// until it is empty, and then the short list takes over again.
void ImageBase::watch(IImage* object)
{
    if (!object || !g_changeRelay)
        return;
    if (m_watchedMany.empty() && m_watched.size() >= kWatchListLimit) {
        m_watchedMany.assign(m_watched.begin(), m_watched.end());
        std::sort(m_watchedMany.begin(), m_watchedMany.end());
        m_watched.clear();
    }
    if (!m_watchedMany.empty()) {
        const auto it = std::lower_bound(m_watchedMany.begin(), m_watchedMany.end(), object,
                                         [](const auto& entry, IImage* key) { return entry.first < key; });
        if (it != m_watchedMany.end() && it->first == object) {
            ++it->second;
            return;
        }
        // Inserted where lower_bound stopped, which keeps the vector sorted for the searches in
        // unwatch and isWatched.
        m_watchedMany.insert(it, {object, 1});
        object->addListener(this);
        return;
    }
    if (addCounted(m_watched, object))
        object->addListener(this);
}

// Removes the listener with the last hold, unless listensUncounted says the subclass still hears
// the object in its own way. The relay switch is not asked, so holds made earlier end properly
// while it is off.
void ImageBase::unwatch(IImage* object)
{
    if (!object)
        return;
    if (!m_watchedMany.empty()) {
        const auto it = std::lower_bound(m_watchedMany.begin(), m_watchedMany.end(), object,
                                         [](const auto& entry, IImage* key) { return entry.first < key; });
        // The count is lowered in the last term, so this happens only once the entry is known to
        // be the right one.
        if (it == m_watchedMany.end() || it->first != object || --it->second > 0)
            return;
        m_watchedMany.erase(it);
        if (!listensUncounted(object))
            object->removeListener(this);
        return;
    }
    if (removeCounted(m_watched, object) && !listensUncounted(object))
        object->removeListener(this);
}

bool ImageBase::isWatched(const IImage* object) const
{
    const auto same = [object](const auto& entry) { return entry.first == object; };
    // The 0 in the probe has no meaning, as the comparison looks at the pointers alone.
    if (!m_watchedMany.empty())
        return std::binary_search(m_watchedMany.begin(), m_watchedMany.end(), std::pair<IImage*, int>(const_cast<IImage*>(object), 0),
                                  [](const auto& a, const auto& b) { return a.first < b.first; });
    return std::any_of(m_watched.begin(), m_watched.end(), same);
}

// Registers without counting. The caller keeps track of such objects itself and has to report them
// through listensUncounted, or unwatch would cut them off. False means that nothing was
// registered.
bool ImageBase::listenTo(IImage* object)
{
    if (!object || !g_changeRelay)
        return false;
    object->addListener(this);
    return true;
}

void ImageBase::stopListeningTo(IImage* object)
{
    // An object also held as an attribute value is still heard through that watch.
    if (object && !isWatched(object))
        object->removeListener(this);
}

void ImageBase::watchBitmap(const std::shared_ptr<IBitmap>& bitmap)
{
    if (!bitmap || !g_changeRelay)
        return;
    if (addCounted(m_bitmaps, bitmap.get()))
        bitmap->adviseChanges(this);
}

void ImageBase::unwatchBitmap(const std::shared_ptr<IBitmap>& bitmap)
{
    if (bitmap && removeCounted(m_bitmaps, bitmap.get())) {
        forgetBitmapChange(bitmap.get());
        bitmap->unadviseChanges(this);
    }
}

// Ends the counted holds at once, whatever their counts. Objects registered through listenTo are
// not in these lists and are left to the subclass.
void ImageBase::stopWatching()
{
    for (const auto& entry : m_watched)
        entry.first->removeListener(this);
    m_watched.clear();
    for (const auto& entry : m_watchedMany)
        entry.first->removeListener(this);
    m_watchedMany.clear();
    for (const auto& entry : m_bitmaps) {
        forgetBitmapChange(entry.first);
        entry.first->unadviseChanges(this);
    }
    m_bitmaps.clear();
}

void ImageBase::imageChanged(IImage& source)
{
    // First, so that a subclass can record which object changed before its own listeners are told.
    heardChange(source);
    relayChanged();
}

void ImageBase::bitmapChanged(IBitmap& bitmap)
{
    // A bitmap tells its sinks in the order they advised. One held by several objects of a
    // design is one change: the first sink starts the event, the others pass that same event
    // on (and the top hears it once). A later call to the first sink is the bitmap's next
    // change, and so is any call once another change has been numbered since.
    if (m_batchDepth == 0 && g_changeRelay && t_bitmapChange.bitmap == &bitmap && t_bitmapChange.first != this
        && t_bitmapChange.number == t_lastChangeNumber) {
        const std::uint64_t outer = t_currentChange;
        // Example: A and B hold one bitmap and both lie in P. The bitmap tells A, which starts
        // change 7, and P reports 7. When B is told, the last change is still 7 and A was first,
        // so B passes on 7; P has reported that number already and stays quiet.
        t_currentChange = t_bitmapChange.number;
        try {
            relayChanged();
        } catch (...) {
            t_currentChange = outer;
            throw;
        }
        t_currentChange = outer;
        return;
    }
    notifyChanged();
    // Within a batch nothing has been numbered yet, so there is no event for later sinks to join.
    if (m_batchDepth == 0)
        t_bitmapChange = {&bitmap, this, m_lastChange};
}

void ImageBase::imageClosing(IImage& source)
{
    // Only reached when an object goes while still watched (its owner let it go without
    // unwatching): forget it so that nothing calls it again.
    for (auto it = m_watchedMany.begin(); it != m_watchedMany.end(); ++it) {
        if (it->first == &source) {
            m_watchedMany.erase(it);
            return;
        }
    }
    for (auto it = m_watched.begin(); it != m_watched.end(); ++it) {
        if (it->first == &source) {
            m_watched.erase(it);
            return;
        }
    }
}

// While a batch is open, notifyChanged and relayChanged only mark a change as pending. Batches
// nest, and the end of the outermost one reports a single change: three setters inside two nested
// batches give one report.
ImageBase::ChangeBatch::ChangeBatch(ImageBase& owner) : m_owner(owner)
{
    ++m_owner.m_batchDepth;
}

ImageBase::ChangeBatch::~ChangeBatch()
{
    // The depth has to fall before notifyChanged is called, which would otherwise just mark the
    // change as pending again.
    if (--m_owner.m_batchDepth > 0 || !m_owner.m_batchPending)
        return;
    m_owner.m_batchPending = false;
    try {
        m_owner.notifyChanged();
    } catch (...) {
        // A listener's failure must not escape a destructor; the change itself is done.
    }
}

// Starts a new change and makes its number current while the listeners are told. A listener may
// change another object meanwhile: if 4 is being told and that change becomes 5, 4 has to be
// current again afterwards for the containers still to come. It is put back on the exception path
// too, so no finished number stays current.
void ImageBase::notifyChanged()
{
    if (m_batchDepth > 0) {
        m_batchPending = true;
        return;
    }
    const std::uint64_t outer = t_currentChange;
    t_currentChange = ++t_lastChangeNumber;
    m_lastChange = t_currentChange;
    try {
        dispatchChanged();
    } catch (...) {
        t_currentChange = outer;
        throw;
    }
    t_currentChange = outer;
}

void ImageBase::relayChanged()
{
    if (!g_changeRelay)
        return;
    if (m_batchDepth > 0) {
        m_batchPending = true;
        return;
    }
    // No change is being told on this thread, so there is no number to pass on and this becomes a
    // change of its own.
    if (t_currentChange == 0) {
        notifyChanged();
        return;
    }
    // Already reported by another path. If two items of a container share an object, its change 9
    // arrives twice; the second time the container finds 9 here and stops.
    if (m_lastChange == t_currentChange)
        return;
    m_lastChange = t_currentChange;
    dispatchChanged();
}

void ImageBase::dispatchChanged()
{
    // Counted before the listeners hear of it, so that they read the serial of this change.
    ++m_changeSerial;
    // A listener may remove itself (or another) while being told; only those still registered
    // are called. One listener needs no copy: nothing is read after it returns.
    if (m_listeners.size() == 1) {
        m_listeners.front()->imageChanged(*this);
        return;
    }
    const auto listeners = m_listeners;
    for (IImageEvents* listener : listeners) {
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
            listener->imageChanged(*this);
    }
}

// Tells of a load without numbering it or raising the change serial; load() reports its change
// separately through notifyChanged.
void ImageBase::notifyLoaded()
{
    const auto listeners = m_listeners;
    for (IImageEvents* listener : listeners) {
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
            listener->imageLoaded(*this);
    }
}

void ImageBase::throwBadStream(const QString& what) const
{
    throw EngineError(VEK_E_BADSTREAM, iid::Image,
                      QStringLiteral("Damaged engine object data (%1)").arg(what));
}

void ImageBase::checkStream(const QDataStream& in) const
{
    // A failed read sets a status that stays set, so one check after a run of reads covers them
    // all.
    if (in.status() != QDataStream::Ok)
        throwBadStream(QStringLiteral("data ends early or is invalid"));
}

// The content is built in memory because the header before it carries its length. It also means
// that an object that fails to save, or is too large, has written nothing to the stream.
void ImageBase::save(storage::Stream& stream) const
{
    QByteArray content;
    {
        QDataStream out(&content, QIODevice::WriteOnly);
        // Pins how Qt types such as QString are encoded, whatever Qt release is running. load()
        // has to set the same version.
        out.setVersion(QDataStream::Qt_6_0);
        m_attributes.save(out);
        out << qint32(m_size.units) << m_size.width << m_size.height << m_size.rotation;
        out << qint32(m_fitMode);
        saveContent(out);
    }
    if (quint64(content.size()) > kMaxContentBytes)
        throwOverStreamLimit(
            QStringLiteral("An object of more than %1 bytes cannot be stored").arg(limitText(kMaxContentBytes)));

    QByteArray header;
    {
        QDataStream out(&header, QIODevice::WriteOnly);
        // Four 32-bit words, the 16 bytes that load() reads: magic, framing version, content
        // version, content length.
        out << quint32(kObjectMagic) << quint32(kFramingVersion) << quint32(contentVersion())
            << quint32(content.size());
    }
    writeBytes(stream, header.constData(), std::uint32_t(header.size()));
    writeBytes(stream, content.constData(), std::uint32_t(content.size()));
}

void ImageBase::load(storage::Stream& stream)
{
    char header[16];
    readBytes(stream, header, sizeof header);
    QDataStream head(QByteArray::fromRawData(header, sizeof header));
    quint32 magic = 0, framing = 0, version = 0, length = 0;
    head >> magic >> framing >> version >> length;
    if (magic != kObjectMagic)
        throwBadStream(QStringLiteral("no object header"));
    // Only a version a few steps past ours can be a newer program's: a framing or version word
    // out of that range is damage, and saying "newer version" would send the user after an
    // update that cannot help.
    constexpr quint32 kPlausibleNewerSteps = 64;
    // With a content version of 2 here, 3 to 66 count as a newer program's, while 0 and 67 upwards
    // are damage. Testing for greater first keeps the unsigned subtraction from wrapping.
    if (framing == kFramingVersion && version > contentVersion() && version - contentVersion() <= kPlausibleNewerSteps)
        throw EngineError(STG_E_OLDDLL, iid::Image,
                          QStringLiteral("The object was stored by a newer version of the program"));
    if (framing != kFramingVersion || version == 0 || version > contentVersion())
        throwBadStream(QStringLiteral("damaged version word"));
    if (length > kMaxContentBytes)
        throwBadStream(QStringLiteral("content length"));

    QByteArray content;
    // Read in slices so a forged length cannot make us allocate far more than the stream holds.
    constexpr std::uint32_t kSlice = 1u << 20;
    while (std::uint32_t(content.size()) < length) {
        // A length of 2,500,000 arrives as two slices of 1,048,576 bytes and one of 402,848.
        const std::uint32_t want = std::min(kSlice, length - std::uint32_t(content.size()));
        const qsizetype at = content.size();
        content.resize(at + want);
        readBytes(stream, content.data() + at, want);
    }

    // Whatever the content's own setters announce, a load is one change.
    ChangeBatch batch(*this);
    QDataStream in(content);
    in.setVersion(QDataStream::Qt_6_0);
    AttributeStore attributes;
    attributes.load(in);
    qint32 units = 0, fit = 0;
    double width = 0, height = 0, rotation = 0;
    in >> units >> width >> height >> rotation >> fit;
    checkStream(in);
    if (fit < FitModeNone || fit > FitModeStretch || !std::isfinite(width) || !std::isfinite(height)
        || !std::isfinite(rotation))
        throwBadStream(QStringLiteral("size or fit mode"));
    loadContent(in, version);
    checkStream(in);
    // Bytes left over mean that the content does not have the layout its version promises.
    if (!in.atEnd())
        throwBadStream(QStringLiteral("unread content"));

    // The new objects are watched before the old ones are let go, so an object in both sets stays
    // registered. The old ones are unwatched while m_attributes still holds them, before the move
    // drops them.
    watchAttributes(attributes);
    unwatchAttributes(m_attributes);
    m_attributes = std::move(attributes);
    m_size = TVekSize(units, width, height, rotation);
    m_fitMode = FitMode(fit);
    // Only marks the change as pending; the report goes out when the batch above ends with this
    // function.
    notifyChanged();
}

// Scales the picture to the frame about the same centre, keeping its proportions. A 400 by 200
// picture in a 100 by 100 frame has factors 0.25 and 0.5: FitModeFill takes the larger and gives
// 200 by 100, beyond the frame, and other modes take the smaller and give 100 by 50. Stretching
// returns the frame itself, as does an empty picture or frame, which also avoids dividing by zero.
TVekFrame fitPictureInFrame(const TVekFrame& frame, double pictureWidth, double pictureHeight, FitMode mode)
{
    if (mode == FitModeStretch || pictureWidth <= 0.0 || pictureHeight <= 0.0 || frame.width <= 0.0
        || frame.height <= 0.0)
        return frame;
    const double kx = frame.width / pictureWidth;
    const double ky = frame.height / pictureHeight;
    const double k = mode == FitModeFill ? std::max(kx, ky) : std::min(kx, ky);
    return TVekFrame(frame.units, frame.x, frame.y, pictureWidth * k, pictureHeight * k, frame.rotation);
}

} // namespace vekImage
