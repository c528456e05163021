// The sample class job printed to a PDF file as Print in the main window prints it: every queue
// entry, group page and class composite of the job, through the job's own page factory.
#include "SampleJob.h"

#include "details/ImageCaches.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/ApplicationEvents.h"
#include "foundation/Options.h"
#include "orders/PrintQueues.h"
#include "print/JobPageFactory.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintToBitmap.h"
#include "print/PrintToPdf.h"
#include "print/PrintToScript.h"
#include "platform/storage/Storage.h"
#include "platform/ui/UserPrompt.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelPreview.h"
#include "vintrel/VintrelJob.h"

#include "PrintTestSupport.h"
#include "pdf/PdfTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <set>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

class SampleJobPdf : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        GetOptions() = COptions();
        GetPrintSettings() = CPrintSettings();
        QString error;
        ASSERT_TRUE(samplejob::openSampleJob(dir.filePath(QStringLiteral("job")), samplejob::Recipe::classSample(),
                                             &written, doc, &error))
            << error.toStdString();
    }
    void TearDown() override
    {
        GetPrintSettings() = CPrintSettings();
        DesignCollection::instance().Clear();
    }

    // The whole job printed to one PDF file in `folder`; its path, empty when the run failed.
    QString printToPdf(const QString& folder)
    {
        CVintrel::SetPackageInclude(true, true, true);
        if (!print(CPrintSettings::ToPdf, folder))
            return {};
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files);
        return files.size() == 1 ? QDir(folder).filePath(files[0]) : QString();
    }

    // The job's entries of the kinds CVintrel includes, printed into `folder`.
    bool print(CPrintSettings::Target target, const QString& folder)
    {
        CPrintSettings& settings = GetPrintSettings();
        settings.target = target;
        settings.SetOutputFolder(folder);
        CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
        FileOpenEvent opened;
        vintrel.OnEvent(&doc, &opened);
        vintrel.SelectAllFolders();
        JobPageFactory pages(&doc);
        RegisterPdfBackEnd();
        RegisterBitmapBackEnd();
        RegisterScriptBackEnd();
        printtest::Host host;
        const bool printed = OnFilePrint(&doc, vintrel, host, pages);
        FileClosingEvent closing;
        vintrel.OnEvent(&doc, &closing);
        return printed;
    }

    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    CTheDocument doc;
};

} // namespace

TEST_F(SampleJobPdf, TheClassCompositesNameEverySubjectInFull)
{
    const QString pdf = printToPdf(dir.filePath(QStringLiteral("pdf")));
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_TRUE(pdftest::qpdfClean(pdf));
    const pdftest::Process text = pdftest::run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    const QString extracted = QString::fromUtf8(text.out);
    for (const samplejob::Subject& subject : written.contents.subjects) {
        const QString name = subject.first + QLatin1Char(' ') + subject.last;
        EXPECT_TRUE(extracted.contains(name)) << name.toStdString();
    }
}

// Every page of the run, rendered by poppler, shows as the reference rendering checked in beside
// the tests (one PNG per page at a low resolution): a faster run must not change what is printed.
// BRACKMOOR_WRITE_GOLDEN=1 writes the references anew after a deliberate change to what prints
// (tools/make-sample-job-pdf-references.sh); look at them before keeping them.
TEST_F(SampleJobPdf, EveryPageShowsAsItsReference)
{
    constexpr int kDpi = 24;
    const QString pdf = printToPdf(dir.filePath(QStringLiteral("pdf")));
    ASSERT_FALSE(pdf.isEmpty());
    const QString pages = dir.filePath(QStringLiteral("pages"));
    ASSERT_TRUE(QDir().mkpath(pages));
    const pdftest::Process r = pdftest::run(QStringLiteral("pdftoppm"),
                                            {QStringLiteral("-r"), QString::number(kDpi), QStringLiteral("-png"), pdf,
                                             pages + QStringLiteral("/page")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList shown = QDir(pages).entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name);
    const QDir references(QStringLiteral(BRACKMOOR_TEST_DATA "/print/sample-job-pdf"));
    if (qEnvironmentVariableIsSet("BRACKMOOR_WRITE_GOLDEN")) {
        ASSERT_TRUE(references.mkpath(QStringLiteral(".")));
        for (const QString& old : references.entryList({QStringLiteral("page-*.png")}, QDir::Files))
            QFile::remove(references.filePath(old));
        for (const QString& name : shown)
            ASSERT_TRUE(QImage(QDir(pages).filePath(name)).convertToFormat(QImage::Format_RGB888).save(references.filePath(name)));
        return;
    }
    EXPECT_EQ(shown, references.entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name));
    for (const QString& name : shown) {
        SCOPED_TRACE(name.toStdString());
        const QImage page = QImage(QDir(pages).filePath(name)).convertToFormat(QImage::Format_RGB32);
        const QImage reference = QImage(references.filePath(name)).convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(pdftest::showsAlike(page, reference));
    }
}

