/*
 * Draws a bitmap, optionally masked and over a background, into a frame, and stores and restores
 * that state. Drawing passes from draw through the layer effects to drawContent, which fits the
 * part given by sourceRect into the frame and paints either a reduced decode or the masked pixels
 * from drawnPixels. The bitmap, mask and background are objects that others can hold and change,
 * so code that swaps one must move its watch along with the member. The setters here announce
 * their changes through notifyChanged; loadContent makes no such call itself.
 */
#include "imaging/model/RasterGraphic.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/ColourLayer.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/pixels/Transparency.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vekImage {

namespace {

// These values are written to streams, so renumbering them would make stored objects unreadable.
enum BackgroundTag : quint8 { NoBackground = 0, BitmapBackground = 1, ImageBackground = 2 };

// Null when the class factory cannot create the object or when it is not an IBitmap, so callers
// must test the result.
BitmapPtr newBitmap()
{
    com::UnknownPtr object;
    if (FAILED(com::ClassFactory::instance().create(clsid::Bitmap, &object)))
        return nullptr;
    return std::dynamic_pointer_cast<IBitmap>(object);
}

// Dereferences the bitmap unchecked; writeBitmap deals with a null one before it gets here.
QByteArray bitmapBytes(const BitmapPtr& bitmap)
{
    ByteArrayStream stream;
    checkEngineResult(bitmap->saveToStream(stream), iid::Bitmap);
    return stream.data();
}

BitmapPtr bitmapFromBytes(const QByteArray& bytes)
{
    BitmapPtr bitmap = newBitmap();
    if (!bitmap)
        throw EngineError(com::REGDB_E_CLASSNOTREG, iid::Bitmap, QStringLiteral("No bitmap class to read pictures into"));
    ByteArrayStream stream(bytes);
    // Whatever code the bitmap fails with, the caller sees VEK_E_BADSTREAM; only a missing bitmap
    // class is reported differently.
    const HRESULT hr = bitmap->loadFromStream(stream);
    if (FAILED(hr))
        throw EngineError(VEK_E_BADSTREAM, iid::Bitmap, QStringLiteral("Damaged picture data"));
    return bitmap;
}

// How a bitmap slot is written: the first two are the yes/no of streams that had no names.
enum BitmapTag : quint8 { NoBitmap = 0, BitmapBytes = 1, BitmapName = 2 };

void writeBitmap(QDataStream& out, const BitmapPtr& bitmap)
{
    if (!bitmap) {
        out << quint8(NoBitmap);
        return;
    }
    // A name is preferred to the bytes when a names scope is current and knows the bitmap. Such a
    // stream can then be read back only under a scope that resolves the same name; with no scope
    // or an empty name the bytes go in.
    if (IBitmapNames* names = BitmapNamesScope::current()) {
        if (const QString name = names->nameOf(*bitmap); !name.isEmpty()) {
            out << quint8(BitmapName) << name;
            return;
        }
    }
    out << quint8(BitmapBytes) << bitmapBytes(bitmap);
}

BitmapPtr readBitmap(QDataStream& in)
{
    // A stream that has already ended leaves the tag at 0 and so looks like an empty slot. The
    // status is not tested for that case here, which is why loadContent checks the stream after
    // its reads.
    quint8 tag = NoBitmap;
    in >> tag;
    if (tag == NoBitmap)
        return nullptr;
    if (tag == BitmapName) {
        QString name;
        in >> name;
        if (in.status() != QDataStream::Ok)
            throw EngineError(VEK_E_BADSTREAM, iid::Bitmap, QStringLiteral("Picture name ends early"));
        // No current scope, an empty name and a name the scope does not know all end in the same
        // error.
        IBitmapNames* names = BitmapNamesScope::current();
        BitmapPtr bitmap = names && !name.isEmpty() ? names->bitmapNamed(name) : nullptr;
        if (!bitmap)
            throw EngineError(VEK_E_BADSTREAM, iid::Bitmap, QStringLiteral("The picture \"%1\" is not kept beside the object").arg(name));
        return bitmap;
    }
    // What follows an unknown tag has no known length, so reading cannot continue past it.
    if (tag != BitmapBytes)
        throw EngineError(VEK_E_BADSTREAM, iid::Bitmap, QStringLiteral("Damaged picture slot"));
    QByteArray bytes;
    in >> bytes;
    if (in.status() != QDataStream::Ok)
        throw EngineError(VEK_E_BADSTREAM, iid::Bitmap, QStringLiteral("Picture data ends early"));
    return bitmapFromBytes(bytes);
}

} // namespace

