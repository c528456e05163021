#include "imaging/model/MaskHolder.h"

#include "imaging/effects/EffectObjects.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"
#include "imaging/pixels/Transparency.h"

#include <QPainter>

namespace vekImage {

namespace {

// A sanity bound for the offscreen layer: beyond it the content is drawn without its mask
// rather than allocating gigabytes.
constexpr qint64 kMaxLayerPixels = qint64(16384) * 16384;

} // namespace

MaskHolder::MaskHolder(const MaskHolder& other)
    : IImage(other), ImageBase(other), IMaskHolder(other),
      m_content(other.m_content ? other.m_content->clone() : nullptr), m_mask(copyBitmap(other.m_mask))
{
    watch(m_content.get());
    watchBitmap(m_mask);
}

MaskHolder::~MaskHolder()
{
    // Bitmaps do not say when they go: stop listening while ours are still held.
    stopWatching();
}

std::vector<const IImage*> MaskHolder::containedObjects() const
{
    std::vector<const IImage*> result = ImageBase::containedObjects();
    if (m_content)
        result.push_back(m_content.get());
    return result;
}

QUuid MaskHolder::classId() const
{
    return clsid::MaskHolder;
}

TVekSize MaskHolder::size() const
{
    return m_content ? m_content->size() : ImageBase::size();
}

void MaskHolder::setContent(const ImagePtr& content)
{
    checkNoCycle(*this, content.get(), iid::MaskHolder);
    if (content == m_content)
        return;
    replaceWatched(m_content, content);
    notifyChanged();
}

void MaskHolder::setMask(const BitmapPtr& mask)
{
    if (mask == m_mask)
        return;
    replaceWatchedBitmap(m_mask, mask);
    notifyChanged();
}

QRect MaskHolder::drawnBounds(const DrawContext& context, const TVekFrame& frame) const
{
    // Without a mask (or over a box too large for a layer) the content draws straight into the
    // frame, and past it where it does.
    QRect drawn = drawnBoundsAround(context, *this, frame);
    if (m_content)
        drawn |= m_content->drawnBounds(context, frame);
    return drawn;
}

void MaskHolder::draw(const DrawContext& context, const TVekFrame& frame)
{
    if (!m_content)
        return;
    if (!m_mask || m_mask->isNull()) {
        m_content->draw(context, frame);
        return;
    }
    // The content goes into a layer over the frame's pixel box; the mask is applied to the
    // layer, which is then drawn in place.
    const QRect box = pixelRectOf(context.mapping, frame);
    if (box.isEmpty())
        return;
    if (qint64(box.width()) * box.height() > kMaxLayerPixels) {
        m_content->draw(context, frame);
        return;
    }
    QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        painter.translate(-box.topLeft());
        painter.setRenderHints(context.painter->renderHints());
        DrawContext inner = context;
        inner.painter = &painter;
        m_content->draw(inner, frame);
    }
    // The mask covers the frame itself; turned frames take it turned with them.
    QImage mask(box.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::black);
    {
        QPainter painter(&mask);
        painter.translate(-box.topLeft());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        DrawContext inner = context;
        inner.painter = &painter;
        ObjectPainter op(inner, frame);
        if (op.isVisible())
            painter.drawImage(op.isRotated() ? op.exactRect() : QRectF(op.rect()), m_mask->image());
    }
    context.painter->drawImage(box.topLeft(), applyMaskImage(layer, mask));
}

void MaskHolder::saveContent(QDataStream& out) const
{
    writeObject(out, m_content.get());
    out << bool(m_mask);
    if (m_mask) {
        ByteArrayStream stream;
        checkEngineResult(m_mask->saveToStream(stream), iid::Bitmap);
        out << stream.data();
    }
}

void MaskHolder::loadContent(QDataStream& in, std::uint32_t)
{
    ImagePtr content = readObject(in);
    bool hasMask = false;
    in >> hasMask;
    checkStream(in);
    BitmapPtr mask;
    if (hasMask) {
        QByteArray bytes;
        in >> bytes;
        checkStream(in);
        com::UnknownPtr object;
        if (FAILED(com::ClassFactory::instance().create(clsid::Bitmap, &object)))
            throw EngineError(com::REGDB_E_CLASSNOTREG, iid::Bitmap);
        mask = std::dynamic_pointer_cast<IBitmap>(object);
        ByteArrayStream stream(bytes);
        if (!mask || FAILED(mask->loadFromStream(stream)))
            throwBadStream(QStringLiteral("mask"));
    }
    replaceWatched(m_content, content);
    replaceWatchedBitmap(m_mask, mask);
}

} // namespace vekImage
