#include "PlayedPrinter.h"
#include "PrintTestSupport.h"
#include "PrivateCups.h"
#include "SlowRelay.h"

#include "designs/CutMarks.h"
#include "platform/ui/UserPrompt.h"
#include "print/IndexLine.h"
#include "pages/PageDrawing.h"
#include "print/printers/PrinterBackEnds.h"
#include "print/printers/PrintServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <mutex>
#include "FreshProcess.h"

using namespace printtest;

namespace {

PrivateCups* g_cups = nullptr;
QString g_whyNot;

QList<QSizeF> pdfPageSizes(const QString& file)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                          QStringLiteral("999"), file});
    info.waitForFinished(10000);
    QList<QSizeF> sizes;
    static const QRegularExpression line(QStringLiteral("Page\\s+\\d+ size:\\s+([0-9.]+) x ([0-9.]+) pts"));
    auto it = line.globalMatch(QString::fromLocal8Bit(info.readAllStandardOutput()));
    while (it.hasNext()) {
        const auto m = it.next();
        sizes << QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble());
    }
    return sizes;
}

bool near(const QSizeF& a, const QSizeF& b) { return std::abs(a.width() - b.width()) <= 1 && std::abs(a.height() - b.height()) <= 1; }

// The PDF's page `index` (1-based) rendered at `dpi`.
QImage rasterise(const QString& file, int index, int dpi)
{
    QTemporaryDir dir;
    const QString prefix = dir.path() + QStringLiteral("/page");
    const QString page = QString::number(index);
    QProcess::execute(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), page,
                                                   QStringLiteral("-l"), page, QStringLiteral("-png"),
                                                   QStringLiteral("-singlefile"), file, prefix});
    return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

// Mean difference per channel of two images of one size.
double meanDifference(const QImage& a, const QImage& b)
{
    double total = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return total / (double(a.width()) * a.height() * 3);
}

// A page cut across by one hard mark 1.5 inches from its left edge.
class CutPage : public testpages::TestPage {
public:
    using TestPage::TestPage;
    CCutMarks& GetCutMarks(CCutMarks& marks) const override
    {
        marks.setUnits(vekImage::VekUnitInch);
        marks.setAlongX(true);
        marks.setMarks({CutMark{1.5, true, false}});
        return marks;
    }
};

class CupsPrintTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_cups = new PrivateCups;
        g_whyNot = g_cups->start();
        RegisterPrinterBackEnds();
    }
    static void TearDownTestSuite()
    {
        delete g_cups;
        g_cups = nullptr;
    }

    void SetUp() override
    {
        if (!g_whyNot.isEmpty())
            GTEST_SKIP() << g_whyNot.toStdString();
        GetPrintSettings() = CPrintSettings();
        GetPrintSettings().printer.name = g_cups->queue();
        CVintrel::SetPackageOrder({0, 1, 2});
        CVintrel::SetPackageInclude(true, true, true);
        SetPrintAborted(false);
        g_cups->clearOutput();
        prompt = std::make_unique<ui::ScriptedPrompt>();
    }
    void TearDown() override
    {
        GetPrintSettings() = CPrintSettings();
        SetPrintAborted(false);
    }

    // A run of `count` pages of w × h inches, one pack entry per subject.
    bool printRun(int count, double w, double h, IPrintHost* through = nullptr)
    {
        auto job = std::make_shared<FakeVintrelJob>();
        for (int i = 1; i <= count; ++i) {
            job->AddSubject(QString::number(i));
            job->AddEntry(QStringLiteral("E%1").arg(i), QString::number(i));
        }
        CVintrel vintrel(nullptr, job);
        FileOpenEvent opened;
        vintrel.OnEvent(nullptr, &opened);
        vintrel.SelectAllFolders();
        pages.configure = [w, h](testpages::TestPage& page) {
            page.width = w;
            page.height = h;
        };
        return OnFilePrint(nullptr, vintrel, through ? *through : host, pages);
    }

    // A run of `count` subjects with an entry each ("E1", "E2", ...), its pages from `factory`.
    bool printEntries(int count, IPrintPageFactory& factory)
    {
        auto job = std::make_shared<FakeVintrelJob>();
        for (int i = 1; i <= count; ++i) {
            job->AddSubject(QString::number(i));
            job->AddEntry(QStringLiteral("E%1").arg(i), QString::number(i));
        }
        CVintrel vintrel(nullptr, job);
        FileOpenEvent opened;
        vintrel.OnEvent(nullptr, &opened);
        vintrel.SelectAllFolders();
        return OnFilePrint(nullptr, vintrel, host, factory);
    }

    Host host;
    PageFactory pages;
    std::unique_ptr<ui::ScriptedPrompt> prompt;
};

TEST_F(CupsPrintTest, EachPaperPolicyPrintsItsPaperInOneJobOrAJobPerPage)
{
    const QPrinterInfo info = QPrinterInfo::printerInfo(g_cups->queue());
    ASSERT_FALSE(info.isNull());
    std::vector<QPageSize> sizes;
    const std::vector<PaperRecord> papers = CPgContext::QueuePapers(info, &sizes);
    const PaperPick picked = PickPaper(papers, 5, 7, false, IndexLineStrip(), 1);
    ASSERT_GE(picked.paper, 0);
    QSizeF pickedPoints = sizes[std::size_t(picked.paper)].size(QPageSize::Point);
    if (picked.turned)
        pickedPoints.transpose();
    const QSizeF queueDefault = info.defaultPageSize().size(QPageSize::Point);

    struct Case {
        const char* name;
        double w, h;
        int policy;
        bool separate;
        QSizeF expected;
    } cases[] = {
        {"4x6 cut to size", 4, 6, 2, false, {288, 432}},
        {"5x7 on the best defined paper", 5, 7, 1, false, pickedPoints},
        {"8x10 on the queue's paper", 8, 10, 0, false, queueDefault},
        {"4x6 a job per page", 4, 6, 2, true, {288, 432}},
    };
    for (const Case& c : cases) {
        g_cups->clearOutput();
        const int jobsBefore = g_cups->jobCount();
        GetPrintSettings().pickBestSize = c.policy;
        GetPrintSettings().separatePages = c.separate;
        ASSERT_TRUE(printRun(2, c.w, c.h)) << c.name;
        const int jobs = c.separate ? 2 : 1;
        EXPECT_EQ(g_cups->jobCount() - jobsBefore, jobs) << c.name;
        const QStringList files = g_cups->waitForPdfs(jobs);
        ASSERT_EQ(files.size(), jobs) << c.name;
        QList<QSizeF> all;
        for (const QString& file : files)
            all += pdfPageSizes(file);
        ASSERT_EQ(all.size(), 2) << c.name;
        for (const QSizeF& size : all)
            EXPECT_TRUE(near(size, c.expected)) << c.name << ": " << size.width() << " x " << size.height();
    }
    EXPECT_TRUE(prompt->messages().empty());
}

