// A class photo end to end on a real job file: 300 subjects, each with a portrait whose draft the
// job holds as the program's jobs do (a JPEG "@Bitmap-Draft" stream), opened from disk.
//   EndToEnd: construction, the preview image (0) arranged and the print image (2), in ms.
//   DrawAt300DpiVsDrawImage: a page image drawn at 300 dpi from the drafts, against plain
//     QPainter::drawImage of the same drafts into the same picture rectangles, turn about in one
//     process (PairedRuns.h); the claim is a ratio within 2. The print image (2) reads every
//     draft from the job on the first page printed and keeps cell-sized copies for the pages
//     after ("first_draw_ms" and "first_ratio" are that first page; the ratio the pages after);
//     the first page decodes its drafts on worker threads; "again_first_ms" and
//     "again_first_one_thread_ms" are the same first page on new page objects once text has been
//     drawn in the process (the first draw also lays out and loads the glyphs of 300 names), the
//     second with the drafts decoded in turn on the drawing thread (from their records, at the
//     scale the cells need, as the workers decode them);
//     "first_wait_ms" and "first_wait_ratio" are the first page as a run meets it when the page
//     prefetches its drafts (PrefetchPrintDrafts) as the page before it starts printing: that
//     page is the subject's pack page (a 12 MP photograph decoded and drawn at 300 dpi,
//     "prev_page_ms" alone, "prev_page_with_prefetch_ms" with the prefetch started just before
//     it, turn about on the same load); the wait is what the pack page took beyond itself
//     alone plus the class photo's draw after it ("first_after_prefetch_ms"), over the
//     reference, on new page objects each round (text drawn once in the process);
//     "prefetch_done_in_time" is the share of rounds whose prefetch had finished when the pack
//     page had. Not in it: the arrangement and PrepareForOutput's preview pictures, which a run
//     does before the page is drawn (set-up here as before); the first fault-in of the fresh
//     page rasters, touched for both sides before anything is timed ("raster_touch_ms" is what
//     that took for ours: the device's buffer, which the reference's untimed warm-up also pays);
//     "first_draw_cpu_ms" is the CPU time of all the process's threads over the first draw (busy 0);
//     the horizontal output image (1) holds its pictures from the start. "drafts_read_per_picture" is the job bytes
//     one draw read over the bytes of all the drafts: 1 means each draft was read once;
//     "draft_loads_ms" reads every draft from the job alone, "jpeg_decode_floor_ms" decodes the
//     same portraits as bare JPEG files.
//   With busy 8, the same with eight threads kept busy beside it for the whole measure (the
//     reference under the same load): a machine whose cores are all taken by other work.
//   PrintPeakMemory: the print image drawn at 300 dpi from 24 MP pictures kept by file name:
//     the process's peak memory over the draw against the page raster and one full-size picture.
#include "support/PairedRuns.h"
#include "support/ProcessMemory.h"

#include "designs/DesignCollection.h"
#include "details/DetailsDefinitions.h"
#include "details/ImageCaches.h"
#include "details/ImagesList.h"
#include "document/Document.h"
#include "foundation/Archive.h"
#include "foundation/Options.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Placeholders.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "imaging/text/Text.h"
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"
#include "pages/CompositePage.h"
#include "platform/storage/Storage.h"
#include "platform/ui/UserPrompt.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

using namespace vekImage;

