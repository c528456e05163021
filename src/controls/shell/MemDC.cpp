#include "controls/shell/MemDC.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <cstring>
#include <utility>

namespace vek {

namespace {

// Paint routines open one of these per paint: the largest buffer of the thread is kept, so that
// a paint does not allocate (and fault in) a fresh one each time; a paint uses its top left part.
// A buffer still shared with someone (a target that kept the flushed picture) is never reused.
constexpr qsizetype kMemDCSpareLimitBytes = qsizetype(16) << 20;
thread_local QImage memDCSpare;

// Both formats hold 32 bits a pixel: a kept buffer serves either.
QImage takeMemDCBuffer(QSize pixels, QImage::Format format)
{
    if (memDCSpare.isNull() || memDCSpare.width() < pixels.width() || memDCSpare.height() < pixels.height()
        || !memDCSpare.isDetached())
        return QImage(pixels, format);
    QImage spare = std::exchange(memDCSpare, QImage());
    if (spare.format() != format && !spare.reinterpretAsFormat(format))
        return QImage(pixels, format);
    return spare;
}

void keepMemDCBuffer(QImage&& image)
{
    if (image.isNull() || !image.isDetached() || image.sizeInBytes() > kMemDCSpareLimitBytes)
        return;
    if (memDCSpare.isNull() || image.sizeInBytes() >= memDCSpare.sizeInBytes())
        memDCSpare = std::move(image);
}

} // namespace

TMemDC::~TMemDC()
{
    release();
}

void TMemDC::release()
{
    if (m_memory)
        m_memory->end();
    m_memory.reset();
    if (m_ownBuffer)
        keepMemDCBuffer(std::move(m_image));
    m_image = QImage();
    m_ownBuffer = false;
}

bool TMemDC::begin(QPainter* target, const QRect& rect)
{
    release();
    m_target = target;
    m_rect = rect;
    if (!target)
        return false;
    return target->isActive() && target->device() && !rect.isEmpty();
}

bool TMemDC::Create(QPainter* target, const QRect& rect, Start start)
{
    if (!begin(target, rect))
        return target != nullptr;
    QPaintDevice* device = target->device();
    const qreal ratio = device->devicePixelRatioF();
    const QSize pixels(int(std::ceil(rect.width() * ratio)), int(std::ceil(rect.height() * ratio)));
    // An opaque picture needs no alpha: the copy onto the target is then a plain one.
    const bool opaque = start == Start::Opaque;
    QImage image = takeMemDCBuffer(pixels, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return true;
    image.setDevicePixelRatio(ratio);
    if (!opaque)
        for (int y = 0; y < pixels.height(); ++y)
            std::memset(image.scanLine(y), 0, std::size_t(pixels.width()) * 4);
    if (start == Start::Background) {
        // The target's transform maps our rectangle onto its pixels; only a plain offset is read back.
        const QRect source = QRectF(target->transform().map(QPointF(rect.topLeft())) * ratio, QSizeF(pixels)).toAlignedRect();
        QImage background;
        if (device->devType() == QInternal::Image)
            background = static_cast<QImage*>(device)->copy(source);
        else if (device->devType() == QInternal::Pixmap)
            background = static_cast<QPixmap*>(device)->copy(source).toImage();
        if (!background.isNull()) {
            QPainter copy(&image);
            copy.setCompositionMode(QPainter::CompositionMode_Source);
            copy.drawImage(QRectF(QPointF(0, 0), QSizeF(rect.size())), background);
        }
    }
    m_image = std::move(image);
    m_pixels = pixels;
    m_ownBuffer = true;
    if (!openPainter())
        release();
    return true;
}

bool TMemDC::CreateFrom(QPainter* target, const QRect& rect, const QImage& picture)
{
    if (!begin(target, rect))
        return target != nullptr;
    const qreal ratio = target->device()->devicePixelRatioF();
    const QSize pixels(int(std::ceil(rect.width() * ratio)), int(std::ceil(rect.height() * ratio)));
    if (picture.size() != pixels) {
        const bool made = Create(target, rect, Start::Clear);
        if (isOffScreen())
            painter()->drawImage(QRectF(rect), picture);
        return made;
    }
    // Shared until drawn on: the painter opens (and the picture detaches) only when asked for.
    m_image = picture;
    m_image.setDevicePixelRatio(ratio);
    m_pixels = pixels;
    return true;
}

bool TMemDC::openPainter()
{
    m_memory.emplace(&m_image);
    if (!m_memory->isActive()) {
        m_memory.reset();
        return false;
    }
    m_memory->setRenderHints(m_target->renderHints());
    m_memory->setFont(m_target->font());
    m_memory->setPen(m_target->pen());
    m_memory->setBrush(m_target->brush());
    m_memory->translate(-m_rect.topLeft());
    return true;
}

bool TMemDC::Flush()
{
    if (m_image.isNull())
        return true;
    if (m_memory)
        m_memory->end();
    m_memory.reset();
    if (!m_target || !m_target->isActive()) {
        release();
        return false;
    }
    const qreal ratio = m_image.devicePixelRatio();
    m_target->drawImage(QRectF(QPointF(m_rect.topLeft()), QSizeF(m_pixels) / ratio), m_image, QRectF(QPointF(0, 0), QSizeF(m_pixels)));
    release();
    return true;
}

QPainter* TMemDC::painter()
{
    if (m_image.isNull())
        return m_target;
    if (!m_memory && !openPainter()) {
        // A kept picture in a format no painter takes is drawn on as a copy.
        m_image = m_image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (!openPainter()) {
            // Nothing off-screen after all: what is drawn goes straight to the target.
            release();
            return m_target;
        }
    }
    return &*m_memory;
}

} // namespace vek
