// A print run whose output folder is on a share that stops answering (a server that sleeps,
// restarts or loses its network; here the tests' own FUSE share, stopped with SIGSTOP): the
// window's thread never waits on the share, the Printing dialog names the folder it waits for,
// Abort ends the run while the share is still stopped, and what the run left there is cleared
// once the share answers. Mounted only in a mount namespace of the test's own.
#include "SampleJob.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/Options.h"
#include "print/JobPageFactory.h"
#include "print/KrwFile.h"
#include "print/OutputFiles.h"
#include "print/OutputFolderCalls.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintTo.h"
#include "print/PrintToBitmap.h"
#include "print/PrintToPdf.h"
#include "print/PrintToScript.h"
#include "platform/storage/ByteStores.h"
#include "platform/storage/Storage.h"
#include "platform/ui/UserPrompt.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelJob.h"

#include "PrivateMounts.h"
#include "ShareMount.h"
#include "ShareWaitWatch.h"
#include "pdf/PdfTestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace {

// The windows of a run as a test scripts them: the Print dialog answered OK, and what the
// Printing dialog is told kept; `started` hears the run's file named (its Open done), at once,
// and `moved` the progress of its pages.
class ShareHost : public IPrintHost {
public:
    bool IsMainWindowEnabled() override { return true; }
    void SetMainWindowEnabled(bool) override {}
    bool RunPrintDialog(CTheDocument*, CVintrel&, PrintSelection&) override { return true; }
    std::unique_ptr<IPrintProgress> CreateProgressDialog() override { return std::make_unique<Progress>(*this); }
    void RunPrintSetupDialog() override {}

    std::function<void()> started;
    // Hears each text the Printing dialog is told, a page's title as the run begins the page.
    std::function<void()> told;
    std::function<void(int)> moved;
    QStringList texts;
    // The words of a wait the dialog shows now: until the next page's text, as the dialog keeps them.
    QString waiting;

private:
    class Progress : public IPrintProgress {
    public:
        explicit Progress(ShareHost& host) : m_host(host) {}
        void SetProgressText(const QString& text) override
        {
            m_host.waiting.clear();
            m_host.texts << text;
            if (m_host.told)
                m_host.told();
        }
        void SetWaitingText(const QString& text) override
        {
            SetProgressText(text);
            m_host.waiting = text;
        }
        void SetFileName(const QString&) override
        {
            if (const std::function<void()> started = std::exchange(m_host.started, {}))
                started();
        }
        void SetProgressPos(int pos) override
        {
            if (m_host.moved)
                m_host.moved(pos);
        }
        void ShowPage(CPage&) override {}
        void UpdateNow() override {}

    private:
        ShareHost& m_host;
    };
};

template <class Condition>
bool waitOnShareTest(Condition&& condition, int ms = 60000)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// The texts a run told the Printing dialog that begin its pages.
int pagesBegun(const QStringList& texts)
{
    return int(texts.size() - texts.filter(QRegularExpression(QStringLiteral("^Waiting for "))).size());
}

