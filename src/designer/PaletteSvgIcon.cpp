/*
 * Draws an SVG icon in the application's current palette colours, so one picture serves light,
 * dark and disabled looks. The loader reads and checks the SVG once, then hands its bytes to an
 * icon engine. The engine recolours the SVG text for each new rendering and keeps the resulting
 * pixmaps, while direct painting renders afresh each time.
 */
#include "designer/PaletteSvgIcon.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>
#include <map>
#include <tuple>

namespace {

// The colours the pictures are drawn in, which the palette's replace.
constexpr char kSvgAccent[] = "#3d7cc9";
constexpr char kSvgBase[] = "#ffffff";

class PaletteSvgIconEngine : public QIconEngine {
public:
    explicit PaletteSvgIconEngine(QByteArray svg) : m_svg(std::move(svg)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QSvgRenderer renderer(PaletteSvgColoured(m_svg, QGuiApplication::palette(), mode));
        renderer.render(painter, QRectF(rect));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // Size in device pixels, at least 1 each way so the pixmap is never null: 24x24 at scale
        // 1.5 gives 36x36.
        const QSize pixels(std::max(1, int(std::lround(size.width() * scale))),
                           std::max(1, int(std::lround(size.height() * scale))));
        // The palette's cache key is part of the lookup, so a palette change misses the old
        // pixmaps and draws new ones.
        const QPalette palette = QGuiApplication::palette();
        // A bar repaints its buttons often: each size, mode and palette is drawn once.
        const auto key = std::make_tuple(pixels.width(), pixels.height(), int(mode), palette.cacheKey());
        if (const auto found = m_cache.find(key); found != m_cache.end())
            return found->second;
        QPixmap pixmap(pixels);
        pixmap.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixmap is changed and copied below.
            QPainter painter(&pixmap);
            QSvgRenderer renderer(PaletteSvgColoured(m_svg, palette, mode));
            // A picture keeps its proportions in a rectangle of other proportions.
            QSizeF drawn = renderer.defaultSize().isEmpty() ? QSizeF(pixels) : QSizeF(renderer.defaultSize());
            // Fits and centres the picture: a 20x10 one in 36x36 pixels becomes 36x18, drawn 9
            // pixels down.
            drawn.scale(QSizeF(pixels), Qt::KeepAspectRatio);
            renderer.render(&painter, QRectF(QPointF((pixels.width() - drawn.width()) / 2.0,
                                                     (pixels.height() - drawn.height()) / 2.0),
                                             drawn));
        }
        // Set only after drawing, because the rectangle above is in device pixels and a painter on
        // a scaled pixmap counts in logical ones.
        pixmap.setDevicePixelRatio(scale);
        // Tested before inserting, so at most 17 pixmaps are held; this also drops those of former
        // palettes.
        if (m_cache.size() > 16)
            m_cache.clear();
        m_cache.emplace(key, pixmap);
        return pixmap;
    }

    QIconEngine* clone() const override { return new PaletteSvgIconEngine(m_svg); }
    QString key() const override { return QStringLiteral("BrackmoorPaletteSvg"); }
    bool isNull() override { return m_svg.isEmpty(); }

private:
    QByteArray m_svg;
    std::map<std::tuple<int, int, int, qint64>, QPixmap> m_cache;
};

} // namespace

QByteArray PaletteSvgColoured(const QByteArray& svg, const QPalette& palette, QIcon::Mode mode)
{
    const QPalette::ColorGroup group = mode == QIcon::Disabled ? QPalette::Disabled
                                       : mode == QIcon::Active ? QPalette::Active
                                                               : QPalette::Normal;
    QColor accent = palette.color(group, QPalette::Highlight);
    // Disabled pictures lose their accent: it takes the same colour as the currentColor parts.
    if (mode == QIcon::Disabled)
        accent = palette.color(QPalette::Disabled, QPalette::ButtonText);
    QByteArray coloured = svg;
    coloured.replace("currentColor", palette.color(group, QPalette::ButtonText).name().toLatin1());
    coloured.replace(kSvgAccent, accent.name().toLatin1());
    coloured.replace(kSvgBase, palette.color(group, QPalette::Base).name().toLatin1());
    return coloured;
}

QIcon PaletteSvgIcon(const QString& resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    // An unreadable or invalid file gives a null icon.
    if (!QSvgRenderer(svg).isValid())
        return {};
    // The icon takes ownership of the engine.
    return QIcon(new PaletteSvgIconEngine(std::move(svg)));
}
