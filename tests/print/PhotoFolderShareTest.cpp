// A print run of a job whose folder and photos are on a share that stops answering (a server that
// sleeps, restarts or loses its network; here the tests' own FUSE share, stopped with SIGSTOP):
// the window's thread never waits on the share for the photos, the Printing dialog names their
// folder, Abort ends the run while the share is still stopped, and once the share answers the run
// prints what a run that never waited prints. Mounted only in a mount namespace of the test's own.
#include "../controls/ControlWaits.h"
#include "SampleJob.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/Options.h"
#include "print/JobPageFactory.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintTo.h"
#include "print/PrintToPdf.h"
#include "platform/storage/RegularFile.h"
#include "platform/ui/UserPrompt.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelJob.h"

#include "PrivateMounts.h"
#include "ShareMount.h"
#include "ShareWaitWatch.h"
#include "pdf/PdfTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace {

// The Print dialog answered OK; what the Printing dialog is told kept.
class PhotoShareHost : public IPrintHost {
public:
    bool IsMainWindowEnabled() override { return true; }
    void SetMainWindowEnabled(bool) override {}
    bool RunPrintDialog(CTheDocument*, CVintrel&, PrintSelection&) override { return true; }
    std::unique_ptr<IPrintProgress> CreateProgressDialog() override { return std::make_unique<Progress>(*this); }
    void RunPrintSetupDialog() override {}

    QStringList texts;
    // The words of a wait the dialog shows now: until the next text, as the dialog keeps them.
    QString waiting;

private:
    class Progress : public IPrintProgress {
    public:
        explicit Progress(PhotoShareHost& host) : m_host(host) {}
        void SetProgressText(const QString& text) override
        {
            m_host.waiting.clear();
            m_host.texts << text;
        }
        void SetWaitingText(const QString& text) override
        {
            SetProgressText(text);
            m_host.waiting = text;
        }
        void SetFileName(const QString&) override {}
        void SetProgressPos(int) override {}
        void ShowPage(CPage&) override {}
        void UpdateNow() override {}

    private:
        PhotoShareHost& m_host;
    };
};

bool copyFolder(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    for (const QString& name : QDir(from).entryList(QDir::Files))
        if (!QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name)))
            return false;
    return true;
}

class PhotoFolderShareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        GetOptions() = COptions();
        GetPrintSettings() = CPrintSettings();
        SetPrintAborted(false);
        RegisterPdfBackEnd();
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

    // The whole job printed as one PDF file into `folder`: whether the run printed.
    bool print(const QString& folder, PhotoShareHost& host) { return print(doc, folder, host); }
    bool print(CTheDocument& doc, const QString& folder, PhotoShareHost& host)
    {
        CPrintSettings& settings = GetPrintSettings();
        settings.target = CPrintSettings::ToPdf;
        settings.SetOutputFolder(folder);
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

    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    CTheDocument doc;
};

template <class Condition>
bool waitFor(Condition&& condition, int ms = 60000)
{
    return ctlwait::waitUntil(std::forward<Condition>(condition), ms);
}

QString onlyFileIn(const QString& folder)
{
    const QStringList files = QDir(folder).entryList(QDir::Files);
    return files.size() == 1 ? QDir(folder).filePath(files.front()) : QString();
}

// The PDF made holds the pages of the one a run that never waited made, pixel for pixel.
void expectThePagesOf(const QString& expected, const QString& made, int pages)
{
    ASSERT_FALSE(made.isEmpty());
    ASSERT_EQ(pdftest::pdfInfo(made).pages, pages);
    for (int page = 1; page <= pages; ++page) {
        const QImage want = pdftest::render(expected, 30, page), got = pdftest::render(made, 30, page);
        ASSERT_FALSE(want.isNull());
        EXPECT_EQ(pdftest::pixelsOff(got, want, 0), 0) << "page " << page;
    }
}

} // namespace