// Every subject's portrait goes into the file as its own JPEG bytes, unchanged.
TEST_F(SampleJobPdf, EveryPortraitIsItsFilesOwnBytes)
{
    const QString pdf = printToPdf(dir.filePath(QStringLiteral("pdf")));
    ASSERT_FALSE(pdf.isEmpty());
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    const QDir job(dir.filePath(QStringLiteral("job")));
    ASSERT_EQ(written.contents.subjects.size(), 30u);
    for (const samplejob::Subject& subject : written.contents.subjects) {
        const QString name = subject.imageFile;
        QFile photo(job.filePath(name));
        ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
        EXPECT_TRUE(content.contains(photo.readAll())) << name.toStdString();
    }
}

// A run reads and decodes each of the job's pictures once, however many pages show it (its pack
// page, its class composite, its group page); with a budget of a few pictures the run keeps no
// more than that at any time and still prints every page.
TEST_F(SampleJobPdf, EachPictureIsDecodedOncePerRunWithinTheBudget)
{
    const int pictures = int(QDir(dir.filePath(QStringLiteral("job"))).entryList({QStringLiteral("*.jpg")}, QDir::Files).size());
    ASSERT_GT(pictures, 30);
    const QString pdf = printToPdf(dir.filePath(QStringLiteral("pdf")));
    ASSERT_FALSE(pdf.isEmpty());
    const PrintPictureCache& cache = GetPrintPictureCache();
    EXPECT_EQ(cache.GetLoads(), std::size_t(pictures));
    EXPECT_FALSE(cache.IsActive());
    EXPECT_EQ(cache.GetCount(), 0u);
    const std::size_t all = cache.GetPeakBytes();
    ASSERT_GT(all, 0u);

    GetPrintSettings().pictureBudget = all / 8;
    const QString small = printToPdf(dir.filePath(QStringLiteral("small")));
    ASSERT_FALSE(small.isEmpty());
    EXPECT_GT(cache.GetLoads(), std::size_t(pictures)); // some were read again
    EXPECT_LE(cache.GetPeakBytes(), all / 8);
    EXPECT_EQ(pdftest::pdfInfo(small).pages, pdftest::pdfInfo(pdf).pages);
}

// Every picture of the job, the portraits and the class picture of the group page alike, goes
// into the file as its own JPEG bytes: nothing of it is decoded and encoded again.
TEST_F(SampleJobPdf, EveryPictureGoesInAsItsOwnJpeg)
{
    const QString pdf = printToPdf(dir.filePath(QStringLiteral("pdf")));
    ASSERT_FALSE(pdf.isEmpty());
    QTemporaryDir extracted;
    ASSERT_EQ(pdftest::run(QStringLiteral("pdfimages"), {QStringLiteral("-j"), pdf, extracted.filePath(QStringLiteral("i"))})
                  .exitCode,
              0);
    std::set<QByteArray> stored;
    for (const QString& name : QDir(extracted.path()).entryList({QStringLiteral("*.jpg")}, QDir::Files))
        stored.insert(pdftest::readAll(extracted.filePath(name)));
    const QDir job(dir.filePath(QStringLiteral("job")));
    const QStringList pictures = job.entryList({QStringLiteral("*.jpg")}, QDir::Files);
    ASSERT_GT(pictures.size(), 30);
    for (const QString& name : pictures)
        EXPECT_TRUE(stored.count(pdftest::readAll(job.filePath(name)))) << name.toStdString();
}