BitmapPtr copyBitmap(const BitmapPtr& bitmap)
{
    if (!bitmap)
        return nullptr;
    BitmapPtr copy = newBitmap();
    // Falling back to the original means that the clone and its source then hold one bitmap
    // object, and a change to it shows in both.
    if (!copy || FAILED(copy->copyFrom(*bitmap)))
        return bitmap;
    return copy;
}

RasterGraphic::RasterGraphic(const RasterGraphic& other)
    : IImage(other), ImageBase(other), IRasterGraphic(other), ICropScale(other), ISizeLimit(other),
      IMaskable(other), IBackgroundable(other), IImageGeometry(other), LayerEffectsHolder(other),
      m_bitmap(copyBitmap(other.m_bitmap)), m_mask(copyBitmap(other.m_mask)), m_background(other.m_background),
      m_crop(other.m_crop), m_limit(other.m_limit), m_limitOn(other.m_limitOn), m_geometry(other.m_geometry),
      m_cache(other.m_cache), m_cacheBitmapKey(other.m_cacheBitmapKey), m_cacheMaskKey(other.m_cacheMaskKey)
{
    // The initialiser list only shared the pointer. Replacing it with a copy keeps later changes
    // to one object's background out of the other. An object that is neither an image nor a bitmap
    // stays shared.
    if (auto image = std::dynamic_pointer_cast<IImage>(other.m_background))
        m_background = image->clone();
    else if (auto bitmap = std::dynamic_pointer_cast<IBitmap>(other.m_background))
        m_background = copyBitmap(bitmap);
    // The members were filled directly and not through the setters, so their watches have to be
    // set up here.
    watchBitmap(m_bitmap);
    watchBitmap(m_mask);
    setBackgroundWatched(m_background);
}

RasterGraphic::~RasterGraphic()
{
    // Bitmaps do not say when they go: stop listening while ours are still held.
    stopWatching();
}

// The background is listed only when it is an engine image, not when it is a bitmap. The pointers
// are borrowed and last no longer than the objects holding them.
std::vector<const IImage*> RasterGraphic::containedObjects() const
{
    std::vector<const IImage*> result = ImageBase::containedObjects();
    if (const auto* image = dynamic_cast<const IImage*>(m_background.get()))
        result.push_back(image);
    return result;
}

// The image test comes first here and in unwatchBackground; the two must keep the same order so
// that each watch is undone by its counterpart. A null background matches neither branch.
void RasterGraphic::setBackgroundWatched(const com::UnknownPtr& background)
{
    if (auto image = std::dynamic_pointer_cast<IImage>(background))
        watch(image.get());
    else if (auto bitmap = std::dynamic_pointer_cast<IBitmap>(background))
        watchBitmap(bitmap);
}

void RasterGraphic::unwatchBackground(const com::UnknownPtr& background)
{
    if (auto image = std::dynamic_pointer_cast<IImage>(background))
        unwatch(image.get());
    else if (auto bitmap = std::dynamic_pointer_cast<IBitmap>(background))
        unwatchBitmap(bitmap);
}

void RasterGraphic::setAttribute(const QString& name, const com::Variant& value)
{
    ImageBase::setAttribute(name, value);
    // Must follow the base call, because stampReference reads the path back from the stored
    // attribute.
    if (QString::compare(name, QStringLiteral("reference"), Qt::CaseInsensitive) == 0)
        stampReference();
}

