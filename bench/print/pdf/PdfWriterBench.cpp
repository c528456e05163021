// The PDF writer against copying the same JPEG files: photo pages (each photo embedded as its own
// bytes, copied in chunks) should cost about what copying the files costs, add little to their
// size, and hold no photo in memory, so that memory after 500 pages is what it was after 50.
#include "PhotoFiles.h"
#include "support/PairedRuns.h"
#include "support/ProcessMemory.h"

#include "imaging/pixels/BitmapCodec.h"
#include "print/pdf/Pdf.h"
#include "print/pdf/PdfCanvas.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <functional>

#include <benchmark/benchmark.h>

using benchsupport::residentKilobytes;

namespace {

// A photo-like picture: smooth gradients with some noise, so that JPEG sizes are realistic.
QByteArray photoJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t seed = 7;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28);
            row[x] =
                qRgb((x * 255 / width + noise) & 0xFF, (y * 255 / height + noise) & 0xFF, ((x + y) / 8 + noise) & 0xFF);
        }
    }
    return vekImage::encodeJpeg(image, 90, 300, 300, {}).value;
}

// Pages of `perPage` photos each, every photo written once.
void writePages(const QString& pdfPath, const QStringList& photos, int perPage, std::function<void(int)> afterPage = {})
{
    CPdf pdf(pdfPath, 1.5);
    int next = 0;
    for (int page = 0; next < photos.size(); ++page) {
        CPdf::PAGE_CANVAS canvas(612, 792);
        for (int i = 0; i < perPage && next < photos.size(); ++i, ++next) {
            const CPdf::IMAGE_INFO image = pdf.WriteImageXObject(photos[next], CPdf::ImageStorage::Embedded, {});
            canvas.DrawImage(image.number, 36 + (i % 2) * 270, 36 + (i / 2) * 360, 260, 350, 0);
        }
        pdf.AddPage(canvas);
        if (afterPage)
            afterPage(page + 1);
    }
    pdf.Finish();
}

qint64 totalSize(const QStringList& paths)
{
    qint64 total = 0;
    for (const QString& path : paths)
        total += QFileInfo(path).size();
    return total;
}

// 20 pages, one 24-megapixel JPEG each: time against copying the 20 files, and the file's size
// against the photos' bytes.
void BM_PhotoPages(benchmark::State& state)
{
    QTemporaryDir dir;
    const QStringList photos = writeCopies(QDir(dir.path()), photoJpeg(6000, 4000), 20);
    QDir(dir.path()).mkdir(QStringLiteral("copy"));
    const QString pdf = dir.filePath(QStringLiteral("photos.pdf"));
    benchsupport::runPaired(
        state, [&] { writePages(pdf, photos, 1); },
        [&] { copyFiles(photos, QDir(dir.filePath(QStringLiteral("copy")))); });
    state.counters["size_ratio"] = double(QFileInfo(pdf).size()) / double(totalSize(photos));
}
BENCHMARK(BM_PhotoPages)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// 500 pages with 2,000 photos: time against copying the 2,000 files, and memory after 500
// pages against after 50.
void BM_ManyPhotoPages(benchmark::State& state)
{
    QTemporaryDir dir;
    const QStringList photos = writeCopies(QDir(dir.path()), photoJpeg(1200, 1600), 2000);
    QDir(dir.path()).mkdir(QStringLiteral("copy"));
    const QString pdf = dir.filePath(QStringLiteral("many.pdf"));
    benchsupport::runPaired(
        state, [&] { writePages(pdf, photos, 4); },
        [&] { copyFiles(photos, QDir(dir.filePath(QStringLiteral("copy")))); });
    qint64 after50 = 0, after500 = 0;
    writePages(pdf, photos, 4, [&](int page) {
        if (page == 50)
            after50 = residentKilobytes();
        if (page == 500)
            after500 = residentKilobytes();
    });
    state.counters["size_ratio"] = double(QFileInfo(pdf).size()) / double(totalSize(photos));
    state.counters["rss_50_mb"] = double(after50) / 1024;
    state.counters["rss_500_mb"] = double(after500) / 1024;
    state.counters["rss_ratio"] = after50 > 0 ? double(after500) / double(after50) : 0;
}
BENCHMARK(BM_ManyPhotoPages)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