// The text layer says the names are all there; the pages must also show them whole. Each class
// composite as pdftoppm draws it is held against the same page from the bitmap back-end, whose
// captions were never cut, in small squares: a name cut short leaves squares with ink on one and
// none on the other.
TEST_F(SampleJobPdf, TheClassCompositesLookAsTheBitmapFilesShowThem)
{
    constexpr int dpi = 150;
    CVintrel::SetPackageInclude(false, true, false);
    const QString pdfFolder = dir.filePath(QStringLiteral("pdf"));
    ASSERT_TRUE(print(CPrintSettings::ToPdf, pdfFolder));
    const QStringList pdfs = QDir(pdfFolder).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    ASSERT_EQ(pdfs.size(), 1);
    const QString pdf = QDir(pdfFolder).filePath(pdfs[0]);

    CPrintSettings& settings = GetPrintSettings();
    settings.bitmapDPI = dpi;
    settings.bitmapFormat = 75;
    settings.filenameExt = QStringLiteral("png");
    const QString bitmapFolder = dir.filePath(QStringLiteral("bitmaps"));
    ASSERT_TRUE(print(CPrintSettings::ToBitmapFiles, bitmapFolder));
    // Files are numbered in print order.
    QStringList bitmaps = QDir(bitmapFolder).entryList({QStringLiteral("*.png")}, QDir::Files);
    const auto number = [](const QString& name) {
        return name.left(name.indexOf(QRegularExpression(QStringLiteral("[^0-9]")))).toInt();
    };
    std::sort(bitmaps.begin(), bitmaps.end(), [&](const QString& a, const QString& b) { return number(a) < number(b); });
    ASSERT_EQ(pdftest::pdfInfo(pdf).pages, int(bitmaps.size()));
    ASSERT_GE(bitmaps.size(), written.contents.folders.size());

    // The first composite of the first class and the last of the last.
    for (int page : {0, int(bitmaps.size()) - 1}) {
        SCOPED_TRACE(bitmaps[page].toStdString());
        const QImage drawn = pdftest::render(pdf, dpi, page + 1).convertToFormat(QImage::Format_Grayscale8);
        const QImage expected = QImage(QDir(bitmapFolder).filePath(bitmaps[page])).convertToFormat(QImage::Format_Grayscale8);
        ASSERT_FALSE(drawn.isNull());
        ASSERT_FALSE(expected.isNull());
        ASSERT_LE(std::abs(drawn.width() - expected.width()), 1);
        ASSERT_LE(std::abs(drawn.height() - expected.height()), 1);
        const std::vector<pdftest::InkSquare> differing = pdftest::inkDifferences(drawn, expected);
        EXPECT_TRUE(differing.empty()) << pdftest::describe(differing);

        // The comparison does see a cut: the page with its inkiest square whitened, as a caption
        // cut at a cell's edge loses its last letters.
        QImage white(expected.size(), QImage::Format_Grayscale8);
        white.fill(Qt::white);
        const std::vector<pdftest::InkSquare> inked = pdftest::inkDifferences(expected, white);
        ASSERT_FALSE(inked.empty());
        const pdftest::InkSquare inkiest = *std::max_element(
            inked.begin(), inked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QImage cut = expected;
        QPainter(&cut).fillRect(QRect(inkiest.column * 24, inkiest.row * 24, 24, 24), Qt::white);
        const std::vector<pdftest::InkSquare> cutDiffers = pdftest::inkDifferences(drawn, cut);
        EXPECT_TRUE(std::any_of(cutDiffers.begin(), cutDiffers.end(), [&](const pdftest::InkSquare& square) {
            return square.column == inkiest.column && square.row == inkiest.row;
        })) << pdftest::describe(cutDiffers);
    }
}

namespace {

// The answers a run with a damaged design is given, each run on its own: whether the run prints
// and how many boxes it shows.
struct DamagedDesignAnswers {
    const char* name;
    std::vector<ui::Answer> answers;
    bool printed;
    std::size_t boxes;
};
const DamagedDesignAnswers kDamagedDesignAnswers[] = {
    {"Ignore", {ui::Answer::Ignore}, true, 1},
    {"Retry, then Ignore", {ui::Answer::Retry, ui::Answer::Ignore}, true, 2},
    {"Abort", {ui::Answer::Abort}, false, 1},
};

// The sample job with the design file of the first class's group page damaged: its bytes are no
// design file at all, as a broken copy or a bad disk leaves it.
class SampleJobDamagedDesign : public SampleJobPdf {
protected:
    void SetUp() override
    {
        SampleJobPdf::SetUp();
        damaged = QDir(written.designFolder).filePath(QStringLiteral("Class 5A.des"));
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        original = file.readAll();
        file.close();
        QByteArray bytes(original.size(), 0);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 + 3);
        ASSERT_TRUE(replaceDesignFile(bytes));
    }

    // Mends the damaged file and damages the design file `name` instead.
    void damageInstead(const QString& name)
    {
        ASSERT_TRUE(replaceDesignFile(original));
        damaged = QDir(written.designFolder).filePath(name);
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        original = file.readAll();
        file.close();
        QByteArray bytes = original;
        std::reverse(bytes.begin(), bytes.end());
        ASSERT_TRUE(replaceDesignFile(bytes));
    }

    bool replaceDesignFile(const QByteArray& bytes)
    {
        QFile file(damaged);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return false;
        file.close();
        DesignCollection::instance().Rescan(false);
        return true;
    }

    // Every box shown names the damaged file and says why it cannot be read.
    void expectBoxesNameTheFile(ui::Buttons buttons)
    {
        for (const ui::MessageBoxRequest& box : prompt.messages()) {
            EXPECT_EQ(box.buttons, buttons);
            EXPECT_TRUE(box.text.startsWith(QStringLiteral("The design file \"%1\" cannot be read: ").arg(damaged)))
                << box.text.toStdString();
        }
    }

    QString damaged;
    QByteArray original;
};

// What a build of a preview row met that comes later: a design, or a photo, read on a thread of
// its own. The page waits meanwhile; the window builds the row again once told it came
// (DesignsChange, ImageFilesRead), and so do these tests: on a busy machine a read outlasts the
// preview's short wait.
class LaterArrivals : public EventSink {
public:
    LaterArrivals() { GetApplicationEventSource().Subscribe(this); }
    int OnEvent(EventSource*, Event* event) override
    {
        if (dynamic_cast<ImageFilesRead*>(event))
            ++m_photosTold;
        return 0;
    }
    // Before a build of the row.
    void mark()
    {
        m_designs = DesignCollection::instance().DesignOpensNotReady();
        m_photos = ImageFileReadWait::NotReady();
        m_told = m_photosTold;
    }
    // After it: whether the build met what had not come, once it has (the row is to be built
    // again); a read that never ends fails the test.
    bool cameAfter(const QDeadlineTimer& deadline)
    {
        DesignCollection& designs = DesignCollection::instance();
        const bool design = designs.DesignOpensNotReady() != m_designs;
        const bool photo = ImageFileReadWait::NotReady() != m_photos;
        const auto coming = [&] { return (design && designs.IsReadingDesigns()) || (photo && m_photosTold == m_told); };
        while (coming() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (coming()) {
            ADD_FAILURE() << "a read the row waited for never ended";
            return false;
        }
        return design || photo;
    }

private:
    std::uint64_t m_designs = 0, m_photos = 0;
    int m_photosTold = 0, m_told = 0;
};

// The preview of the job as the main window builds it: every subject shown in turn.
class JobPreviewPages : public IPreviewPageFactory {
public:
    explicit JobPreviewPages(CTheDocument& document) : m_pages(&document) {}
    CPagePtr MakePage(std::int32_t kind, const QString& key) override
    {
        switch (kind) {
        case CVintrel::PackItemKind:
            return m_pages.MakePackItem(key);
        case CVintrel::CompositeKind:
            return m_pages.MakeComposite(key);
        case CVintrel::GroupKind:
            return m_pages.MakeGroup(key);
        default:
            return nullptr;
        }
    }

private:
    JobPageFactory m_pages;
};

// The preview of every subject in turn, twice over, as the main window fetches it; the number of
// pages it could not show.
int previewEverySubjectTwice(CTheDocument& doc, const samplejob::Written& written)
{
    CVintrel::SetPackageInclude(true, true, true);
    CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
    FileOpenEvent opened;
    vintrel.OnEvent(&doc, &opened);
    vintrel.SelectAllFolders();
    JobPreviewPages factory(doc);
    LaterArrivals arrivals;
    int failed = 0;
    // Twice over every subject: the class's pages are on several subjects' rows.
    for (int round = 0; round < 2; ++round)
        for (const samplejob::Subject& subject : written.contents.subjects) {
            CPreviewPages pages(factory);
            vintrel.SelectSubjects({subject.id});
            // The read of the damaged design may end after the last of the rows.
            QDeadlineTimer deadline(300000);
            for (bool again = true; again;) {
                arrivals.mark();
                pages.DropPages();
                EXPECT_TRUE(pages.Rebuild(vintrel));
                while (pages.FetchNext()) {
                }
                again = arrivals.cameAfter(deadline);
            }
            for (const CPreviewPages::Entry& entry : pages.Entries())
                failed += entry.failed ? 1 : 0;
        }
    FileClosingEvent closing;
    vintrel.OnEvent(&doc, &closing);
    return failed;
}

} // namespace

TEST_F(SampleJobDamagedDesign, ThePreviewSaysOnceWhyThePageIsBlank)
{
    EXPECT_GT(previewEverySubjectTwice(doc, written), 1);
    EXPECT_EQ(prompt.messages().size(), 1u);
    expectBoxesNameTheFile(ui::Buttons::Ok);
}

// The cell design is read only when a class composite lays out its cells; the preview tells of it
// once all the same, and leaves each composite blank.
TEST_F(SampleJobDamagedDesign, ThePreviewSaysOnceWhyTheCompositeIsBlank)
{
    damageInstead(QStringLiteral("Class cell.des"));
    prompt.clearRecords();
    EXPECT_GT(previewEverySubjectTwice(doc, written), 1);
    EXPECT_EQ(prompt.messages().size(), 1u);
    expectBoxesNameTheFile(ui::Buttons::Ok);
}

// Print asks once a run, as for a missing picture: Ignore prints every other page, Retry reads the
// designs again and asks again while the file stays damaged, Abort ends the run unprinted, and no
// second box follows any of them.
TEST_F(SampleJobDamagedDesign, PrintAsksOnceAndPrintsWhatItCan)
{
    // The whole job's pages, from a print with the design file whole again.
    ASSERT_TRUE(replaceDesignFile(original));
    const QString whole = printToPdf(dir.filePath(QStringLiteral("whole")));
    ASSERT_FALSE(whole.isEmpty());
    const int allPages = pdftest::pdfInfo(whole).pages;
    // Each subject of the class has the class's group page among its pages.
    const auto& subjects = written.contents.subjects;
    const QString firstClass = written.contents.folders.front().id;
    const int classSize = int(std::count_if(subjects.begin(), subjects.end(),
                                            [&](const samplejob::Subject& s) { return s.folderId == firstClass; }));
    QByteArray bytes = original;
    std::reverse(bytes.begin(), bytes.end());
    ASSERT_TRUE(replaceDesignFile(bytes));
    const auto& cases = kDamagedDesignAnswers;
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.clearRecords();
        for (ui::Answer answer : c.answers)
            prompt.queueAnswer(answer);
        const QString folder = dir.filePath(QStringLiteral("pdf%1").arg(run++));
        const QString pdf = printToPdf(folder);
        EXPECT_EQ(prompt.messages().size(), c.boxes);
        expectBoxesNameTheFile(ui::Buttons::AbortRetryIgnore);
        if (!c.printed) {
            EXPECT_TRUE(pdf.isEmpty());
            EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files).isEmpty());
            continue;
        }
        ASSERT_FALSE(pdf.isEmpty());
        EXPECT_TRUE(pdftest::qpdfClean(pdf));
        EXPECT_EQ(pdftest::pdfInfo(pdf).pages, allPages - classSize) << "only the damaged class's group pages are left out";
    }
}

