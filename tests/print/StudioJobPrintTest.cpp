// A studio's class printed as Print in the main window prints it, to a PDF file, a print-job file
// and bitmap files: a class composite per subject shows the whole class, so a run meets every photo of the
// class on every one of them; the portraits are stored as cameras and studios leave them (some
// turned by their EXIF orientation, some CMYK, grey or PNG).
#include "SampleJob.h"

#include "designs/DesignCollection.h"
#include "details/ImageCaches.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/Options.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "pages/PageDrawing.h"
#include "platform/storage/Storage.h"
#include "platform/ui/UserPrompt.h"
#include "print/JobPageFactory.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintToBitmap.h"
#include "print/PrintToPdf.h"
#include "print/PrintToScript.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelJob.h"

#include "FileRewriter.h"
#include "OwnTime.h"
#include "PrintTestSupport.h"
#include "pdf/PdfTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A progress that draws the pages it shows as the Printing dialog's preview does.
class PreviewingProgress : public printtest::Progress {
public:
    PreviewingProgress(bool draws, std::function<void()> shown, std::function<void()> named,
                       std::function<void(const QString&)> said, std::function<void(int)> moved,
                       std::function<void()> closed)
        : m_draws(draws), m_shown(std::move(shown)), m_named(std::move(named)), m_said(std::move(said)),
          m_moved(std::move(moved)), m_closed(std::move(closed))
    {
    }
    // As the run ends: the dialog goes.
    ~PreviewingProgress() override
    {
        if (m_closed)
            m_closed();
    }
    // Named just before the page is handed to the back-end; other texts say what the run waits for.
    void SetProgressText(const QString& text) override
    {
        printtest::Progress::SetProgressText(text);
        if (m_said)
            m_said(text);
        if (m_named && !text.startsWith(QStringLiteral("Reading ")) && !text.startsWith(QStringLiteral("Waiting for ")))
            m_named();
    }
    void SetProgressPos(int percent) override
    {
        printtest::Progress::SetProgressPos(percent);
        if (m_moved)
            m_moved(percent);
    }
    void ShowPage(CPage& page) override
    {
        printtest::Progress::ShowPage(page);
        if (m_shown)
            m_shown();
        if (!m_draws)
            return;
        QImage preview(240, 300, QImage::Format_RGB32);
        preview.fill(Qt::lightGray);
        QPainter painter(&preview);
        RenderPagePreview(painter, preview.rect().adjusted(16, 20, -16, -20), page,
                          vekImage::TVekSize(vekImage::VekUnitInch, 1, 1), 0, FoldedCorner::Yes, 0);
    }

private:
    bool m_draws;
    std::function<void()> m_shown;
    std::function<void()> m_named;
    std::function<void(const QString&)> m_said;
    std::function<void(int)> m_moved;
    std::function<void()> m_closed;
};

class PreviewingHost : public printtest::Host {
public:
    std::unique_ptr<IPrintProgress> CreateProgressDialog() override
    {
        return std::make_unique<PreviewingProgress>(drawsPages, shown, named, said, moved, closed);
    }
    bool drawsPages = false;
    std::function<void()> shown;
    std::function<void()> named;
    std::function<void(const QString&)> said;
    std::function<void(int)> moved;
    std::function<void()> closed;
};

class StudioJobPrint : public ::testing::Test {
protected:
    void TearDown() override
    {
        CVintrel::SetPackageInclude(true, true, true);
        GetPrintSettings() = CPrintSettings();
        DesignCollection::instance().Clear();
    }

    void open(const samplejob::Recipe& recipe, const QString& folder = QStringLiteral("job"))
    {
        ASSERT_TRUE(dir.isValid());
        GetOptions() = COptions();
        GetPrintSettings() = CPrintSettings();
        QString error;
        ASSERT_TRUE(samplejob::openSampleJob(dir.filePath(folder), recipe, &written, doc, &error)) << error.toStdString();
    }

    // The job opened with its pages shown as the Printing dialog shows them (bitmap files at 100
    // DPI), and the pixels of its photos learnt (onePhoto).
    void openShown(const samplejob::Recipe& recipe, const QString& folder = QStringLiteral("job"));
    std::int64_t onePhoto = 0;

    // The job's pages of the kinds asked for, printed to the target into `folder`; the one file
    // written, empty when the run failed or wrote none or several.
    QString print(CPrintSettings::Target target, const QString& folder, bool packs, bool composites)
    {
        const QStringList files = printFiles(target, folder, packs, composites);
        return files.size() == 1 ? files[0] : QString();
    }