namespace {

class CodeDesign : public CDesign {
public:
    explicit CodeDesign(CompositePtr image) : m_image(std::move(image)) {}
    int GetKind() const override { return 0; }
    int UsesAbstractUnits() const override { return 0; }
    int KindConstantInt() const override { return 0; }
    bool KindConstantBool() const override { return false; }
    bool HasCutMarks() const override { return false; }
    bool HasVersions() const override { return false; }
    CompositePtr GetImage(bool) override { return m_image; }
    CompositePtr GetFirstVersionImage(bool) override { return m_image; }
    CompositePtr GetSecondVersionImage(bool) override { return m_image; }
    const CCutMarks& GetCutMarks() const override { return m_marks; }

private:
    CompositePtr m_image;
    CCutMarks m_marks;
};

void Register(CDesigns& designs, const QString& name, CompositePtr image)
{
    DesignEntry entry;
    entry.name = name;
    entry.file = QStringLiteral("/nowhere/") + name;
    entry.record = std::make_shared<DesignFileRecord>();
    entry.record->design = std::make_shared<CodeDesign>(std::move(image));
    designs.Add(entry);
}

constexpr double kPageWidth = 10.0;
constexpr double kPageHeight = 8.0;
constexpr int kDpi = 300;
// A draft as the program makes them: within its 512 KiB budget (3 bytes a pixel).
constexpr int kDraftWidth = 360;
constexpr int kDraftHeight = 480;
constexpr std::uint32_t kWrite = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;

// A portrait of its own for every subject: a backdrop, shoulders and a head, with some texture
// so that its JPEG costs what a photograph's does to decode.
QImage Portrait(int i)
{
    QImage image(kDraftWidth, kDraftHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient backdrop(0, 0, 0, kDraftHeight);
    backdrop.setColorAt(0, QColor::fromHsv((i * 37) % 360, 90, 230));
    backdrop.setColorAt(1, QColor::fromHsv((i * 37) % 360, 160, 120));
    painter.fillRect(image.rect(), backdrop);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv((i * 53) % 360, 150, 90));
    painter.drawEllipse(QRectF(30, 330, 300, 300));
    painter.setBrush(QColor(224, 180, 150));
    painter.drawEllipse(QRectF(110, 110, 140, 180));
    painter.setPen(QColor(0, 0, 0, 40));
    for (int y = 0; y < kDraftHeight; y += 3)
        painter.drawLine(0, y, kDraftWidth, y + (i % 7));
    return image;
}

void WriteDraft(const storage::StoragePtr& parent, const QImage& pixels)
{
    storage::StreamPtr stream;
    parent->createStream(QStringLiteral("@Bitmap-Draft"), kWrite | storage::STGM_CREATE, &stream);
    vek::ArchiveStream archive(stream);
    archive.WriteBytes("<vek>\0", 6);
    archive.WriteWord(0x0100);
    auto bitmap = Bitmap::create();
    bitmap->setPixels(pixels);
    bitmap->setSaveFormat(2, 85); // drafts are JPEG in the job
    bitmap->saveToStream(*stream);
}

// Bytes this process has read through read calls so far ("rchar").
double ReadBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toDouble();
    return 0;
}

// CPU time of all this process's threads so far, in milliseconds: what a draw costs whatever the
// load beside it.
double ProcessCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The job file of a class: subjects "S0000" ... at home in one folder, each matched to image
// "I<n>" whose draft the job holds; with finalFile, every image is kept by file name and its
// file is a link of its own to that picture. The class photo "C" takes the folder.
struct ClassJob {
    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    QString file;
    std::unique_ptr<CTheDocument> doc;
    std::vector<QImage> drafts; // as read back from the job
    double draftBytes = 0;