void RasterGraphic::stampReference()
{
    const QString path = attribute(QStringLiteral("reference")).toString();
    // An empty path gives a default stamp but still counts as stamped.
    m_referenceStamp = path.isEmpty() ? FileStamp() : ReadFileStamp(path);
    m_stamped = true;
}

bool RasterGraphic::needsRefresh() const
{
    const QString path = attribute(QStringLiteral("reference")).toString();
    if (path.isEmpty())
        return false;
    // A print run asks this of every photo of every page (a class's composites 300 times a
    // page): within the run's span of file stamps the file system is asked once per file.
    const FileStamp now = ReadFileStamp(path);
    // Without an earlier stamp there is nothing to compare with, so the file as it is now becomes
    // the baseline and no refresh is asked for. The stamp members are mutable for this.
    if (!m_stamped) {
        m_referenceStamp = now;
        m_stamped = true;
        return false;
    }
    // A file that is gone asks for no refresh, so the pixels already held stay in use. The stamp
    // is not moved on here: the answer stays true until setBitmap, reload or a new reference takes
    // a fresh one.
    return now.exists && now != m_referenceStamp;
}

QUuid RasterGraphic::classId() const
{
    return clsid::RasterGraphic;
}

TVekSize RasterGraphic::size() const
{
    // The limit counts only when both sides are above 0; otherwise the size comes from the bitmap
    // as if the limit were off.
    if (m_limitOn && m_limit[0] > 0 && m_limit[1] > 0)
        return TVekSize(VekUnitPixel, double(m_limit[0]), double(m_limit[1]), 0.0);
    if (!m_bitmap || m_bitmap->isNull())
        return ImageBase::size();
    const QRectF source = sourceRect();
    return TVekSize(VekUnitPixel, source.width(), source.height(), 0.0);
}

QRectF RasterGraphic::sourceRect() const
{
    if (!m_bitmap)
        return {};
    const double w = m_bitmap->width();
    const double h = m_bitmap->height();
    // A zoom below 1 is taken as 1. That also keeps the part no larger than the bitmap, so the
    // lower bound of each clamp below never exceeds the upper one.
    const double zoom = m_crop[0] > 1.0 ? m_crop[0] : 1.0;
    const double sw = w / zoom;
    const double sh = h / zoom;
    // The centre is held far enough inside for the part not to leave the bitmap. With 4000 × 3000
    // pixels, zoom 2 and offsets 0.5 and 0, the part is 2000 × 1500; its centre x of 4000 is
    // pulled back to 3000, giving a rectangle at 2000, 750.
    const double cx = std::clamp(w / 2 + m_crop[1] * w, sw / 2, w - sw / 2);
    const double cy = std::clamp(h / 2 + m_crop[2] * h, sh / 2, h - sh / 2);
    return QRectF(cx - sw / 2, cy - sh / 2, sw, sh);
}

bool RasterGraphic::cropRects(const QRect& object, double, int imageWidth, int imageHeight,
                              std::array<QRectF, 4>& rects) const
{
    // Filled first so that the early returns leave every rectangle equal to the object.
    rects.fill(QRectF(object));
    if (!m_bitmap || m_bitmap->isNull() || object.isEmpty() || imageWidth <= 0 || imageHeight <= 0)
        return false;
    const QRectF source = sourceRect();
    if (source.isEmpty())
        return false;
    // Fractions of the bitmap: the picture written may have other pixels (a file beside a
    // draft) but shows the same part.
    const FitMode mode = fitMode() == FitModeNone ? FitModeFit : fitMode();
    const QRectF area(object);
    const TVekFrame box = fitPictureInFrame(TVekFrame(VekUnitPixel, area.center().x(), area.center().y(), area.width(),
                                                      area.height(), 0.0),
                                            source.width(), source.height(), mode);
    // The fitted box is given by its centre, hence the half sizes.
    const QRectF shown(box.x - box.width / 2, box.y - box.height / 2, box.width, box.height);
    const double kx = shown.width() / source.width();
    const double ky = shown.height() / source.height();
    // Extends the shown part to the whole bitmap at the same scale. If a 4000 × 2000 bitmap shows
    // its part at 1000, 500 of 2000 × 1000, landing at 0, 250 as 1000 × 500, both factors are 0.5
    // and the whole lands at -500, 0 as 2000 × 1000.
    const QRectF whole(shown.left() - source.left() * kx, shown.top() - source.top() * ky, m_bitmap->width() * kx,
                       m_bitmap->height() * ky);
    // The order must match the Rect enum: Whole, Visible, OwnMask, Shown.
    rects = {whole, shown & area, whole, shown};
    return whole != area;
}