    // The same, every file written; none when the run failed.
    QStringList printFiles(CPrintSettings::Target target, const QString& folder, bool packs, bool composites)
    {
        CPrintSettings& settings = GetPrintSettings();
        settings.target = target;
        settings.SetOutputFolder(folder);
        CVintrel::SetPackageInclude(packs, composites, false);
        CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
        FileOpenEvent opened;
        vintrel.OnEvent(&doc, &opened);
        vintrel.SelectAllFolders();
        if (!onlySubjects.empty()) {
            settings.printWhat = 2;
            vintrel.SelectSubjects(onlySubjects);
        }
        JobPageFactory pages(&doc);
        RegisterPdfBackEnd();
        RegisterScriptBackEnd();
        RegisterBitmapBackEnd();
        PreviewingHost host;
        host.drawsPages = showPages;
        host.shown = pageShown;
        host.named = pageNamed;
        host.said = progressSaid;
        host.moved = barMoved;
        host.closed = progressClosed;
        const bool printed = OnFilePrint(&doc, vintrel, host, pages);
        FileClosingEvent closing;
        vintrel.OnEvent(&doc, &closing);
        QStringList files;
        for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
            files << QDir(folder).filePath(name);
        return printed ? files : QStringList();
    }

    // The progress draws each page it shows, as the Printing dialog draws its preview.
    bool showPages = false;
    std::function<void()> pageShown;
    // Told as each page is named, just before it is handed to the back-end.
    std::function<void()> pageNamed;
    // Told of every text and bar position the progress is given.
    std::function<void(const QString&)> progressSaid;
    std::function<void(int)> barMoved;
    // Told as the run ends and its progress goes.
    std::function<void()> progressClosed;
    // The subjects printed, as selected in the main window; every folder's when empty.
    std::vector<QString> onlySubjects;
    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    CTheDocument doc;
};

// The bytes of every stream in one storage of a compound file.
std::vector<QByteArray> streamsOf(const QString& path, const QString& name)
{
    constexpr std::uint32_t read = storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE;
    storage::StoragePtr root, inner;
    std::vector<QByteArray> streams;
    if (FAILED(storage::openStorage(path, read, &root)) || FAILED(root->openStorage(name, read, &inner)))
        return streams;
    std::vector<storage::StatInfo> elements;
    inner->enumElements(&elements);
    for (const storage::StatInfo& element : elements) {
        storage::StreamPtr stream;
        if (element.type != storage::ElementType::Stream || FAILED(inner->openStream(element.name, read, &stream)))
            continue;
        QByteArray bytes(qsizetype(element.size), Qt::Uninitialized);
        std::uint32_t done = 0;
        stream->read(bytes.data(), std::uint32_t(bytes.size()), &done);
        bytes.truncate(done);
        streams.push_back(bytes);
    }
    return streams;
}

// A word as pdftotext -bbox finds it on a page, in points from the page's top left corner.
struct Word {
    QString text;
    double left, top, right, bottom;
};

std::vector<Word> wordsOfPage(const QString& pdf, int page)
{
    const QString number = QString::number(page);
    const pdftest::Process r = pdftest::run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), number,
                                                                          QStringLiteral("-l"), number, pdf, QStringLiteral("-")});
    std::vector<Word> words;
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    for (auto it = word.globalMatch(QString::fromUtf8(r.out)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        words.push_back({m.captured(5), m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                         m.captured(4).toDouble()});
    }
    return words;
}

} // namespace