// The job and its photos on a share that stopped answering before OK, its designs and the PDF
// folder on this computer: the run waits for the photos with the window answering and the
// Printing dialog naming their folder. Once the share answers, the PDF is the one a run that
// never waited made; an Abort meanwhile ends the run while the share is still stopped.
TEST_F(PhotoFolderShareTest, APrintWaitsForTheJobsPhotosOnAStoppedShareWithTheWindowAnswering)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString server = dir.filePath(QStringLiteral("server"));
    const QString share = dir.filePath(QStringLiteral("share"));
    ShareMount fuse;
    QString why;
    if (!fuse.mount(server, share, ShareMount::Options(), &why))
        GTEST_SKIP() << why.toStdString();
    QString error;
    ASSERT_TRUE(samplejob::openSampleJob(share + QStringLiteral("/job"), samplejob::Recipe::newcomerTest(), &written, doc,
                                         &error))
        << error.toStdString();
    // The designs here: only the photos wait on the share.
    const QString designs = dir.filePath(QStringLiteral("designs"));
    ASSERT_TRUE(copyFolder(written.designFolder, designs));
    DesignCollection& collection = DesignCollection::instance();
    collection.SetSearchPaths({designs});
    collection.Rescan(true);
    ASSERT_TRUE(waitFor([&] { return !collection.IsLookingAgain() && !collection.IsRescanPending(); }));

    // What a run that never waited prints.
    const QString reference = dir.filePath(QStringLiteral("reference"));
    ASSERT_TRUE(QDir().mkpath(reference));
    {
        PhotoShareHost host;
        ASSERT_TRUE(print(reference, host));
    }
    const QString expected = onlyFileIn(reference);
    ASSERT_FALSE(expected.isEmpty());
    const int pages = pdftest::pdfInfo(expected).pages;
    ASSERT_GT(pages, 0);

    const QString photos = QFileInfo(written.jobPath).canonicalPath();
    const QString says = WaitingForPhotoFolderText(photos, QString());
    enum class Then { Answers, Aborted };
    const struct {
        const char* name;
        Then then; // once the Printing dialog names the folder
    } cases[] = {
        {"the share answers again", Then::Answers},
        {"the user aborts the run", Then::Aborted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        ASSERT_TRUE(QDir().mkpath(out));
        doc.ForgetFailedFileReads();
        PhotoShareHost host;
        bool named = false;
        QElapsedTimer sinceAbort;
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
            if (named)
                return;
            for (const QString& text : host.texts)
                named = named || text.startsWith(says);
            if (!named)
                return;
            if (c.then == Then::Answers) {
                resume();
            } else {
                sinceAbort.start();
                SetPrintAborted(true);
            }
        });
        fuse.pause(30000);
        loop = std::make_unique<LoopTurns>();
        turns.start();
        const bool printed = print(out, host);
        turns.stop();
        const qint64 abortTook = sinceAbort.isValid() ? sinceAbort.elapsed() : -1;
        const bool stoppedAtTheEnd = !fuse.resumedByWatch() && fuse.pausedMs() < 0;
        if (stoppedAtTheEnd && waits < 0)
            waits = loop->waitsOnStoppedShare();
        const qint64 longest = loop->longestMs();
        resume();
        EXPECT_TRUE(named) << "the Printing dialog named the photos' folder: "
                           << host.texts.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(fuse.resumedByWatch()) << "the run waited on the share";
        EXPECT_EQ(waits, 0) << "the event loop waited on the share: " << loop->said();
        std::printf("[ share    ] job and photos stopped, %s: stopped %lld ms, the event loop's longest wait %lld ms\n",
                    c.name, static_cast<long long>(fuse.pausedMs()), static_cast<long long>(longest));
        EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
        if (c.then == Then::Aborted) {
            EXPECT_FALSE(printed);
            EXPECT_TRUE(stoppedAtTheEnd) << "the run ended while the share did not answer";
            EXPECT_GE(abortTook, 0);
            EXPECT_LT(abortTook, 1000) << "the run ended " << abortTook << " ms after Abort";
            continue;
        }
        ASSERT_TRUE(printed);
        expectThePagesOf(expected, onlyFileIn(out), pages);
    }
}

