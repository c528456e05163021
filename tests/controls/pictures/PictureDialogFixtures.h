// What the picture dialog tests share: engine pictures made in code, a stand-in for the engine's
// bitmap class that cannot make bitmaps, and waiting for a modal dialog to act on it.
#pragma once

#include "../ControlWaits.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/VectorGraphic.h"
#include "imaging/pixels/Bitmap.h"
#include "platform/com/ComObject.h"

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace picdlg {

inline vekImage::BitmapPtr bitmapOf(const QImage& image)
{
    auto bitmap = vekImage::Bitmap::create();
    bitmap->setPixels(image);
    return bitmap;
}

// A 1-pixel stripe pattern: resampled to a preview, every pixel becomes a blend of the two.
inline QImage stripes(int width, int height, QRgb even, QRgb odd)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, x % 2 ? odd : even);
    return image;
}

inline QImage gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, (x + y) % 256));
    return image;
}

// An opaque picture whose top row is `transparent` (an ARGB value, alpha 0) in its left half: what
// a PNG with its own alpha brings.
inline QImage transparentTopRow(int width, int height, QRgb transparent)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(qRgba(200, 100, 50, 255));
    for (int x = 0; x < width / 2; ++x)
        image.setPixel(x, 0, transparent);
    return image;
}

inline bool samePixels(const QImage& a, const QImage& b)
{
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

// While it lives, the engine's bitmap class makes an object that is no bitmap: every private copy
// a dialog tries to make fails.
class NoBitmapClass {
public:
    NoBitmapClass()
    {
        vekImage::registerEngineClasses();
        com::ClassFactory::instance().registerClass(vekImage::clsid::Bitmap, QStringLiteral("vekImage.Bitmap"),
                                                    [] { return com::UnknownPtr(std::make_shared<vekImage::GraphicFile>()); });
    }
    ~NoBitmapClass()
    {
        com::ClassFactory::instance().registerClass(vekImage::clsid::Bitmap, QStringLiteral("vekImage.Bitmap"),
                                                    [] { return com::UnknownPtr(vekImage::Bitmap::create()); });
    }
};

// Runs `act` on the first modal dialog of type T that opens, once, from the event loop.
template <class T>
class OnModal {
public:
    explicit OnModal(std::function<void(T*)> act) : m_act(std::move(act))
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            if (m_done)
                return;
            if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget())) {
                m_done = true;
                m_act(dialog);
            }
        });
        m_poll.start(5);
    }
    bool done() const { return m_done; }

private:
    std::function<void(T*)> m_act;
    QTimer m_poll;
    bool m_done = false;
};

} // namespace picdlg