// A class composite names every subject in full, each name apart from its neighbours, at every
// class size the cells take: a studio's class of 30 or 40 (six or seven to a row) as well as a
// small class with room to spare and a large one packed tight.
TEST_F(StudioJobPrint, EveryNameOnAClassCompositeStandsWholeAndApart)
{
    for (const int size : {15, 30, 40, 60}) {
        SCOPED_TRACE(size);
        samplejob::Recipe recipe = samplejob::Recipe::studio(size, size);
        // The names are what is looked at: small portraits print fast.
        recipe.portraitDpi = 20;
        recipe.entriesPerSubject = 0;
        open(recipe, QStringLiteral("class of %1").arg(size));
        const QString pdf = print(CPrintSettings::ToPdf, dir.filePath(QStringLiteral("pdf %1").arg(size)), false, true);
        doc.CloseJob();
        ASSERT_FALSE(pdf.isEmpty());
        EXPECT_EQ(pdftest::pdfInfo(pdf).pages, size) << "a composite per subject";

        // The first composite: each subject's name as its two words on one line.
        const std::vector<Word> words = wordsOfPage(pdf, 1);
        struct Found {
            QString name;
            double left, top, right, bottom;
        };
        std::vector<Found> found;
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            const Word& a = words[i];
            const Word& b = words[i + 1];
            if (std::abs(a.bottom - b.bottom) < 0.1 * (a.bottom - a.top) && b.left > a.right)
                found.push_back({a.text + QLatin1Char(' ') + b.text, a.left, std::min(a.top, b.top), b.right,
                                 std::max(a.bottom, b.bottom)});
        }
        std::map<QString, int> expected, seen;
        for (const samplejob::Subject& subject : written.contents.subjects)
            ++expected[subject.first + QLatin1Char(' ') + subject.last];
        for (const Found& f : found)
            ++seen[f.name];
        for (const auto& [name, count] : expected)
            EXPECT_GE(seen[name], count) << name.toStdString() << " whole, as often as the class has it";

        // Names on one line keep a gap between them.
        for (std::size_t i = 0; i < found.size(); ++i)
            for (std::size_t j = i + 1; j < found.size(); ++j) {
                const Found& a = found[i];
                const Found& b = found[j];
                if (!expected.count(a.name) || !expected.count(b.name) || a.bottom <= b.top || b.bottom <= a.top)
                    continue;
                const double gap = std::max(b.left - a.right, a.left - b.right);
                EXPECT_GT(gap, 0.1 * (a.bottom - a.top))
                    << a.name.toStdString() << " and " << b.name.toStdString() << " run together";
            }
    }
}

// A school in one run to a PDF file, class after class: what the run keeps of its photos stays
// that of its last pages, not of every page printed, and so does the bookkeeping of those it
// watches for a decode; each photo is still read once for its pack and its class's composites.
TEST_F(StudioJobPrint, ASchoolsRunHoldsThePhotosOfItsLastPagesOnly)
{
    constexpr int kSubjects = 150, kClass = 5;
    open(samplejob::Recipe::studio(kSubjects, kClass));
    std::size_t mostHeld = 0, mostWatched = 0;
    int pages = 0;
    pageNamed = [&] {
        const PrintPictureCache& pictures = GetPrintPictureCache();
        mostHeld = std::max(mostHeld, pictures.GetCount());
        mostWatched = std::max(mostWatched, pictures.GetWatchedCount());
        ++pages;
    };
    const QString file = print(CPrintSettings::ToPdf, dir.filePath(QStringLiteral("out")), true, true);
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(pdftest::pdfInfo(file).pages, 2 * kSubjects);
    EXPECT_EQ(pages, 2 * kSubjects);
    EXPECT_EQ(GetPrintPictureCache().GetLoads(), std::size_t(kSubjects)) << "each photo read once";
    // A pack page and a composite a subject: the horizon's pages show its subjects' classes.
    const std::size_t horizon = std::size_t(PrintPictureCache::kIdlePages) / 2 + 2 * kClass;
    EXPECT_LE(mostHeld, horizon) << "of " << kSubjects;
    // The classes of the composites the run keeps at hand, and the pack page under way.
    EXPECT_LE(mostWatched, std::size_t((CVintrelPrint::kDefaultCacheLimit + 1) * kClass));
}

// A class larger than the pictures that fit the budget decoded: each composite holds all of
// them. The run reads each photo once all the same, on every back-end: a photo whose JPEG goes into
// the file as it is waits undecoded and holds its file's bytes only, and one drawn into pixels is
// drawn from a decode no larger than its cell's pixels.
class StudioJobPrintTo : public StudioJobPrint, public ::testing::WithParamInterface<CPrintSettings::Target> {};

TEST_P(StudioJobPrintTo, AClassCompositeLargerThanTheDecodedBudgetReadsEachPhotoOnce)
{
    const samplejob::Recipe recipe = samplejob::Recipe::studio(12, 12);
    open(recipe);
    // Room for four of the class's photos decoded.
    const int wide = int(samplejob::kHoleWidth * recipe.portraitDpi), high = int(samplejob::kHoleHeight * recipe.portraitDpi);
    GetPrintSettings().pictureBudget = 4 * std::size_t(wide) * std::size_t(high) * 4;
    GetPrintSettings().bitmapDPI = 100;
    const QStringList files = printFiles(GetParam(), dir.filePath(QStringLiteral("out")), false, true);
    if (GetParam() == CPrintSettings::ToBitmapFiles) {
        EXPECT_EQ(files.size(), 12);
    } else {
        ASSERT_EQ(files.size(), 1);
        if (GetParam() == CPrintSettings::ToPdf) {
            EXPECT_EQ(pdftest::pdfInfo(files[0]).pages, 12);
        }
    }

    const PrintPictureCache& pictures = GetPrintPictureCache();
    EXPECT_EQ(pictures.GetLoads(), 12u) << "each of the class's photos read once for its 12 composites";
    EXPECT_LE(pictures.GetPeakBytes(), pictures.GetBudget());
}

