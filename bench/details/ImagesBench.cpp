// The job's images, each claim timed against its reference in the same run, interleaved:
// - reading 50,000 individual and 2,000 group records against the subjects reader on records
//   with the same values ("x_subjects": image MB/s over subject MB/s; peak memory reported);
// - a save after one image edit against the job's first save ("x_first_save", with the spread
//   of its rounds and the same ratio in processor time), the job's per-image storages unread;
// - drafts of 2,000 images in turn against bare loads of the same streams ("x_bare_load"), a hit
//   against a miss ("x_miss"), and the resident memory before and after;
// - RefreshImage of a 24 MP JPEG with rotation, keying and adjustments against the same engine
//   calls made directly ("x_direct");
// - ResolveFilePath of 50,000 images over five folders, 1% missing, against bare existence
//   checks of the same candidates ("x_exists").
// Figures taken on a shared machine are noisy: the medians of the repetitions count.
#include "details/ImageCaches.h"
#include "details/ImageProcessing.h"
#include "details/ImagesList.h"
#include "document/Document.h"
#include "foundation/Archive.h"
#include "foundation/Options.h"
#include "foundation/SearchPaths.h"
#include "imaging/pixels/Bitmap.h"
#include "joblists/ItemsList.h"
#include "platform/storage/Storage.h"
#include "platform/ui/UserPrompt.h"
#include "support/ProcessMemory.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

using benchsupport::statusMegabytes;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void fillValues(DetailsValues& values, int n)
{
    values.SetValue("last", com::Variant(QStringLiteral("Lastname%1").arg(n)));
    values.SetValue("first", com::Variant(QStringLiteral("Firstname")));
    values.SetValue("unique", com::Variant(std::int32_t(100000 + n)));
    values.SetValue("birth", com::Variant::fromDate(40000 + n % 3000));
}

ImageRecord makeImage(int n, bool group)
{
    ImageRecord r;
    r.id = CObjectID(QStringLiteral("I%1").arg(n));
    r.number = n + 1;
    r.name = QStringLiteral("IMG_%1.JPG").arg(n, 5, 10, QLatin1Char('0'));
    r.cropScale = {0.01 * (n % 7), 0.02, 1.1, 0, 1, 1};
    if (group)
        r.groupText() = QStringLiteral("Class %1").arg(n % 80);
    fillValues(r.values, n);
    return r;
}

QByteArray imagesBytes(int count, bool group)
{
    vek::ArchiveMemory a;
    a.SetGrowthStep(1 << 20);
    a.WriteWord(0x0100);
    a.WriteDword(0);
    a.WriteDword(0);
    a.WriteLong(count);
    for (int n = 0; n < count; ++n)
        WriteImageRecordFields(a, makeImage(n, group), group);
    return a.ToByteArray();
}

QByteArray subjectsBytes(int count)
{
    CItemsList items;
    for (int n = 0; n < count; ++n) {
        ItemRecord item;
        item.id = CObjectID(QStringLiteral("S%1").arg(n));
        item.label = QStringLiteral("Lastname%1, Firstname").arg(n);
        fillValues(item.values, n);
        items.Add(item);
    }
    vek::ArchiveMemory a;
    a.SetGrowthStep(1 << 20);
    items.Write(a);
    return a.ToByteArray();
}