QImage RasterGraphic::drawnPixels() const
{
    if (!m_bitmap)
        return {};
    const QImage pixels = m_bitmap->image();
    if (!m_mask)
        return pixels;
    const QImage mask = m_mask->image();
    // A QImage's cache key changes when its pixels are altered, so edits made inside either bitmap
    // are noticed even though no setter of this object ran.
    if (m_cache.isNull() || m_cacheBitmapKey != pixels.cacheKey() || m_cacheMaskKey != mask.cacheKey()) {
        m_cache = applyMaskImage(pixels, mask);
        m_cacheBitmapKey = pixels.cacheKey();
        m_cacheMaskKey = mask.cacheKey();
    }
    return m_cache;
}

void RasterGraphic::draw(const DrawContext& context, const TVekFrame& frame)
{
    // The effects may call back with a context and frame of their own, so the lambda must draw
    // with its arguments and not with the outer ones.
    drawWithLayerEffects(context, *this, frame, layerEffects(),
                         [this](const DrawContext& inner, const TVekFrame& f) { drawContent(inner, f); });
}

void RasterGraphic::drawContent(const DrawContext& context, const TVekFrame& frame) const
{
    if (!m_bitmap || m_bitmap->isNull())
        return;
    const QRectF source = sourceRect();
    if (source.isEmpty())
        return;
    const FitMode mode = context.fitModeFor(*this);
    const TVekFrame box = fitPictureInFrame(frame, source.width(), source.height(), mode);
    // A preview of a photo still waiting for its decoding, drawn as it is (no mask, no
    // transparency, no background), may come from a reduced decode; so may output in pixels.
    if ((context.flags & (DrawPreview | DrawAtDevicePixels)) && m_bitmap->pixelsPending() && !m_mask && !m_background && !m_bitmap->hasMask()
        && drawReduced(context, frame, box, source, mode))
        return;
    const QImage pixels = drawnPixels();
    if (pixels.isNull())
        return;

    // Converted as drawn: only the pixels that reach the device, at their size there.
    const auto transform = context.transformFor(*this);

    // In fill mode the box can reach beyond the frame. The optional keeps the clip in force to the
    // end of the function, over background and picture alike.
    std::optional<FrameClip> clip;
    if (mode == FitModeFill)
        clip.emplace(context, frame);

    // Drawn before the picture and into the same box, so that it shows through the transparent
    // parts.
    if (auto image = std::dynamic_pointer_cast<IImage>(m_background)) {
        image->draw(context, box);
    } else if (auto bitmap = std::dynamic_pointer_cast<IBitmap>(m_background)) {
        ObjectPainter op(context, box);
        if (op.isVisible()) {
            const QImage background = bitmap->image();
            // The whole background is stretched to the box, whatever its proportions. Rotated
            // objects take the exact rectangle, others the one in whole pixels, just as the
            // picture does below.
            drawPictureConverted(op.painter(), transform, op.isRotated() ? op.exactRect() : QRectF(op.rect()), background,
                                 QRectF(background.rect()));
        }
    }

    ObjectPainter op(context, box);
    if (!op.isVisible())
        return;
    drawPictureConverted(op.painter(), transform, op.isRotated() ? op.exactRect() : QRectF(op.rect()), pixels, source);
}