namespace {

// A class of 16 whose photos take a while to read: 1920 × 2400 pixels.
samplejob::Recipe classOfLargePhotos()
{
    samplejob::Recipe recipe = samplejob::Recipe::studio(16, 16);
    recipe.portraitDpi = 600;
    return recipe;
}

// The same class with its photos all PNG files: each load decodes its photo whole.
samplejob::Recipe classOfLargePngPhotos()
{
    samplejob::Recipe recipe = classOfLargePhotos();
    recipe.pngShare = 1;
    recipe.turnedShare = recipe.cmykShare = recipe.greyShare = 0;
    return recipe;
}

// The pixels of one photo of the class (all are as large): a whole decode of as many on the
// run's thread is a photo's, not one of the design's small pictures.
std::int64_t photoPixels(const QString& photo)
{
    const QSize size = QImageReader(photo).size();
    return std::int64_t(size.width()) * size.height();
}

void StudioJobPrint::openShown(const samplejob::Recipe& recipe, const QString& folder)
{
    open(recipe, folder);
    GetPrintSettings().bitmapDPI = 100;
    showPages = true;
    onePhoto = photoPixels(QFileInfo(written.jobPath).dir().filePath(written.contents.subjects.front().imageFile));
}

} // namespace

// A class photo of large photos, its first page shown as the Printing dialog shows it: until it
// is shown, while its photos are read and its preview's pictures loaded, the run's thread keeps
// turning its event loop (the dialog paints, Abort is heard). The longest wait between two turns
// is well under half that time (the run's start and the page's first build among it), where it
// was most of it: the page read every photo in turn. The waits are the thread's own time, which
// a loaded machine does not stretch. And no photo is decoded whole on the run's thread meanwhile
// (PNG files are decoded whole, for their preview's drafts too): each decode was a wait of its
// own there. Counted, not timed: a decode's time against the run's own work changes with the
// build and the machine.
TEST_P(StudioJobPrintTo, TheEventLoopKeepsTurningWhileAClassPhotoReadsItsPhotos)
{
    struct Row {
        const char* what;
        samplejob::Recipe recipe;
    };
    const Row rows[] = {{"JPEG photos", classOfLargePhotos()}, {"PNG photos", classOfLargePngPhotos()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QString::fromLatin1(row.what).replace(QLatin1Char(' '), QLatin1Char('-'));
        openShown(row.recipe, name);
        ASSERT_GT(onePhoto, 0);
        const vekImage::WholeDecodesOnThisThread decodes;
        int decodedBeforeShown = -1;
        const double start = owntime::nowMs();
        double last = 0, longest = 0, shownAt = -1;
        const auto turn = [&] {
            if (shownAt >= 0)
                return;
            const double now = owntime::nowMs() - start;
            longest = std::max(longest, now - last);
            last = now;
        };
        pageShown = [&] {
            turn();
            if (shownAt < 0) {
                shownAt = owntime::nowMs() - start;
                decodedBeforeShown = decodes.atLeast(onePhoto);
            }
        };
        QTimer turns;
        turns.setInterval(2);
        QObject::connect(&turns, &QTimer::timeout, turn);
        turns.start();
        const QStringList files = printFiles(GetParam(), dir.filePath(QStringLiteral("out-") + name), false, true);
        turns.stop();
        ASSERT_FALSE(files.isEmpty());
        ASSERT_GT(shownAt, 0);
        EXPECT_LT(longest * 2, shownAt) << "longest wait " << longest << " ms of the " << shownAt << " ms before the first page showed";
        EXPECT_EQ(decodedBeforeShown, 0) << "photos decoded whole on the run's thread before the first page showed";
        EXPECT_EQ(GetPrintPictureCache().GetLoads(), 16u);
    }
}

// Pages of large PNG photos, shown as the Printing dialog shows them: each photo a page draws
// (a pack page's: its preview's draft made from the file, then the photo itself for the output;
// a class photo's preview: the drafts of its cells) is decoded whole, on a thread, while the
// run's thread turns its event loop (the dialog paints, Abort is heard): the run's thread decodes
// none of them itself. Counted, not timed: a decode's time against the run's own work changes
// with the build and the machine. A class photo is looked at until it shows (its output then
// draws its whole class).
TEST_P(StudioJobPrintTo, PagesDecodeTheirPhotosOffTheRunsThread)
{
    struct Row {
        const char* what;
        bool packs;
    };
    for (const Row& row : {Row{"pack pages", true}, Row{"class photos", false}}) {
        SCOPED_TRACE(row.what);
        const QString folder = QString::fromLatin1(row.what).replace(QLatin1Char(' '), QLatin1Char('-'));
        openShown(classOfLargePngPhotos(), folder);
        ASSERT_GT(onePhoto, 0);
        const vekImage::WholeDecodesOnThisThread decodes;
        int shown = 0, decodedBeforeShown = -1;
        pageShown = [&] {
            if (shown++ == 0)
                decodedBeforeShown = decodes.atLeast(onePhoto);
        };
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(int(row.packs)));
        const QStringList files = printFiles(GetParam(), out, row.packs, !row.packs);
        ASSERT_FALSE(files.isEmpty());
        ASSERT_GT(shown, 0);
        const int decoded = row.packs ? decodes.atLeast(onePhoto) : decodedBeforeShown;
        EXPECT_EQ(decoded, 0) << "photos decoded whole on the run's thread";
    }
}