// A damaged pack layout is asked about as any design: Ignore leaves out each subject's pack page
// and prints the class pages.
TEST_F(SampleJobDamagedDesign, IgnoringADamagedPackLayoutPrintsTheClassPages)
{
    ASSERT_TRUE(replaceDesignFile(original));
    const QString whole = printToPdf(dir.filePath(QStringLiteral("whole")));
    ASSERT_FALSE(whole.isEmpty());
    const int allPages = pdftest::pdfInfo(whole).pages;

    damaged = QDir(written.designFolder).filePath(QString::fromLatin1(samplejob::kPackLayout) + QStringLiteral(".des"));
    ASSERT_TRUE(replaceDesignFile(QByteArray(4096, 'x')));
    prompt.clearRecords();
    prompt.queueAnswer(ui::Answer::Ignore);
    const QString pdf = printToPdf(dir.filePath(QStringLiteral("ignored")));
    EXPECT_EQ(prompt.messages().size(), 1u);
    expectBoxesNameTheFile(ui::Buttons::AbortRetryIgnore);
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_TRUE(pdftest::qpdfClean(pdf));
    EXPECT_EQ(pdftest::pdfInfo(pdf).pages, allPages - int(written.contents.subjects.size()));
}

namespace {

// The pages a run left in `folder`: the PDF file's, the bitmap files, or the print-job file's;
// -1 without the one file a PDF or print-job run writes.
int outputPages(CPrintSettings::Target target, const QString& folder)
{
    const QDir out(folder);
    if (target == CPrintSettings::ToBitmapFiles)
        return int(out.entryList({QStringLiteral("*.png")}, QDir::Files).size());
    const QStringList files = out.entryList(QDir::Files);
    if (files.size() != 1)
        return -1;
    if (target == CPrintSettings::ToPdf)
        return pdftest::pdfInfo(out.filePath(files[0])).pages;
    storage::StoragePtr root, images;
    const auto mode = storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE;
    std::vector<storage::StatInfo> elements;
    if (storage::openStorage(out.filePath(files[0]), mode, &root) != S_OK
        || root->openStorage(QStringLiteral("@Images"), mode, &images) != S_OK || images->enumElements(&elements) != S_OK)
        return -1;
    return int(std::count_if(elements.begin(), elements.end(),
                             [](const storage::StatInfo& e) { return e.name.startsWith(QStringLiteral("Page")); }));
}

} // namespace