bool RasterGraphic::drawReduced(const DrawContext& context, const TVekFrame& frame, const TVekFrame& box,
                               const QRectF& source, FitMode mode) const
{
    std::optional<FrameClip> clip;
    if (mode == FitModeFill)
        clip.emplace(context, frame);
    ObjectPainter op(context, box);
    // Nothing visible counts as done: returning false would send drawContent on to fetch the full
    // pixels for no output.
    if (!op.isVisible())
        return true;
    // The whole bitmap at the scale the shown part reaches the device.
    const QTransform device = op.painter().deviceTransform();
    const QRectF target = op.isRotated() ? op.exactRect() : QRectF(op.rect());
    // The hypot is the length of a transformed unit step, so the scale holds under rotation too.
    // For a 6000 pixel wide bitmap showing 3000 of them on 600 device pixels the factor is 0.2,
    // and 1200 pixels are needed for the whole width.
    const double kx = target.width() * std::hypot(device.m11(), device.m12()) / source.width();
    const double ky = target.height() * std::hypot(device.m21(), device.m22()) / source.height();
    const QSize needed(int(std::ceil(m_bitmap->width() * kx)), int(std::ceil(m_bitmap->height() * ky)));
    const QImage reduced = m_bitmap->reducedImage(needed);
    if (reduced.isNull())
        return false;
    // Measured from the image received, whose size need not be the one asked for, and on each axis
    // separately. A 6000 pixel width reduced to 1500 gives 0.25, so a part starting at 1500 starts
    // at 375.
    const double rx = double(reduced.width()) / m_bitmap->width();
    const double ry = double(reduced.height()) / m_bitmap->height();
    const QRectF part(source.left() * rx, source.top() * ry, source.width() * rx, source.height() * ry);
    drawPictureConverted(op.painter(), context.transformFor(*this), target, reduced, part);
    return true;
}

void RasterGraphic::setBitmap(const BitmapPtr& bitmap)
{
    replaceWatchedBitmap(m_bitmap, bitmap);
    m_cache = QImage();
    // The new pixels are taken to match the referenced file as it is now, so needsRefresh compares
    // from this point on.
    stampReference();
    notifyChanged();
}

HRESULT RasterGraphic::reload(std::int32_t)
{
    // The bitmap announces its new pixels and we announce the reload: one change.
    ChangeBatch batch(*this);
    const QString path = attribute(QStringLiteral("reference")).toString();
    HRESULT hr = S_OK;
    if (m_bitmap && !path.isEmpty())
        hr = m_bitmap->loadFile(path);
    // These steps run whatever the load returned: listeners are told after a failure too, and the
    // caller learns of it from the code returned.
    m_cache = QImage();
    stampReference();
    notifyChanged();
    return hr;
}

void RasterGraphic::setCropValue(int index, double value)
{
    // The range is not limited here; sourceRect does that on use, so cropValues gives back the raw
    // number. A NaN would also pass the equality test below as a change each time.
    if (!std::isfinite(value))
        throw EngineError(E_INVALIDARG, iid::Crop);
    if (m_crop[std::size_t(index)] == value)
        return;
    m_crop[std::size_t(index)] = value;
    notifyChanged();
}

void RasterGraphic::setCropScale(double zoom) { setCropValue(0, zoom); }
void RasterGraphic::setCropOffsetX(double offset) { setCropValue(1, offset); }
void RasterGraphic::setCropOffsetY(double offset) { setCropValue(2, offset); }

// The value is kept and announced even while the limit is off or the height is still 0, when size
// ignores it.
void RasterGraphic::setLimitWidth(std::uint32_t pixels)
{
    m_limit[0] = pixels;
    notifyChanged();
}

void RasterGraphic::setLimitHeight(std::uint32_t pixels)
{
    m_limit[1] = pixels;
    notifyChanged();
}

void RasterGraphic::setLimitOn(std::int32_t on)
{
    m_limitOn = on != 0;
    notifyChanged();
}

void RasterGraphic::setMask(const BitmapPtr& mask)
{
    // The reference stamp is left alone, since the mask does not come from that file. A null mask
    // takes the masking away.
    replaceWatchedBitmap(m_mask, mask);
    m_cache = QImage();
    notifyChanged();
}