// Abort pressed while a pack page's photo is being decoded (a large PNG: its preview's draft made
// from the file, then the photo itself for the output) ends the run at once: the run's thread,
// which turns its event loop meanwhile, hears it before the page goes out. No page after it, no
// file left, no message; and no photo decoded whole on the run's thread from the page's naming
// to the run's end: such a decode kept Abort unheard until it ended. The press is heard at the
// run's next turn of its event loop, the decode then under way.
TEST_P(StudioJobPrintTo, AbortWhileAPackPageDecodesItsPhotoEndsTheRunAtOnce)
{
    openShown(classOfLargePngPhotos());
    ASSERT_GT(onePhoto, 0);
    std::optional<vekImage::WholeDecodesOnThisThread> decodes;
    int named = 0;
    QTimer press;
    press.setSingleShot(true);
    QObject::connect(&press, &QTimer::timeout, [] { SetPrintAborted(true); });
    pageNamed = [&] {
        if (named++ > 0)
            return;
        decodes.emplace();
        press.start(0);
    };
    const QString folder = dir.filePath(QStringLiteral("out"));
    const QStringList files = printFiles(GetParam(), folder, true, false);
    press.stop();
    const bool pressed = IsPrintAborted();
    SetPrintAborted(false);
    ASSERT_TRUE(pressed) << "the run ended before the press";
    ASSERT_TRUE(decodes.has_value());
    EXPECT_EQ(decodes->atLeast(onePhoto), 0) << "photos decoded whole on the run's thread after the page was named";
    decodes.reset();
    EXPECT_EQ(named, 1) << "pages named after the press";
    EXPECT_TRUE(files.isEmpty());
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(prompt.messages().empty()) << "a user's Abort is no failure to report";
}

// While the first class photo reads its class's photos (seconds for a camera's), the Printing
// dialog says so and counts them, and its bar moves: it kept the name of the page before, or
// none, over a still bar. Then it names the page.
TEST_P(StudioJobPrintTo, TheDialogCountsTheClassPhotosAsTheyAreRead)
{
    open(classOfLargePhotos());
    GetPrintSettings().bitmapDPI = 100;
    showPages = true;
    QStringList texts;
    std::vector<int> positions;
    bool shown = false;
    pageShown = [&] { shown = true; };
    progressSaid = [&](const QString& text) {
        if (!shown && texts.value(texts.size() - 1) != text)
            texts << text;
    };
    barMoved = [&](int percent) {
        if (!shown && (positions.empty() || positions.back() != percent))
            positions.push_back(percent);
    };
    ASSERT_FALSE(printFiles(GetParam(), dir.filePath(QStringLiteral("out")), false, true).isEmpty());
    const QStringList reading = texts.filter(QRegularExpression(QStringLiteral("^Reading the class's photos: \\d+ of 16$")));
    ASSERT_FALSE(reading.isEmpty()) << "before the first page: " << texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(reading.value(reading.size() - 1), QStringLiteral("Reading the class's photos: 16 of 16"));
    // A fast machine may have read them all ahead, while the run started: then there was nothing
    // to count, and the dialog says so at once. Otherwise it counted up, its bar moving.
    if (reading.front() != QStringLiteral("Reading the class's photos: 16 of 16")) {
        EXPECT_GE(reading.size(), 2) << "before the first page: " << texts.join(QStringLiteral(" | ")).toStdString();
        std::set<int> distinct(positions.begin(), positions.end());
        EXPECT_GE(distinct.size(), 3u) << "the bar stood still";
    }
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_FALSE(texts.back().startsWith(QStringLiteral("Reading "))) << "the page is named once its photos are read";
}

