// A print-job (KRW) file of 1,000 pages whose pictures come from 300 bitmaps, each page storing
// the bitmaps it references by key as a page does while the back-end holds the file's bitmap
// storage. Against it, the same pages' own work alone: rendering each preview and storing each
// page image into a compound file of the same sector size that holds the 300 bitmaps once. Both
// run alternately in one process; medians are reported. The counters also give the bitmap bytes
// of the file against the 300 distinct streams, and resident memory after 100 and 1,000 pages.
#include "TestPages.h"
#include "support/ProcessMemory.h"

#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/text/Text.h"
#include "pages/PageDrawing.h"
#include "platform/storage/Storage.h"
#include "print/KrwFile.h"
#include "print/PrintSettings.h"
#include "print/PrintToScript.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <random>

using benchsupport::residentKilobytes;

namespace {

// 1,000 pages with two bitmaps each make 2,000 references to 300 bitmaps of 48 KiB, about 14 MiB
// in all when each is stored once.
constexpr int kPages = 1000;
constexpr int kBitmaps = 300;
constexpr int kBitmapBytes = 48 * 1024;
constexpr std::uint32_t kMode = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;

// The bytes of bitmap k: incompressible, as picture data is.
const QByteArray& bitmapBytes(int k)
{
    // Made on first use and kept for the process. The fixed seed gives the same bytes in each
    // process, so file sizes can be compared between runs.
    static std::vector<QByteArray> all = [] {
        std::vector<QByteArray> bytes(kBitmaps);
        std::mt19937 random(7);
        for (QByteArray& b : bytes) {
            b.resize(kBitmapBytes);
            for (char& c : b)
                c = char(random());
        }
        return bytes;
    }();
    return all[std::size_t(k)];
}

bool storeOnce(storage::Storage& bitmaps, int k)
{
    const QString key = QStringLiteral("bmp%1").arg(k);
    storage::StreamPtr stream;
    // A stream that opens is taken as stored already and left as it is, so the first page to name
    // a bitmap writes it and later ones pay only for the look-up. Failure to open is read as
    // absence.
    if (SUCCEEDED(bitmaps.openStream(key, kMode, &stream)))
        return true;
    if (FAILED(bitmaps.createStream(key, kMode, &stream)))
        return false;
    std::uint32_t done = 0;
    const QByteArray& bytes = bitmapBytes(k);
    return SUCCEEDED(stream->write(bytes.constData(), std::uint32_t(bytes.size()), &done));
}

// A 4 × 6 page of a fill and its title that references two of the 300 bitmaps; while it holds
// the file's bitmap storage, making its page image stores them there unless they are in already.
class BitmapPage : public testpages::TestPage {
public:
    // Page 0 takes bitmaps 0 and 3, page 299 takes 299 and 296, and page 300 starts the round
    // again. The two differ on every page: they would be equal only if 6 * index + 3 were a
    // multiple of 300, and it is odd.
    BitmapPage(int index)
        : TestPage(nullptr, QStringLiteral("page %1").arg(index)),
          m_first(index % kBitmaps),
          m_second((index * 7 + 3) % kBitmaps)
    {
        using namespace vekImage;
        auto composite = Composite::create();
        composite->setSize(TVekSize(VekUnitInch, 4, 6, 0));
        composite->Add(com::Variant(), QStringLiteral("fill"), TVekFrame(VekUnitInch, 2, 3, 4, 6, 0), {},
                       std::make_shared<Fill>());
        auto text = std::make_shared<TextObject>();
        text->setText(title);
        composite->Add(com::Variant(), QStringLiteral("text"), TVekFrame(VekUnitInch, 2, 3, 3, 0.5, 0), {}, text);
        image = composite;
    }
    vekImage::ImagePtr GetPageImage(int index) override
    {
        // Only index 2 stores bitmaps; the direct half below asks for its preview with index 1. A
        // page that holds no storage just hands back its image.
        if (index == 2 && GetImageInterface()) {
            storeOnce(*GetImageInterface(), m_first);
            storeOnce(*GetImageInterface(), m_second);
        }
        return image;
    }

private:
    int m_first, m_second;
};

// Adds up the streams directly in this storage; storages within it are not entered.
std::uint64_t streamBytes(storage::Storage& storage)
{
    std::vector<storage::StatInfo> elements;
    storage.enumElements(&elements);
    std::uint64_t total = 0;
    for (const storage::StatInfo& e : elements)
        if (e.type == storage::ElementType::Stream)
            total += e.size;
    return total;
}

// Of 5 samples index 2 is the middle one. An empty list has no middle, so at least one pass must
// have finished.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_PrintJobFile(benchmark::State& state)
{
    QTemporaryDir dir;
    CPrintSettings& s = GetPrintSettings();
    s.target = CPrintSettings::ToPrintJobFile;
    s.SetOutputFolder(dir.filePath(QStringLiteral("out")));
    QDir().mkpath(s.GetOutputFolder());
    // Both halves print these same objects, and making them is timed in neither.
    std::vector<std::unique_ptr<BitmapPage>> pages;
    for (int i = 0; i < kPages; ++i)
        pages.push_back(std::make_unique<BitmapPage>(i));

    std::vector<double> oursMs, directMs;
    double bitmapRatio = 0, fileMb = 0;
    long rss100 = 0, rss1000 = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        {
            const auto start = Clock::now();
            CPrintToScript target(nullptr);
            bool ok = RunPrintJob(target, nullptr, kPages);
            for (int i = 0; ok && i < kPages; ++i) {
                ok = target.PrintPage(*pages[std::size_t(i)], 1, i);
                // Counted from 0, so this is after the 100th page. The later sample is taken
                // before FinishPrintJob, so that both show memory while the print is still under
                // way.
                if (i == 99)
                    rss100 = residentKilobytes();
            }
            rss1000 = residentKilobytes();
            const QString path = target.GetFilePath();
            // FinishPrintJob stands first so that it runs after a failed page too; with ok in
            // front, && would skip it.
            ok = FinishPrintJob(target, ok) && ok;
            oursMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            // The check of the finished file comes after the clock reading and so is not timed.
            storage::StoragePtr root, bitmaps;
            if (!ok || FAILED(storage::openStorage(path, storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &root))
                || FAILED(root->openStorage(QStringLiteral("@Bitmaps"),
                                            storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &bitmaps))) {
                state.SkipWithError("the run did not write its file");
                return;
            }
            // 1.0 if each bitmap is in the file once; 2,000 references stored separately would
            // give about 6.7.
            bitmapRatio = double(streamBytes(*bitmaps)) / (double(kBitmaps) * kBitmapBytes);
            // Both were opened for exclusive use, so they are let go, the inner one first, before
            // the file is removed.
            bitmaps.reset();
            root.reset();
            fileMb = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
            QFile::remove(path);
        }
        {
            const auto start = Clock::now();
            const QString path = dir.filePath(QStringLiteral("direct.cfb"));
            storage::StoragePtr root, images, bitmaps;
            storage::createDocfile(path, kMode | storage::STGM_CREATE, 4096, &root);
            root->createStorage(QStringLiteral("images"), kMode, &images);
            root->createStorage(QStringLiteral("bitmaps"), kMode, &bitmaps);
            // The bitmaps are written once, up front, so the pages that follow add only their
            // images and previews.
            for (int k = 0; k < kBitmaps; ++k)
                storeOnce(*bitmaps, k);
            for (int i = 0; i < kPages; ++i) {
                BitmapPage& page = *pages[std::size_t(i)];
                const auto preview = RenderScriptPageImage(*page.GetPageImage(1), ScriptPageImageBox(4, 6));
                storage::StreamPtr stream;
                images->createStream(QStringLiteral("Page%1").arg(i), kMode, &stream);
                page.GetPageImage(2)->save(*stream);
                storage::StreamPtr previewStream;
                images->createStream(QStringLiteral("Preview%1").arg(i), kMode, &previewStream);
                preview->saveToStream(*previewStream);
            }
            // The inner storages are closed before the root is committed, and the root is released
            // before the clock is read, so that writing out the file counts as part of the direct
            // half.
            images.reset();
            bitmaps.reset();
            root->commit();
            root.reset();
            directMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            QFile::remove(path);
        }
    }
    state.counters["ours_ms_per_page"] = median(oursMs) / kPages;
    state.counters["direct_ms_per_page"] = median(directMs) / kPages;
    state.counters["ratio"] = median(oursMs) / median(directMs);
    state.counters["bitmap_bytes_ratio"] = bitmapRatio;
    state.counters["file_mb"] = fileMb;
    state.counters["rss_kb_100"] = double(rss100);
    state.counters["rss_kb_1000"] = double(rss1000);
    // Stays near 1 if memory does not grow with the number of pages; 0 if there was no first
    // sample.
    state.counters["rss_ratio"] = rss100 ? double(rss1000) / double(rss100) : 0.0;
}

} // namespace

BENCHMARK(BM_PrintJobFile)->Iterations(5)->Unit(benchmark::kMillisecond);