TEST_F(CupsPrintTest, APaperChangeInOneJobStartsAnotherJob)
{
    GetPrintSettings().pickBestSize = 2;
    pages.configure = nullptr;
    // Pages 1 and 2 are 4×6, page 3 is 5×7: CUPS prints a job on one paper.
    struct Sized : PageFactory {
        std::unique_ptr<CPage> MakePackItem(const QString& id) override
        {
            const bool large = id == QLatin1String("E3");
            return std::make_unique<testpages::TestPage>(nullptr, id, large ? 5 : 4, large ? 7 : 6);
        }
    } sized;
    const int before = g_cups->jobCount();
    ASSERT_TRUE(printEntries(3, sized));
    EXPECT_EQ(g_cups->jobCount() - before, 2);
    const QStringList files = g_cups->waitForPdfs(2);
    ASSERT_EQ(files.size(), 2);
    QList<QSizeF> all;
    for (const QString& file : files)
        all += pdfPageSizes(file);
    ASSERT_EQ(all.size(), 3);
    int small = 0, large = 0;
    for (const QSizeF& size : all)
        small += near(size, QSizeF(288, 432)), large += near(size, QSizeF(360, 504));
    EXPECT_EQ(small, 2);
    EXPECT_EQ(large, 1);
}

// Pages that turn on the same paper stay in the run's one job, each page in its own orientation;
// a run that fails or is aborted on the last page sends nothing at all.
TEST_F(CupsPrintTest, OrientationChangesKeepTheRunInOneJobAndAFailedRunSendsNothing)
{
    const QPrinterInfo info = QPrinterInfo::printerInfo(g_cups->queue());
    ASSERT_FALSE(info.isNull());
    const QSizeF paper = info.defaultPageSize().size(QPageSize::Point);
    const struct {
        const char* name;
        int policy;
        QList<QSizeF> pages; // inches
        QList<QSizeF> printed;
    } cases[] = {
        {"the queue's paper", 0, {{8, 10}, {10, 8}, {8, 10}, {10, 8}},
         {paper, paper.transposed(), paper, paper.transposed()}},
        {"cut to size, a page turned", 2, {{4, 6}, {6, 4}, {4, 6}}, {{288, 432}, {432, 288}, {288, 432}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GetPrintSettings().pickBestSize = c.policy;
        for (const bool fail : {false, true}) {
            SCOPED_TRACE(fail ? "the last page fails" : "every page prints");
            g_cups->waitForPdfs(0);
            g_cups->clearOutput();
            struct Turned : PageFactory {
                QList<QSizeF> sizes;
                bool failLast = false;
                std::unique_ptr<CPage> MakePackItem(const QString& id) override
                {
                    const int n = id.mid(1).toInt();
                    if (failLast && n == int(sizes.size()))
                        return nullptr;
                    const QSizeF size = sizes.value(n - 1);
                    return std::make_unique<testpages::TestPage>(nullptr, id, size.width(), size.height());
                }
            } turned;
            turned.sizes = c.pages;
            turned.failLast = fail;
            const int before = g_cups->jobCount();
            EXPECT_EQ(printEntries(int(c.pages.size()), turned), !fail);
            EXPECT_EQ(g_cups->jobCount() - before, fail ? 0 : 1);
            if (fail)
                continue;
            const QStringList files = g_cups->waitForPdfs(1);
            ASSERT_EQ(files.size(), 1);
            const QList<QSizeF> all = pdfPageSizes(files.front());
            ASSERT_EQ(all.size(), c.printed.size());
            // The queue's filters put every page of the job on its paper, turned as needed.
            for (int i = 0; i < int(all.size()); ++i)
                EXPECT_TRUE(near(all[i], c.printed[i]) || near(all[i], c.printed[i].transposed()))
                    << i << ": " << all[i].width() << " x " << all[i].height();
        }
    }
}

TEST_F(CupsPrintTest, ThePrintedPageMatchesOurOwnRenderingOfIt)
{
    GetPrintSettings().pickBestSize = 2;
    ASSERT_TRUE(printRun(1, 4, 6));
    const QStringList files = g_cups->waitForPdfs(1);
    ASSERT_EQ(files.size(), 1);
    QTemporaryDir dir;
    const QString prefix = dir.path() + QStringLiteral("/page");
    ASSERT_EQ(QProcess::execute(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"),
                                                            QStringLiteral("-png"), QStringLiteral("-singlefile"),
                                                            files.front(), prefix}),
              0);
    const QImage printed = QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(printed.size(), QSize(1200, 1800));

    testpages::TestPage page(nullptr, QStringLiteral("pack:E1"), 4, 6);
    QImage ours(1200, 1800, QImage::Format_RGB32);
    ours.fill(Qt::white);
    {
        QPainter painter(&ours);
        DrawPageOnDevice(painter, ours.rect(), page, SheetInches(ours.size(), 300), PageMirror::No, 1);
    }
    // The picture in its hole: where it starts and ends must agree within one pixel. (Inside it,
    // the spool's JPEG re-encoding lets colours bleed a few pixels across the quarters.)
    auto pictureBox = [](const QImage& image) {
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width() / 2; ++x) {
                const QRgb p = image.pixel(x, y);
                if (std::abs(qRed(p) - 240) + std::abs(qGreen(p) - 240) + std::abs(qBlue(p) - 200) > 120)
                    box |= QRect(x, y, 1, 1);
            }
        return box;
    };
    const QRect a = pictureBox(printed), b = pictureBox(ours);
    ASSERT_FALSE(b.isEmpty());
    EXPECT_LE(std::abs(a.left() - b.left()), 1);
    EXPECT_LE(std::abs(a.top() - b.top()), 1);
    EXPECT_LE(std::abs(a.right() - b.right()), 1);
    EXPECT_LE(std::abs(a.bottom() - b.bottom()), 1);
    // Away from the text, colours agree within what JPEG re-encoding in the spool leaves.
    double total = 0;
    int counted = 0;
    for (int y = 0; y < 1800; y += 3)
        for (int x = 0; x < 600; x += 3) {
            const QRgb p = printed.pixel(x, y), q = ours.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            ++counted;
        }
    EXPECT_LT(total / counted / 3, 6.0) << "mean difference per channel";
}