// Abort pressed while the first class photo reads its photos ends the run at once, and no file
// is left: also when a photo is being decoded on a thread then (the decode ends on its own and its
// pixels go), and while the preview's pictures are made from PNG files (each one's decode, on the
// run's thread, kept Abort unheard). At once: the run goes no further (no page shown after the
// press) and its thread decodes no photo whole meanwhile, the work that kept the press unheard;
// counted, not timed against a decode, whose time against the run's own work changes with the
// build and the machine. Each row presses at a point of the read it names, heard at the run's
// next turn of its event loop.
TEST_P(StudioJobPrintTo, AbortWhileAClassPhotoReadsItsPhotosEndsTheRunAtOnce)
{
    enum class Press { AtFirstRead, AsTheReadIsSaid };
    struct Row {
        const char* what;
        samplejob::Recipe recipe;
        Press press;
    };
    const Row rows[] = {{"JPEG photos", classOfLargePhotos(), Press::AtFirstRead},
                        {"PNG photos", classOfLargePngPhotos(), Press::AtFirstRead},
                        {"PNG photos, their drafts", classOfLargePngPhotos(), Press::AsTheReadIsSaid}};
    QStringList unpressed;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString job = QString::fromLatin1(row.what).replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("-"));
        openShown(row.recipe, job);
        ASSERT_GT(onePhoto, 0);
        const vekImage::WholeDecodesOnThisThread decodes;
        bool shownBeforePress = false;
        int shownAfterPress = 0;
        pageShown = [&] {
            if (IsPrintAborted())
                ++shownAfterPress;
            else
                shownBeforePress = true;
        };
        QTimer said;
        said.setSingleShot(true);
        QObject::connect(&said, &QTimer::timeout, [] { SetPrintAborted(true); });
        // "Reading the class's photos: k of 16": the first text, or the first with a photo read.
        static const QRegularExpression reading(QStringLiteral("^Reading .*: (\\d+) of \\d+$"));
        progressSaid = [&](const QString& text) {
            const QRegularExpressionMatch m = reading.match(text);
            if (!m.hasMatch() || said.isActive() || IsPrintAborted())
                return;
            if (row.press == Press::AsTheReadIsSaid || m.captured(1).toInt() > 0)
                said.start(0);
        };
        const QString folder = dir.filePath(QStringLiteral("out-") + job);
        const QStringList files = printFiles(GetParam(), folder, false, true);
        said.stop();
        progressSaid = nullptr;
        const bool pressed = IsPrintAborted();
        SetPrintAborted(false);
        if (!pressed || shownBeforePress) {
            unpressed << QString::fromLatin1(row.what);
            continue;
        }
        EXPECT_TRUE(files.isEmpty());
        EXPECT_EQ(shownAfterPress, 0) << "pages shown after the press";
        EXPECT_EQ(decodes.atLeast(onePhoto), 0) << "photos decoded whole on the run's thread";
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(prompt.messages().empty()) << "a user's Abort is no failure to report";
    }
    if (!unpressed.isEmpty())
        GTEST_SKIP() << "the class's photos were read before Abort was pressed: " << unpressed.join(QStringLiteral(", ")).toStdString();
}

namespace {

// A class whose composites take their photos while they are output: PNG photos (no JPEG bytes
// to pass on, no decode scaled down) and room for only two of them decoded, so that each cell
// decodes its photo again as the page goes out.
samplejob::Recipe classOfPhotosDecodedAsTheyPrint()
{
    samplejob::Recipe recipe = samplejob::Recipe::studio(24, 24);
    recipe.portraitDpi = 300;
    recipe.pngShare = 1;
    recipe.turnedShare = recipe.cmykShare = recipe.greyShare = 0;
    recipe.entriesPerSubject = 0;
    return recipe;
}

} // namespace

class StudioJobPageOutput : public StudioJobPrintTo {
protected:
    void SetUp() override
    {
        const samplejob::Recipe recipe = classOfPhotosDecodedAsTheyPrint();
        open(recipe);
        const int wide = int(samplejob::kHoleWidth * recipe.portraitDpi), high = int(samplejob::kHoleHeight * recipe.portraitDpi);
        GetPrintSettings().pictureBudget = 2 * std::size_t(wide) * std::size_t(high) * 4;
        GetPrintSettings().bitmapDPI = 100;
        // Three subjects' class composites, each with the whole class.
        for (int i = 0; i < 3; ++i)
            onlySubjects.push_back(written.contents.subjects[std::size_t(i)].id);
        showPages = true;
        onePhoto = photoPixels(QFileInfo(written.jobPath).dir().filePath(written.contents.subjects.front().imageFile));
    }
};

