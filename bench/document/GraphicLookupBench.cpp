// Graphics named directly by file: 20 files asked 1,000 times each in turn (one file's 1,000
// requests, then the next's: the draft cache holds 16) with the files unchanged,
// against one QFileInfo refresh (its modification time) per request, turn about in each
// iteration ("x_fileinfo": the look-up's time over the refreshes'). And the peak memory of a
// final pass over 16 job graphics whose files are large pictures, against their pixel bytes
// ("x_pixels"). Figures taken on a shared machine are noisy: the medians of the repetitions count.
#include "details/GraphicCache.h"
#include "document/Document.h"
#include "foundation/Options.h"
#include "joblists/GraphicImage.h"
#include "platform/ui/UserPrompt.h"
#include "support/ProcessMemory.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>

using benchsupport::statusMegabytes;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void BM_DirectGraphics(benchmark::State& state)
{
    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    GetOptions() = COptions();
    GetOptions().FilesPath = dir.path();
    QStringList names;
    QStringList paths;
    for (int i = 0; i < 20; ++i) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(qRgb(i * 10, 100, 200));
        names.append(QStringLiteral("graphic%1.png").arg(i));
        paths.append(dir.filePath(names.last()));
        image.save(paths.last(), "PNG");
    }
    CTheDocument doc;
    doc.NewJob();
    prompt.queueFile(dir.filePath("job.qrx"));
    doc.SaveJob();
    double lookup = 0;
    double reference = 0;
    qint64 sink = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (const QString& name : names)
            for (int round = 0; round < 1000; ++round)
                sink += doc.GetGraphic(name, false).image.GetKind();
        lookup += seconds(t0);

        t0 = Clock::now();
        for (const QString& path : paths)
            for (int round = 0; round < 1000; ++round)
                sink += QFileInfo(path).lastModified().toMSecsSinceEpoch() & 1;
        reference += seconds(t0);
    }
    benchmark::DoNotOptimize(sink);
    if (doc.GetGraphicCache(false).GetCount() != 16)
        state.SkipWithError("the graphics were not kept");
    state.counters["lookup_us"] = 1e6 * lookup / double(state.iterations()) / 20000;
    state.counters["fileinfo_us"] = 1e6 * reference / double(state.iterations()) / 20000;
    state.counters["x_fileinfo"] = lookup / reference;
    doc.CloseJob();
}
BENCHMARK(BM_DirectGraphics)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

// A print's final pass: 16 job graphics, each printed from its own 2,000 × 1,500 picture file.
void BM_FinalPassMemory(benchmark::State& state)
{
    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    GetOptions() = COptions();
    GetOptions().FilesPath = dir.path();
    CTheDocument doc;
    doc.NewJob();
    double pixelMB = 0;
    for (int i = 0; i < 16; ++i) {
        QImage image(2000, 1500, QImage::Format_RGB32);
        image.fill(qRgb(i * 10, 90, 160));
        const QString path = dir.filePath(QStringLiteral("large%1.png").arg(i));
        image.save(path, "PNG");
        pixelMB += double(image.sizeInBytes()) / (1024.0 * 1024.0);
        auto draft = vekImage::Bitmap::create();
        draft->setPixels(image.scaled(200, 150));
        doc.SetGraphicFile(QStringLiteral("G%1").arg(i), CGraphicImage(draft), &path);
    }
    const double before = statusMegabytes("VmRSS:");
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i)
            benchmark::DoNotOptimize(doc.GetGraphic(QStringLiteral("G%1").arg(i), true).image.GetKind());
        doc.OnPostPrint();
    }
    const double peak = statusMegabytes("VmHWM:") - before;
    state.counters["pixels_MB"] = pixelMB;
    state.counters["peak_over_start_MB"] = peak;
    state.counters["x_pixels"] = peak / pixelMB;
    doc.CloseJob();
}
BENCHMARK(BM_FinalPassMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

} // namespace