TEST_F(CupsPrintTest, AbortLeavesNoJobOrOnlyThePagesBefore)
{
    struct AbortingHost : Host {
        std::unique_ptr<IPrintProgress> CreateProgressDialog() override { return std::make_unique<Abort>(at); }
        // Every page is named in the progress (not every one shown): the second one aborts. The
        // waits for the print server are said there too.
        struct Abort : Progress {
            explicit Abort(int at) : at(at) {}
            void SetProgressText(const QString& text) override
            {
                if (text.startsWith(QLatin1String("Waiting for the print server ")))
                    return;
                if (named++ == at)
                    SetPrintAborted(true);
            }
            int at;
            int named = 0;
        };
        int at = 1;
    } aborting;
    GetPrintSettings().pickBestSize = 2;
    for (bool separate : {false, true}) {
        GetPrintSettings().separatePages = separate;
        const int before = g_cups->jobCount();
        EXPECT_FALSE(printRun(3, 4, 6, &aborting));
        EXPECT_EQ(g_cups->jobCount() - before, separate ? 1 : 0) << (separate ? "a job per page" : "one job");
    }
    EXPECT_TRUE(prompt->messages().empty());
}

TEST_F(CupsPrintTest, PrintToFileWritesAPdfAndACancelledPromptNothing)
{
    QTemporaryDir dir;
    GetPrintSettings().toFile = 1;
    GetPrintSettings().pickBestSize = 2;
    const QString path = dir.path() + QStringLiteral("/run.pdf");
    prompt->queueFile(dir.path() + QStringLiteral("/run.prn"));
    const int before = g_cups->jobCount();
    EXPECT_TRUE(printRun(2, 5, 7));
    ASSERT_TRUE(QFileInfo::exists(path)) << "a print file is PDF";
    const QList<QSizeF> sizes = pdfPageSizes(path);
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_TRUE(near(sizes[0], QSizeF(360, 504)));
    EXPECT_EQ(g_cups->jobCount(), before) << "nothing goes to the queue";
    ASSERT_EQ(prompt->fileDialogs().size(), 1u);
    EXPECT_EQ(prompt->fileDialogs()[0].defaultSuffix, QStringLiteral("pdf"));

    QFile::remove(path);
    EXPECT_FALSE(printRun(2, 5, 7)) << "the prompt is cancelled";
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(g_cups->jobCount(), before);
    EXPECT_TRUE(prompt->messages().empty());
}

TEST_F(CupsPrintTest, CutMarksPrintEachPieceOnItsOwnPaperAsThatRegionOfThePage)
{
    GetPrintSettings().pickBestSize = 2;
    GetPrintSettings().cutMarksOn = true;
    auto job = std::make_shared<FakeVintrelJob>();
    job->AddSubject(QStringLiteral("1"));
    job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"));
    CVintrel vintrel(nullptr, job);
    FileOpenEvent opened;
    vintrel.OnEvent(nullptr, &opened);
    vintrel.SelectAllFolders();
    struct Cut : PageFactory {
        std::unique_ptr<CPage> MakePackItem(const QString& id) override
        {
            return std::make_unique<CutPage>(nullptr, QStringLiteral("pack:") + id, 4, 6);
        }
    } cut;
    CutPage reference(nullptr, QStringLiteral("pack:E1"), 4, 6);
    QImage whole(400, 600, QImage::Format_RGB32);
    whole.fill(Qt::white);
    {
        QPainter painter(&whole);
        DrawPageOnDevice(painter, whole.rect(), reference, SheetInches(whole.size(), 100), PageMirror::No, 1);
    }
    for (const bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "a job per piece" : "one run");
        g_cups->waitForPdfs(0); // the jobs of earlier tests land before the output is cleared
        g_cups->clearOutput();
        job->queues.clear();
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"));
        GetPrintSettings().separatePages = separate;
        const int before = g_cups->jobCount();
        ASSERT_TRUE(OnFilePrint(nullptr, vintrel, host, cut));
        // Two papers: CUPS takes them as two jobs either way.
        EXPECT_EQ(g_cups->jobCount() - before, 2);
        const QStringList files = g_cups->waitForPdfs(2);
        ASSERT_EQ(files.size(), 2);
        QList<QSizeF> sizes;
        for (const QString& file : files)
            sizes += pdfPageSizes(file);
        ASSERT_EQ(sizes.size(), 2);
        for (const QString& file : files) {
            const QImage printed = rasterise(file, 1, 100);
            const bool left = printed.width() == 150;
            ASSERT_TRUE(left || printed.width() == 250) << printed.width();
            ASSERT_EQ(printed.height(), 600);
            const QImage region = whole.copy(left ? QRect(0, 0, 150, 600) : QRect(150, 0, 250, 600));
            EXPECT_LT(meanDifference(printed, region), 6.0) << (left ? "left piece" : "right piece");
        }
    }
    EXPECT_TRUE(prompt->messages().empty());
}