QStringList entriesOnShare(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A print-job file by its elements' names and contents: its directory keeps the times they were
// made, and its header the job's random id, stamp and time, masked here.
QString krwDigest(const QString& path)
{
    storage::StoragePtr root;
    if (FAILED(storage::openStorage(path, storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &root)))
        return QStringLiteral("unread ") + path;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    const std::function<void(storage::Storage&, const QString&)> walk = [&](storage::Storage& storage,
                                                                            const QString& at) {
        std::vector<storage::StatInfo> elements;
        storage.enumElements(&elements);
        for (const storage::StatInfo& element : elements) {
            const QString name = at + QLatin1Char('/') + element.name;
            digest.addData(name.toUtf8());
            constexpr std::uint32_t read = storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE;
            if (element.type == storage::ElementType::Storage) {
                storage::StoragePtr inner;
                if (SUCCEEDED(storage.openStorage(element.name, read, &inner)))
                    walk(*inner, name);
                continue;
            }
            storage::StreamPtr stream;
            QByteArray bytes(qsizetype(element.size), '\0');
            std::uint32_t got = 0;
            if (FAILED(storage.openStream(element.name, read, &stream))
                || FAILED(stream->read(bytes.data(), std::uint32_t(bytes.size()), &got)))
                bytes = "unread";
            if (name == QLatin1String("/@Header")) {
                // "@xox@", "<print>", the schema; the id and stamp; the user's and computer's
                // names; the time; the application and title; the check word.
                qsizetype at = 5 + 1 + 7 + 2;
                bytes.replace(at, 20, QByteArray(20, '\0'));
                at += 20;
                for (int text = 0; text < 2 && at < bytes.size(); ++text)
                    at += 1 + std::uint8_t(bytes[at]);
                bytes.replace(at, 8, QByteArray(8, '\0'));
                at += 8;
                for (int text = 0; text < 2 && at < bytes.size(); ++text)
                    at += 1 + std::uint8_t(bytes[at]);
                bytes.replace(at, 2, QByteArray(2, '\0'));
            }
            digest.addData(bytes);
        }
    };
    walk(*root, QString());
    return QStringLiteral("print-job file ") + QString::fromLatin1(digest.result().toHex());
}

// The files of a folder by their digests, sorted: what two runs into folders of their own made
// alike reads alike, whatever numbers the files' names took. A PDF, whose objects come in an order
// of the pictures' reads and whose id is random, by its pages' count and sizes.
QStringList digestsIn(const QString& folder)
{
    QStringList digests;
    for (const QString& name : entriesOnShare(folder)) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            digests << QStringLiteral("unread ") + name;
            continue;
        }
        if (name.endsWith(QLatin1String(".krw"))) {
            digests << krwDigest(file.fileName());
            continue;
        }
        if (!name.endsWith(QLatin1String(".pdf"))) {
            digests << QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
            continue;
        }
        const pdftest::Info info = pdftest::pdfInfo(file.fileName());
        QString pages = QStringLiteral("PDF of %1 pages:").arg(info.pages);
        for (const QSizeF& size : info.sizes)
            pages += QStringLiteral(" %1 x %2").arg(size.width()).arg(size.height());
        digests << pages;
    }
    digests.sort();
    return digests;
}

class OutputFolderShareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        GetOptions() = COptions();
        GetPrintSettings() = CPrintSettings();
        SetPrintAborted(false);
        QString error;
        ASSERT_TRUE(samplejob::openSampleJob(dir.filePath(QStringLiteral("job")), samplejob::Recipe::newcomerTest(),
                                             &written, doc, &error))
            << error.toStdString();
        server = dir.filePath(QStringLiteral("server"));
        share = dir.filePath(QStringLiteral("share"));
        ASSERT_TRUE(QDir().mkpath(server + QStringLiteral("/pdf")) && QDir().mkpath(share));
        RegisterPdfBackEnd();
        RegisterBitmapBackEnd();
        RegisterScriptBackEnd();
    }
    void TearDown() override
    {
        GetPrintSettings() = CPrintSettings();
        SetPrintAborted(false);
        // The designs a run began to read from a share are read on once it answers, or end
        // once it is gone: the test ends after them, its process never ending under a read.
        EXPECT_TRUE(samplejob::waitForDesignThreads()) << "the design reads and looks of the test ended";
        DesignCollection::instance().Clear();
    }

    // The whole job printed into `folder` (one PDF or print-job file, or a bitmap file a page):
    // whether the run printed.
    bool print(const QString& folder, ShareHost& host, CPrintSettings::Target target = CPrintSettings::ToPdf,
               CTheDocument* job = nullptr)
    {
        CTheDocument& doc = job ? *job : this->doc;
        CPrintSettings& settings = GetPrintSettings();
        settings.target = target;
        settings.SetOutputFolder(folder);
        settings.bitmapDPI = 30;
        CVintrel::SetPackageInclude(true, true, true);
        CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
        FileOpenEvent opened;
        vintrel.OnEvent(&doc, &opened);
        vintrel.SelectAllFolders();
        JobPageFactory pages(&doc);
        const bool printed = OnFilePrint(&doc, vintrel, host, pages);
        FileClosingEvent closing;
        vintrel.OnEvent(&doc, &closing);
        return printed;
    }

    // Once the share answers again, what the run left behind has been cleared on its thread.
    void expectNothingLeftIn(const QString& folder)
    {
        EXPECT_TRUE(waitOnShareTest([] { return OutputFolderCallsRunning() == 0; })) << "the clearing ended";
        EXPECT_EQ(entriesOnShare(folder).join(QLatin1Char(' ')).toStdString(), "");
    }

    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    CTheDocument doc;
    QString server;
    QString share;
};

} // namespace

// A run's calls on an output folder on a local disk are made where the run asks, as the window's
// thread does with the Printing dialog up: a thread and a turn of the event loop for each cost
// every print. Only a folder on a share, which may stop answering, has them made on a thread.
TEST(OutputFolderCalls, AreMadeHereOnALocalDiskAndOnAThreadOfTheirOwnOnAShare)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ShareMount fuse;
    QString why;
    if (!fuse.mount(dir.filePath(QStringLiteral("server")), dir.filePath(QStringLiteral("share")), ShareMount::Options(), &why))
        GTEST_SKIP() << why.toStdString();
    // A local disk mounted inside the share's folder is reached through the share.
    privatemounts::Mounts mounts;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("server/disk"))));
    ASSERT_TRUE(mounts.tmpfs(dir.filePath(QStringLiteral("share/disk")), &why)) << why.toStdString();
    SetPrintAborted(false);
    ShareHost host;
    const std::unique_ptr<IPrintProgress> progress = host.CreateProgressDialog();
    const struct {
        const char* folder;
        bool onShare;
    } cases[] = {{"local/out", false}, {"share/out", true}, {"share/disk/out", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const bool onShare = c.onShare;
        const QString folder = dir.filePath(QString::fromLatin1(c.folder));
        std::thread::id called, cleared;
        EXPECT_EQ(CallOnOutputFolder(progress.get(), folder, [&] { called = std::this_thread::get_id(); }),
                  FolderAnswer::Answered);
        ClearOnOutputFolder(progress.get(), folder, [&] { cleared = std::this_thread::get_id(); });
        EXPECT_EQ(called != std::this_thread::get_id(), onShare);
        EXPECT_EQ(cleared != std::this_thread::get_id(), onShare);
    }
}

// The job and its designs on this computer, the PDF, bitmap or print-job folder on a share that stopped
// answering before OK: the run waits for the folder with the window answering and the Printing
// dialog naming it. Once the share answers the run prints the job whole; an Abort meanwhile ends
// the run while the share is still stopped, and once the share answers the run's marks and files
// there are cleared. A folder typed as a relative path (the Print dialog's Path box) is where the
// current folder leads it.
TEST_F(OutputFolderShareTest, APrintWaitsForAnOutputFolderThatStoppedAnsweringWithTheWindowAnswering)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    ShareMount fuse;
    QString why;
    if (!fuse.mount(server, share, ShareMount::Options(), &why))
        GTEST_SKIP() << why.toStdString();
    // A local disk mounted inside the share's folder: the walk to it asks the share.
    privatemounts::Mounts mounts;
    ASSERT_TRUE(QDir().mkpath(server + QStringLiteral("/disk")));
    ASSERT_TRUE(mounts.tmpfs(share + QStringLiteral("/disk"), &why)) << why.toStdString();
    ASSERT_TRUE(QDir().mkpath(share + QStringLiteral("/disk/pdf")));

    enum class Then { Answers, Aborted };
    const struct {
        const char* name;
        CPrintSettings::Target target;
        Then then;         // once the Printing dialog names the folder
        const char* under; // the folder in the share
        // Typed relative to this current folder (in the test's folder), not as the whole path.
        const char* from = nullptr;
    } cases[] = {
        {"a PDF file, the share answers again", CPrintSettings::ToPdf, Then::Answers, "pdf"},
        {"a PDF file, the user aborts the run", CPrintSettings::ToPdf, Then::Aborted, "pdf"},
        {"bitmap files, the share answers again", CPrintSettings::ToBitmapFiles, Then::Answers, "pdf"},
        {"bitmap files, the user aborts the run", CPrintSettings::ToBitmapFiles, Then::Aborted, "pdf"},
        {"a print-job file, the share answers again", CPrintSettings::ToPrintJobFile, Then::Answers, "pdf"},
        {"a print-job file, the user aborts the run", CPrintSettings::ToPrintJobFile, Then::Aborted, "pdf"},
        {"a PDF file on a disk inside the share, the share answers again", CPrintSettings::ToPdf, Then::Answers,
         "disk/pdf"},
        {"a PDF file on a disk inside the share, the user aborts the run", CPrintSettings::ToPdf, Then::Aborted,
         "disk/pdf"},
        {"a print-job file on a disk inside the share, the share answers again", CPrintSettings::ToPrintJobFile,
         Then::Answers, "disk/pdf"},
        {"a PDF file into a relative path, the share answers again", CPrintSettings::ToPdf, Then::Answers, "pdf", "."},
        {"a PDF file into a relative path, the user aborts the run", CPrintSettings::ToPdf, Then::Aborted, "pdf", "."},
        {"bitmap files into a relative path, the share answers again", CPrintSettings::ToBitmapFiles, Then::Answers,
         "pdf", "job"},
        {"bitmap files into a relative path, the user aborts the run", CPrintSettings::ToBitmapFiles, Then::Aborted,
         "pdf", "job"},
    };
    const QString current = QDir::currentPath();
    const auto currentBack = qScopeGuard([&] { QDir::setCurrent(current); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = share + QLatin1Char('/') + QString::fromLatin1(c.under);
        // As typed: the run is given it so, and names it so.
        QString typed = folder;
        if (c.from) {
            const QString from = dir.filePath(QString::fromLatin1(c.from));
            ASSERT_TRUE(QDir::setCurrent(from));
            typed = QDir(from).relativeFilePath(folder);
            ASSERT_TRUE(QDir::isRelativePath(typed)) << typed.toStdString();
        }
        const QString says = WaitingForOutputFolderText(typed);
        ShareHost host;
        bool named = false;
        // The watch covers the stop: the pages the run writes once the share answers are calls
        // on it that it answers.
        std::unique_ptr<LoopTurns> loop;
        int waits = -1;
        const auto resume = [&] {
            fuse.resume();
            if (waits < 0)
                waits = loop->waitsOnShare(fuse.pausedMs());
        };
        QTimer turns;
        turns.setInterval(10);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            if (named || !host.texts.contains(says))
                return;
            named = true;
            if (c.then == Then::Answers)
                resume();
            else
                SetPrintAborted(true);
        });
        fuse.pause(30000);
        loop = std::make_unique<LoopTurns>();
        turns.start();
        const bool printed = print(typed, host, c.target);
        turns.stop();
        const bool stoppedAtTheEnd = !fuse.resumedByWatch() && fuse.pausedMs() < 0;
        if (stoppedAtTheEnd && waits < 0)
            waits = loop->waitsOnStoppedShare();
        resume();
        QDir::setCurrent(current);
        EXPECT_TRUE(named) << "the Printing dialog named the folder: " << host.texts.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(fuse.resumedByWatch()) << "the run waited on the share";
        EXPECT_EQ(waits, 0) << "the event loop waited on the share: " << loop->said();
        std::printf("[ share    ] output folder stopped, %s: stopped %lld ms, the event loop's longest wait %lld ms\n",
                    c.name, static_cast<long long>(fuse.pausedMs()), static_cast<long long>(loop->longestMs()));
        EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
        if (c.then == Then::Aborted) {
            EXPECT_FALSE(printed);
            EXPECT_TRUE(stoppedAtTheEnd) << "the run ended while the share did not answer";
            expectNothingLeftIn(folder);
            continue;
        }
        ASSERT_TRUE(printed);
        const QStringList files = entriesOnShare(folder);
        if (c.target == CPrintSettings::ToPdf) {
            ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString() << ": one PDF, nothing of the run's own";
            EXPECT_GT(pdftest::pdfInfo(QDir(folder).filePath(files[0])).pages, 0);
        } else if (c.target == CPrintSettings::ToPrintJobFile) {
            ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString() << ": one file, nothing of the run's own";
            KrwFileReader reader;
            ASSERT_EQ(reader.Open(QDir(folder).filePath(files[0])), S_OK);
            EXPECT_TRUE(reader.PageImage(QStringLiteral("Page0")));
        } else {
            EXPECT_EQ(files.size(), int(written.contents.subjects.size())) << files.join(QLatin1Char(' ')).toStdString();
        }
        for (const QString& name : files)
            ASSERT_TRUE(QFile::remove(QDir(folder).filePath(name)));
    }
}

// The designs and the PDF folder on one share, which stops answering once the run has made its
// file: the run waits for the designs with the Printing dialog naming their folder, and an Abort
// ends it while the share is still stopped, the window's thread never waiting on the share for
// what the run made in the folder. Once the share answers, what the run left there is cleared.
TEST_F(OutputFolderShareTest, AnAbortEndsARunWaitingOnAStoppedShareAndItsFileIsClearedOnceTheShareAnswers)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    ASSERT_TRUE(QDir().mkpath(server + QStringLiteral("/designs")));
    for (const QString& name : QDir(written.designFolder).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(QDir(written.designFolder).filePath(name), server + QStringLiteral("/designs/") + name));
    ShareMount::Options options;
    options.uncached = true; // every read of a design reaches the server
    ShareMount fuse;
    QString why;
    if (!fuse.mount(server, share, options, &why))
        GTEST_SKIP() << why.toStdString();
    const QString designs = share + QStringLiteral("/designs");
    const QString folder = share + QStringLiteral("/pdf");
    DesignCollection& collection = DesignCollection::instance();
    collection.SetSearchPaths({designs});
    // Known from a scan, none opened yet.
    collection.Rescan(true);
    ASSERT_TRUE(waitOnShareTest([&] { return !collection.IsLookingAgain() && !collection.IsRescanPending(); }));

    ShareHost host;
    bool paused = false;
    bool aborted = false;
    host.started = [&] {
        fuse.pause(30000);
        paused = true;
    };
    // Aborted once the dialog says what the run waits for.
    const QString says = QStringLiteral("Waiting for the design folder \"%1\" to answer").arg(QDir::toNativeSeparators(designs));
    QTimer turns;
    turns.setInterval(10);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        if (!paused || aborted)
            return;
        for (const QString& text : host.texts)
            aborted = aborted || text.startsWith(says);
        if (aborted)
            SetPrintAborted(true);
    });
    LoopTurns loop;
    turns.start();
    const bool printed = print(folder, host);
    turns.stop();
    const bool stoppedAtTheEnd = paused && !fuse.resumedByWatch() && fuse.pausedMs() < 0;
    const int waits = stoppedAtTheEnd ? loop.waitsOnStoppedShare() : -1;
    fuse.resume();
    ASSERT_TRUE(paused);
    EXPECT_TRUE(aborted) << "the Printing dialog named the design folder: "
                         << host.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(printed);
    EXPECT_TRUE(stoppedAtTheEnd) << "the run ended while the share did not answer";
    EXPECT_FALSE(fuse.resumedByWatch()) << "the run waited on the share";
    EXPECT_EQ(waits < 0 ? loop.waitsOnShare(fuse.pausedMs()) : waits, 0)
        << "the event loop waited on the share: " << loop.said();
    std::printf("[ share    ] designs and output folder stopped, aborted: stopped %lld ms, the event loop's longest "
                "wait %lld ms\n",
                static_cast<long long>(fuse.pausedMs()), static_cast<long long>(loop.longestMs()));
    EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
    expectNothingLeftIn(folder);
}