// A class composite reads its cell design only when it lays out its cells, and a pack page the
// plate its layout's hole names only when it fills the hole; a run does both while the back-end
// draws the page. Every output asks once a run all the same, and goes on as it does for a damaged
// page design: Ignore leaves out those pages and prints the rest, Retry reads the designs again
// and asks again, Abort leaves no output and no second box. Each output is a test of its own, as
// each takes minutes in a sanitizer build.
class SampleJobDamagedDesignTo : public SampleJobDamagedDesign,
                                 public ::testing::WithParamInterface<CPrintSettings::Target> {};

TEST_P(SampleJobDamagedDesignTo, EveryOutputAsksOnceAboutADamagedCellDesign)
{
    CPrintSettings& settings = GetPrintSettings();
    const QString platePath =
        QDir(written.designFolder).filePath(QString::fromLatin1(samplejob::kPlateOfItem) + QStringLiteral(".des"));
    QByteArray goodPlate;
    const auto writePlate = [&](const QByteArray& bytes) {
        damaged = platePath;
        return replaceDesignFile(bytes);
    };
    const struct {
        const char* name;
        // Puts the damage in place, once.
        std::function<void()> begin;
        // What the run prints without the damage: the reference, with `leftOut` pages more than
        // a run that leaves out the damaged pages.
        std::function<void()> mend;
        std::function<void()> damage;
        int leftOut;
    } damages[] = {
        {"cell design", [&] { damageInstead(QStringLiteral("Class cell.des")); },
         // What the run prints without its composites, which no other page needs the cell for.
         [] { CVintrel::SetPackageInclude(true, false, true); },
         [] { CVintrel::SetPackageInclude(true, true, true); }, 0},
        {"plate named by a hole's item",
         [&] {
             ASSERT_TRUE(replaceDesignFile(original)); // the cell design whole again
             QString error;
             ASSERT_TRUE(samplejob::writeFramedPackDesigns(written.designFolder, &error)) << error.toStdString();
             QFile file(platePath);
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             goodPlate = file.readAll();
             ASSERT_EQ(doc.GetPrintQueues()
                           .AddQueueEntry(QStringLiteral("Q1"), written.contents.subjects.front().id, QString(),
                                          QString(), QString::fromLatin1(samplejob::kLayoutFramedByItem), QString(), 1,
                                          QueueCopies::Replace)
                           .size(),
                       1u);
             CVintrel::SetPackageInclude(true, true, true);
         },
         [&] { ASSERT_TRUE(writePlate(goodPlate)); },
         [&] {
             QByteArray bytes = goodPlate;
             std::reverse(bytes.begin(), bytes.end());
             ASSERT_TRUE(writePlate(bytes));
         },
         1},
    };
    const CPrintSettings::Target target = GetParam();
    const auto& cases = kDamagedDesignAnswers;
    int run = 0;
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        d.begin();
        settings.bitmapDPI = 30;
        settings.bitmapFormat = 75;
        settings.filenameExt = QStringLiteral("png");
        d.mend();
        prompt.clearRecords();
        const QString reference = dir.filePath(QStringLiteral("out%1").arg(run++));
        ASSERT_TRUE(print(target, reference));
        ASSERT_TRUE(prompt.messages().empty());
        const int whole = outputPages(target, reference);
        ASSERT_GT(whole, d.leftOut);

        d.damage();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            prompt.clearRecords();
            for (ui::Answer answer : c.answers)
                prompt.queueAnswer(answer);
            const QString folder = dir.filePath(QStringLiteral("out%1").arg(run++));
            EXPECT_EQ(print(target, folder), c.printed);
            EXPECT_EQ(prompt.messages().size(), c.boxes);
            expectBoxesNameTheFile(ui::Buttons::AbortRetryIgnore);
            const QStringList left = QDir(folder).entryList(QDir::Files);
            if (c.printed) {
                EXPECT_EQ(outputPages(target, folder), whole - d.leftOut);
            } else if (target == CPrintSettings::ToBitmapFiles) {
                // Each bitmap file is an output of its own: those of the pages before the first
                // damaged page stay, whole, as after a run cancelled there; none is begun after.
                EXPECT_LT(left.size(), whole);
                for (const QString& name : left)
                    EXPECT_FALSE(QImage(QDir(folder).filePath(name)).isNull()) << name.toStdString();
            } else {
                EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, SampleJobDamagedDesignTo, printtest::fileTargets(), printtest::targetName);

// A plate is read only when its pack page is drawn, and one whose file the design folders hold
// damaged is not among the plates the queue can name. A queue entry naming it is asked about all
// the same, as is one whose pack layout's hole names it by its item or by its label, and Ignore
// leaves out the entry's page and prints the rest. Each case adds an entry for another subject and
// mends its plate afterwards: the next run prints that entry's page.
TEST_F(SampleJobDamagedDesign, AnEntryWhosePlateCannotBeReadIsAskedAbout)
{
    ASSERT_TRUE(replaceDesignFile(original));
    const QString before = printToPdf(dir.filePath(QStringLiteral("before")));
    ASSERT_FALSE(before.isEmpty());
    const int pages = pdftest::pdfInfo(before).pages;

    QString error;
    ASSERT_TRUE(samplejob::writeFramedPackDesigns(written.designFolder, &error)) << error.toStdString();
    const struct {
        const char* name;
        const char* layout;
        const char* entryPlate;
        const char* damagedPlate;
    } cases[] = {
        {"the entry's plate", samplejob::kPackLayout, samplejob::kFramingPlate, samplejob::kFramingPlate},
        {"a hole's item", samplejob::kLayoutFramedByItem, "", samplejob::kPlateOfItem},
        {"a labeled image's label", samplejob::kLayoutFramedByLabel, "", samplejob::kPlateOfLabel},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        damaged = QDir(written.designFolder).filePath(QString::fromLatin1(c.damagedPlate) + QStringLiteral(".des"));
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray good = file.readAll();
        file.close();
        ASSERT_TRUE(replaceDesignFile(QByteArray(4096, 'x')));
        const samplejob::Subject& subject = written.contents.subjects.at(std::size_t(run));
        ASSERT_EQ(doc.GetPrintQueues()
                      .AddQueueEntry(QStringLiteral("Q1"), subject.id, QString(), QString(),
                                     QString::fromLatin1(c.layout), QString::fromLatin1(c.entryPlate), 1,
                                     QueueCopies::Replace)
                      .size(),
                  1u);
        prompt.clearRecords();
        prompt.queueAnswer(ui::Answer::Ignore);
        const QString pdf = printToPdf(dir.filePath(QStringLiteral("ignored%1").arg(run)));
        EXPECT_EQ(prompt.messages().size(), 1u);
        expectBoxesNameTheFile(ui::Buttons::AbortRetryIgnore);
        EXPECT_FALSE(pdf.isEmpty());
        if (!pdf.isEmpty()) {
            EXPECT_EQ(pdftest::pdfInfo(pdf).pages, pages + run) << "the earlier cases' pages print again";
        }
        ASSERT_TRUE(replaceDesignFile(good));
        ++run;
    }
}

namespace {

// Answers as scripted, after running the action given for the next box (the user mending a file
// while the box is up).
class MendingPrompt : public ui::ScriptedPrompt {
public:
    ui::Answer messageBox(const ui::MessageBoxRequest& request) override
    {
        if (const std::function<void()> act = std::exchange(beforeAnswer, {}))
            act();
        return ScriptedPrompt::messageBox(request);
    }
    std::function<void()> beforeAnswer;
};

} // namespace

// The user puts a good copy of the cell design in place while the box is up: Retry reads it, and
// the run prints every page, the composites among them, after that one box.
TEST_F(SampleJobDamagedDesign, RetryReadsTheMendedCellDesignAndPrintsEveryPage)
{
    damageInstead(QStringLiteral("Class cell.des"));
    const QByteArray good = original;
    const QByteArray bad(good.size(), 'x');
    ASSERT_TRUE(replaceDesignFile(good));
    const QString whole = printToPdf(dir.filePath(QStringLiteral("whole")));
    ASSERT_FALSE(whole.isEmpty());
    ASSERT_TRUE(replaceDesignFile(bad));

    MendingPrompt mending;
    mending.beforeAnswer = [&] {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(good), good.size());
    };
    mending.queueAnswer(ui::Answer::Retry);
    const QString pdf = printToPdf(dir.filePath(QStringLiteral("mended")));
    ASSERT_EQ(mending.messages().size(), 1u);
    EXPECT_EQ(mending.messages()[0].buttons, ui::Buttons::AbortRetryIgnore);
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_TRUE(pdftest::qpdfClean(pdf));
    EXPECT_EQ(pdftest::pdfInfo(pdf).pages, pdftest::pdfInfo(whole).pages);
}