    ClassJob(int subjects, const QString& finalFile = QString())
    {
        GetOptions() = COptions();
        GetOptions().FilesPath = dir.path();
        file = dir.filePath(QStringLiteral("class.qrx"));
        {
            CTheDocument build;
            build.NewJob();
            DetailsDefinitions definitions;
            FieldDefinition last;
            last.id = QStringLiteral("LN");
            last.name = QStringLiteral("Last Name");
            last.special = SpecialLastName;
            definitions.Items.Add(last);
            build.SetDetailsDefinitions(definitions);
            FolderRecord folder;
            folder.id = CObjectID("F1");
            folder.name = QStringLiteral("Class");
            build.Folders().Add(folder);
            for (int i = 0; i < subjects; ++i) {
                const QString id = QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0'));
                ItemRecord item;
                item.id = CObjectID(id);
                item.values.SetValue("LN", QStringLiteral("Pupil %1").arg(i));
                build.Items().Add(item);
                build.SubjectsHome().Link(id, QStringLiteral("F1"));
                build.FolderSubjects().Link(QStringLiteral("F1"), id);
                ImageRecord record;
                record.id = CObjectID(QStringLiteral("I%1").arg(i));
                record.number = i + 1;
                record.name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
                if (!finalFile.isEmpty()) {
                    const QString link = dir.filePath(record.name);
                    QFile::link(finalFile, link);
                    record.name = link;
                    record.flags |= ImageRecord::ExternalFile;
                }
                build.FindImage(CTheDocument::kIndividualImages).Add(record);
                MatchRow row;
                row.id = CObjectID(QStringLiteral("M%1").arg(i));
                row.number = i + 1;
                row.entry.kind = 1;
                row.entry.subjectId = CObjectID(id);
                build.MatchTable().AddRow(row);
            }
            CComposite composite;
            composite.name = QStringLiteral("Class photo");
            composite.items.lists[0] = CObjectIDList{QStringLiteral("F1")};
            composite.designs.designKey = CObjectID(QStringLiteral("bench page"));
            composite.designs.key3 = CObjectID(QStringLiteral("bench block"));
            build.GetCompositesList().Put(QStringLiteral("C"), composite);
            prompt.queueFile(file);
            build.SaveJob();
            build.CloseJob();
        }
        // The program never writes the images' own storages: they come with the job.
        {
            storage::StoragePtr root, section;
            storage::openStorage(file, kWrite | storage::STGM_TRANSACTED, &root);
            root->openStorage(QStringLiteral("@Images-Individual"), kWrite, &section);
            for (int i = 0; i < subjects; ++i) {
                storage::StoragePtr own;
                section->createStorage(QStringLiteral("-I%1").arg(i), kWrite | storage::STGM_CREATE, &own);
                WriteDraft(own, Portrait(i));
            }
            root->commit(storage::STGC_DEFAULT);
        }
        doc = std::make_unique<CTheDocument>();
        doc->OpenJobFile(file, true);
        const double before = ReadBytes();
        for (int i = 0; i < subjects; ++i) {
            const BitmapPtr draft = doc->GetImageBitmap(QStringLiteral("I%1").arg(i), 2);
            drafts.push_back(draft ? draft->pixels() : QImage());
        }
        draftBytes = ReadBytes() - before;
        doc->GetImageCache().Clear();

        auto page = Composite::create();
        page->setSize(TVekSize(VekUnitInch, kPageWidth, kPageHeight));
        page->Add(com::Variant(), QStringLiteral("block"),
                  TVekFrame(VekUnitInch, kPageWidth / 2, kPageHeight / 2, kPageWidth - 0.5, kPageHeight - 0.5), {},
                  std::make_shared<BlockArea>());
        Register(GetCompositePageDesigns(), QStringLiteral("bench page"), page);
        auto block = Composite::create();
        block->setSize(TVekSize(VekUnitInch, 1.0, 1.25));
        block->Add(com::Variant(), QStringLiteral("picture"), TVekFrame(VekUnitInch, 0.5, 0.5, 1.0, 1.0), {},
                   std::make_shared<LabeledImage>());
        auto name = std::make_shared<TextObject>();
        name->setText(QStringLiteral("@lastname"));
        block->Add(com::Variant(), QStringLiteral("name"), TVekFrame(VekUnitInch, 0.5, 1.125, 1.0, 0.25), {}, name);
        Register(GetCompositeBlockDesigns(), QStringLiteral("bench block"), block);
    }
    ~ClassJob()
    {
        CPage::s_bUseDrafts = false;
        GetCompositePageDesigns().Remove(QStringLiteral("bench page"));
        GetCompositeBlockDesigns().Remove(QStringLiteral("bench block"));
        doc->CloseJob();
    }
};

struct PageGeometry {
    int width = int(kPageWidth * kDpi);
    int height = int(kPageHeight * kDpi);
    TVekFrame frame{VekUnitInch, kPageWidth / 2, kPageHeight / 2, kPageWidth, kPageHeight, 0};
    TVekMapping mapping{TVekRect(0, 0, int(kPageWidth * kDpi), int(kPageHeight * kDpi))};
    PageGeometry() { mapping.ToPixels(frame, TVekRect(0, 0, width, height)); }
};

void EndToEnd(benchmark::State& state)
{
    ClassJob job(int(state.range(0)));
    CPage::s_bUseDrafts = true;
    std::vector<double> construct, preview, print;
    for (auto _ : state) {
        std::unique_ptr<CCompositePage> page;
        construct.push_back(benchsupport::millisecondsOf(
            [&] { page = std::make_unique<CCompositePage>(job.doc.get(), QStringLiteral("C")); }));
        preview.push_back(benchsupport::millisecondsOf([&] {
            page->WaitForArrangements();
            benchmark::DoNotOptimize(page->GetPageImage(0));
        }));
        print.push_back(benchsupport::millisecondsOf([&] { benchmark::DoNotOptimize(page->GetPageImage(2)); }));
    }
    state.counters["construction_ms"] = benchsupport::median(construct);
    state.counters["image0_ms"] = benchsupport::median(preview);
    state.counters["image2_ms"] = benchsupport::median(print);
}
BENCHMARK(EndToEnd)->Arg(300)->ArgName("N")->Unit(benchmark::kMillisecond)->Iterations(5);