// The job and its designs on this computer, its photos on a share and reached through a link: each
// photo file a link to its file on the share, the title's "#images" folder a link into the share,
// or a share mounted onto that folder once the job was open. The share stops answering before OK,
// or during the run as the PDF takes a photo's file as it is (its second read of the photo, after
// the photo's load): the run waits for the photos with the window answering and the Printing
// dialog naming the folder that does not answer. Once the share answers, the PDF is the one a run
// that never waited made; an Abort meanwhile ends the run while the share is still stopped, and
// leaves no PDF.
TEST_F(PhotoFolderShareTest, APrintWaitsForPhotosReachedThroughALinkOrAMountIntoAStoppedShare)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString share = dir.filePath(QStringLiteral("share"));
    ShareMount fuse;
    QString why;
    if (!fuse.mount(dir.filePath(QStringLiteral("server")), share, ShareMount::Options(), &why))
        GTEST_SKIP() << why.toStdString();
    enum class Layout { FileLinks, ImagesLink, MountedOnImages };
    const struct {
        const char* name;
        Layout layout;
    } layouts[] = {
        {"each photo file a link into the share", Layout::FileLinks},
        {"the job's #images folder a link into the share", Layout::ImagesLink},
        {"a share mounted onto the job's #images folder once the job is open", Layout::MountedOnImages},
    };
    enum class Stops { BeforeTheRun, AsThePdfTakesAPhoto };
    enum class Then { Answers, Aborted };
    const struct {
        const char* name;
        Stops stops;
        Then then; // once the Printing dialog names the folder
    } runs[] = {
        {"stopped before the run, the share answers again", Stops::BeforeTheRun, Then::Answers},
        {"stopped as the PDF takes a photo, the share answers again", Stops::AsThePdfTakesAPhoto, Then::Answers},
        {"stopped as the PDF takes a photo, the user aborts the run", Stops::AsThePdfTakesAPhoto, Then::Aborted},
    };
    int n = 0;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const QString local = dir.filePath(QStringLiteral("local%1").arg(++n));
        CTheDocument doc;
        samplejob::Written written;
        QString error;
        ASSERT_TRUE(samplejob::openSampleJob(local, samplejob::Recipe::newcomerTest(), &written, doc, &error))
            << error.toStdString();
        DesignCollection& collection = DesignCollection::instance();
        ASSERT_TRUE(waitFor([&] { return !collection.IsLookingAgain() && !collection.IsRescanPending(); }));
        const QString jobFolder = QFileInfo(written.jobPath).canonicalPath();
        const QString images = jobFolder + QLatin1Char('/') + QFileInfo(written.jobPath).completeBaseName() + "#images";
        ShareMount later;
        ShareMount* stopped = &fuse;
        QString photos = share + QStringLiteral("/photos%1").arg(n);
        if (layout.layout == Layout::MountedOnImages) {
            ASSERT_TRUE(QDir().mkpath(images));
            ASSERT_TRUE(later.mount(dir.filePath(QStringLiteral("server-later")), images, ShareMount::Options(), &why))
                << why.toStdString();
            stopped = &later;
            photos = images;
        }
        ASSERT_TRUE(QDir().mkpath(photos));
        std::set<QString> photoNames;
        for (const samplejob::Subject& subject : written.contents.subjects) {
            const QString beside = jobFolder + QLatin1Char('/') + subject.imageFile;
            ASSERT_TRUE(QFile::copy(beside, photos + QLatin1Char('/') + subject.imageFile)) << subject.imageFile.toStdString();
            ASSERT_TRUE(QFile::remove(beside));
            if (layout.layout == Layout::FileLinks) {
                ASSERT_TRUE(QFile::link(photos + QLatin1Char('/') + subject.imageFile, beside));
            }
            photoNames.insert(subject.imageFile);
        }
        if (layout.layout == Layout::ImagesLink) {
            ASSERT_TRUE(QFile::link(photos, images));
        }
        const QString says = WaitingForPhotoFolderText(layout.layout == Layout::FileLinks ? photos : images, QString());

        // The photos' files as the run's threads open them (storage::FileCalls), each open counted
        // by its path and told to `then` with its number, by whichever thread opens it.
        std::mutex openedLock;
        std::map<QString, int> opens;
        std::function<void(const QString& path, int number)> then;
        storage::FileCalls calls;
        calls.opened = [&](const QString& path, int) {
            if (!photoNames.count(QFileInfo(path).fileName()))
                return;
            const std::lock_guard<std::mutex> hold(openedLock);
            const int number = ++opens[path];
            if (then)
                then(path, number);
        };
        const storage::FileCalls* const previous = storage::setFileCalls(&calls);
        const auto callsBack = qScopeGuard([&] { storage::setFileCalls(previous); });

        // What a run that never waited prints, and the last open of each photo in it: the PDF's,
        // which reads whole the photo that its load read before, to take the file as it is.
        const QString reference = local + QStringLiteral("/reference");
        ASSERT_TRUE(QDir().mkpath(reference));
        {
            PhotoShareHost host;
            ASSERT_TRUE(print(doc, reference, host));
        }
        const std::map<QString, int> lastOpens = std::exchange(opens, {});
        ASSERT_FALSE(lastOpens.empty()) << "no photo was read through storage's calls";
        const QString expected = onlyFileIn(reference);
        ASSERT_FALSE(expected.isEmpty());
        const int pages = pdftest::pdfInfo(expected).pages;
        ASSERT_GT(pages, 0);

        int r = 0;
        for (const auto& run : runs) {
            SCOPED_TRACE(run.name);
            const QString out = local + QStringLiteral("/out%1").arg(++r);
            ASSERT_TRUE(QDir().mkpath(out));
            doc.ForgetFailedFileReads();
            PhotoShareHost host;
            bool named = false;
            std::atomic<bool> paused = false;
            QElapsedTimer sinceAbort;
            std::unique_ptr<LoopTurns> loop;
            int waits = -1;
            const auto resume = [&] {
                stopped->resume();
                if (waits < 0 && paused)
                    waits = loop->waitsOnShare(stopped->pausedMs());
            };
            // Stopped at the first photo's last open, the PDF's, by the thread that opens it.
            std::unique_lock<std::mutex> counting(openedLock);
            opens.clear();
            then = [&](const QString& path, int number) {
                const auto last = lastOpens.find(path);
                if (run.stops == Stops::AsThePdfTakesAPhoto && !paused && last != lastOpens.end()
                    && number == last->second) {
                    stopped->pause(30000);
                    paused = true;
                }
            };
            counting.unlock();
            QTimer turns;
            turns.setInterval(10);
            QObject::connect(&turns, &QTimer::timeout, [&] {
                // The words the dialog shows now, once the share has stopped.
                if (named || !paused || !host.waiting.startsWith(says))
                    return;
                named = true;
                if (run.then == Then::Answers) {
                    resume();
                } else {
                    sinceAbort.start();
                    SetPrintAborted(true);
                }
            });
            // The watch begins once a share stopped before the run has stopped: the wait for its
            // threads is the test's own.
            if (run.stops == Stops::BeforeTheRun) {
                stopped->pause(30000);
                paused = true;
            }
            loop = std::make_unique<LoopTurns>();
            turns.start();
            const bool printed = print(doc, out, host);
            turns.stop();
            {
                const std::lock_guard<std::mutex> hold(openedLock);
                then = {};
            }
            const qint64 abortTook = sinceAbort.isValid() ? sinceAbort.elapsed() : -1;
            const bool stoppedAtTheEnd = paused && !stopped->resumedByWatch() && stopped->pausedMs() < 0;
            if (stoppedAtTheEnd && waits < 0)
                waits = loop->waitsOnStoppedShare();
            const qint64 longest = loop->longestMs();
            resume();
            ASSERT_TRUE(paused) << "the PDF read no photo";
            EXPECT_TRUE(named) << "the Printing dialog named the folder that does not answer: "
                               << host.texts.join(QLatin1Char('|')).toStdString();
            EXPECT_FALSE(stopped->resumedByWatch()) << "the run waited on the share";
            EXPECT_EQ(waits, 0) << "the event loop waited on the share: " << loop->said();
            std::printf("[ share    ] photos %s, %s: stopped %lld ms, the event loop's longest wait %lld ms\n",
                        layout.name, run.name, static_cast<long long>(stopped->pausedMs()),
                        static_cast<long long>(longest));
            EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
            if (run.then == Then::Aborted) {
                EXPECT_FALSE(printed);
                EXPECT_TRUE(stoppedAtTheEnd) << "the run ended while the share did not answer";
                EXPECT_GE(abortTook, 0);
                EXPECT_LT(abortTook, 1000) << "the run ended " << abortTook << " ms after Abort";
                EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty()) << "an aborted run left its PDF";
                SetPrintAborted(false);
                continue;
            }
            ASSERT_TRUE(printed);
            expectThePagesOf(expected, onlyFileIn(out), pages);
        }
    }
}
