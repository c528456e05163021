// The sample class job's pages of one kind (30 pack, 30 class composite or 30 group pages) printed
// to a print-job (KRW) file through the program's own print path, against the same pages printed
// to a PDF file in the same run: the time of each run, from an opened job to a closed file, and
// the size of each file. The two runs alternate; the ratios of the medians are reported. The
// sample's portraits are all upright sRGB JPEGs; the studio class's 30 pack pages (kind 3) show
// portraits as cameras and studios leave them, at 24 MP: a third stored turned with an EXIF
// orientation, one CMYK, one grey and one PNG.
#include "SampleJobPrint.h"

#include "platform/storage/Storage.h"
#include "platform/ui/UserPrompt.h"
#include "print/PrintToPdf.h"
#include "print/PrintToScript.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using samplejobprint::median;

// The bytes of the one file the run wrote into the folder; 0 when it wrote none or several.
qint64 writtenBytes(const QString& folder)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
    return files.size() == 1 ? files[0].size() : 0;
}

// The bytes of the streams in one storage of the print-job file in the folder.
qint64 storageBytes(const QString& folder, const QString& name)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
    constexpr std::uint32_t read = storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE;
    storage::StoragePtr root, inner;
    if (files.size() != 1 || FAILED(storage::openStorage(files[0].filePath(), read, &root))
        || FAILED(root->openStorage(name, read, &inner)))
        return 0;
    std::vector<storage::StatInfo> elements;
    inner->enumElements(&elements);
    qint64 total = 0;
    for (const storage::StatInfo& e : elements)
        total += qint64(e.size);
    return total;
}

void BM_SampleJobKrwAgainstPdf(benchmark::State& state)
{
    const int kind = int(state.range(0));
    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    QString error;
    samplejob::Recipe recipe = samplejob::Recipe::classSample();
    if (kind == 3) {
        recipe = samplejob::Recipe::studio(30, 30);
        recipe.portraitDpi = samplejob::Recipe::k24MpDpi;
    }
    if (!samplejobprint::prepare(dir.filePath(QStringLiteral("job")), &written, &error, recipe)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    RegisterPdfBackEnd();
    RegisterScriptBackEnd();

    std::vector<double> krwRuns, pdfRuns;
    qint64 krwBytes = 0, pdfBytes = 0, bitmapBytes = 0, pageBytes = 0;
    for (auto _ : state) {
        const QString krwOut = dir.filePath(QStringLiteral("krw%1").arg(krwRuns.size()));
        const QString pdfOut = dir.filePath(QStringLiteral("pdf%1").arg(pdfRuns.size()));
        const bool packs = kind == 0 || kind == 3;
        krwRuns.push_back(samplejobprint::print(written.jobPath, CPrintSettings::ToPrintJobFile, krwOut, packs,
                                                kind == 1, kind == 2));
        pdfRuns.push_back(samplejobprint::print(written.jobPath, CPrintSettings::ToPdf, pdfOut, packs, kind == 1, kind == 2));
        krwBytes = writtenBytes(krwOut);
        pdfBytes = writtenBytes(pdfOut);
        bitmapBytes = storageBytes(krwOut, QStringLiteral("@Bitmaps"));
        pageBytes = storageBytes(krwOut, QStringLiteral("@Images"));
        if (krwBytes == 0 || pdfBytes == 0) {
            state.SkipWithError("a run wrote no file");
            return;
        }
        state.SetIterationTime(krwRuns.back());
    }
    state.counters["krw_ms"] = median(krwRuns) * 1000;
    state.counters["pdf_ms"] = median(pdfRuns) * 1000;
    state.counters["time_ratio"] = median(krwRuns) / median(pdfRuns);
    state.counters["krw_kb"] = double(krwBytes) / 1024;
    state.counters["pdf_kb"] = double(pdfBytes) / 1024;
    state.counters["krw_bitmaps_kb"] = double(bitmapBytes) / 1024;
    state.counters["krw_pages_kb"] = double(pageBytes) / 1024;
    state.counters["size_ratio"] = double(krwBytes) / double(pdfBytes);
    DesignCollection::instance().Clear();
}
// 0: the 30 pack pages, 1: the 30 class composites, 2: the 30 group pages; 3: the studio class's
// 30 pack pages at 24 MP with turned, CMYK, grey and PNG portraits.
BENCHMARK(BM_SampleJobKrwAgainstPdf)
    ->ArgName("kind")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
