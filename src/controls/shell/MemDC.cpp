#include "controls/shell/MemDC.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace vek {

TMemDC::~TMemDC()
{
    release();
}

void TMemDC::release()
{
    if (m_memory)
        m_memory->end();
    m_memory.reset();
    m_image = QImage();
}

bool TMemDC::Create(QPainter* target, const QRect& rect, bool copyBackground)
{
    release();
    m_target = target;
    m_rect = rect;
    if (!target)
        return false;
    QPaintDevice* device = target->device();
    if (!target->isActive() || !device || rect.isEmpty())
        return true;

    const qreal ratio = device->devicePixelRatioF();
    const QSize pixels(int(std::ceil(rect.width() * ratio)), int(std::ceil(rect.height() * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return true;
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    if (copyBackground) {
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
    m_memory.emplace(&m_image);
    if (!m_memory->isActive()) {
        release();
        return true;
    }
    m_memory->setRenderHints(target->renderHints());
    m_memory->setFont(target->font());
    m_memory->setPen(target->pen());
    m_memory->setBrush(target->brush());
    m_memory->translate(-rect.topLeft());
    return true;
}

bool TMemDC::Flush()
{
    if (!m_memory)
        return true;
    m_memory->end();
    m_memory.reset();
    if (!m_target || !m_target->isActive())
        return false;
    m_target->drawImage(m_rect.topLeft(), m_image);
    return true;
}

QPainter* TMemDC::painter()
{
    return m_memory ? &*m_memory : m_target;
}

} // namespace vek
