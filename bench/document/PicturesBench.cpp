// The job's graphics, masks and backgrounds at save, timed against the save they join, in the
// same run and interleaved: a job of 50,000 individual and 2,000 group images saved after one
// image edit, once with 2,000 masks and 2,000 backgrounds (lists, links to the images, picture
// streams) and once without ("x_without_pictures": the first over the second; the claim is
// under 1.10). The job is opened and saved once before the edit, as in the images' benchmark;
// that first save, whose purges check every link and look through both storages, is reported
// on its own ("x_first_save_after_open").
// Figures taken on a shared machine are noisy: the medians of the repetitions count.
#include "details/ImagesList.h"
#include "document/Document.h"
#include "foundation/Options.h"
#include "joblists/ObjectLinks.h"
#include "joblists/PictureLists.h"
#include "joblists/PictureStreams.h"
#include "platform/storage/Storage.h"
#include "platform/ui/UserPrompt.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

constexpr int kImages = 50000;
constexpr int kGroupImages = 2000;
constexpr int kPictures = 2000;
constexpr std::uint32_t kDirect = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;

ImageRecord makeImage(int n, bool group)
{
    ImageRecord r;
    r.id = CObjectID(QStringLiteral("%1%2").arg(group ? "G" : "I").arg(n));
    r.number = n + 1;
    r.name = QStringLiteral("IMG_%1.JPG").arg(n, 5, 10, QLatin1Char('0'));
    r.flags = ImageRecord::MaskOn | ImageRecord::BackgroundOn;
    r.values.SetValue("last", com::Variant(QStringLiteral("Lastname%1").arg(n)));
    r.values.SetValue("unique", com::Variant(std::int32_t(100000 + n)));
    return r;
}

struct Jobs {
    QTemporaryDir dir;
    QString plain;
    QString pictures;
};

// The two jobs: the same images, and masks and backgrounds in the second only (each linked to
// 25 images, with a small picture stream).
std::unique_ptr<Jobs> makeJobs()
{
    auto jobs = std::make_unique<Jobs>();
    GetOptions().FilesPath = jobs->dir.path();
    ui::ScriptedPrompt prompt;
    for (bool withPictures : {false, true}) {
        const QString file = jobs->dir.filePath(withPictures ? "pictures.qrx" : "plain.qrx");
        (withPictures ? jobs->pictures : jobs->plain) = file;
        CTheDocument doc;
        doc.NewJob();
        for (int n = 0; n < kImages; ++n)
            doc.FindImage(CTheDocument::kIndividualImages).Add(makeImage(n, false));
        for (int n = 0; n < kGroupImages; ++n)
            doc.FindImage(CTheDocument::kGroupImages).Add(makeImage(n, true));
        if (withPictures) {
            for (int p = 0; p < kPictures; ++p) {
                doc.GetMasks().Set(QStringLiteral("M%1").arg(p), PictureRecord{QStringLiteral("mask %1").arg(p), {}, 0});
                doc.GetBackgrounds().Set(QStringLiteral("B%1").arg(p), PictureRecord{QStringLiteral("bg %1").arg(p), {}, 0});
            }
            for (int n = 0; n < kImages; ++n) {
                doc.GetMaskLinks().Link(QStringLiteral("I%1").arg(n), QStringLiteral("M%1").arg(n % kPictures));
                doc.GetBackgroundLinks().Link(QStringLiteral("I%1").arg(n), QStringLiteral("B%1").arg(n % kPictures));
            }
        }
        prompt.queueFile(file);
        doc.SaveJob();
        doc.CloseJob();
        if (!withPictures)
            continue;
        // The picture streams come from the programs that make masks and backgrounds.
        auto small = vekImage::Bitmap::create();
        small->create(16, 16, 24);
        const QByteArray stream = picturestreams::ComposePictureStream(small, small);
        storage::StoragePtr root;
        storage::openStorage(file, kDirect | storage::STGM_TRANSACTED, &root);
        for (const char* name : {"@Masks", "@Backgrounds"}) {
            storage::StoragePtr section;
            root->openStorage(name, kDirect, &section);
            for (int p = 0; p < kPictures; ++p) {
                storage::StreamPtr out;
                section->createStream(QStringLiteral("-%1%2").arg(name[1]).arg(p), kDirect | storage::STGM_CREATE, &out);
                std::uint32_t done = 0;
                out->write(stream.constData(), std::uint32_t(stream.size()), &done);
            }
        }
        root->commit(storage::STGC_DEFAULT);
    }
    return jobs;
}

struct Times {
    double first = 0;
    double edit = 0;
};

// Opens the job and saves it, edits one image and saves it again: both saves timed.
Times saveAfterOneEdit(const QString& file, int round)
{
    Times times;
    CTheDocument doc;
    doc.OpenJobFile(file, false);
    doc.SetDirty();
    auto start = Clock::now();
    doc.SaveJob();
    times.first = seconds(start);
    DetailsValues values = doc.GetImageValues("I25000");
    values.SetValue("last", com::Variant(QStringLiteral("Edited %1").arg(round)));
    doc.SetImageValues("I25000", values);
    start = Clock::now();
    doc.SaveJob();
    times.edit = seconds(start);
    doc.CloseJob();
    return times;
}

void BM_SaveWithPicturesAfterOneImageEdit(benchmark::State& state)
{
    static const std::unique_ptr<Jobs> jobs = makeJobs();
    ui::ScriptedPrompt prompt;
    Times plain, pictures;
    auto add = [](Times& sum, Times one) {
        sum.first += one.first;
        sum.edit += one.edit;
    };
    int round = 0;
    for (auto _ : state) {
        // Turn about, so that the load of the machine falls on both alike.
        if (round % 2 == 0) {
            add(plain, saveAfterOneEdit(jobs->plain, round));
            add(pictures, saveAfterOneEdit(jobs->pictures, round));
        } else {
            add(pictures, saveAfterOneEdit(jobs->pictures, round));
            add(plain, saveAfterOneEdit(jobs->plain, round));
        }
        ++round;
    }
    const double n = double(state.iterations());
    state.counters["plain_edit_save_ms"] = 1000 * plain.edit / n;
    state.counters["pictures_edit_save_ms"] = 1000 * pictures.edit / n;
    state.counters["x_without_pictures"] = pictures.edit / plain.edit;
    state.counters["plain_first_save_ms"] = 1000 * plain.first / n;
    state.counters["pictures_first_save_ms"] = 1000 * pictures.first / n;
    state.counters["x_first_save_after_open"] = pictures.first / plain.first;
}
BENCHMARK(BM_SaveWithPicturesAfterOneImageEdit)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(5);

} // namespace