TEST_F(CupsPrintTest, ThePrintersIndexLineLiesBesideThePage)
{
    GetPrintSettings().pickBestSize = 2;
    GetPrintSettings().indexLineOn = true;
    GetIndexLineSettings() = IndexLineSettings();
    GetIndexLineSettings().text = QStringLiteral("IIIIIIII");
    g_cups->waitForPdfs(0);
    g_cups->clearOutput();
    ASSERT_TRUE(printRun(1, 4, 6));
    const QStringList files = g_cups->waitForPdfs(1);
    ASSERT_EQ(files.size(), 1);
    const QList<QSizeF> sizes = pdfPageSizes(files.front());
    ASSERT_EQ(sizes.size(), 1);
    ASSERT_TRUE(sizes[0].width() > 289 || sizes[0].height() > 433)
        << "the paper has room for the line: " << sizes[0].width() << " x " << sizes[0].height();
    const QImage printed = rasterise(files.front(), 1, 100);
    // The page is centred: whatever lies outside its 400 × 600 pixels is the line.
    const QRect page((printed.width() - 400) / 2, (printed.height() - 600) / 2, 400, 600);
    int inked = 0;
    for (int y = 0; y < printed.height(); ++y)
        for (int x = 0; x < printed.width(); ++x)
            inked += !page.adjusted(-2, -2, 2, 2).contains(x, y) && qGray(printed.pixel(x, y)) < 100;
    EXPECT_GT(inked, 20);
    GetIndexLineSettings() = IndexLineSettings();
}

// A host whose progress hands every text the run shows to `onText` as it is shown.
struct WatchingHost : Host {
    std::function<void(const QString&)> onText;
    std::unique_ptr<IPrintProgress> CreateProgressDialog() override
    {
        struct Watching : Progress {
            explicit Watching(WatchingHost& host) : host(host) {}
            void SetProgressText(const QString& text) override
            {
                Progress::SetProgressText(text);
                if (host.onText)
                    host.onText(text);
            }
            WatchingHost& host;
        };
        return std::make_unique<Watching>(*this);
    }
};

// Calls left on their threads end once the server answers again.
bool waitForServerCalls()
{
    QDeadlineTimer deadline(60000);
    while (PrintServerCallsRunning() > 0 && !deadline.hasExpired())
        QThread::msleep(5);
    return PrintServerCallsRunning() == 0;
}

// The print server stops answering as the run looks its printer up or sends the finished job:
// the run's event loop keeps turning, Abort ends the run at once, and a server silent past the
// bound ends it with a box naming the printer, the server and the cause. The job is queued once
// or not at all; afterwards the server, going on again, prints the next run.
TEST_F(CupsPrintTest, AStoppedPrintServerLeavesTheWindowAnsweringAndAbortOrTheBoundEndsTheRun)
{
    GetPrintSettings().pickBestSize = 2;
    const struct {
        const char* name;
        const char* stopAt; // what the progress says as the server stops
        bool abort;         // else the bound ends the wait
        bool mayQueue;      // a job read whole before the stop is made, and cancelled, once the server goes on
    } cases[] = {
        {"stopped as the printer is looked up, Abort", "to find printer", true, false},
        {"stopped as the printer is looked up, silent", "to find printer", false, false},
        {"stopped as the job is sent, Abort", "to take the job", true, true},
        {"stopped as the job is sent, silent", "to take the job", false, true},
    };
    const auto bound = PrintServerBound();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_cups->waitForPdfs(0);
        g_cups->clearOutput();
        prompt = std::make_unique<ui::ScriptedPrompt>();
        SetPrintServerBound(std::chrono::milliseconds(120000));
        const int before = g_cups->jobCount();

        WatchingHost watching;
        bool stopped = false;
        QStringList said;
        watching.onText = [&](const QString& text) {
            said << text;
            if (!stopped && text.contains(QLatin1String(c.stopAt))) {
                stopped = g_cups->pause();
                // Short only now: the bound counts from the call's start, the server's silence.
                if (!c.abort)
                    SetPrintServerBound(std::chrono::milliseconds(300));
            }
        };
        int turns = 0;
        QTimer turn;
        turn.setInterval(2);
        QObject::connect(&turn, &QTimer::timeout, [&] {
            if (stopped && ++turns == 20 && c.abort)
                SetPrintAborted(true);
        });
        turn.start();
        bool printed = true;
        {
            const ResumeWhenStuck watchdog(*g_cups);
            printed = printRun(1, 4, 6, &watching);
        }
        turn.stop();
        ASSERT_TRUE(stopped) << said.join(QLatin1Char('|')).toStdString();
        const int turnsWhileStopped = turns;
        ASSERT_TRUE(g_cups->resume());
        EXPECT_FALSE(printed);
        if (c.abort) {
            EXPECT_GE(turnsWhileStopped, 20) << "the event loop turned while the server was stopped";
            EXPECT_TRUE(prompt->messages().empty()) << "Abort is not a failure";
        } else {
            EXPECT_EQ(prompt->messages().size(), 1u);
            const QString text = prompt->messages().empty() ? QString() : prompt->messages()[0].text;
            EXPECT_TRUE(text.startsWith(QLatin1String("Print Error"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QLatin1Char('"') + g_cups->queue() + QLatin1Char('"'))) << text.toStdString();
            EXPECT_TRUE(text.contains(g_cups->socket())) << text.toStdString();
            EXPECT_TRUE(text.contains(QLatin1String("no answer"))) << text.toStdString();
        }
        // The dialog said it waited for the server, and which.
        EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const QString& text) {
            return text.startsWith(QLatin1String("Waiting for the print server ")) && text.contains(g_cups->socket());
        })) << said.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(waitForServerCalls());
        g_cups->waitForPdfs(0);
        const int queued = g_cups->jobCount() - before;
        EXPECT_LE(queued, c.mayQueue ? 1 : 0);
        EXPECT_EQ(g_cups->pdfs().size(), 0) << "a job given up on printed";
    }
    SetPrintServerBound(bound);

    g_cups->clearOutput();
    prompt = std::make_unique<ui::ScriptedPrompt>();
    const int before = g_cups->jobCount();
    EXPECT_TRUE(printRun(1, 4, 6));
    EXPECT_EQ(g_cups->jobCount() - before, 1);
    EXPECT_EQ(g_cups->waitForPdfs(1).size(), 1);
    EXPECT_TRUE(prompt->messages().empty());
}