void RasterGraphic::setBackground(const com::UnknownPtr& background)
{
    // An object behind itself would draw itself without end. Both checks come before any member
    // changes, so a refusal leaves the old background in place.
    if (background.get() == static_cast<com::IUnknown*>(static_cast<IRasterGraphic*>(this)))
        throw EngineError(E_INVALIDARG, iid::Background);
    checkNoCycle(*this, dynamic_cast<const IImage*>(background.get()), iid::Background);
    // Holding the old background keeps it alive until it has been unwatched.
    const com::UnknownPtr old = m_background;
    m_background = background;
    setBackgroundWatched(m_background);
    unwatchBackground(old);
    notifyChanged();
}

void RasterGraphic::setGeometry(const std::array<std::int32_t, 4>& record)
{
    if (record == m_geometry)
        return;
    m_geometry = record;
    notifyChanged();
}

// The order and types of the writes must match loadContent exactly; a change of layout needs a
// higher contentVersion and a branch on it there.
void RasterGraphic::saveContent(QDataStream& out) const
{
    writeBitmap(out, m_bitmap);
    writeBitmap(out, m_mask);
    if (auto image = std::dynamic_pointer_cast<IImage>(m_background)) {
        out << quint8(ImageBackground);
        writeObject(out, image.get());
    } else if (auto bitmap = std::dynamic_pointer_cast<IBitmap>(m_background)) {
        out << quint8(BitmapBackground);
        writeBitmap(out, bitmap);
    } else {
        out << quint8(NoBackground);
    }
    out << m_crop[0] << m_crop[1] << m_crop[2] << quint32(m_limit[0]) << quint32(m_limit[1]) << m_limitOn;
    for (std::int32_t word : m_geometry)
        out << qint32(word);
    // Kept last because older streams end before it.
    m_layerEffects.save(out);
}

// Everything is read into locals first, and the members are replaced only after the last check, so
// a damaged stream leaves the object as it was.
void RasterGraphic::loadContent(QDataStream& in, std::uint32_t version)
{
    BitmapPtr bitmap = readBitmap(in);
    BitmapPtr mask = readBitmap(in);
    quint8 tag = 0;
    in >> tag;
    // Needed before the tag is used: a stream that ended early leaves it at 0, which would pass
    // for no background.
    checkStream(in);
    com::UnknownPtr background;
    if (tag == ImageBackground)
        background = readObject(in);
    else if (tag == BitmapBackground)
        background = readBitmap(in);
    else if (tag != NoBackground)
        throwBadStream(QStringLiteral("background"));
    std::array<double, 3> crop{};
    quint32 lw = 0, lh = 0;
    bool limitOn = false;
    in >> crop[0] >> crop[1] >> crop[2] >> lw >> lh >> limitOn;
    std::array<std::int32_t, 4> geometry{};
    for (auto& word : geometry) {
        qint32 w = 0;
        in >> w;
        word = w;
    }
    checkStream(in);
    // Stored values do not pass through setCropValue, so its rule against NaN and infinity is
    // applied again.
    for (double v : crop) {
        if (!std::isfinite(v))
            throwBadStream(QStringLiteral("crop values"));
    }
    // Version 1 streams carry no effects, and the list stays empty for them.
    LayerEffectList effects;
    if (version >= 2 && !effects.load(in))
        throwBadStream(QStringLiteral("layer effects"));
    // The old objects are held here so that they are still alive when their watches are removed
    // below.
    const BitmapPtr oldBitmap = m_bitmap;
    const BitmapPtr oldMask = m_mask;
    const com::UnknownPtr oldBackground = m_background;
    m_bitmap = bitmap;
    m_mask = mask;
    m_background = background;
    watchBitmap(m_bitmap);
    watchBitmap(m_mask);
    setBackgroundWatched(m_background);
    unwatchBitmap(oldBitmap);
    unwatchBitmap(oldMask);
    unwatchBackground(oldBackground);
    m_crop = crop;
    m_limit = {lw, lh};
    m_limitOn = limitOn;
    m_geometry = geometry;
    m_layerEffects = effects;
    m_cache = QImage();
}

} // namespace vekImage
