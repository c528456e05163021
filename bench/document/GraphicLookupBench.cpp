// Graphics named directly by file: 20 files asked 1,000 times each in turn (one file's 1,000
// requests, then the next's: the draft cache holds 16) with the files unchanged,
// against one QFileInfo refresh (its modification time) per request, turn about in each
// iteration ("x_fileinfo": the look-up's time over the refreshes'). Figures taken on a shared
// machine are noisy: the medians of the repetitions count.
#include "details/GraphicCache.h"
#include "document/Document.h"
#include "foundation/Options.h"
#include "joblists/GraphicImage.h"
#include "platform/ui/UserPrompt.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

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

} // namespace