// Over the whole run (its start, each page's photos read and each page output), the run's thread
// keeps turning its event loop: the longest wait between two turns is a small part of the run,
// where a composite's output was one wait of its cells' decodes in turn. Both on the thread's own
// clock, which a loaded machine does not stretch.
TEST_P(StudioJobPageOutput, TheEventLoopKeepsTurningThroughTheWholeRun)
{
    const double start = owntime::nowMs();
    double last = 0, longest = 0;
    QTimer turns;
    turns.setInterval(2);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const double now = owntime::nowMs() - start;
        longest = std::max(longest, now - last);
        last = now;
    });
    turns.start();
    const QStringList files = printFiles(GetParam(), dir.filePath(QStringLiteral("out")), false, true);
    const double run = owntime::nowMs() - start;
    turns.stop();
    longest = std::max(longest, run - last);
    ASSERT_FALSE(files.isEmpty());
    EXPECT_LT(longest * 10, run) << "longest wait " << longest << " ms of a run of " << run << " ms";
}

// Abort pressed while a class composite is being output (its photos read, the back-end writing
// it) ends the run as one pressed between pages: no file is left and nothing reports a failure.
// The run hears it within the page's output, before its next photo: of the class's photos, which
// the output loads and decodes again one by one on a thread of the run's, none is begun after the
// press (the one under way may end). Counted, not timed: a decode's time against the run's own
// work changes with the build and the machine.
TEST_P(StudioJobPageOutput, AbortWhileAClassPhotoIsOutputEndsTheRunAtOnce)
{
    const int classSize = int(written.contents.subjects.size());
    std::optional<vekImage::WholeDecodesAnywhere> decodes;
    int named = 0, namedAtPress = -1, decodedBeforePress = -1;
    // The user presses once the page's output has decoded a few of its photos; the run hears it
    // at the turn of its event loop the press is made in.
    QTimer press;
    press.setInterval(0);
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (IsPrintAborted() || !decodes || decodes->atLeast(onePhoto) < 3)
            return;
        namedAtPress = named;
        decodedBeforePress = decodes->atLeast(onePhoto);
        SetPrintAborted(true);
    });
    pageNamed = [&] {
        if (++named == 1) {
            decodes.emplace();
            press.start();
        }
    };
    const QString folder = dir.filePath(QStringLiteral("out"));
    const QStringList files = printFiles(GetParam(), folder, false, true);
    press.stop();
    const bool pressed = IsPrintAborted();
    SetPrintAborted(false);
    ASSERT_TRUE(pressed);
    ASSERT_TRUE(decodes.has_value());
    const int decodedAfterPress = decodes->atLeast(onePhoto) - decodedBeforePress;
    decodes.reset();
    EXPECT_EQ(namedAtPress, 1) << "pressed while the first page was output";
    EXPECT_EQ(named, namedAtPress) << "no page after the one being output";
    EXPECT_TRUE(files.isEmpty());
    EXPECT_LE(decodedAfterPress, 1) << "of the class's " << classSize << " photos, decoded after the press";
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(prompt.messages().empty()) << "a user's Abort is no failure to report";
}

INSTANTIATE_TEST_SUITE_P(BackEnds, StudioJobPageOutput, printtest::fileTargets(), printtest::targetName);

INSTANTIATE_TEST_SUITE_P(BackEnds, StudioJobPrintTo, printtest::fileTargets(), printtest::targetName);

