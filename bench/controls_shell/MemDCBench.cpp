// The off-screen painter beside painting straight on the target: a 1000 × 700 scene of an owner-
// drawn surface (a picture, filled and anti-aliased shapes, texts), turn about in one process.
// The claim: through TMemDC within 1.1× of direct painting. Read the ratio, not the times.
#include "controls/shell/MemDC.h"

#include "support/PairedRuns.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

namespace {

constexpr int kSceneWidth = 1000;
constexpr int kSceneHeight = 700;

QImage scenePicture()
{
    QImage picture(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = qRgb(x % 256, y % 256, (x * y) % 256);
    }
    return picture;
}

void paintScene(QPainter& painter, const QImage& picture)
{
    painter.fillRect(QRect(0, 0, kSceneWidth, kSceneHeight), Qt::white);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(50, 35, 900, 630), picture);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 200; ++i) {
        const QRectF cell(5 + (i % 20) * 49.5, 5 + (i / 20) * 69.5, 40, 60);
        painter.setPen(QPen(QColor::fromHsv(i * 7 % 360, 200, 200), 1.5));
        painter.setBrush(QColor::fromHsv(i * 11 % 360, 120, 240, 160));
        if (i % 2)
            painter.drawEllipse(cell);
        else
            painter.drawRoundedRect(cell, 6, 6);
        painter.drawText(cell, Qt::AlignCenter, QString::number(i));
    }
}

void BM_MemDCAgainstDirect(benchmark::State& state)
{
    const QImage picture = scenePicture();
    QImage target(kSceneWidth, kSceneHeight, QImage::Format_ARGB32_Premultiplied);
    benchsupport::runPaired(
        state,
        [&] {
            QPainter painter(&target);
            vek::TMemDC dc;
            dc.Create(&painter, QRect(0, 0, kSceneWidth, kSceneHeight));
            paintScene(*dc.painter(), picture);
            dc.Flush();
        },
        [&] {
            QPainter painter(&target);
            paintScene(painter, picture);
        });
}
BENCHMARK(BM_MemDCAgainstDirect)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace
