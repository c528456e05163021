#include "PrintTestSupport.h"

#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/Exceptions.h"
#include "platform/ui/UserPrompt.h"
#include "print/Cutter.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <new>

using namespace printtest;

namespace {

class PrintEventLog : public EventSink {
public:
    int OnEvent(EventSource*, Event* event) override
    {
        if (dynamic_cast<PrePrintEvent*>(event))
            events << QStringLiteral("pre");
        if (dynamic_cast<PostPrintEvent*>(event))
            events << QStringLiteral("post");
        return 0;
    }
    QStringList events;
};

void resetOptions()
{
    CVintrel::SetPackageOrder({0, 1, 2});
    CVintrel::SetPackageInclude(true, true, true);
    CVintrel::SetSubjectStripInclude(false, false);
    CVintrel::SetSubjectStripOrder(false);
    CVintrel::SetFolderHeaderInclude(false, false);
    CVintrel::SetFolderHeaderOrder(false);
}

class PrintRunTest : public ::testing::Test {
protected:
    const int kPreviewInterval = CVintrelPrint::s_previewIntervalMs;

    void SetUp() override
    {
        resetOptions();
        GetPrintSettings() = CPrintSettings();
        SetPrintAborted(false);
        // Subjects 1, 2 in folder A, 3 in folder B; packs for 1 and 3, a composite of 1 and 2.
        job->AddSubject(QStringLiteral("1"), QStringLiteral("A"));
        job->AddSubject(QStringLiteral("2"), QStringLiteral("A"));
        job->AddSubject(QStringLiteral("3"), QStringLiteral("B"));
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"), 5);
        job->AddEntry(QStringLiteral("E3"), QStringLiteral("3"));
        job->composites.push_back({QStringLiteral("C1"), {{false, 0}, {{"1", "2"}, true}, "C1"}});
        document.Subscribe(&log);
        // The recording target stands for the printer: no probe of a real one, which a test run
        // before this one may have registered, asks a print server (and says so in the progress).
        SetDriverProbe({});
        RegisterPrintTarget(PrintTargetKind::PrinterOne, [this](CTheDocument* doc) {
            auto target = std::make_unique<RecordingTarget>(doc);
            target->failAt = failAt;
            target->onRender = onRender;
            recorded = target.get();
            calls = &target->calls;
            return target;
        });
        prompt = std::make_unique<ui::ScriptedPrompt>();
        // Every page shown, however fast the run: what the tests of a page's showing count.
        CVintrelPrint::s_previewIntervalMs = 0;
    }
    void TearDown() override
    {
        CVintrelPrint::s_previewIntervalMs = kPreviewInterval;
        document.Unsubscribe(&log);
        resetOptions();
        GetPrintSettings() = CPrintSettings();
        SetPrintAborted(false);
    }

    void open()
    {
        FileOpenEvent opened;
        vintrel.OnEvent(&document, &opened);
        vintrel.SelectAllFolders();
    }

    // Runs the command; the calls the back-end saw are kept in `seen`.
    bool print()
    {
        seenCalls.clear();
        const bool ok = OnFilePrint(&document, vintrel, host, pages);
        return ok;
    }

    // Only the page titles handed to the back-end, in order.
    QStringList walk(int printWhat = 0, const PrintSelection* selection = nullptr)
    {
        GetPrintSettings().printWhat = printWhat;
        RecordingTarget target(nullptr);
        CVintrelPrint run(nullptr, vintrel, selection, nullptr, target, pages);
        counted = run.CountPages();
        EXPECT_TRUE(run.PrintPages());
        return target.pages();
    }

    CTheDocument document;
    PrintEventLog log;
    std::shared_ptr<FakeVintrelJob> job = std::make_shared<FakeVintrelJob>();
    CVintrel vintrel{nullptr, job};
    Host host;
    PageFactory pages;
    QString failAt;
    std::function<void(int)> onRender;
    RecordingTarget* recorded = nullptr;
    QStringList* calls = nullptr;
    QStringList seenCalls;
    int counted = 0;
    std::unique_ptr<ui::ScriptedPrompt> prompt;
};

// The back-end is gone after the run: its calls are copied when it is destroyed.
class KeepCalls : public RecordingTarget {
public:
    KeepCalls(CTheDocument* doc, QStringList* keep) : RecordingTarget(doc), keep(keep) {}
    ~KeepCalls() override { *keep = calls; }
    QStringList* keep;
};

TEST_F(PrintRunTest, CallsComeInTheirFixedOrderWithSubjectsCountedBeforeOpen)
{
    RegisterPrintTarget(PrintTargetKind::PrinterOne, [this](CTheDocument* doc) {
        auto target = std::make_unique<KeepCalls>(doc, &seenCalls);
        target->failAt = failAt;
        return target;
    });
    open();
    EXPECT_TRUE(OnFilePrint(&document, vintrel, host, pages));
    const QStringList expected = {
        "Subject:1", "Subject:2", "Subject:3", "Subject:", "Open", "StartJob",
        "Subject:1", "Begin:pack:E1x5@0", "Render:pack:E1", "End", "Begin:comp:C1x1@1", "Render:comp:C1", "End",
        "Subject:2", "Begin:comp:C1x1@2", "Render:comp:C1", "End",
        "Subject:3", "Begin:pack:E3x1@3", "Render:pack:E3", "End",
        "Subject:", "EndJob:1", "Close:1"};
    EXPECT_EQ(seenCalls, expected);
    EXPECT_EQ(log.events, (QStringList{"pre", "post"}));
    EXPECT_EQ(host.enableCalls, (QList<bool>{false, true}));
    EXPECT_TRUE(prompt->messages().empty());
    EXPECT_FALSE(IsPrintRunActive());

    struct Case {
        const char* failAt;
        QStringList tail; // the calls from Open on
    } cases[] = {
        {"Open", {"Open", "EndJob:0", "Close:0"}},
        {"StartJob", {"Open", "StartJob", "Close:0", "EndJob:0", "Close:0"}},
    };
    for (const Case& c : cases) {
        failAt = QLatin1String(c.failAt);
        prompt->clearRecords();
        EXPECT_FALSE(OnFilePrint(&document, vintrel, host, pages)) << c.failAt;
        EXPECT_EQ(seenCalls.mid(seenCalls.indexOf(QStringLiteral("Open"))), c.tail) << c.failAt;
        ASSERT_EQ(prompt->messages().size(), 1u) << c.failAt;
        EXPECT_TRUE(prompt->messages()[0].text.startsWith(QStringLiteral("Print Error"))) << c.failAt;
    }
}

// A page's preview is what the progress shows of it: a run without a progress readies its pages
// without their previews, and a run with one readies every page it shows with its preview. The
// progress shows and paints a page at most every so often (the first always), naming every one:
// a run faster than that shows its first page only.
TEST_F(PrintRunTest, PagesAreReadiedWithTheirPreviewsOnlyWhereTheProgressShowsThem)
{
    open();
    // What the run's progress was told, kept past the run.
    struct RecordingHost : Host {
        std::unique_ptr<IPrintProgress> CreateProgressDialog() override
        {
            return withProgress ? std::make_unique<Forward>(record, paintedAtOnce) : nullptr;
        }
        struct Forward : IPrintProgress {
            Forward(Progress& record, int& painted) : record(record), painted(painted) {}
            void SetProgressText(const QString& t) override { record.SetProgressText(t); }
            void SetFileName(const QString& f) override { record.SetFileName(f); }
            void SetProgressPos(int v) override { record.SetProgressPos(v); }
            void ShowPage(CPage& page) override { record.ShowPage(page); }
            void UpdateNow() override { ++painted; }
            Progress& record;
            int& painted;
        };
        Progress record;
        int paintedAtOnce = 0;
    };
    const struct {
        bool progress;
        int intervalMs;
        QList<bool> previews;
    } cases[] = {
        {true, 0, {true, true, true, true}},
        {true, 3600 * 1000, {true, false, false, false}},
        {false, 0, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.progress) + ", every " + std::to_string(c.intervalMs) + " ms");
        RecordingHost recording;
        recording.withProgress = c.progress;
        CVintrelPrint::s_previewIntervalMs = c.intervalMs;
        QList<bool> previews;
        pages.configure = [&](testpages::TestPage& page) {
            page.onPrepared = [&previews](bool preview) { previews << preview; };
        };
        ASSERT_TRUE(OnFilePrint(&document, vintrel, recording, pages));
        EXPECT_EQ(previews, c.previews) << "each page of the run is readied";
        EXPECT_EQ(recording.record.shown, int(c.previews.count(true)));
        EXPECT_EQ(recording.paintedAtOnce, recording.record.shown) << "painted at once with its preview only";
        EXPECT_EQ(recording.record.texts.size(), c.progress ? 4 : 0) << "every page named";
    }
}

// Printing class photos from drafts, the back-end is asked to start on the next one while the
// page before it prints; never on the page printing now, and not at all without drafts.
TEST_F(PrintRunTest, AClassPhotoFromDraftsIsPrefetchedWhileThePageBeforeItPrints)
{
    open();
    struct Case {
        bool drafts;
        QStringList calls; // from the first subject's pages on
    } cases[] = {
        {true,
         {"Subject:1", "Prefetch:comp:C1", "Begin:pack:E1x5@0", "Render:pack:E1", "End", "Begin:comp:C1x1@1",
          "Render:comp:C1", "End", "Subject:2", "Begin:comp:C1x1@2", "Render:comp:C1", "End"}},
        {false,
         {"Subject:1", "Begin:pack:E1x5@0", "Render:pack:E1", "End", "Begin:comp:C1x1@1", "Render:comp:C1", "End",
          "Subject:2", "Begin:comp:C1x1@2", "Render:comp:C1", "End"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drafts);
        GetPrintSettings().printWhat = 0;
        GetPrintSettings().useDraftsComposites = c.drafts;
        pages.compositesBuilt = 0;
        RecordingTarget target(nullptr);
        CVintrelPrint run(nullptr, vintrel, nullptr, nullptr, target, pages);
        EXPECT_EQ(run.CountPages(), 4);
        EXPECT_TRUE(run.PrintPages());
        const qsizetype first = target.calls.lastIndexOf(QStringLiteral("Subject:1"));
        ASSERT_GE(first, 0);
        EXPECT_EQ(target.calls.mid(first, c.calls.size()), c.calls);
        // The page the prefetch made is the one that prints.
        EXPECT_EQ(pages.compositesBuilt, 1);
    }
}

TEST_F(PrintRunTest, CancelFiresPrePrintOnlyAndAMissingBackEndIsReported)
{
    open();
    host.dialogOk = false;
    EXPECT_FALSE(print());
    EXPECT_EQ(log.events, QStringList{"pre"});
    EXPECT_EQ(host.progressDialogs, 0);
    EXPECT_TRUE(prompt->messages().empty());

    host.dialogOk = true;
    log.events.clear();
    // Tests run before this one in the same process may have registered the bitmap back-end.
    RegisterPrintTarget(PrintTargetKind::BitmapFiles, nullptr);
    GetPrintSettings().target = CPrintSettings::ToBitmapFiles; // no back-end registered for it
    EXPECT_FALSE(print());
    EXPECT_EQ(log.events, QStringList{"pre"});
    ASSERT_EQ(prompt->messages().size(), 1u);
    EXPECT_TRUE(prompt->messages()[0].text.startsWith(QStringLiteral("Print Error")));
}

TEST_F(PrintRunTest, HeadersAndStripsTakeTheirPlaces)
{
    open();
    struct Case {
        const char* name;
        std::function<void()> setup;
        QStringList expected;
    } cases[] = {
        {"headers after, all folders",
         [] { CVintrel::SetFolderHeaderInclude(true, false), CVintrel::SetFolderHeaderOrder(true); },
         {"pack:E1x5@0", "comp:C1x1@1", "comp:C1x1@2", "header:Ax1@3", "pack:E3x1@4", "header:Bx1@5"}},
        {"headers before",
         [] { CVintrel::SetFolderHeaderOrder(false); },
         {"header:Ax1@0", "pack:E1x5@1", "comp:C1x1@2", "comp:C1x1@3", "header:Bx1@4", "pack:E3x1@5"}},
        {"strips before, only with pages",
         [] { CVintrel::SetFolderHeaderInclude(false, false), CVintrel::SetSubjectStripInclude(true, false); },
         {"strip:1x1@0", "pack:E1x5@1", "comp:C1x1@2", "strip:2x1@3", "comp:C1x1@4", "strip:3x1@5", "pack:E3x1@6"}},
        {"strips after, for all, the job level last",
         [] { CVintrel::SetSubjectStripInclude(true, true), CVintrel::SetSubjectStripOrder(true); },
         {"pack:E1x5@0", "comp:C1x1@1", "strip:1x1@2", "comp:C1x1@3", "strip:2x1@4", "pack:E3x1@5", "strip:3x1@6",
          "strip:x1@7"}},
    };
    for (const Case& c : cases) {
        c.setup();
        QStringList expected;
        for (const QString& e : c.expected)
            expected << e;
        EXPECT_EQ(walk(), expected) << c.name;
        EXPECT_EQ(counted, expected.size()) << c.name << ": one page per entry, header and strip";
    }
    CVintrel::SetSubjectStripInclude(false, false);
    CVintrel::SetFolderHeaderInclude(true, false);
    CVintrel::SetFolderHeaderOrder(true);
    vintrel.SelectSubjects({QStringLiteral("3"), QStringLiteral("1")});
    EXPECT_EQ(walk(2), (QStringList{"pack:E3x1@0", "pack:E1x5@1", "comp:C1x1@2"})) << "no headers for selected subjects";
}

TEST_F(PrintRunTest, ChosenPagesOfOneSubjectPrintWithTheirCopies)
{
    job->AddEntry(QStringLiteral("E1b"), QStringLiteral("1"), 1, 1);
    job->groups.push_back({QStringLiteral("G1"), {{{"1", 2}}, 0}});
    open();
    vintrel.SelectSubjects({QStringLiteral("1")});
    // Ordinals: 0 E1, 1 E1b, 2 C1, 3 G1.
    const PrintSelection selection = {{0, 2}, {2, 0}, {3, 4}, {9, 1}};
    EXPECT_EQ(walk(3, &selection), (QStringList{"pack:E1x2@0", "group:G1x4@1"}));
    EXPECT_EQ(counted, 2);
}

TEST_F(PrintRunTest, ThePageCacheKeepsTheThreeUsedLast)
{
    for (int i = 4; i <= 9; ++i)
        job->AddSubject(QString::number(i));
    const char* composites[] = {"C2", "C3", "C1", "C4", "C2"}; // subjects 4 … 8
    job->composites.clear();
    std::map<QString, std::vector<QString>> members;
    members["C1"] = {"1"};
    for (int i = 0; i < 5; ++i)
        members[QLatin1String(composites[i])].push_back(QString::number(i + 4));
    for (const auto& [id, list] : members)
        job->composites.push_back({id, {{false, 0}, {list, true}, id}});
    open();
    GetPrintSettings().printWhat = 0;
    RecordingTarget target(nullptr);
    CVintrelPrint run(nullptr, vintrel, nullptr, nullptr, target, pages);
    EXPECT_TRUE(run.PrintPages());
    // C1, C2, C3 built; C1 again from the cache; C4 pushes out C2, the one used longest ago;
    // C2 is built again and pushes out C3.
    EXPECT_EQ(pages.compositesBuilt, 5);
    EXPECT_EQ(run.GetPageCache().size(), 3u);
    EXPECT_TRUE(run.GetPageCache().contains(QStringLiteral("C1")));
    EXPECT_TRUE(run.GetPageCache().contains(QStringLiteral("C4")));
    EXPECT_TRUE(run.GetPageCache().contains(QStringLiteral("C2")));
}

// The queue changes between the count and the printing (an edit while the dialogs pump): the run
// prints what it counted, from the records it counted them from, even once the controller has
// let go of them.
TEST_F(PrintRunTest, ThePagesPrintedAreThePagesCountedWhenTheQueueChangesMeanwhile)
{
    open();
    GetPrintSettings().printWhat = 0;
    RecordingTarget target(nullptr);
    CVintrelPrint run(nullptr, vintrel, nullptr, nullptr, target, pages);
    EXPECT_EQ(run.CountPages(), 4);
    job->AddEntry(QStringLiteral("E2"), QStringLiteral("2"), 3);
    vintrel.RebuildPackItems();
    vintrel.Rebuild();
    EXPECT_TRUE(run.PrintPages());
    EXPECT_EQ(target.pages(), (QStringList{"pack:E1x5@0", "comp:C1x1@1", "comp:C1x1@2", "pack:E3x1@3"}));
    EXPECT_EQ(walk(), (QStringList{"pack:E1x5@0", "comp:C1x1@1", "pack:E2x3@2", "comp:C1x1@3", "pack:E3x1@4"}))
        << "the next run counts and prints the changed queue";
}

TEST_F(PrintRunTest, AbortStopsAtThePageItHappensOnWithoutABox)
{
    RegisterPrintTarget(PrintTargetKind::PrinterOne, [this](CTheDocument* doc) {
        auto target = std::make_unique<KeepCalls>(doc, &seenCalls);
        target->onRender = onRender;
        return target;
    });
    open();
    for (int abortAt : {0, 2, 3}) {
        onRender = [abortAt](int index) {
            if (index == abortAt)
                SetPrintAborted(true);
        };
        prompt->clearRecords();
        EXPECT_FALSE(print()) << abortAt;
        const QStringList begins = seenCalls.filter(QStringLiteral("Begin:"));
        EXPECT_EQ(begins.size(), abortAt + 1) << abortAt;
        const int aborted = seenCalls.indexOf(QStringLiteral("End:aborted"));
        ASSERT_GE(aborted, 0) << abortAt;
        EXPECT_EQ(seenCalls.mid(aborted + 1), (QStringList{"EndJob:0", "Close:0"})) << abortAt;
        EXPECT_TRUE(prompt->messages().empty()) << abortAt;
    }
}

// An abort while the cutter's batch header page is drawn ends that page as aborted, and nothing
// of the run follows it.
TEST_F(PrintRunTest, AnAbortOnTheCuttersHeaderPageEndsItAsAbortedAndPrintsNothingMore)
{
    class WithCutter : public KeepCalls {
    public:
        using KeepCalls::KeepCalls;
        CCutter* GetCutter() override { return &cutter; }
        CSCRCutter cutter;
    };
    RegisterPrintTarget(PrintTargetKind::PrinterOne, [this](CTheDocument* doc) {
        auto target = std::make_unique<WithCutter>(doc, &seenCalls);
        target->onRender = [](int index) {
            if (index == -1)
                SetPrintAborted(true);
        };
        return target;
    });
    GetPrintSettings().printCutter = true;
    open();
    prompt->clearRecords();
    EXPECT_FALSE(print());
    ASSERT_EQ(seenCalls.filter(QStringLiteral("Begin:")).size(), 1) << seenCalls.join(' ').toStdString();
    EXPECT_TRUE(seenCalls.filter(QStringLiteral("Begin:"))[0].endsWith(QStringLiteral("@-1")));
    const int aborted = seenCalls.indexOf(QStringLiteral("End:aborted"));
    ASSERT_GE(aborted, 0) << seenCalls.join(' ').toStdString();
    EXPECT_EQ(seenCalls.mid(aborted + 1), (QStringList{"EndJob:0", "Close:0"}));
    EXPECT_TRUE(prompt->messages().empty());
}

TEST_F(PrintRunTest, AFailureThrownIntoTheRunIsReportedOnceAndEverythingIsCleanedUp)
{
    RegisterPrintTarget(PrintTargetKind::PrinterOne, [this](CTheDocument* doc) {
        auto target = std::make_unique<KeepCalls>(doc, &seenCalls);
        target->onRender = onRender;
        return target;
    });
    open();
    struct Case {
        const char* name;
        std::function<void()> arm;
        QString text;
    } cases[] = {
        {"page throws", [&] { pages.configure = [](testpages::TestPage& p) {
                                  if (p.title == QLatin1String("comp:C1"))
                                      p.onPrepare = [] { throw std::runtime_error("arrangement failed"); };
                              }; },
         CPrintTo::ErrorText(E_FAIL)},
        {"page throws the program's exception",
         [&] {
             pages.configure = [](testpages::TestPage& p) {
                 if (p.title == QLatin1String("comp:C1"))
                     p.onPrepare = [] { throw CMyException(E_INVALIDARG, "E_INVALIDARG", "src/pages/Page.cpp", 88); };
             };
         },
         CPrintTo::ErrorText(S_OK) + QStringLiteral(": ") + hresultText(E_INVALIDARG).trimmed()},
        {"back-end throws a component error", [&] { onRender = [](int index) {
                                                     if (index == 1)
                                                         throw ComError(E_ACCESSDENIED);
                                                 }; },
         CPrintTo::ErrorText(E_ACCESSDENIED)},
        {"memory runs out", [&] { onRender = [](int) { throw std::bad_alloc(); }; }, CPrintTo::ErrorText(14)},
    };
    for (const Case& c : cases) {
        pages.configure = nullptr;
        onRender = nullptr;
        c.arm();
        prompt->clearRecords();
        log.events.clear();
        host.enableCalls.clear();
        const int live = testpages::TestPage::liveCount();
        EXPECT_FALSE(print()) << c.name;
        ASSERT_EQ(prompt->messages().size(), 1u) << c.name;
        EXPECT_EQ(prompt->messages()[0].text, c.text) << c.name;
        EXPECT_EQ(seenCalls.mid(seenCalls.size() - 2), (QStringList{"EndJob:0", "Close:0"})) << c.name;
        EXPECT_EQ(log.events, (QStringList{"pre", "post"})) << c.name;
        EXPECT_EQ(host.enableCalls, (QList<bool>{false, true})) << c.name;
        EXPECT_FALSE(IsPrintRunActive()) << c.name;
        EXPECT_EQ(testpages::TestPage::liveCount(), live) << c.name << ": no page left behind";
    }
    EXPECT_NE(CPrintTo::ErrorText(E_ACCESSDENIED), CPrintTo::ErrorText(E_FAIL));
}

TEST_F(PrintRunTest, ProgressShowsEveryPageAndItsShare)
{
    RegisterPrintTarget(PrintTargetKind::PrinterOne, [this](CTheDocument* doc) {
        return std::make_unique<KeepCalls>(doc, &seenCalls);
    });
    open();
    struct ProgressHost : Host {
        std::unique_ptr<IPrintProgress> CreateProgressDialog() override { return std::make_unique<Forward>(record); }
        // The dialog goes with the run; what it was told stays with the host.
        struct Forward : IPrintProgress {
            explicit Forward(Progress& record) : record(record) {}
            void SetProgressText(const QString& t) override { record.SetProgressText(t); }
            void SetFileName(const QString& f) override { record.SetFileName(f); }
            void SetProgressPos(int v) override { record.SetProgressPos(v); }
            void ShowPage(CPage& page) override { record.ShowPage(page); }
            void UpdateNow() override {}
            Progress& record;
        };
        Progress record;
    } progressHost;
    EXPECT_TRUE(OnFilePrint(&document, vintrel, progressHost, pages));
    EXPECT_EQ(progressHost.record.texts, (QStringList{"pack:E1", "comp:C1", "comp:C1", "pack:E3"}));
    EXPECT_EQ(progressHost.record.shown, 4);
    EXPECT_EQ(progressHost.record.positions, (QList<int>{25, 50, 75, 100}));
}

// The run's wait asks its condition again as soon as it is woken, not at its next poll: here the
// condition holds only from the wake to the call posted right after it, which no poll sees.
TEST(PrintRunWait, AWokenWaitAsksItsConditionAtOnce)
{
    SetPrintAborted(false);
    QCoreApplication* const app = QCoreApplication::instance();
    ASSERT_TRUE(app);
    bool holds = false, closed = false, gaveUp = false, seen = false;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] { gaveUp = true; });
    QMetaObject::invokeMethod(
        app,
        [&] {
            holds = true;
            CPrintTo::WakePump();
            QMetaObject::invokeMethod(
                app,
                [&] {
                    holds = false;
                    closed = true;
                    giveUp.start(2000);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    EXPECT_TRUE(CPrintTo::PumpUntil([&] {
        seen = seen || holds;
        return holds || gaveUp;
    }));
    EXPECT_TRUE(seen);
    const QDeadlineTimer deadline(10000);
    while (!closed && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(closed);
}

} // namespace

// A photo on a local disk that takes a while (a camera's PNG or CMYK JPEG decoded whole) is being
// read: the Printing dialog does not say its folder does not answer.
TEST(PrintRunWait, APhotoOnALocalDiskIsSaidToBeReadNotWaitedFor)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString shown = QDir::toNativeSeparators(folder.path());
    EXPECT_EQ(WaitingForPhotoFolderText(folder.path(), QStringLiteral("S01.png")).toStdString(),
              QStringLiteral("Reading the photo \"S01.png\" in \"%1\"").arg(shown).toStdString());
    EXPECT_EQ(WaitingForPhotoFolderText(folder.path(), QString()).toStdString(),
              QStringLiteral("Reading the photos in \"%1\"").arg(shown).toStdString());
}