// Folder headers and subject strips read their design when the run first takes their size: a
// damaged one is asked about once a run, and Ignore leaves those pages out and prints the rest.
TEST_F(SampleJobDamagedDesign, DamagedHeaderAndStripDesignsAreAskedAboutOnce)
{
    ASSERT_TRUE(replaceDesignFile(original));
    const QString before = printToPdf(dir.filePath(QStringLiteral("before")));
    ASSERT_FALSE(before.isEmpty());
    const int pages = pdftest::pdfInfo(before).pages;
    struct Restore {
        ~Restore()
        {
            CVintrel::SetFolderHeaderInclude(false, false);
            CVintrel::SetFolderHeader(QString());
            CVintrel::SetSubjectStripInclude(false, false);
            CVintrel::SetSubjectStrip(QString());
        }
    } restore;
    const struct {
        const char* name;
        const char* design;
        void (*include)(bool, bool);
        void (*choose)(const QString&);
    } cases[] = {
        {"folder header", "Class header", &CVintrel::SetFolderHeaderInclude, &CVintrel::SetFolderHeader},
        {"subject strip", "Subject strip", &CVintrel::SetSubjectStripInclude, &CVintrel::SetSubjectStrip},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString design = QString::fromLatin1(c.design);
        damaged = QDir(written.designFolder).filePath(design + QStringLiteral(".des"));
        ASSERT_TRUE(replaceDesignFile(QByteArray(4096, 'x')));
        c.choose(design);
        c.include(true, true);
        prompt.clearRecords();
        prompt.queueAnswer(ui::Answer::Ignore);
        const QString pdf = printToPdf(dir.filePath(QStringLiteral("ignored%1").arg(run++)));
        c.include(false, false);
        EXPECT_EQ(prompt.messages().size(), 1u);
        expectBoxesNameTheFile(ui::Buttons::AbortRetryIgnore);
        ASSERT_FALSE(pdf.isEmpty());
        EXPECT_EQ(pdftest::pdfInfo(pdf).pages, pages);
    }
}