void BM_ReadImageRecords(benchmark::State& state)
{
    static const QByteArray individual = imagesBytes(50000, false);
    static const QByteArray group = imagesBytes(2000, true);
    static const QByteArray subjects = subjectsBytes(50000);
    auto readImages = [&] {
        QByteArray a = individual, b = group;
        const auto start = Clock::now();
        auto lists = std::make_unique<std::pair<ImagesList, ImagesList>>();
        vek::ArchiveMemory ra(a.data(), std::uint32_t(a.size()));
        lists->first.Read(ra, false, &a);
        vek::ArchiveMemory rb(b.data(), std::uint32_t(b.size()));
        lists->second.Read(rb, true, &b);
        benchmark::DoNotOptimize(lists->first.GetCount());
        return seconds(start);
    };
    auto readSubjects = [&] {
        QByteArray s = subjects;
        const auto start = Clock::now();
        auto items = std::make_unique<CItemsList>();
        vek::ArchiveMemory rs(s.data(), std::uint32_t(s.size()));
        items->Read(rs, s);
        benchmark::DoNotOptimize(items->GetCount());
        return seconds(start);
    };
    // Untimed reads of each first: the process's first reads grow its heap, and the allocator
    // settles its thresholds for large blocks over the first few; whichever side met that would
    // pay for both. Then turn about.
    for (int warm = 0; warm < 3; ++warm) {
        readImages();
        readSubjects();
    }
    double imageSeconds = 0, subjectSeconds = 0;
    bool imagesFirst = true;
    for (auto _ : state) {
        if (imagesFirst) {
            imageSeconds += readImages();
            subjectSeconds += readSubjects();
        } else {
            subjectSeconds += readSubjects();
            imageSeconds += readImages();
        }
        imagesFirst = !imagesFirst;
    }
    const double imageMBs = double(individual.size() + group.size()) * double(state.iterations()) / imageSeconds / 1e6;
    const double subjectMBs = double(subjects.size()) * double(state.iterations()) / subjectSeconds / 1e6;
    state.counters["images_MBps"] = imageMBs;
    state.counters["subjects_MBps"] = subjectMBs;
    state.counters["x_subjects"] = imageMBs / subjectMBs;
    state.counters["peak_MB"] = statusMegabytes("VmHWM:");
}
BENCHMARK(BM_ReadImageRecords)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

// A job of images with stored drafts, made once for the benchmarks that need one.
struct ImagesJob {
    QTemporaryDir dir;
    QString file;
    int count = 0;
};

void writePicture(const storage::StoragePtr& parent, const QString& name, const vekImage::BitmapPtr& bitmap)
{
    storage::StreamPtr stream;
    parent->createStream(name, storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_CREATE, &stream);
    vek::ArchiveStream archive(stream);
    archive.WriteBytes("<vek>\0", 6);
    archive.WriteWord(0x0100);
    bitmap->saveToStream(*stream);
}

std::unique_ptr<ImagesJob> makeImagesJob(int count, bool pictures)
{
    auto job = std::make_unique<ImagesJob>();
    job->count = count;
    job->file = job->dir.filePath("images.qrx");
    GetOptions().FilesPath = job->dir.path();
    ui::ScriptedPrompt prompt;
    {
        CTheDocument doc;
        doc.NewJob();
        for (int n = 0; n < count; ++n)
            doc.FindImage(CTheDocument::kIndividualImages).Add(makeImage(n, false));
        for (int n = 0; n < 2000; ++n)
            doc.FindImage(CTheDocument::kGroupImages).Add(makeImage(n, true));
        prompt.queueFile(job->file);
        doc.SaveJob();
        doc.CloseJob();
    }
    if (!pictures)
        return job;
    storage::StoragePtr root, section;
    storage::openStorage(job->file, storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_TRANSACTED,
                         &root);
    root->openStorage("@Images-Individual", storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &section);
    auto draft = vekImage::Bitmap::create();
    QImage image(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            image.setPixel(x, y, qRgb(x % 256, y, (x * y) % 256));
    draft->setPixels(image);
    draft->setSaveFormat(2, 85); // drafts are JPEG in the job
    for (int n = 0; n < count; ++n) {
        storage::StoragePtr own;
        section->createStorage(QStringLiteral("-I%1").arg(n),
                               storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_CREATE, &own);
        writePicture(own, "@Bitmap-Draft", draft);
    }
    root->commit(storage::STGC_DEFAULT);
    return job;
}

// A line of /proc/self/io in KiB: "wchar:" the bytes this process has handed to write calls so
// far (what a save writes), "rchar:" those it has read (the job file is read with pread).
double ioKilobytes(const char* field)
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().toDouble() / 1024.0;
    return 0;
}

// Processor time of this process so far (user and system), in seconds: what a save costs
// without its waits for the disk.
double processorSeconds()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec)
        + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Per-image storages as the programs that make pictures leave them: one for every 25th image,
// each with a draft of about 12 KB, added to the saved job through the document's own root.
constexpr int kImageStorageStep = 25;

void addImageStorages(CTheDocument& doc, int images)
{
    static const vekImage::BitmapPtr draft = [] {
        auto bitmap = vekImage::Bitmap::create();
        QImage image(160, 120, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, (x * y) % 256));
        bitmap->setPixels(image);
        bitmap->setSaveFormat(2, 85);
        return bitmap;
    }();
    storage::StoragePtr section;
    doc.GetRootStorage()->openStorage("@Images-Individual", storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE,
                                      &section);
    for (int n = 0; n < images; n += kImageStorageStep) {
        storage::StoragePtr own;
        section->createStorage(QStringLiteral("-I%1").arg(n),
                               storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_CREATE, &own);
        writePicture(own, "@Bitmap-Draft", draft);
    }
    section.reset();
    doc.GetRootStorage()->commit(storage::STGC_DEFAULT);
}

// The claim is kind 0: an image in the middle gets a first name of another length ("Firstname"
// becomes "Edited"), so every record after it moves in the list's one stream. Kind 1 gives it a
// name of the same length, kind 2 one of another length near the end: what the save costs when
// little of the stream moves. Between the first save and the edit the job gains its per-image
// storages, which the save after the edit must leave unread ("edit_read_KB" against
// "image_storages_KB").
// "x_first_save": the median of the iterations' ratios of wall time, with their least and
// greatest. Both saves end in two durable flushes of the file, whose wait on a disk shared with
// other work ranges from under a millisecond to tens of milliseconds, and the first save's
// processor time grows with the machine's load: "x_first_save_cpu" is the same ratio in
// processor time, which neither moves. One untimed round first: the process's first save pays
// for growing its heap and the file system's first allocations.
void BM_SaveAfterOneImageEdit(benchmark::State& state)
{
    const int kind = int(state.range(0));
    constexpr int kImages = 50000;
    const QString image = kind == 2 ? QStringLiteral("I49990") : QStringLiteral("I25000");
    const QString name = kind == 1 ? QStringLiteral("Editedxyz") : QStringLiteral("Edited");
    struct Round {
        double first = 0, firstCpu = 0, edit = 0, editCpu = 0, unchanged = 0, writtenKB = 0, readKB = 0, storagesKB = 0,
               listKB = 0;
    };
    auto round = [&] {
        Round r;
        QTemporaryDir dir;
        GetOptions().FilesPath = dir.path();
        ui::ScriptedPrompt prompt;
        CTheDocument doc;
        doc.NewJob();
        for (int n = 0; n < kImages; ++n)
            doc.FindImage(CTheDocument::kIndividualImages).Add(makeImage(n, false));
        const QString file = dir.filePath("save.qrx");
        prompt.queueFile(file);
        double cpu = processorSeconds();
        auto start = Clock::now();
        doc.SaveJob();
        r.first = seconds(start);
        r.firstCpu = processorSeconds() - cpu;
        const double sizeBefore = double(QFileInfo(file).size());
        addImageStorages(doc, kImages);
        r.storagesKB = (double(QFileInfo(file).size()) - sizeBefore) / 1024.0;
        DetailsValues values = doc.GetImageValues(image);
        values.SetValue("first", com::Variant(name));
        doc.SetImageValues(image, values);
        const double writtenBefore = ioKilobytes("wchar:"), readBefore = ioKilobytes("rchar:");
        cpu = processorSeconds();
        start = Clock::now();
        doc.SaveJob();
        r.edit = seconds(start);
        r.editCpu = processorSeconds() - cpu;
        r.writtenKB = ioKilobytes("wchar:") - writtenBefore;
        r.readKB = ioKilobytes("rchar:") - readBefore;
        // A save with nothing changed: what every save costs (the commit and its flushes).
        doc.SetDirty();
        start = Clock::now();
        doc.SaveJob();
        r.unchanged = seconds(start);
        storage::StoragePtr images;
        storage::StreamPtr list;
        storage::StatInfo info;
        if (SUCCEEDED(doc.GetRootStorage()->openStorage("@Images-Individual",
                                                        storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &images))
            && SUCCEEDED(images->openStream("@List", storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &list))
            && SUCCEEDED(list->stat(&info, storage::STATFLAG_NONAME)))
            r.listKB = double(info.size) / 1024.0;
        list.reset();
        images.reset();
        doc.CloseJob();
        return r;
    };
    round();
    std::vector<Round> rounds;
    for (auto _ : state) {
        const Round r = round();
        state.SetIterationTime(r.first + r.edit);
        rounds.push_back(r);
    }
    auto medianOf = [&](auto field) {
        std::vector<double> v;
        for (const Round& r : rounds)
            v.push_back(field(r));
        return median(v);
    };
    std::vector<double> ratios;
    for (const Round& r : rounds)
        ratios.push_back(r.edit / r.first);
    state.counters["first_save_ms"] = 1000 * medianOf([](const Round& r) { return r.first; });
    state.counters["edit_save_ms"] = 1000 * medianOf([](const Round& r) { return r.edit; });
    state.counters["edit_cpu_ms"] = 1000 * medianOf([](const Round& r) { return r.editCpu; });
    state.counters["edit_wait_ms"] = 1000 * medianOf([](const Round& r) { return std::max(0.0, r.edit - r.editCpu); });
    state.counters["unchanged_save_ms"] = 1000 * medianOf([](const Round& r) { return r.unchanged; });
    state.counters["x_first_save"] = median(ratios);
    state.counters["x_first_save_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["x_first_save_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["x_first_save_cpu"] =
        medianOf([](const Round& r) { return r.editCpu / std::max(r.firstCpu, 1e-6); });
    state.counters["edit_written_KB"] = medianOf([](const Round& r) { return r.writtenKB; });
    state.counters["edit_read_KB"] = medianOf([](const Round& r) { return r.readKB; });
    state.counters["image_storages_KB"] = medianOf([](const Round& r) { return r.storagesKB; });
    state.counters["list_KB"] = medianOf([](const Round& r) { return r.listKB; });
}
BENCHMARK(BM_SaveAfterOneImageEdit)
    ->ArgName("kind")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7)
    ->Repetitions(3);

void BM_DraftsInTurn(benchmark::State& state)
{
    static const std::unique_ptr<ImagesJob> job = makeImagesJob(2000, true);
    ui::ScriptedPrompt prompt;
    CTheDocument doc;
    doc.OpenJobFile(job->file, true);
    double drafts = 0, bare = 0, hit = 0;
    const double residentBefore = statusMegabytes("VmRSS:");
    for (auto _ : state) {
        auto start = Clock::now();
        for (int n = 0; n < job->count; ++n)
            benchmark::DoNotOptimize(doc.GetImageBitmap(QStringLiteral("I%1").arg(n), 0));
        drafts += seconds(start);
        // The same streams loaded by hand.
        start = Clock::now();
        storage::StoragePtr section;
        doc.GetRootStorage()->openStorage("@Images-Individual", storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE,
                                          &section);
        for (int n = 0; n < job->count; ++n) {
            storage::StoragePtr own;
            storage::StreamPtr stream;
            section->openStorage(QStringLiteral("-I%1").arg(n), storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE,
                                 &own);
            own->openStream("@Bitmap-Draft", storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &stream);
            stream->seek(8, storage::SeekOrigin::Set, nullptr);
            auto bitmap = vekImage::Bitmap::create();
            bitmap->loadFromStream(*stream);
            benchmark::DoNotOptimize(bitmap);
        }
        bare += seconds(start);
        start = Clock::now();
        for (int k = 0; k < 1000; ++k)
            benchmark::DoNotOptimize(doc.GetImageBitmap(QStringLiteral("I%1").arg(job->count - 1), 0));
        hit += seconds(start) / 1000;
    }
    const double perMiss = drafts / double(job->count) / double(state.iterations());
    state.counters["draft_ms"] = 1000 * perMiss;
    state.counters["x_bare_load"] = drafts / bare;
    state.counters["x_miss"] = hit / double(state.iterations()) / perMiss;
    state.counters["rss_before_MB"] = residentBefore;
    state.counters["rss_after_MB"] = statusMegabytes("VmRSS:");
}
BENCHMARK(BM_DraftsInTurn)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);

