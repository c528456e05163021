// The sample class job (30 subjects: 90 pack, composite and group pages) printed to one PDF file
// through the program's own print path, from an opened job to a closed file, against its limit in
// the same run: decoding every JPEG of the job once and writing the PDF's bytes to a file. Both
// run alternately; the ratio of the medians is reported.
#include "SampleJobPrint.h"

#include "imaging/pixels/BitmapCodec.h"
#include "platform/ui/UserPrompt.h"
#include "print/PrintToPdf.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>

namespace {

using samplejobprint::median;

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SampleJobToPdf(benchmark::State& state)
{
    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    QString error;
    if (!samplejobprint::prepare(dir.filePath(QStringLiteral("job")), &written, &error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    const QStringList jpegs = QDir(dir.filePath(QStringLiteral("job"))).entryList({QStringLiteral("*.jpg")}, QDir::Files);
    RegisterPdfBackEnd();

    std::vector<double> runs, limits;
    int pages = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        const QString out = dir.filePath(QStringLiteral("pdf%1").arg(runs.size()));
        QDir().mkpath(out);
        // The run: opened job to closed file.
        runs.push_back(samplejobprint::print(written.jobPath, CPrintSettings::ToPdf, out));
        const QStringList files = QDir(out).entryList({QStringLiteral("*.pdf")}, QDir::Files);
        if (files.size() != 1) {
            state.SkipWithError("the run wrote no PDF file");
            return;
        }
        QFile pdf(QDir(out).filePath(files[0]));
        pdf.open(QIODevice::ReadOnly);
        const QByteArray content = pdf.readAll();
        bytes = content.size();
        pages = int(content.count("/Type /Page\r\n") + content.count("/Type /Page\n"));

        // The limit: every JPEG decoded once, the PDF's bytes written.
        const auto start = std::chrono::steady_clock::now();
        for (const QString& name : jpegs)
            benchmark::DoNotOptimize(vekImage::decodeImageFile(QDir(dir.filePath(QStringLiteral("job"))).filePath(name)));
        {
            QFile copy(out + QStringLiteral("/limit.bin"));
            copy.open(QIODevice::WriteOnly);
            copy.write(content);
        }
        limits.push_back(seconds(start));
        state.SetIterationTime(runs.back());
    }
    state.counters["run_ms"] = median(runs) * 1000;
    state.counters["limit_ms"] = median(limits) * 1000;
    state.counters["ratio"] = median(runs) / median(limits);
    state.counters["jpegs"] = double(jpegs.size());
    state.counters["pdf_kb"] = double(bytes) / 1024;
    state.counters["pages_seen"] = pages;
    DesignCollection::instance().Clear();
}
BENCHMARK(BM_SampleJobToPdf)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