// A job the server will not take is named in the box with the printer, the server and the
// server's (or the library's) reason, and nothing is queued.
TEST_F(CupsPrintTest, AJobTheServerRefusesNamesThePrinterAndTheReason)
{
    GetPrintSettings().pickBestSize = 2;
    const struct {
        const char* name;
        std::function<bool()> cause, undo;
        const char* reason;
    } cases[] = {
        {"a queue that refuses jobs", [] { return g_cups->acceptJobs(false); }, [] { return g_cups->acceptJobs(true); },
         "not accepting jobs"},
        {"a queue deleted", [] { return g_cups->removeQueue(); }, [] { return g_cups->addQueue(); },
         "The printer or class does not exist"},
        {"a print server not running",
         [] {
             g_cups->kill();
             return true;
         },
         [] { return g_cups->start().isEmpty(); }, "Scheduler is not running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_cups->waitForPdfs(0);
        g_cups->clearOutput();
        prompt = std::make_unique<ui::ScriptedPrompt>();
        const int before = g_cups->jobCount();
        WatchingHost watching;
        bool caused = false;
        watching.onText = [&](const QString& text) {
            if (!caused && text.contains(QLatin1String("to take the job")))
                caused = c.cause();
        };
        EXPECT_FALSE(printRun(1, 4, 6, &watching));
        ASSERT_TRUE(caused);
        ASSERT_TRUE(c.undo());
        ASSERT_EQ(prompt->messages().size(), 1u);
        const QString text = prompt->messages()[0].text;
        EXPECT_TRUE(text.startsWith(QLatin1String("Print Error: "))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1Char('"') + g_cups->queue() + QLatin1Char('"'))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.reason))) << text.toStdString();
        EXPECT_EQ(g_cups->jobCount(QStringLiteral("not-completed")), 0);
        EXPECT_LE(g_cups->jobCount(), before) << "a deleted queue's jobs go with it";
        EXPECT_TRUE(g_cups->waitForPdfs(0).isEmpty());
    }
}

// A printer the server does not have is told in a box that lists the queues it has, asked by the
// same call as the lookup: the window's thread asks the server nothing. Here the window's thread
// is pointed at a server that is not there, so a list it asked for itself would be empty.
TEST_F(CupsPrintTest, APrinterTheServerDoesNotHaveIsToldWithItsQueuesAskedOffTheWindowsThread)
{
    GetPrintSettings().printer.name = QStringLiteral("Kodak 6800");
    const QByteArray nowhere = QFile::encodeName(QDir::temp().filePath(QStringLiteral("brackmoor-no-server.sock")));
    cupsSetServer(nowhere.constData());
    const bool printed = printRun(1, 4, 6);
    cupsSetServer(nullptr);
    EXPECT_FALSE(printed);
    ASSERT_EQ(prompt->messages().size(), 1u);
    const QString text = prompt->messages()[0].text;
    EXPECT_TRUE(text.contains(QLatin1String("\"Kodak 6800\": this computer has no print queue of that name")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("Its queues: ") + g_cups->queue())) << text.toStdString();
    EXPECT_EQ(g_cups->jobCount(QStringLiteral("not-completed")), 0);
}