// A print-job file of the class's pack pages keeps each JPEG or PNG photo as its file's own bytes,
// one stored turned by its EXIF orientation with that turn (cameras store every shot taken on their
// side so): nothing decoded, turned and encoded again. A CMYK photo, whose bytes the file cannot
// keep, goes in as pixels compressed fast.
TEST_F(StudioJobPrint, APrintJobFileKeepsTurnedPhotosAsTheirOwnBytesAndCompressesTheRestFast)
{
    samplejob::Recipe recipe = samplejob::Recipe::studio(12, 12);
    recipe.cmykShare = recipe.greyShare = 1.0 / 12;
    open(recipe);
    const QString krw = print(CPrintSettings::ToPrintJobFile, dir.filePath(QStringLiteral("krw")), true, false);
    ASSERT_FALSE(krw.isEmpty());
    const std::vector<QByteArray> bitmaps = streamsOf(krw, QStringLiteral("@Bitmaps"));
    ASSERT_GE(bitmaps.size(), written.contents.subjects.size());

    const QDir job(dir.filePath(QStringLiteral("job")));
    int turned = 0, converted = 0;
    std::vector<QByteArray> keptPngs;
    for (const samplejob::Subject& subject : written.contents.subjects) {
        SCOPED_TRACE(subject.imageFile.toStdString());
        QFile file(job.filePath(subject.imageFile));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const bool kept = std::any_of(bitmaps.begin(), bitmaps.end(), [&](const QByteArray& b) { return b.contains(bytes); });
        const bool keepsOwnBytes = subject.form != samplejob::PortraitForm::Cmyk;
        EXPECT_EQ(kept, keepsOwnBytes);
        turned += subject.form == samplejob::PortraitForm::Turned;
        converted += !keepsOwnBytes;
        if (subject.form == samplejob::PortraitForm::Png)
            keptPngs.push_back(bytes);
    }
    EXPECT_GE(turned, 3);
    EXPECT_EQ(converted, 1);
    EXPECT_EQ(keptPngs.size(), 1u);
    // The converted ones: compressed at one of zlib's fast levels.
    int compressed = 0;
    for (const QByteArray& b : bitmaps) {
        const qsizetype idat = b.indexOf("IDAT");
        const bool pngFile = std::any_of(keptPngs.begin(), keptPngs.end(), [&](const QByteArray& png) { return b.contains(png); });
        if (idat < 0 || pngFile)
            continue;
        ++compressed;
        EXPECT_EQ(std::uint8_t(b[idat + 5]) >> 6, 1) << "zlib's fast levels";
    }
    EXPECT_EQ(compressed, converted);
}

// A class composite printed to PDF while another program writes the class's photos over in
// place: the program lives on; a run that finishes leaves a whole PDF, and one that does not
// (the picture question answered Abort, the default) leaves none, and while it runs nothing is
// under the file's name, so that a run killed half way leaves no PDF behind either.
TEST_F(StudioJobPrint, PhotosWrittenOverWhileAClassCompositeIsPrintedToPdfNeverEndTheProgram)
{
    const samplejob::Recipe recipe = samplejob::Recipe::studio(12, 12);
    open(recipe);
    const QDir jobFolder = QFileInfo(written.jobPath).dir();
    std::vector<FileRewriter::File> photos;
    const auto& subjects = written.contents.subjects;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        const QString path = jobFolder.filePath(subjects[i].imageFile);
        const QString other = jobFolder.filePath(subjects[(i + 1) % subjects.size()].imageFile);
        if (QFileInfo(path).suffix() != QFileInfo(other).suffix())
            continue;
        photos.push_back({QFile::encodeName(path), pdftest::readAll(path), pdftest::readAll(other)});
    }
    ASSERT_GE(photos.size(), 6u);

    const QString out = dir.filePath(QStringLiteral("out"));
    int runs = 0, whole = 0;
    FileRewriter rewriter(photos);
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        QStringList namedWhileRunning;
        pageNamed = [&] {
            for (const QString& name : QDir(out).entryList(QDir::Files))
                namedWhileRunning << name;
        };
        const QStringList files = printFiles(CPrintSettings::ToPdf, out, false, true);
        ++runs;
        EXPECT_TRUE(namedWhileRunning.isEmpty()) << "under its name before it was whole: "
                                                 << namedWhileRunning.join(QStringLiteral(", ")).toStdString();
        const QStringList left = QDir(out).entryList(QDir::Files);
        if (files.isEmpty()) {
            EXPECT_TRUE(left.isEmpty()) << "a run that failed left " << left.join(QStringLiteral(", ")).toStdString();
        } else {
            ASSERT_EQ(files.size(), 1);
            EXPECT_TRUE(pdftest::qpdfClean(files[0]));
            EXPECT_EQ(pdftest::pdfInfo(files[0]).pages, 12);
            QFile::remove(files[0]);
            ++whole;
        }
        for (const ui::MessageBoxRequest& message : prompt.messages()) {
            const bool namesAPhoto = std::any_of(subjects.begin(), subjects.end(),
                                                 [&](const samplejob::Subject& s) { return message.text.contains(s.imageFile); });
            EXPECT_TRUE(namesAPhoto) << message.text.toStdString();
        }
    }
    EXPECT_TRUE(rewriter.running()) << "the second process stopped writing";
    std::printf("%d runs while the photos were written over: %d whole PDFs\n", runs, whole);
}
