// Page content against its references: photo pages (photos in holes, each file written as its own
// bytes) against copying the files, with the file's size against the photos' bytes and memory
// after 500 pages against after 50; a page the engine must rasterise against one JPEG encode of
// its pixels.
#include "PhotoFiles.h"
#include "support/PairedRuns.h"
#include "support/ProcessMemory.h"

#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "print/pdf/PageContent.h"
#include "print/pdf/Pdf.h"
#include "print/pdf/PdfCanvas.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <functional>

#include <benchmark/benchmark.h>

using namespace vekImage;

using benchsupport::residentKilobytes;

namespace {

QImage photoPixels(int width, int height)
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
    return image;
}

qint64 totalSize(const QStringList& paths)
{
    qint64 total = 0;
    for (const QString& path : paths)
        total += QFileInfo(path).size();
    return total;
}

// A letter page with `photos.size()` holes in a grid, each showing one photo by its file. The
// page's bitmap is a draft of the photo's proportions, as pages print from drafts.
ImagePtr photoPage(const QStringList& photos, int first, int count, const BitmapPtr& draft)
{
    auto page = Composite::create();
    page->setSize(TVekSize(VekUnitInch, 8.5, 11, 0));
    for (int i = 0; i < count; ++i) {
        auto graphic = std::make_shared<RasterGraphic>();
        graphic->setBitmap(draft);
        graphic->setAttribute(QStringLiteral("id"), com::Variant(QStringLiteral("P%1").arg(first + i)));
        graphic->setAttribute(QStringLiteral("file"), com::Variant(photos[first + i]));
        auto hole = std::make_shared<ImageHole>();
        hole->setFitMode(FitModeFill);
        hole->setImage(graphic);
        const double w = count == 1 ? 8 : 4, h = count == 1 ? 10.5 : 5.25;
        page->Add(com::Variant(), QStringLiteral("hole%1").arg(i),
                  TVekFrame(VekUnitInch, 0.25 + w / 2 + (i % 2) * w, 0.25 + h / 2 + (i / 2) * h, w - 0.1, h - 0.1, 0),
                  {}, hole);
    }
    return page;
}

void writePages(const QString& pdfPath, const std::vector<ImagePtr>& pages, std::function<void(int)> afterPage = {})
{
    CPdf pdf(pdfPath, 1.5);
    CPdfPageContent content(pdf);
    int done = 0;
    for (const ImagePtr& page : pages) {
        CPdf::PAGE_CANVAS canvas(612, 792);
        content.FillPage(canvas, page, QSizeF(8.5, 11), QRectF(0, 0, 8.5, 11));
        pdf.AddPage(canvas);
        if (afterPage)
            afterPage(++done);
    }
    pdf.Finish();
}

BitmapPtr bitmapOf(const QImage& image)
{
    auto bitmap = Bitmap::create();
    bitmap->setPixels(image);
    return bitmap;
}

// 20 pages, one 24-megapixel photo each, through the page content: time against copying the 20
// files, and the file's size against the photos' bytes.
void BM_PhotoPages(benchmark::State& state)
{
    QTemporaryDir dir;
    const QStringList photos =
        writeCopies(QDir(dir.path()), encodeJpeg(photoPixels(6000, 4000), 90, 300, 300, {}).value, 20);
    QDir(dir.path()).mkdir(QStringLiteral("copy"));
    const BitmapPtr draft = bitmapOf(photoPixels(600, 400));
    std::vector<ImagePtr> pages;
    for (int i = 0; i < 20; ++i)
        pages.push_back(photoPage(photos, i, 1, draft));
    const QString pdf = dir.filePath(QStringLiteral("photos.pdf"));
    benchsupport::runPaired(
        state, [&] { writePages(pdf, pages); }, [&] { copyFiles(photos, QDir(dir.filePath(QStringLiteral("copy")))); });
    state.counters["size_ratio"] = double(QFileInfo(pdf).size()) / double(totalSize(photos));
}
BENCHMARK(BM_PhotoPages)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// 500 pages with 2,000 photos: time against copying the 2,000 files, memory after 500 pages
// against after 50.
void BM_ManyPhotoPages(benchmark::State& state)
{
    QTemporaryDir dir;
    const QStringList photos =
        writeCopies(QDir(dir.path()), encodeJpeg(photoPixels(1200, 1600), 90, 300, 300, {}).value, 2000);
    QDir(dir.path()).mkdir(QStringLiteral("copy"));
    const BitmapPtr draft = bitmapOf(photoPixels(300, 400));
    const auto pages = [&] {
        std::vector<ImagePtr> made;
        for (int i = 0; i < 500; ++i)
            made.push_back(photoPage(photos, i * 4, 4, draft));
        return made;
    };
    const QString pdf = dir.filePath(QStringLiteral("many.pdf"));
    {
        const std::vector<ImagePtr> made = pages();
        benchsupport::runPaired(
            state, [&] { writePages(pdf, made); },
            [&] { copyFiles(photos, QDir(dir.filePath(QStringLiteral("copy")))); });
    }
    // Memory: pages are made as the run makes them, one at a time.
    qint64 after50 = 0, after500 = 0;
    {
        CPdf writer(pdf, 1.5);
        CPdfPageContent content(writer);
        for (int i = 0; i < 500; ++i) {
            CPdf::PAGE_CANVAS canvas(612, 792);
            content.FillPage(canvas, photoPage(photos, i * 4, 4, draft), QSizeF(8.5, 11), QRectF(0, 0, 8.5, 11));
            writer.AddPage(canvas);
            if (i + 1 == 50)
                after50 = residentKilobytes();
            if (i + 1 == 500)
                after500 = residentKilobytes();
        }
        writer.Finish();
    }
    state.counters["size_ratio"] = double(QFileInfo(pdf).size()) / double(totalSize(photos));
    state.counters["rss_50_mb"] = double(after50) / 1024;
    state.counters["rss_500_mb"] = double(after500) / 1024;
    state.counters["rss_ratio"] = after50 > 0 ? double(after500) / double(after50) : 0;
}
BENCHMARK(BM_ManyPhotoPages)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A page whose picture has no file (the engine's own raster, 8 × 10 inches at 300 dpi): against
// one JPEG encode of its pixels at the same quality.
void BM_RasterPage(benchmark::State& state)
{
    QTemporaryDir dir;
    const QImage pixels = photoPixels(2400, 3000);
    auto page = Composite::create();
    page->setSize(TVekSize(VekUnitInch, 8, 10, 0));
    auto graphic = std::make_shared<RasterGraphic>();
    graphic->setBitmap(bitmapOf(pixels));
    page->Add(com::Variant(), QStringLiteral("picture"), TVekFrame(VekUnitInch, 4, 5, 8, 10, 0), {}, graphic);
    // A new file each time, as a run makes: truncating the last one would be timed too.
    int run = 0;
    benchsupport::runPaired(
        state,
        [&] {
            CPdf writer(dir.filePath(QStringLiteral("raster%1.pdf").arg(run++)), 1.5);
            CPdfPageContent content(writer);
            CPdf::PAGE_CANVAS canvas(576, 720);
            content.FillPage(canvas, page, QSizeF(8, 10), QRectF(0, 0, 8, 10));
            writer.AddPage(canvas);
            writer.Finish();
        },
        [&] { benchmark::DoNotOptimize(encodeJpeg(pixels, jpegQualityFromCode(2), 300, 300, {}).value.size()); });
}
BENCHMARK(BM_RasterPage)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