// The designs on a share that stopped answering before OK, the output folder on this computer:
// the run's check of the designs already open against their files, and its look at the design
// folders for a design a page misses, wait with the Printing dialog naming the design folder,
// where the check showed no words at all and the look named none; an Abort ends the run while the
// share is still stopped.
TEST_F(OutputFolderShareTest, APrintWaitingOnTheDesignFoldersNamesTheFolderItWaitsOn)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString onServer = server + QStringLiteral("/designs");
    ASSERT_TRUE(QDir().mkpath(onServer));
    ShareMount::Options options;
    options.uncached = true;
    ShareMount fuse;
    QString why;
    if (!fuse.mount(server, share, options, &why))
        GTEST_SKIP() << why.toStdString();
    const QString designs = share + QStringLiteral("/designs");
    const QString local = dir.filePath(QStringLiteral("local"));
    ASSERT_TRUE(QDir().mkpath(local));
    const QString says = WaitingForDesignFolderText(designs);
    const auto copyDesigns = [&] {
        for (const QString& name : QDir(written.designFolder).entryList(QDir::Files)) {
            ASSERT_TRUE(QFile::copy(QDir(written.designFolder).filePath(name), onServer + QLatin1Char('/') + name));
        }
    };
    DesignCollection& collection = DesignCollection::instance();
    const auto idle = [&] {
        return !collection.IsLookingAgain() && !collection.IsRescanPending() && !collection.IsCheckingDesignFiles();
    };

    enum class Waits { ForTheCheckOfTheDesignsOpen, ForALookForADesignMissing };
    const struct {
        const char* name;
        Waits waits;
    } cases[] = {
        {"the designs open checked against their files", Waits::ForTheCheckOfTheDesignsOpen},
        {"the design folders looked at for a design missing", Waits::ForALookForADesignMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        collection.Clear();
        ASSERT_TRUE(QDir(onServer).removeRecursively() && QDir().mkpath(onServer));
        collection.SetSearchPaths({designs});
        if (c.waits == Waits::ForTheCheckOfTheDesignsOpen) {
            // Opened by a run while the share answers.
            copyDesigns();
            collection.Rescan(true);
            ShareHost first;
            ASSERT_TRUE(print(local, first));
        } else {
            // Scanned empty; the designs put there since are what the look finds changed.
            collection.Rescan(true);
            copyDesigns();
        }
        ASSERT_TRUE(waitOnShareTest(idle));

        ShareHost host;
        bool aborted = false;
        QTimer turns;
        turns.setInterval(10);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            for (const QString& text : host.texts)
                aborted = aborted || text.startsWith(says);
            if (aborted)
                SetPrintAborted(true);
        });
        fuse.pause(30000);
        turns.start();
        const bool printed = print(local, host);
        turns.stop();
        const bool stoppedAtTheEnd = !fuse.resumedByWatch() && fuse.pausedMs() < 0;
        fuse.resume();
        EXPECT_TRUE(aborted) << "the Printing dialog named the design folder: "
                             << host.texts.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(printed);
        EXPECT_TRUE(stoppedAtTheEnd) << "the run ended while the share did not answer";
        EXPECT_TRUE(waitOnShareTest(idle)) << "the collection's threads ended once the share answered";
        SetPrintAborted(false);
    }
}