namespace {

// The sample job with one of its picture files gone or cut short, as a studio meets it every day.
class SampleJobMissingPicture : public SampleJobDamagedDesign {
protected:
    void SetUp() override
    {
        SampleJobDamagedDesign::SetUp();
        ASSERT_TRUE(replaceDesignFile(original)); // every design whole
        jobFolder = QFileInfo(written.jobPath).absolutePath();
    }
    void TearDown() override
    {
        CVintrel::SetPackageInclude(true, true, true);
        SampleJobDamagedDesign::TearDown();
    }

    QString jobFolder;
};

// Keeps a picture file's bytes, and puts them back when it goes.
struct PictureFile {
    explicit PictureFile(QString p) : path(std::move(p))
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    ~PictureFile() { write(bytes); }
    bool write(const QByteArray& what) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(what) == what.size();
    }
    QString path;
    QByteArray bytes;
};

} // namespace

// A portrait or a group picture whose file is missing or cut short: every output asks once a run
// whatever the answer, Ignore prints without it, Retry asks again while it stays so, and Abort
// ends the run with one box and leaves no PDF or print-job file. Each output is a test of its own.
class SampleJobMissingPictureTo : public SampleJobMissingPicture,
                                  public ::testing::WithParamInterface<CPrintSettings::Target> {};