// Threads that keep cores busy with arithmetic until they go.
class BusyThreads {
public:
    explicit BusyThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                std::uint64_t x = 1;
                while (!m_stop.load(std::memory_order_relaxed))
                    for (int k = 0; k < 1000; ++k)
                        x = x * 6364136223846793005ull + 1442695040888963407ull;
                benchmark::DoNotOptimize(x);
            });
    }
    ~BusyThreads()
    {
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The page a run prints before a subject's class photo: its pack page, the subject's 12 MP
// photograph (4000 × 3000, a camera's JPEG) decoded and drawn onto a 10 × 8 in page at 300 dpi.
class PackPage {
public:
    PackPage() : m_page(int(kPageWidth * kDpi), int(kPageHeight * kDpi), QImage::Format_RGB32)
    {
        QImage photo(4000, 3000, QImage::Format_RGB32);
        QPainter painter(&photo);
        QLinearGradient backdrop(0, 0, 0, photo.height());
        backdrop.setColorAt(0, QColor(90, 120, 200));
        backdrop.setColorAt(1, QColor(30, 40, 90));
        painter.fillRect(photo.rect(), backdrop);
        painter.setPen(QColor(255, 255, 255, 30));
        for (int y = 0; y < photo.height(); y += 3)
            painter.drawLine(0, y, photo.width(), y + (y % 11));
        painter.end();
        QBuffer buffer(&m_jpeg);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, "JPG", 90);
    }
    void print()
    {
        const DecodeResult decoded = decodeImageData(m_jpeg);
        QPainter painter(&m_page);
        painter.fillRect(m_page.rect(), Qt::white);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(150, 150, m_page.width() - 300, m_page.height() - 300), decoded.image.pixels);
    }

private:
    QByteArray m_jpeg;
    QImage m_page;
};