void BM_RefreshLargeJpeg(benchmark::State& state)
{
    static QTemporaryDir dir;
    static const QString jpeg = [] {
        QImage image(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < 4000; ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < 6000; ++x)
                row[x] = x < 3000 ? qRgb(30, 190 - (y % 40), 40) : qRgb(200, (x + y) % 256, 60);
        }
        const QString path = dir.filePath("large.jpg");
        image.save(path, "JPG", 90);
        return path;
    }();
    static const std::unique_ptr<ImagesJob> job = [] {
        auto j = std::make_unique<ImagesJob>();
        j->file = j->dir.filePath("refresh.qrx");
        GetOptions().FilesPath = j->dir.path();
        ui::ScriptedPrompt prompt;
        CTheDocument doc;
        doc.NewJob();
        ImageRecord r = makeImage(0, false);
        r.name = jpeg;
        r.flags = ImageRecord::ExternalFile;
        r.rotation = 900;
        r.chromaKey().on = 1;
        r.chromaKey().keyColour = 1;
        r.adjustments.values = {10, -5, 0, 8, 4, 0};
        doc.FindImage(CTheDocument::kIndividualImages).Add(r);
        prompt.queueFile(j->file);
        doc.SaveJob();
        doc.CloseJob();
        return j;
    }();
    ui::ScriptedPrompt prompt;
    CTheDocument doc;
    doc.OpenJobFile(job->file, true);
    const ImageRecord record = doc.FindImage(CTheDocument::kIndividualImages).GetAt(0);
    double refresh = 0, direct = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(doc.RefreshImage("I0"));
        refresh += seconds(start);
        start = Clock::now();
        {
            vekImage::BitmapPtr bitmap = vekImage::Bitmap::create();
            bitmap->setDraftLimit(0);
            bitmap->setSaveFormat(0, 0);
            bitmap->loadFile(jpeg);
            bitmap->rotate(0.25f);
            const auto v = NumericKeyValues(record.chromaKey());
            bitmap->keyNumeric(v[0], v[1], v[2], v[3], v[4]);
            AdjustImageBitmap(bitmap, record.adjustments);
            benchmark::DoNotOptimize(bitmap);
        }
        direct += seconds(start);
    }
    state.counters["refresh_ms"] = 1000 * refresh / double(state.iterations());
    state.counters["direct_ms"] = 1000 * direct / double(state.iterations());
    state.counters["x_direct"] = refresh / direct;
}
BENCHMARK(BM_RefreshLargeJpeg)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);

void BM_ResolveFilePaths(benchmark::State& state)
{
    static QTemporaryDir dir;
    constexpr int kImages = 50000;
    static const bool made = [] {
        for (int f = 0; f < 5; ++f)
            QDir(dir.path()).mkpath(QStringLiteral("folder%1").arg(f));
        for (int n = 0; n < kImages; ++n) {
            if (n % 100 == 99)
                continue; // 1% missing
            QFile file(dir.filePath(QStringLiteral("folder%1/IMG_%2.JPG").arg(n % 5).arg(n, 5, 10, QLatin1Char('0'))));
            file.open(QIODevice::WriteOnly);
        }
        return true;
    }();
    (void)made;
    GetSearchPaths().images.folders.clear();
    for (int f = 0; f < 5; ++f)
        GetSearchPaths().images.folders.append(dir.filePath(QStringLiteral("folder%1").arg(f)));
    ui::ScriptedPrompt prompt;
    CTheDocument doc;
    doc.NewJob();
    std::vector<QString> stored;
    for (int n = 0; n < kImages; ++n)
        stored.push_back(QStringLiteral("D:\\Shoot\\IMG_%1.JPG").arg(n, 5, 10, QLatin1Char('0')));
    double resolve = 0, exists = 0;
    int found = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (const QString& path : stored)
            found += !doc.ResolveFilePath(path).isEmpty();
        resolve += seconds(start);
        // The same candidates checked bare: each folder in turn until the file is there.
        start = Clock::now();
        for (const QString& path : stored) {
            const QString name = path.mid(9);
            for (const QString& folder : GetSearchPaths().images.folders)
                if (QFileInfo::exists(folder + QLatin1Char('/') + name))
                    break;
        }
        exists += seconds(start);
    }
    benchmark::DoNotOptimize(found);
    state.counters["resolve_ms"] = 1000 * resolve / double(state.iterations());
    state.counters["exists_ms"] = 1000 * exists / double(state.iterations());
    state.counters["x_exists"] = resolve / exists;
    GetSearchPaths().images.folders.clear();
}
BENCHMARK(BM_ResolveFilePaths)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);

} // namespace