// What the print server's calls log, from any thread, while it lives.
class ServerLog {
public:
    ServerLog()
    {
        s_self = this;
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (context.category && QLatin1String(context.category) == QLatin1String("brackmoor.print.server")) {
                const std::lock_guard lock(s_self->m_mutex);
                s_self->m_lines << text;
            }
            s_self->m_previous(type, context, text);
        });
    }
    ~ServerLog()
    {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    QStringList lines() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    static inline ServerLog* s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// A print server on the network, named by its address and port, on the job's path. Stopped as
// the job's request reaches it and going on only after the run gave up (the bound, or Abort),
// it makes the job it had taken whole, held: the run's call, still listening, cancels it as the
// server names it, and says so in the log, and nothing prints. A server answering every request slowly
// (each answer held back by a relay of the test's own, the lookup's answers together taking
// longer than the bound, none alone) is waited for, and the job prints; one silent past the bound
// ends the run with a box naming it with its port. A server set as a socket path that is a named
// pipe is named in the box.
TEST_F(CupsPrintTest, AServerOnTheNetworkIsWaitedForWhileItAnswersAndAJobGivenUpOnNeverPrints)
{
    GetPrintSettings().pickBestSize = 2;
    enum class Server { Stopped, Slow, Silent, Pipe };
    const struct {
        const char* name;
        Server server;
        bool abort; // else the bound ends the wait
        bool prints;
    } cases[] = {
        {"stopped at the job's request, resumed after the bound", Server::Stopped, false, false},
        {"stopped at the job's request, resumed after Abort", Server::Stopped, true, false},
        {"each answer slow, the lookup longer than the bound", Server::Slow, false, true},
        {"each answer slow, Abort after two answers", Server::Slow, true, false},
        {"silent past the bound", Server::Silent, false, false},
        {"a socket path that is a named pipe", Server::Pipe, false, false},
    };
    const auto bound = PrintServerBound();
    constexpr std::chrono::milliseconds kSlowBound{3000}, kAnswerDelay{1000};
    QTemporaryDir pipeDir;
    const QString pipe = pipeDir.filePath(QStringLiteral("cups.sock"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_cups->waitForPdfs(0);
        g_cups->clearOutput();
        prompt = std::make_unique<ui::ScriptedPrompt>();
        const std::size_t jobsBefore = g_cups->jobStates().size();
        SlowRelay relay(g_cups->port());
        ASSERT_NE(relay.port(), 0);
        QString server = g_cups->address();
        switch (c.server) {
        case Server::Stopped: SetPrintServerBound(std::chrono::milliseconds(120000)); break;
        case Server::Slow:
            relay.setDelay(kAnswerDelay);
            SetPrintServerBound(kSlowBound);
            server = relay.address();
            break;
        case Server::Silent:
            relay.setDelay(SlowRelay::kSilent);
            SetPrintServerBound(std::chrono::milliseconds(1000));
            server = relay.address();
            break;
        case Server::Pipe:
            SetPrintServerBound(std::chrono::milliseconds(120000));
            server = pipe;
            break;
        }
        PrivateCups::serveClientsAt(server);
        const ServerLog log;

        WatchingHost watching;
        bool stopped = false;
        int lookupAnswers = -1;
        QStringList said;
        watching.onText = [&](const QString& text) {
            said << text;
            if (!text.contains(QLatin1String("to take the job")))
                return;
            if (lookupAnswers < 0)
                lookupAnswers = relay.answersHeld();
            if (c.server == Server::Stopped && !stopped)
                stopped = g_cups->pause();
        };
        // The stopped server's socket holds the job's request whole (its headers are a few hundred
        // bytes, the document some thousands): only then does the bound pass, or Abort come.
        bool requestWhole = false;
        QTimer turn;
        turn.setInterval(2);
        QObject::connect(&turn, &QTimer::timeout, [&] {
            if (c.server == Server::Stopped && stopped && !requestWhole && g_cups->unreadAtPort() > 4096) {
                requestWhole = true;
                if (c.abort)
                    SetPrintAborted(true);
                else
                    SetPrintServerBound(std::chrono::milliseconds(300));
            }
            if (c.server == Server::Slow && c.abort && relay.answersHeld() == 2)
                SetPrintAborted(true);
        });
        turn.start();
        bool printed = false;
        {
            const ResumeWhenStuck watchdog(*g_cups);
            printed = printRun(1, 4, 6, &watching);
        }
        turn.stop();
        const int answersAtTheEnd = relay.answersHeld();
        const int callsLeft = PrintServerCallsRunning();
        if (c.server == Server::Stopped) {
            ASSERT_TRUE(stopped) << said.join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(requestWhole);
            EXPECT_GE(callsLeft, 1) << "the call stopped listening for the job";
            ASSERT_TRUE(g_cups->resume());
        }
        relay.setDelay(std::chrono::milliseconds(0));
        EXPECT_TRUE(waitForServerCalls()) << "a call stayed after the server answered";
        PrivateCups::serveClientsAt(g_cups->socket());
        g_cups->waitForPdfs(c.prints ? 1 : 0);

        EXPECT_EQ(printed, c.prints);
        EXPECT_EQ(g_cups->pdfs().size(), c.prints ? 1 : 0) << "jobs printed";
        const std::vector<int> states = g_cups->jobStates();
        const std::vector<int> made(states.begin() + std::ptrdiff_t(std::min(jobsBefore, states.size())), states.end());
        const QStringList logged = log.lines();
        const bool cancelledLogged = std::any_of(logged.begin(), logged.end(), [](const QString& line) {
            return line.contains(QLatin1String("was cancelled as the server answered"));
        });
        const QString box = prompt->messages().empty() ? QString() : prompt->messages()[0].text;
        if (c.server == Server::Stopped) {
            // The request reached the server whole: it made the job, and the job was cancelled.
            EXPECT_EQ(made, std::vector<int>{IPP_JSTATE_CANCELED});
            EXPECT_TRUE(cancelledLogged) << logged.join(QLatin1Char('|')).toStdString();
        } else {
            EXPECT_EQ(made.size(), c.prints ? 1u : 0u);
            EXPECT_FALSE(cancelledLogged);
        }
        if (c.abort || c.prints) {
            EXPECT_TRUE(prompt->messages().empty()) << box.toStdString();
        } else {
            ASSERT_EQ(prompt->messages().size(), 1u);
            const QString named = QStringLiteral("print server %1").arg(server);
            EXPECT_TRUE(box.contains(named + (c.server == Server::Pipe ? QStringLiteral(" ") : QStringLiteral(": "))))
                << box.toStdString();
            if (c.server == Server::Pipe)
                EXPECT_TRUE(box.startsWith(QStringLiteral("Cannot open printer \"%1\"").arg(g_cups->queue())))
                    << box.toStdString();
            else
                EXPECT_TRUE(box.contains(QLatin1String("no answer in"))) << box.toStdString();
            if (c.server == Server::Stopped) {
                EXPECT_TRUE(box.contains(QLatin1String("held, so it does not print"))) << box.toStdString();
            }
        }
        if (c.server == Server::Slow || c.server == Server::Silent) {
            EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const QString& text) {
                return text.startsWith(QLatin1String("Waiting for the print server ") + server + QLatin1Char(' '));
            })) << said.join(QLatin1Char('|')).toStdString();
        }
        if (c.server == Server::Slow && !c.abort) {
            // Counted, not timed: the lookup's answers, each held back, add up past the bound.
            EXPECT_GT(lookupAnswers * kAnswerDelay.count(), kSlowBound.count()) << lookupAnswers;
        }
        if (c.server == Server::Silent) {
            EXPECT_EQ(answersAtTheEnd, 0);
        }
    }
    SetPrintServerBound(bound);
}

} // namespace