// Arguments: the page image (2 loads each picture as it prints it, 1 holds them), N and the
// number of busy threads beside the drawing.
void DrawAt300DpiVsDrawImage(benchmark::State& state)
{
    ClassJob job(int(state.range(1)));
    const BusyThreads busy(int(state.range(2)));
    CPage::s_bUseDrafts = true;
    CCompositePage page(job.doc.get(), QStringLiteral("C"));
    page.WaitForArrangements();
    const int index = int(state.range(0));
    if (!page.GetPageImage(0) || !page.GetPageImage(index)) {
        state.SkipWithError("no arranged page");
        return;
    }
    const PageGeometry geometry;

    // The reference: each draft into its subject's picture rectangle (the upper 1 × 1 of the
    // cell, the draft fitted inside on its centre).
    const auto composite = std::dynamic_pointer_cast<IComposite>(page.GetPageImage(0));
    std::vector<QRectF> targets;
    for (const CObjectID& subject : page.GetArrangedSubjects()) {
        const TVekFrame cell = composite->MapItemFrame(page.GetSubjectFrame(subject), geometry.frame);
        const QRectF rect = ComposeFrameTransform(cell, geometry.mapping).ToRect().ToQRect();
        const double side = rect.width();
        const double pictureWidth = side * kDraftWidth / kDraftHeight;
        targets.emplace_back(rect.left() + (side - pictureWidth) / 2, rect.top(), pictureWidth, side);
    }

    QImage ours(geometry.width, geometry.height, QImage::Format_RGB32);
    QImage reference(geometry.width, geometry.height, QImage::Format_RGB32);
    // Both rasters are touched before anything is timed: the kernel's first fault-in of a fresh
    // 29 MB buffer belongs to the device that hands out the raster, not to either side's drawing,
    // and the reference's own is paid in its untimed warm-up.
    const double rasterTouch = benchsupport::millisecondsOf([&] { ours.fill(Qt::white); });
    reference.fill(Qt::white);
    std::vector<double> read;
    const auto draw = [&] {
        const double before = ReadBytes();
        QPainter painter(&ours);
        page.Draw(painter, index, geometry.mapping, geometry.frame, TVekRenderRecord{1, geometry.frame},
                  DrawPrintTransform, 0);
        read.push_back(ReadBytes() - before);
    };
    // The first page printed reads every draft; the pages after it (more copies, the next
    // variant of a per-subject page) draw what it kept.
    const double cpuBefore = ProcessCpuMilliseconds();
    const double first = benchsupport::millisecondsOf(draw);
    const double firstCpu = ProcessCpuMilliseconds() - cpuBefore;
    const double firstRead = read.front();
    read.clear();
    benchsupport::runPaired(
        state, draw,
        [&] {
            QPainter painter(&reference);
            painter.fillRect(reference.rect(), Qt::white);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            for (std::size_t i = 0; i < targets.size(); ++i)
                painter.drawImage(targets[i], job.drafts[i]);
        });
    // The same first page again on new page objects, the text now drawn once in the process:
    // with the drafts decoded in turn on this thread as before the workers, then on the workers.
    if (index == 2) {
        for (const int threads : {1, 0}) {
            CCompositePage::s_draftLoadThreads = threads;
            job.doc->GetImageCache().Clear();
            CCompositePage again(job.doc.get(), QStringLiteral("C"));
            again.WaitForArrangements();
            double ms = 0;
            if (again.GetPageImage(0) && again.GetPageImage(2))
                ms = benchsupport::millisecondsOf([&] {
                    QPainter painter(&ours);
                    again.Draw(painter, index, geometry.mapping, geometry.frame, TVekRenderRecord{1, geometry.frame},
                               DrawPrintTransform, 0);
                });
            state.counters[threads == 1 ? "again_first_one_thread_ms" : "again_first_ms"] = ms;
        }
        CCompositePage::s_draftLoadThreads = 0;

        // The first page as a print run meets it: the class's drafts prefetched while the page
        // before it prints (a pack page, PackPage below). What the user waits for the class photo
        // is the time the page before took beyond that page printed alone (measured turn about,
        // on the same load), plus the class photo's own draw after it.
        PackPage previous;
        std::vector<double> alone, withPrefetch, after, waits, inTime;
        for (int round = 0; round < 5; ++round) {
            job.doc->GetImageCache().Clear();
            CCompositePage fresh(job.doc.get(), QStringLiteral("C"));
            fresh.WaitForArrangements();
            if (!fresh.GetPageImage(0) || !fresh.GetPageImage(2))
                break;
            double aloneMs = 0;
            if (round % 2 == 0)
                aloneMs = benchsupport::millisecondsOf([&] { previous.print(); });
            const double withMs = benchsupport::millisecondsOf([&] {
                fresh.PrefetchPrintDrafts(geometry.mapping, geometry.frame);
                previous.print();
            });
            inTime.push_back(fresh.IsDraftPrefetchDone() ? 1.0 : 0.0);
            const double afterMs = benchsupport::millisecondsOf([&] {
                QPainter painter(&ours);
                fresh.Draw(painter, index, geometry.mapping, geometry.frame, TVekRenderRecord{1, geometry.frame},
                           DrawPrintTransform, 0);
            });
            if (round % 2 == 1)
                aloneMs = benchsupport::millisecondsOf([&] { previous.print(); });
            alone.push_back(aloneMs);
            withPrefetch.push_back(withMs);
            after.push_back(afterMs);
            waits.push_back(std::max(0.0, withMs - aloneMs) + afterMs);
        }
        state.counters["prev_page_ms"] = benchsupport::median(alone);
        state.counters["prev_page_with_prefetch_ms"] = benchsupport::median(withPrefetch);
        state.counters["first_after_prefetch_ms"] = benchsupport::median(after);
        state.counters["first_wait_ms"] = benchsupport::median(waits);
        double done = 0;
        for (const double d : inTime)
            done += d;
        state.counters["prefetch_done_in_time"] = inTime.empty() ? 0 : done / double(inTime.size());
    }
    // What reading the drafts alone costs: every one from the job, as a draw of image 2 reads them.
    std::vector<double> loads;
    for (int round = 0; round < 3; ++round) {
        job.doc->GetImageCache().Clear();
        loads.push_back(benchsupport::millisecondsOf([&] {
            for (std::size_t i = 0; i < job.drafts.size(); ++i)
                benchmark::DoNotOptimize(job.doc->GetImageBitmap(QStringLiteral("I%1").arg(i), 2));
        }));
    }
    state.counters["draft_loads_ms"] = benchsupport::median(loads);
    // The floor under that: decoding the same portraits as bare JPEG files of the same quality.
    std::vector<QByteArray> jpegs;
    for (std::size_t i = 0; i < job.drafts.size(); ++i) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        Portrait(int(i)).save(&buffer, "JPG", 85);
        jpegs.push_back(bytes);
    }
    std::vector<double> decodes;
    for (int round = 0; round < 3; ++round)
        decodes.push_back(benchsupport::millisecondsOf([&] {
            for (const QByteArray& bytes : jpegs)
                benchmark::DoNotOptimize(QImage::fromData(bytes, "JPG"));
        }));
    state.counters["jpeg_decode_floor_ms"] = benchsupport::median(decodes);
    state.counters["first_draw_ms"] = first;
    if (state.range(2) == 0) // with busy threads, theirs would count too
        state.counters["first_draw_cpu_ms"] = firstCpu;
    state.counters["raster_touch_ms"] = rasterTouch;
    state.counters["first_ratio"] = state.counters["reference_ms"] > 0 ? first / state.counters["reference_ms"] : 0;
    if (index == 2)
        state.counters["first_wait_ratio"] =
            state.counters["reference_ms"] > 0 ? state.counters["first_wait_ms"] / state.counters["reference_ms"] : 0;
    state.counters["first_drafts_read_per_picture"] = job.draftBytes > 0 ? firstRead / job.draftBytes : 0;
    state.counters["subjects"] = double(page.GetArrangedSubjects().size());
    state.counters["drafts_read_per_picture"] = job.draftBytes > 0 ? benchsupport::median(read) / job.draftBytes : 0;
    // Both sides must have drawn the pictures: the share of pixels that are not white.
    const auto inked = [](const QImage& image) {
        std::int64_t count = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                count += (image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
        return double(count) / double((image.height() / 4) * (image.width() / 4));
    };
    state.SetLabel("page rasters touched before timing; arrangement and preview pictures untimed");
    state.counters["ours_inked"] = inked(ours);
    state.counters["reference_inked"] = inked(reference);
    if (qEnvironmentVariableIsSet("COMPOSITE_BENCH_SAVE")) {
        ours.save(QStringLiteral("/tmp/composite-ours-%1.png").arg(index));
        reference.save(QStringLiteral("/tmp/composite-reference.png"));
    }
}
BENCHMARK(DrawAt300DpiVsDrawImage)
    ->Args({2, 300, 0})
    ->Args({2, 300, 8})
    ->Args({1, 300, 0})
    ->ArgNames({"image", "N", "busy"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

// A 24 MP photograph (6000 × 4000) as a camera's JPEG, made once.
QString LargePicture(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("camera.jpg"));
    QImage image(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = x < 3000 ? qRgb(30, 190 - (y % 40), 40) : qRgb(200, (x + y) % 256, 60);
    }
    image.save(path, "JPG", 90);
    return path;
}

// Resets the peak the kernel reports as VmHWM to the present resident size.
void ResetPeakMemory()
{
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

void PrintPeakMemory(benchmark::State& state)
{
    const int subjects = int(state.range(0));
    QTemporaryDir pictures;
    const QString camera = LargePicture(pictures);
    ClassJob job(subjects, camera);
    CPage::s_bUseDrafts = false;
    CCompositePage page(job.doc.get(), QStringLiteral("C"));
    // As a print run does: the arrangement and the preview's pictures first, then the image.
    page.PrepareForOutput();
    if (!page.GetPageImage(2)) {
        state.SkipWithError("no arranged page");
        return;
    }
    const PageGeometry geometry;
    const double rasterMB = double(geometry.width) * geometry.height * 4 / 1048576.0;
    const double pictureMB = 6000.0 * 4000.0 * 4 / 1048576.0;
    double peakOver = 0, drawMs = 0;
    for (auto _ : state) {
        const double before = benchsupport::statusMegabytes("VmRSS:");
        ResetPeakMemory();
        drawMs = benchsupport::millisecondsOf([&] {
            QImage raster(geometry.width, geometry.height, QImage::Format_RGB32);
            raster.fill(Qt::white);
            QPainter painter(&raster);
            page.Draw(painter, 2, geometry.mapping, geometry.frame, TVekRenderRecord{1, geometry.frame},
                      DrawPrintTransform, 0);
        });
        peakOver = benchsupport::statusMegabytes("VmHWM:") - before;
    }
    state.counters["draw_ms"] = drawMs;
    state.counters["peak_over_MB"] = peakOver;
    state.counters["raster_MB"] = rasterMB;
    state.counters["picture_MB"] = pictureMB;
    // The claim: at most the raster and a few full-size pictures.
    state.counters["pictures_beyond_raster"] = (peakOver - rasterMB) / pictureMB;
}
BENCHMARK(PrintPeakMemory)->Arg(300)->ArgName("N")->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