TEST_P(SampleJobMissingPictureTo, EveryOutputAsksOnceARunWhateverTheAnswer)
{
    CPrintSettings& settings = GetPrintSettings();
    const struct {
        const char* name;
        const char* file;
        bool composites; // what the run prints: the class composites, else the group pages
        bool cut;        // cut to 60 % of its bytes, else deleted
        // The box's sentence, then where the file was looked for or found, and why it failed.
        const char* boxStart;
        const char* why;
    } damages[] = {
        {"missing portrait", "S14.jpg", true, false, "Cannot find bitmap image file S14.jpg\n", "cannot be found"},
        {"portrait cut short", "S07.jpg", true, true, "Cannot open bitmap image file ", "Premature end of JPEG file"},
        {"missing group picture", "F1 group.jpg", false, false, "Cannot find bitmap image file F1 group.jpg\n",
         "cannot be found"},
    };
    const CPrintSettings::Target target = GetParam();
    int run = 0;
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        CVintrel::SetPackageInclude(false, d.composites, !d.composites);
        PictureFile picture(QDir(jobFolder).filePath(QString::fromLatin1(d.file)));
        ASSERT_FALSE(picture.bytes.isEmpty());
        settings.bitmapDPI = 30;
        settings.bitmapFormat = 75;
        settings.filenameExt = QStringLiteral("png");
        prompt.clearRecords();
        const QString reference = dir.filePath(QStringLiteral("out%1").arg(run++));
        ASSERT_TRUE(print(target, reference));
        ASSERT_TRUE(prompt.messages().empty());
        const int whole = outputPages(target, reference);

        if (d.cut)
            ASSERT_TRUE(picture.write(picture.bytes.left(picture.bytes.size() * 6 / 10)));
        else
            ASSERT_TRUE(QFile::remove(picture.path));
        for (const auto& c : kDamagedDesignAnswers) {
            SCOPED_TRACE(c.name);
            prompt.clearRecords();
            for (ui::Answer answer : c.answers)
                prompt.queueAnswer(answer);
            const QString folder = dir.filePath(QStringLiteral("out%1").arg(run++));
            EXPECT_EQ(print(target, folder), c.printed);
            EXPECT_EQ(prompt.messages().size(), c.boxes);
            for (const ui::MessageBoxRequest& box : prompt.messages()) {
                EXPECT_EQ(box.buttons, ui::Buttons::AbortRetryIgnore) << box.text.toStdString();
                EXPECT_TRUE(box.text.startsWith(QString::fromLatin1(d.boxStart))) << box.text.toStdString();
                EXPECT_TRUE(box.text.contains(QString::fromLatin1(d.file))) << box.text.toStdString();
                EXPECT_TRUE(box.text.contains(jobFolder)) << box.text.toStdString();
                EXPECT_TRUE(box.text.contains(QString::fromLatin1(d.why))) << box.text.toStdString();
            }
            const QStringList left = QDir(folder).entryList(QDir::Files);
            if (c.printed) {
                EXPECT_EQ(outputPages(target, folder), whole);
            } else if (target != CPrintSettings::ToBitmapFiles) {
                EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, SampleJobMissingPictureTo, printtest::fileTargets(), printtest::targetName);

// The preview of every subject of the class whose portrait is gone, as the main window builds it:
// each page fetched, laid out, and its class composite filled step by step. Nothing asks the print
// run's question: the file is named once, in a box with OK, and every page still shows.
TEST_F(SampleJobMissingPicture, ThePreviewNamesTheMissingFileOnceAndShowsEveryPage)
{
    PictureFile portrait(QDir(jobFolder).filePath(QStringLiteral("S05.jpg")));
    ASSERT_TRUE(QFile::remove(portrait.path));
    prompt.clearRecords();
    CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
    FileOpenEvent opened;
    vintrel.OnEvent(&doc, &opened);
    vintrel.SelectAllFolders();
    JobPreviewPages factory(doc);
    LaterArrivals arrivals;
    int steps = 0;
    for (int round = 0; round < 2; ++round)
        for (const samplejob::Subject& subject : written.contents.subjects) {
            if (subject.folderId != written.contents.folders.front().id)
                continue;
            CPreviewPages pages(factory);
            vintrel.SelectSubjects({subject.id});
            // Generous: a busy machine's sanitizer build takes minutes where an idle one takes seconds.
            QDeadlineTimer deadline(300000);
            for (bool again = true; again;) {
                arrivals.mark();
                pages.DropPages();
                ASSERT_TRUE(pages.Rebuild(vintrel));
                while (pages.FetchNext()) {
                }
                ASSERT_TRUE(pages.Layout(QSize(1200, 400), 11.0));
                while (pages.HasStepsPending() && !deadline.hasExpired()) {
                    // The arrangements end on worker threads and say so through the event loop.
                    QCoreApplication::processEvents();
                    while (pages.IdleStep())
                        ++steps;
                    // A note put up meanwhile (photos still being read on a busy machine) takes
                    // room above the row: laid out again, as the window does.
                    if (pages.NeedsLayout()) {
                        ASSERT_TRUE(pages.Layout(QSize(1200, 400), 11.0));
                    }
                }
                EXPECT_FALSE(pages.HasStepsPending()) << "the preview never finished";
                again = arrivals.cameAfter(deadline);
            }
            for (const CPreviewPages::Entry& entry : pages.Entries())
                EXPECT_FALSE(entry.failed) << entry.key.toStdString();
        }
    FileClosingEvent closing;
    vintrel.OnEvent(&doc, &closing);
    EXPECT_GT(steps, 0);
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages().front().buttons, ui::Buttons::Ok);
    EXPECT_TRUE(prompt.messages().front().text.startsWith(QStringLiteral("Cannot find bitmap image file S05.jpg\n")))
        << prompt.messages().front().text.toStdString();
}