namespace {

// The states of the jobs made since `before` jobs, once none of them is waiting to print or
// printing (held, cancelled, done or failed all count as settled).
std::vector<int> settledJobsSince(std::size_t before)
{
    std::vector<int> made;
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired(); QThread::msleep(20)) {
        const std::vector<int> states = g_cups->jobStates();
        made.assign(states.begin() + std::ptrdiff_t(std::min(before, states.size())), states.end());
        if (!made.empty() && std::none_of(made.begin(), made.end(), [](int state) {
                return state == IPP_JSTATE_PENDING || state == IPP_JSTATE_PROCESSING;
            }))
            break;
    }
    return made;
}

} // namespace

// A queue that prints a job faster than one round trip: a raw queue to a printer on the network
// (played by the test), the server's answers 50 ms late through a relay, as over a VPN. The job
// goes to the server held and is let go only once the run has the server's answer. Stopped at
// the job's request and going on only after the run gave up (the bound, Abort), its answers then
// two seconds late, the server's job is cancelled while held; after the program has gone it stays held; the printer
// gets nothing either way. A server that drops the connection after taking the request whole leaves its job held, and
// the box says it may be queued and where to look; dropped after the run gave up, the log says why. A server that
// answers has the job printed, unless the user's own options hold it, also when the rest of its answer comes a while
// after the answer's head. A queue that holds its jobs by default (a release station), or the user's lpoptions for it,
// keep the job held: the program sends no hold of its own, which would replace the queue's, and lets nothing go; one
// given up on there is cancelled all the same.
TEST_F(CupsPrintTest, AJobGivenUpOnIsHeldAtTheServerAndNeverReachesAFastPrinter)
{
    RUN_IN_A_FRESH_PROCESS();
    enum class Fault { None, Stop, Drop, StopThenDrop };
    enum class End { Answer, Bound, Abort, ProgramGone };
    // Who, besides the run, holds the job.
    enum class Hold { None, Options, Lpoptions, Queue };
    const struct {
        const char* name;
        Fault fault;
        End end;
        std::vector<int> jobs; // the states of the jobs made, settled
        Hold hold = Hold::None;
        std::chrono::milliseconds gap{0}; // the rest of each answer this long after its head
    } cases[] = {
        {"the server answers: the job prints", Fault::None, End::Answer, {IPP_JSTATE_COMPLETED}},
        {"the server answers, the rest of each answer 300 ms after its head: the job prints",
         Fault::None,
         End::Answer,
         {IPP_JSTATE_COMPLETED},
         Hold::None,
         std::chrono::milliseconds(300)},
        {"the server answers, the user's options hold the job: it stays held",
         Fault::None,
         End::Answer,
         {IPP_JSTATE_HELD},
         Hold::Options},
        {"the server answers, the user's lpoptions hold the job: it stays held",
         Fault::None,
         End::Answer,
         {IPP_JSTATE_HELD},
         Hold::Lpoptions},
        {"the server answers, the queue holds its jobs: it stays held",
         Fault::None,
         End::Answer,
         {IPP_JSTATE_HELD},
         Hold::Queue},
        {"the queue holds its jobs, stopped at the job's request, resumed after Abort",
         Fault::Stop,
         End::Abort,
         {IPP_JSTATE_CANCELED},
         Hold::Queue},
        {"stopped at the job's request, resumed after the bound", Fault::Stop, End::Bound, {IPP_JSTATE_CANCELED}},
        {"stopped at the job's request, resumed after Abort", Fault::Stop, End::Abort, {IPP_JSTATE_CANCELED}},
        {"stopped at the job's request, resumed after the program ended",
         Fault::Stop,
         End::ProgramGone,
         {IPP_JSTATE_HELD}},
        {"the connection dropped after the request", Fault::Drop, End::Answer, {IPP_JSTATE_HELD}},
        {"stopped, the bound passed, then the connection dropped", Fault::StopThenDrop, End::Bound, {IPP_JSTATE_HELD}},
    };
    PlayedPrinter printer;
    ASSERT_NE(printer.port(), 0);
    const QString queue = QStringLiteral("brackmoor_fast");
    ASSERT_TRUE(g_cups->addRawQueue(queue, printer.deviceUri()));
    const auto bound = PrintServerBound();
    GetPrintSettings().pickBestSize = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GetPrintSettings().printer.name = queue;
        GetPrintSettings().printer.devMode.reset();
        if (c.hold == Hold::Options) {
            PrinterDeviceMode mode;
            mode.queueName = queue;
            mode.cupsOptions = {{QStringLiteral("job-hold-until"), QStringLiteral("indefinite")}};
            GetPrintSettings().printer.devMode = mode;
        }
        ASSERT_TRUE(g_cups->setDefaultHold(
            queue, c.hold == Hold::Queue ? QStringLiteral("indefinite") : QStringLiteral("no-hold")));
        QTemporaryDir home;
        const QByteArray homeBefore = qgetenv("HOME");
        const auto restoreHome = qScopeGuard([&] { qputenv("HOME", homeBefore); });
        if (c.hold == Hold::Lpoptions) {
            // As "lpoptions -p <queue> -o job-hold-until=indefinite" leaves them.
            ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral(".cups")));
            QFile lpoptions(home.filePath(QStringLiteral(".cups/lpoptions")));
            ASSERT_TRUE(lpoptions.open(QIODevice::WriteOnly));
            lpoptions.write(QStringLiteral("Dest %1 job-hold-until=indefinite\n").arg(queue).toUtf8());
            lpoptions.close();
            qputenv("HOME", QFile::encodeName(home.path()));
        }
        const int releasesBefore = g_cups->loggedLines(QStringLiteral("Released by"));
        prompt = std::make_unique<ui::ScriptedPrompt>();
        SetPrintServerBound(std::chrono::milliseconds(120000));
        const std::size_t jobsBefore = g_cups->jobStates().size();
        const std::uint64_t printedBefore = printer.bytes();
        SlowRelay relay(g_cups->port());
        ASSERT_NE(relay.port(), 0);
        relay.setDelay(std::chrono::milliseconds(50));
        relay.setGapAfterHeads(c.gap);
        if (c.fault == Fault::Drop || c.fault == Fault::StopThenDrop)
            relay.dropAnswersToRequestsOver(4096);
        PrivateCups::serveClientsAt(relay.address());
        const ServerLog log;

        bool stopped = false, requestWhole = false;
        // The run as the program makes it: the server stopped as the job's request reaches it,
        // and given up on once the server's socket holds the request whole.
        const auto run = [&] {
            WatchingHost watching;
            watching.onText = [&](const QString& text) {
                if (c.fault != Fault::None && c.fault != Fault::Drop && !stopped && text.contains(QLatin1String("to take the job")))
                    stopped = g_cups->pause();
            };
            QTimer turn;
            turn.setInterval(2);
            QObject::connect(&turn, &QTimer::timeout, [&] {
                if (!stopped || requestWhole || g_cups->unreadAtPort() <= 4096)
                    return;
                requestWhole = true;
                // Its answers late from now on: a job let go as the server goes on would have
                // printed long before its answer could name it to be cancelled.
                relay.setDelay(std::chrono::seconds(2));
                if (c.end == End::Abort)
                    SetPrintAborted(true);
                else
                    SetPrintServerBound(std::chrono::milliseconds(300));
            });
            turn.start();
            const ResumeWhenStuck watchdog(*g_cups);
            return printRun(1, 4, 6, &watching);
        };
        const auto box = [&] { return prompt->messages().empty() ? QString() : prompt->messages()[0].text; };
        bool printed = false;
        if (c.end == End::ProgramGone) {
            // The program ends right after its box, its call still waiting for the server.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                const bool ok = run();
                std::_Exit(ok ? 2 : !requestWhole ? 3 : !box().contains(QLatin1String("stays held")) ? 4 : 0);
            }
            int status = -1;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the child's run printed (2), sent no whole request (3) or promised in its box (4): " << status;
            stopped = true;
        } else {
            printed = run();
        }
        if (stopped) {
            ASSERT_TRUE(g_cups->resume());
        }
        EXPECT_TRUE(waitForServerCalls()) << "a call stayed after the server answered";
        const std::vector<int> made = settledJobsSince(jobsBefore);
        PrivateCups::serveClientsAt(g_cups->socket());

        EXPECT_EQ(made, c.jobs);
        EXPECT_EQ(printed, c.end == End::Answer && c.fault == Fault::None);
        if (printed && c.hold == Hold::None) {
            EXPECT_GT(printer.bytes(), printedBefore);
        } else {
            EXPECT_EQ(printer.bytes(), printedBefore) << "a job given up on or held reached the printer";
        }
        // Only the run's own hold is let go, once it has the server's answer.
        EXPECT_EQ(g_cups->loggedLines(QStringLiteral("Released by")) - releasesBefore,
                  printed && c.hold == Hold::None ? 1 : 0)
            << "jobs the server let go at the program's word";
        if (c.fault == Fault::Stop || c.fault == Fault::StopThenDrop) {
            EXPECT_TRUE(requestWhole || c.end == End::ProgramGone);
        }
        if (c.fault == Fault::Drop || c.fault == Fault::StopThenDrop) {
            EXPECT_EQ(relay.answersDropped(), 1);
        }
        const QStringList logged = log.lines();
        const QString loggedText = logged.join(QLatin1Char('|'));
        switch (c.end) {
        case End::Answer:
            if (c.fault == Fault::None) {
                EXPECT_TRUE(prompt->messages().empty()) << box().toStdString();
                break;
            }
            ASSERT_EQ(prompt->messages().size(), 1u);
            EXPECT_TRUE(box().contains(QLatin1String("may have been queued there, held"))) << box().toStdString();
            EXPECT_TRUE(box().contains(QStringLiteral("lpstat -h %1 -o %2").arg(relay.address(), queue)))
                << box().toStdString();
            break;
        case End::Bound:
            ASSERT_EQ(prompt->messages().size(), 1u);
            EXPECT_TRUE(box().contains(QLatin1String("no answer in"))) << box().toStdString();
            EXPECT_TRUE(box().contains(QLatin1String("held, so it does not print"))) << box().toStdString();
            EXPECT_TRUE(box().contains(QStringLiteral("lpstat -h %1 -o %2").arg(relay.address(), queue)))
                << box().toStdString();
            break;
        case End::Abort: EXPECT_TRUE(prompt->messages().empty()) << box().toStdString(); break;
        case End::ProgramGone: break;
        }
        if (c.fault == Fault::Stop && c.end != End::ProgramGone) {
            EXPECT_TRUE(loggedText.contains(QLatin1String("was cancelled as the server answered, still held")))
                << loggedText.toStdString();
        }
        if (c.fault == Fault::StopThenDrop) {
            static const QRegularExpression reason(QStringLiteral("did not answer for it \\([^)]+\\)"));
            EXPECT_TRUE(reason.match(loggedText).hasMatch()) << loggedText.toStdString();
        }
        EXPECT_TRUE(g_cups->cancelAll());
    }
    SetPrintServerBound(bound);
}