// The PDF or bitmap folder on a share that stops answering once the run has written its first
// page, and the print-job folder as the run's thread writes the second page into the file, or
// once every page is in, as the file is committed: the pages after it, the file's commit, naming
// and close wait on a thread of the run's own, the window answering and the Printing dialog
// naming the folder while the run waits (the words it shows then, not ones it showed once). Once the share answers the run ends as a
// run that never waited does, its files the same to the byte; an Abort meanwhile ends the run
// while the share is still stopped, and once the share answers nothing of the run's is left but
// the pages it had finished.
TEST_F(OutputFolderShareTest, APrintWhoseOutputFolderStopsAfterItsFirstPageWaitsWithTheWindowAnswering)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    ShareMount fuse;
    QString why;
    if (!fuse.mount(server, share, ShareMount::Options(), &why))
        GTEST_SKIP() << why.toStdString();
    const QString folder = share + QStringLiteral("/pdf");
    const QString says = WaitingForOutputFolderText(folder);
    const QString local = dir.filePath(QStringLiteral("local"));
    // Portraits of a few hundred kilobytes and more: the PDF's pages reach the file as the run
    // goes, not only at its end.
    samplejob::Recipe recipe = samplejob::Recipe::newcomerTest();
    recipe.portraitDpi = 600;
    samplejob::Written large;
    CTheDocument job;
    ASSERT_TRUE(samplejob::openSampleJob(dir.filePath(QStringLiteral("large")), recipe, &large, job, &why))
        << why.toStdString();
    enum class Then { Answers, Aborted };
    enum class Stops { AfterTheFirstPage, AtAPagesWrite, AtTheCommit };
    const struct {
        const char* name;
        CPrintSettings::Target target;
        Then then; // once the Printing dialog names the folder
        qint64 queued; // the bytes queued before the run waits (0: as many as a run may)
        Stops stops = Stops::AfterTheFirstPage;
    } cases[] = {
        {"a PDF file, the share answers again", CPrintSettings::ToPdf, Then::Answers, 0},
        {"a PDF file, the user aborts the run", CPrintSettings::ToPdf, Then::Aborted, 0},
        // Each write waits for the one before.
        {"a PDF file written a piece at a time, the share answers again", CPrintSettings::ToPdf, Then::Answers, 1},
        {"a PDF file written a piece at a time, the user aborts the run", CPrintSettings::ToPdf, Then::Aborted, 1},
        {"bitmap files, the share answers again", CPrintSettings::ToBitmapFiles, Then::Answers, 0},
        {"bitmap files, the user aborts the run", CPrintSettings::ToBitmapFiles, Then::Aborted, 0},
        // The share stops as the run's thread writes the second page into the file.
        {"a print-job file at a page's write, the share answers again", CPrintSettings::ToPrintJobFile, Then::Answers,
         0, Stops::AtAPagesWrite},
        {"a print-job file at a page's write, the user aborts the run", CPrintSettings::ToPrintJobFile, Then::Aborted, 0,
         Stops::AtAPagesWrite},
        {"a print-job file written a piece at a time, at a page's write, the share answers again",
         CPrintSettings::ToPrintJobFile, Then::Answers, 1, Stops::AtAPagesWrite},
        {"a print-job file written a piece at a time, at a page's write, the user aborts the run",
         CPrintSettings::ToPrintJobFile, Then::Aborted, 1, Stops::AtAPagesWrite},
        {"a print-job file at its commit, the share answers again", CPrintSettings::ToPrintJobFile, Then::Answers, 0,
         Stops::AtTheCommit},
        {"a print-job file at its commit, the user aborts the run", CPrintSettings::ToPrintJobFile, Then::Aborted, 0,
         Stops::AtTheCommit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetOutputFolderQueueLimitForTests(c.queued);
        const auto limitBack = qScopeGuard([] { SetOutputFolderQueueLimitForTests(0); });
        // What a run that never waits makes, in a folder of this computer.
        ASSERT_TRUE(QDir(local).removeRecursively() && QDir().mkpath(local));
        int pages = 0;
        {
            ShareHost host;
            ASSERT_TRUE(print(local, host, c.target, &job));
            pages = pagesBegun(host.texts);
        }
        const QStringList whole = digestsIn(local);
        ASSERT_GT(whole.size(), 0);
        ShareHost host;
        bool named = false;
        int begunWhenNamed = 0;
        std::atomic<bool> paused = false;
        QStringList before; // the run's files once its first page is written
        std::unique_ptr<LoopTurns> loop;
        int waits = -1;
        const auto resume = [&] {
            fuse.resume();
            if (waits < 0 && paused)
                waits = loop->waitsOnShare(fuse.pausedMs());
        };
        // The files before the stop (the run's own names go with it).
        const auto listBefore = [&] {
            before = entriesOnShare(folder).filter(QRegularExpression(QStringLiteral("^(?!\\.brackmoor-)")));
        };
        // The files, and the watch of the window's thread from then on.
        const auto watch = [&] {
            listBefore();
            loop = std::make_unique<LoopTurns>();
        };
        // Stopped from the window's thread: its watch begins once the share has stopped, as the
        // wait for the server's threads to stop is this test's own, on this thread, and on a busy
        // machine it can take a second.
        const auto pause = [&] {
            listBefore();
            fuse.pause(30000);
            loop = std::make_unique<LoopTurns>();
            paused = true;
        };
        // Stopped by the run's own thread as it sends the file a write, once armed.
        std::atomic<bool> armed = false;
        storage::detail::setFileWriteCheck([&](int, std::uint64_t, std::size_t) {
            if (armed.exchange(false)) {
                fuse.pause(30000);
                paused = true;
            }
            return HRESULT(S_OK);
        });
        const auto checkBack = qScopeGuard([] { storage::detail::setFileWriteCheck(nullptr); });
        // The second page begun: the first is written.
        host.told = [&] {
            if (paused || armed || loop || pagesBegun(host.texts) < 2)
                return;
            if (c.stops == Stops::AfterTheFirstPage) {
                pause();
            } else if (c.stops == Stops::AtAPagesWrite) {
                watch();
                armed = true;
            }
        };
        // Every page in: the file's commit comes next.
        host.moved = [&](int pos) {
            if (!paused && c.stops == Stops::AtTheCommit && pos >= 100)
                pause();
        };
        QTimer turns;
        turns.setInterval(10);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            // The words the dialog shows now, not ones it showed once.
            if (named || !paused || host.waiting != says)
                return;
            named = true;
            begunWhenNamed = pagesBegun(host.texts);
            if (c.then == Then::Answers)
                resume();
            else
                SetPrintAborted(true);
        });
        turns.start();
        const bool printed = print(folder, host, c.target, &job);
        turns.stop();
        const bool stoppedAtTheEnd = paused && !fuse.resumedByWatch() && fuse.pausedMs() < 0;
        if (stoppedAtTheEnd && waits < 0)
            waits = loop->waitsOnStoppedShare();
        resume();
        ASSERT_TRUE(paused) << host.texts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(named) << "the Printing dialog named the folder: " << host.texts.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(fuse.resumedByWatch()) << "the run waited on the share";
        EXPECT_EQ(waits, 0) << "the event loop waited on the share: " << loop->said();
        std::printf("[ share    ] output folder stopped during the run, %s: stopped %lld ms, the event loop's "
                    "longest wait %lld ms, from %lld ms\n",
                    c.name, static_cast<long long>(fuse.pausedMs()), static_cast<long long>(loop->longestMs()),
                    static_cast<long long>(loop->longestBeganMs()));
        EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
        if (c.queued > 0) {
            EXPECT_LT(begunWhenNamed, pages)
                << "the run waited within its pages: " << host.texts.join(QLatin1Char('|')).toStdString();
        }
        if (c.then == Then::Aborted) {
            EXPECT_FALSE(printed);
            EXPECT_TRUE(stoppedAtTheEnd) << "the run ended while the share did not answer";
            EXPECT_TRUE(waitOnShareTest([] { return OutputFolderCallsRunning() == 0; })) << "the clearing ended";
            EXPECT_EQ(entriesOnShare(folder).join(QLatin1Char(' ')).toStdString(),
                      before.join(QLatin1Char(' ')).toStdString())
                << "the pages finished before the stop, nothing of the run's own";
        } else {
            ASSERT_TRUE(printed);
            EXPECT_EQ(digestsIn(folder), whole) << "the files a run that never waited makes";
            if (c.target == CPrintSettings::ToPdf) {
                const QStringList files = entriesOnShare(folder);
                ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
                EXPECT_TRUE(pdftest::qpdfClean(QDir(folder).filePath(files[0])));
            }
        }
        for (const QString& name : entriesOnShare(folder))
            ASSERT_TRUE(QFile::remove(QDir(folder).filePath(name)));
    }
}
