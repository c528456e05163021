// Keying a 24-megapixel green-screen portrait (the final picture at print time).
#include "imaging/pixels/ChromaKey.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace vekImage;

namespace {

// Times chromaKey with its default parameters on a 6000 x 4000 RGB32 picture, by wall-clock time.
// The picture is painted once into a function-local static, and the benchmark calls portrait()
// ahead of its loop so that the painting stays out of the measured time.
const QImage& portrait()
{
    static const QImage image = [] {
        QImage i(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < i.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(i.scanLine(y));
            for (int x = 0; x < i.width(); ++x) {
                // The light rises from 0.65 at the left edge to just under 1 at the right, so
                // green runs from 113 to 174 and the backdrop is not one flat colour.
                const double light = 0.65 + 0.35 * x / i.width();
                row[x] = qRgb(int(45 * light), int(175 * light), int(75 * light));
            }
        }
        QPainter p(&i);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 180, 150));
        p.drawEllipse(QPointF(3000, 1600), 900, 1200);
        p.setBrush(QColor(120, 35, 45));
        p.drawEllipse(QPointF(3000, 4300), 2200, 1600);
        return i;
    }();
    return image;
}

void BM_ChromaKey_24MP(benchmark::State& state)
{
    portrait();
    for (auto _ : state) {
        QImage keyed = chromaKey(portrait(), ChromaKeyParams{}).value;
        benchmark::DoNotOptimize(keyed.constBits());
    }
}

} // namespace

BENCHMARK(BM_ChromaKey_24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
