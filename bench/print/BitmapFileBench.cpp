// Writing 8×10 pages at 300 dpi as JPEG files through the bitmap back-end, against drawing the same
// page into a QImage and encoding it with libjpeg-turbo directly. Both run alternately in one
// process; medians are reported with their ratio.
#include "TestPages.h"

#include "imaging/pixels/BitmapCodec.h"
#include "pages/PageDrawing.h"
#include "print/PrintSettings.h"
#include "print/PrintToBitmap.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>

namespace {

// Produces the same page as a JPEG file by two routes in each iteration and collects the
// wall-clock time of each in its own list. The print settings are filled in once, before the loop,
// and the back-end is then opened and given the page. The direct route draws, encodes and writes
// by hand at the same size and quality. The median sorts its own copy and takes the middle
// element, index 7 of 15, so it needs at least one value.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_BitmapFileJpeg(benchmark::State& state)
{
    QTemporaryDir dir;
    CPrintSettings& s = GetPrintSettings();
    s.target = CPrintSettings::ToBitmapFiles;
    s.SetOutputFolder(dir.path());
    s.bitmapDPI = 300;
    s.bitmapFormat = 10;
    s.bitmapQuality = 2;
    s.filenameUse = 3;
    s.filenameExt = QStringLiteral("jpg");
    testpages::TestPage page(nullptr, QStringLiteral("page"), 8, 10);
    page.GetPageImage(2); // the composite is built once, outside both timings

    std::vector<double> oursMs, directMs;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        {
            // The clock starts before the back-end is constructed and is read before its
            // destructor runs, so construction, opening and writing count, but destruction does
            // not.
            const auto start = Clock::now();
            CPrintToBitmap target(nullptr);
            if (!target.Open() || !target.WritePage(page, 1, 0))
                state.SkipWithError("the back-end failed");
            oursMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        {
            const auto start = Clock::now();
            // 8 × 10 inches at 300 dpi, the size the settings ask of the back-end.
            QImage image(2400, 3000, QImage::Format_RGB888);
            image.fill(Qt::white);
            {
                // The inner block ends the painter before the image is encoded.
                QPainter painter(&image);
                DrawPageOnDevice(painter, image.rect(), page, SheetInches(image.size(), 300), PageMirror::No, 1);
            }
            // Quality code 2 has to stay equal to bitmapQuality above, or the two routes would do
            // different encoding work.
            const auto jpeg = vekImage::encodeJpeg(image, vekImage::jpegQualityFromCode(2), 300, 300, QByteArray());
            QFile file(dir.filePath(QStringLiteral("direct.jpg")));
            file.open(QIODevice::WriteOnly);
            file.write(jpeg.value);
            // Closing flushes the file within the timed span. Each iteration writes over the same
            // name.
            file.close();
            directMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    const double ours = median(oursMs), direct = median(directMs);
    state.counters["ours_ms"] = ours;
    state.counters["direct_ms"] = direct;
    // Above 1 the back-end is the slower: 120 ms against 100 ms gives 1.2.
    state.counters["ratio"] = ours / direct;
}
BENCHMARK(BM_BitmapFileJpeg)->Iterations(15)->Unit(benchmark::kMillisecond);

} // namespace
