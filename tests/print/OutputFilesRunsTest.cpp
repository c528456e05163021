// What the PDF and bitmap runs leave in their folders, run by run: on shares whose locks and
// unnamed files differ from a local disk's (NFS, none, locks each station keeps alone, made here
// by test_sharefs in a private mount namespace) every run prints and leaves nothing of its own;
// a run clears only what a dead run of its own kind left, never a user's names of like forms,
// never what a live run has, of this station or another.
#include "BackEndRunTest.h"

#include "print/KrwFile.h"
#include "print/OutputFiles.h"
#include "print/PrintToBitmap.h"
#include "print/PrintToPdf.h"
#include "print/PrintToScript.h"

#include "PidNamespace.h"
#include "PipeWait.h"
#include "PrivateMounts.h"
#include "ShareMount.h"
#include "ThreadCount.h"
#include "pdf/PdfTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include "FreshProcess.h"

using namespace printtest;

namespace {

const QString kThisHost = QStringLiteral("studio-1.example");
const QString kOtherHost = QStringLiteral("studio-2.example");
// The boot id of a station cloned from this one's disk image.
const QString kCloneBoot = QStringLiteral("0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6");
constexpr qint64 kDay = 24 * 3600;

QStringList entriesOf(const QString& where)
{
    return QDir(where).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The names runs give their own things: beside the output and in the temporary folder.
QStringList runNamesIn(const QString& where)
{
    QStringList names;
    for (const QString& name : entriesOf(where))
        if (name.startsWith(QLatin1String(kOutputRunPrefix)) || name.startsWith(QLatin1String("brackmoor-pdf-")))
            names << name;
    return names;
}

// A list as a failure shows it.
std::string shown(const QStringList& names)
{
    return names.join(QLatin1Char(' ')).toStdString();
}

void writeUserFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the time of each name back by more than a day: a run of another station that stopped.
void ageByADay(const QString& where, const QStringList& names)
{
    for (const QString& name : names) {
        struct stat st {};
        const QByteArray path = QFile::encodeName(QDir(where).filePath(name));
        ASSERT_EQ(::lstat(path.constData(), &st), 0) << path.constData();
        const timeval old[2] = {{st.st_atime - 25 * 3600, 0}, {st.st_mtime - 25 * 3600, 0}};
        ASSERT_EQ(::lutimes(path.constData(), old), 0) << path.constData();
    }
}

// A PDF run in a process of its own, as another station's or a run killed half way: it opens its
// file, writes a page and says so, then goes on only when told: a page more, or a last page and
// its file whole.
class PdfStation {
public:
    enum class Processes { Here, OwnPidNamespace };
    // `prepare` runs in the station's process before the run: its host, its folders. In a pid
    // namespace of its own, the station is a container whose process this machine does not see.
    PdfStation(CTheDocument& document, std::function<void()> prepare, Processes processes = Processes::Here)
    {
        int ready[2];
        int go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0)
            return;
        // Forked while no other thread is half way through a call: a lock one of them held would
        // stay held in the station's process.
        threadcount::waitUntilOthersAsleep();
        const pid_t number = processes == Processes::OwnPidNamespace ? pidnamespace::freeNumberHere() : -1;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            if (processes == Processes::OwnPidNamespace
                && !pidnamespace::continueInOwnPidNamespace(number, {ready[1], go[0]}))
                ::_exit(6);
            prepare();
            testpages::TestPage page(nullptr, QStringLiteral("station"), 2.0, 3.0);
            CPrintToPdf pdf(&document);
            pdf.SetNameSource([] { return 5; });
            if (!pdf.Open() || !pdf.RenderPage(nullptr, page, 1, 0))
                ::_exit(2);
            // Told 'p', a page more; told 'g', a last page, and the file named.
            for (char word = 'r';;) {
                if (::write(ready[1], &word, 1) != 1 || ::read(go[0], &word, 1) != 1)
                    ::_exit(3);
                if (!pdf.RenderPage(nullptr, page, 1, 0))
                    ::_exit(4);
                if (word == 'g')
                    ::_exit(pdf.Close(true) && !pdf.HasFailed() ? 0 : 5);
            }
        }
        ::close(ready[1]);
        ::close(go[0]);
        m_ready = ready[0];
        m_go = go[1];
        if (m_pid < 0)
            return;
        char word = 0;
        m_atWork = waitToRead(m_ready) && ::read(m_ready, &word, 1) == 1;
    }
    ~PdfStation()
    {
        if (m_pid > 0 && !m_ended)
            kill();
        ::close(m_ready);
        ::close(m_go);
    }
    PdfStation(const PdfStation&) = delete;
    PdfStation& operator=(const PdfStation&) = delete;

    // Opened, with a page written, and waiting.
    bool atWork() const { return m_atWork; }
    // Told to write a page more, and waiting again.
    bool page()
    {
        char word = 'p';
        return ::write(m_go, &word, 1) == 1 && waitToRead(m_ready) && ::read(m_ready, &word, 1) == 1;
    }
    // Told to finish: true when its file came out whole with every page it was told to write.
    bool finish()
    {
        const char word = 'g';
        if (::write(m_go, &word, 1) != 1 || !waitToRead(m_ready))
            return false;
        return status() == 0;
    }
    // Killed where it stands, its file under way.
    void kill()
    {
        ::kill(m_pid, SIGKILL);
        status();
        // A station in a namespace of its own goes a moment after: its end of the pipe with it.
        char word = 0;
        while (waitToRead(m_ready) && ::read(m_ready, &word, 1) > 0) {
        }
    }

private:
    int status()
    {
        int status = -1;
        ::waitpid(m_pid, &status, 0);
        m_ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t m_pid = -1;
    int m_ready = -1;
    int m_go = -1;
    bool m_atWork = false;
    bool m_ended = false;
};

class OutputFilesRunsTest : public BackEndRunTest {
public:
    void SetUp() override
    {
        BackEndRunTest::SetUp();
        RegisterPdfBackEnd();
        RegisterBitmapBackEnd();
        RegisterScriptBackEnd();
        SetRunMarkHostForTests(kThisHost);
        temporary = folder.filePath(QStringLiteral("tmp"));
    }
    void TearDown() override
    {
        SetRunMarkHostForTests(QString());
        SetRunMarkBootIdForTests(QString());
        SetPdfUnnamedFilesRefused(false);
        if (oldTemporary.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTemporary);
        BackEndRunTest::TearDown();
    }

    // The output and temporary folders of the runs that follow.
    void printInto(const QString& output, const QString& temporaryFolder)
    {
        outputFolder = output;
        temporary = temporaryFolder;
        QDir().mkpath(output);
        QDir().mkpath(temporaryFolder);
        qputenv("TMPDIR", QFile::encodeName(temporaryFolder));
    }
    // What each station's process sets before its run: its host and its folders.
    std::function<void()> station(const QString& host, const QString& output, const QString& temporaryFolder,
                                  const QString& boot = QString())
    {
        return [host, output, temporaryFolder, boot] {
            SetRunMarkHostForTests(host);
            SetRunMarkBootIdForTests(boot);
            CPrintSettings& s = GetPrintSettings();
            s.target = CPrintSettings::ToPdf;
            s.SetOutputFolder(output);
            QDir().mkpath(temporaryFolder);
            qputenv("TMPDIR", QFile::encodeName(temporaryFolder));
        };
    }

    // A whole print run of two pages to a PDF: the file it made, empty when it failed.
    QString printPdf()
    {
        CPrintSettings& s = GetPrintSettings();
        s = CPrintSettings();
        s.target = CPrintSettings::ToPdf;
        s.SetOutputFolder(outputFolder);
        const QStringList before = pdfsIn(outputFolder);
        job->queues.clear();
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"));
        job->AddEntry(QStringLiteral("E2"), QStringLiteral("1"));
        if (!runPrint(pages))
            return {};
        QStringList made = pdfsIn(outputFolder);
        for (const QString& name : before)
            made.removeOne(name);
        return made.size() == 1 ? QDir(outputFolder).filePath(made[0]) : QString();
    }
    // A whole print run of two pages to bitmap files by sequential number: the files it made.
    QStringList printBitmaps()
    {
        CPrintSettings& s = GetPrintSettings();
        s = CPrintSettings();
        s.target = CPrintSettings::ToBitmapFiles;
        s.SetOutputFolder(outputFolder);
        s.bitmapDPI = 30;
        s.bitmapFormat = 75;
        s.filenameExt = QStringLiteral("png");
        s.filenameUse = 2;
        s.filenameNextNo = nextBitmap;
        const QStringList before = entriesOf(outputFolder);
        job->queues.clear();
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"));
        job->AddEntry(QStringLiteral("E2"), QStringLiteral("1"));
        if (!runPrint(pages))
            return {};
        nextBitmap = GetPrintSettings().filenameNextNo;
        QStringList made = entriesOf(outputFolder);
        for (const QString& name : before)
            made.removeOne(name);
        return made;
    }
    // A whole print run of two pages to a print-job file: the file it made, empty when it failed.
    QString printJobFile()
    {
        CPrintSettings& s = GetPrintSettings();
        s = CPrintSettings();
        s.target = CPrintSettings::ToPrintJobFile;
        s.SetOutputFolder(outputFolder);
        const QStringList before = entriesOf(outputFolder);
        job->queues.clear();
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"));
        job->AddEntry(QStringLiteral("E2"), QStringLiteral("1"));
        if (!runPrint(pages))
            return {};
        QStringList made = entriesOf(outputFolder);
        for (const QString& name : before)
            made.removeOne(name);
        return made.size() == 1 ? QDir(outputFolder).filePath(made[0]) : QString();
    }
    static QStringList pdfsIn(const QString& where)
    {
        return QDir(where).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    }
    static bool wholePdf(const QString& path, int pages)
    {
        return !path.isEmpty() && pdftest::pdfInfo(path).pages == pages && pdftest::qpdfClean(path);
    }
    static bool wholePng(const QString& path)
    {
        QImage image;
        return image.load(path, "PNG") && !image.isNull();
    }
    QString share(const QString& name) const { return folder.filePath(name); }
    // What the run's boxes said.
    std::string said() const
    {
        std::string text;
        for (const ui::MessageBoxRequest& box : prompt->messages())
            text += box.text.toStdString() + "\n";
        return text;
    }

    PageFactory pages;
    QString outputFolder;
    QString temporary;
    QByteArray oldTemporary = qgetenv("TMPDIR");
    std::int32_t nextBitmap = 1;
};

} // namespace

// A folder on a share with the NFS client's rules: no unnamed files, an exclusive lock only on
// a file open for writing. PDF runs (their temporary folder on the share too) and bitmap runs
// by sequential number print, and leave nothing of their own behind. Where a lock is never to
// be had because another holds it, the run is refused in words, and its tries leave nothing.
TEST_F(OutputFilesRunsTest, RunsPrintIntoAFolderWithTheLocksOfNfsAndLeaveNothingOfTheirOwn)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    constexpr int kRuns = 3;
    const ShareMount nfs(share(QStringLiteral("nfs-server")), share(QStringLiteral("nfs")), ShareMount::Locks::Nfs);
    ASSERT_TRUE(nfs.mounted()) << nfs.why().toStdString();
    printInto(share(QStringLiteral("nfs/out")), share(QStringLiteral("nfs/tmp")));
    int pdfs = 0;
    int bitmaps = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        const QString pdf = printPdf();
        EXPECT_TRUE(wholePdf(pdf, 2)) << said();
        pdfs += wholePdf(pdf, 2);
        const QStringList files = printBitmaps();
        EXPECT_EQ(files.size(), 2) << said();
        for (const QString& name : files)
            bitmaps += wholePng(QDir(outputFolder).filePath(name));
        EXPECT_EQ(shown(runNamesIn(outputFolder)), "");
        EXPECT_EQ(shown(entriesOf(temporary)), "");
    }
    std::printf("NFS rules: %d of %d PDF runs whole; %d of %d bitmap files whole\n", pdfs, kRuns, bitmaps, 2 * kRuns);
    EXPECT_EQ(pdfs, kRuns);
    EXPECT_EQ(bitmaps, 2 * kRuns);

    const ShareMount held(share(QStringLiteral("held-server")), share(QStringLiteral("held")), ShareMount::Locks::Held);
    ASSERT_TRUE(held.mounted()) << held.why().toStdString();
    printInto(share(QStringLiteral("held/out")), share(QStringLiteral("tmp")));
    prompt = std::make_unique<ui::ScriptedPrompt>();
    EXPECT_TRUE(printPdf().isEmpty());
    EXPECT_TRUE(printBitmaps().isEmpty());
    ASSERT_EQ(prompt->messages().size(), 2u);
    EXPECT_TRUE(
        prompt->messages()[0].text.contains(QLatin1String("cannot be created: Resource temporarily unavailable")))
        << said();
    EXPECT_TRUE(
        prompt->messages()[1].text.contains(QLatin1String("cannot be created: Resource temporarily unavailable")))
        << said();
    EXPECT_EQ(shown(entriesOf(outputFolder)), "");
    EXPECT_EQ(shown(entriesOf(temporary)), "");
}

// A share without locks at all: runs still print, and a run's start clears nothing a live run
// has, of this station (its process is there) or of another (its names are fresh); it clears
// what a run of this station killed half way left, and another station's only once it has not
// changed for a day.
TEST_F(OutputFilesRunsTest, WithoutLocksRunsPrintAndClearOnlyWhatIsCertainlyDead)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const ShareMount none(share(QStringLiteral("server")), share(QStringLiteral("share")), ShareMount::Locks::None);
    ASSERT_TRUE(none.mounted()) << none.why().toStdString();
    printInto(share(QStringLiteral("share/out")), share(QStringLiteral("share/tmp")));

    PdfStation ours(document, station(kThisHost, outputFolder, temporary));
    ASSERT_TRUE(ours.atWork());
    const QStringList oursAtWork = runNamesIn(outputFolder) + runNamesIn(temporary);
    PdfStation theirs(document, station(kOtherHost, outputFolder, temporary));
    ASSERT_TRUE(theirs.atWork());
    const QStringList atWork = runNamesIn(outputFolder) + runNamesIn(temporary);
    ASSERT_EQ(atWork.size(), 8) << atWork.join(QLatin1Char(' ')).toStdString(); // each: lock and file, twice

    EXPECT_TRUE(wholePdf(printPdf(), 2)) << said();
    EXPECT_EQ(printBitmaps().size(), 2) << said();
    EXPECT_EQ(shown(runNamesIn(outputFolder) + runNamesIn(temporary)), shown(atWork));
    // The other station's run goes on for more than a day: it keeps its names fresh as it writes.
    for (const QString& name : runNamesIn(outputFolder))
        if (!oursAtWork.contains(name))
            ageByADay(outputFolder, {name});
    for (const QString& name : runNamesIn(temporary))
        if (!oursAtWork.contains(name))
            ageByADay(temporary, {name});
    ASSERT_TRUE(theirs.page());
    EXPECT_TRUE(wholePdf(printPdf(), 2)) << said();
    EXPECT_EQ(shown(runNamesIn(outputFolder) + runNamesIn(temporary)), shown(atWork));
    EXPECT_TRUE(ours.finish());
    EXPECT_TRUE(theirs.finish());
    EXPECT_EQ(pdfsIn(outputFolder).size(), 4);
    for (const QString& name : pdfsIn(outputFolder))
        EXPECT_GE(pdftest::pdfInfo(QDir(outputFolder).filePath(name)).pages, 2) << name.toStdString();
    for (const QString& name : pdfsIn(outputFolder))
        EXPECT_TRUE(pdftest::qpdfClean(QDir(outputFolder).filePath(name))) << name.toStdString();
    EXPECT_EQ(shown(runNamesIn(outputFolder)), "");
    EXPECT_EQ(shown(entriesOf(temporary)), "");

    // Killed half way, a run of this station and one of another.
    {
        PdfStation killed(document, station(kThisHost, outputFolder, temporary));
        ASSERT_TRUE(killed.atWork());
        killed.kill();
    }
    const QStringList ourLeftovers = runNamesIn(outputFolder) + runNamesIn(temporary);
    ASSERT_EQ(ourLeftovers.size(), 4);
    {
        PdfStation killed(document, station(kOtherHost, outputFolder, temporary));
        ASSERT_TRUE(killed.atWork());
        killed.kill();
    }
    QStringList theirOutput = runNamesIn(outputFolder);
    QStringList theirTemporary = runNamesIn(temporary);
    for (const QString& name : ourLeftovers) {
        theirOutput.removeOne(name);
        theirTemporary.removeOne(name);
    }
    ASSERT_EQ(theirOutput.size() + theirTemporary.size(), 4);
    EXPECT_TRUE(wholePdf(printPdf(), 2));
    EXPECT_EQ(shown(runNamesIn(outputFolder)), shown(theirOutput));
    EXPECT_EQ(shown(runNamesIn(temporary)), shown(theirTemporary));
    ageByADay(outputFolder, theirOutput);
    ageByADay(temporary, theirTemporary);
    EXPECT_TRUE(wholePdf(printPdf(), 2));
    EXPECT_EQ(shown(runNamesIn(outputFolder)), "");
    EXPECT_EQ(shown(entriesOf(temporary)), "");
}

// Two stations print into one folder on a share whose locks each station keeps alone (two mounts
// of one folder): each starts while the other is at work, both at the same number, in each
// order. Every run comes out whole, none under another's name.
TEST_F(OutputFilesRunsTest, TwoStationsOnAShareWithoutSharedLocksBothPrintWhole)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const ShareMount first(share(QStringLiteral("server")), share(QStringLiteral("station-1")),
                           ShareMount::Locks::Local);
    const ShareMount second(share(QStringLiteral("server")), share(QStringLiteral("station-2")),
                            ShareMount::Locks::Local);
    ASSERT_TRUE(first.mounted()) << first.why().toStdString();
    ASSERT_TRUE(second.mounted()) << second.why().toStdString();
    ASSERT_TRUE(QDir().mkpath(share(QStringLiteral("server/out"))));
    const auto stationOf = [&](int which) {
        return which == 0 ? station(kThisHost, share(QStringLiteral("station-1/out")), share(QStringLiteral("tmp-1")))
                          : station(kOtherHost, share(QStringLiteral("station-2/out")), share(QStringLiteral("tmp-2")));
    };
    // Who starts first, and who finishes first.
    const struct {
        int starts;
        int finishes;
    } rounds[] = {{0, 1}, {1, 0}, {0, 0}, {1, 1}};
    int runs = 0;
    int whole = 0;
    for (const auto& round : rounds) {
        SCOPED_TRACE(testing::Message() << round.starts << round.finishes);
        PdfStation early(document, stationOf(round.starts));
        ASSERT_TRUE(early.atWork());
        PdfStation late(document, stationOf(1 - round.starts));
        ASSERT_TRUE(late.atWork());
        const bool startedFirstFinishes = round.finishes == round.starts;
        PdfStation& one = startedFirstFinishes ? early : late;
        PdfStation& other = startedFirstFinishes ? late : early;
        const bool oneWhole = one.finish();
        const bool otherWhole = other.finish();
        EXPECT_TRUE(oneWhole);
        EXPECT_TRUE(otherWhole);
        runs += 2;
        whole += oneWhole + otherWhole;
    }
    const QString out = share(QStringLiteral("server/out"));
    int wholeFiles = 0;
    for (const QString& name : pdfsIn(out))
        wholeFiles += wholePdf(QDir(out).filePath(name), 2);
    std::printf("Two stations: %d of %d runs whole, %d whole PDF files\n", whole, runs, wholeFiles);
    EXPECT_EQ(whole, runs);
    EXPECT_EQ(wholeFiles, runs);
    EXPECT_EQ(shown(runNamesIn(out)), "");
}

// A run clears what a dead run of its own kind left, by the exact forms of its names, and no
// user's name of a like form: folders with photos in them, files, the forms a run gives but
// of a kind it never makes there, and what earlier versions' runs left.
TEST_F(OutputFilesRunsTest, ARunClearsDeadRunsNamesOnlyAndNoUsersNamesOfLikeForms)
{
    RUN_IN_A_FRESH_PROCESS();
    printInto(folder.filePath(QStringLiteral("out")), folder.filePath(QStringLiteral("tmp")));
    SetPdfUnnamedFilesRefused(true);
    {
        PdfStation killed(document, [this] {
            station(kThisHost, outputFolder, temporary)();
            SetPdfUnnamedFilesRefused(true);
        });
        ASSERT_TRUE(killed.atWork());
        killed.kill();
    }
    const QStringList deadOutput = runNamesIn(outputFolder);
    const QStringList deadTemporary = runNamesIn(temporary);
    ASSERT_EQ(deadOutput.size(), 2);
    ASSERT_EQ(deadTemporary.size(), 2);
    // A run's names are its lock file's without ".lock", and what follows.
    const auto idOf = [](const QStringList& names) {
        const QStringList locks = names.filter(QRegularExpression(QStringLiteral("\\.lock$")));
        return locks.size() == 1 ? locks[0].chopped(5) : QString();
    };
    const QString deadId = idOf(deadOutput);
    const QString deadTemporaryId = idOf(deadTemporary);
    ASSERT_FALSE(deadId.isEmpty());
    ASSERT_FALSE(deadTemporaryId.isEmpty());

    const struct {
        const char* where;
        QString name;
        bool folderWithPhoto;
    } users[] = {
        {"out", QStringLiteral(".brackmoor-2025-Archives"), true},
        {"out", QStringLiteral(".brackmoor-7-Portrait"), false},
        {"out", QStringLiteral(".brackmoor-2024-holidays.pdf"), false},
        {"out", QStringLiteral(".brackmoor-2024-holidays.pdf.partial"), false},
        {"out", QStringLiteral("brackmoor-12-abcdefgh.partial"), false},
        {"out", QStringLiteral(".brackmoor-4242-deadRun1.lock"), false},
        {"out", QStringLiteral(".brackmoor-4242-deadRun1.pdf.partial"), false},
        {"out", deadId, true},
        {"out", deadId + QStringLiteral(".partial"), true},
        {"out", deadId + QStringLiteral(".jpg"), false},
        {"tmp", QStringLiteral("brackmoor-pdf-2024-holidays"), true},
        {"tmp", QStringLiteral("brackmoor-pdf-7-Portrait"), false},
        {"tmp", QStringLiteral("brackmoor-pdf-4242-deadRun1"), true},
        {"tmp", QStringLiteral("brackmoor-pdf-4242-deadRun1.lock"), false},
        {"tmp", deadTemporaryId + QStringLiteral(".pdf.partial"), false},
    };
    for (const auto& user : users) {
        const QDir where(QLatin1String(user.where) == QLatin1String("out") ? outputFolder : temporary);
        if (user.folderWithPhoto) {
            ASSERT_TRUE(where.mkpath(user.name));
            writeUserFile(QDir(where.filePath(user.name)).filePath(QStringLiteral("photo.jpg")), "a user's photo");
        } else {
            writeUserFile(where.filePath(user.name), "a user's file");
        }
    }

    EXPECT_TRUE(wholePdf(printPdf(), 2)) << said();
    EXPECT_EQ(printBitmaps().size(), 2);
    for (const QString& name : deadOutput)
        EXPECT_FALSE(QFileInfo::exists(QDir(outputFolder).filePath(name))) << name.toStdString();
    for (const QString& name : deadTemporary)
        EXPECT_FALSE(QFileInfo::exists(QDir(temporary).filePath(name))) << name.toStdString();
    for (const auto& user : users) {
        SCOPED_TRACE(user.name.toStdString());
        const QDir where(QLatin1String(user.where) == QLatin1String("out") ? outputFolder : temporary);
        if (user.folderWithPhoto)
            EXPECT_EQ(contentOf(QDir(where.filePath(user.name)).filePath(QStringLiteral("photo.jpg"))),
                      QByteArray("a user's photo"));
        else
            EXPECT_EQ(contentOf(where.filePath(user.name)), QByteArray("a user's file"));
    }
}

// Stations that share this one's host name keep each other's runs: a station cloned from this
// one's disk image (its own boot) and a container on this machine (its own pid namespace), each
// with a process number this machine does not have; and another station whose names look days
// old by this station's clock, the server's clock being two days behind. Each runs on a mount of
// its own of one folder whose locks each mount keeps alone, while this station prints PDFs and
// bitmap files into that folder: every run comes out whole.
TEST_F(OutputFilesRunsTest, StationsSharingAHostNameOrWithAnotherClockKeepEachOthersRuns)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const struct {
        const char* name;
        QString host;
        QString boot;
        PdfStation::Processes processes;
        qint64 serverAhead;
    } cases[] = {
        {"a station cloned from this one", kThisHost, kCloneBoot, PdfStation::Processes::OwnPidNamespace, 0},
        {"a container on this machine", kThisHost, QString(), PdfStation::Processes::OwnPidNamespace, 0},
        {"another station, the server's clock two days behind", kOtherHost, QString(), PdfStation::Processes::Here,
         -2 * kDay},
    };
    int stationRuns = 0;
    int stationWhole = 0;
    int ownPdfs = 0;
    int ownBitmaps = 0;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString server = share(QStringLiteral("server-%1").arg(++round));
        ShareMount::Options options;
        options.locks = ShareMount::Locks::Local;
        options.clockOffsetSeconds = c.serverAhead;
        ShareMount ours;
        ShareMount theirs;
        QString why;
        ASSERT_TRUE(ours.mount(server, share(QStringLiteral("ours-%1").arg(round)), options, &why))
            << why.toStdString();
        ASSERT_TRUE(theirs.mount(server, share(QStringLiteral("theirs-%1").arg(round)), options, &why))
            << why.toStdString();
        ASSERT_TRUE(QDir().mkpath(server + QStringLiteral("/out")));
        PdfStation beside(document,
                          station(c.host, share(QStringLiteral("theirs-%1/out").arg(round)),
                                  share(QStringLiteral("their-tmp-%1").arg(round)), c.boot),
                          c.processes);
        ASSERT_TRUE(beside.atWork());
        printInto(share(QStringLiteral("ours-%1/out").arg(round)), share(QStringLiteral("tmp-%1").arg(round)));
        const bool pdf = wholePdf(printPdf(), 2);
        EXPECT_TRUE(pdf) << said();
        ownPdfs += pdf;
        const QStringList bitmaps = printBitmaps();
        EXPECT_EQ(bitmaps.size(), 2) << said();
        ownBitmaps += int(bitmaps.size());
        const bool whole = beside.page() && beside.finish();
        EXPECT_TRUE(whole);
        ++stationRuns;
        stationWhole += whole;
        // This station's of two pages, the other's of three.
        int wholePdfs = 0;
        for (const QString& name : pdfsIn(server + QStringLiteral("/out"))) {
            const QString path = QDir(server + QStringLiteral("/out")).filePath(name);
            wholePdfs += pdftest::pdfInfo(path).pages >= 2 && pdftest::qpdfClean(path);
        }
        EXPECT_EQ(wholePdfs, 2);
        EXPECT_EQ(shown(runNamesIn(server + QStringLiteral("/out"))), "");
    }
    std::printf("Stations beside this one: %d of %d runs whole; this one's: %d PDF files, %d bitmap files\n",
                stationWhole, stationRuns, ownPdfs, ownBitmaps);
}

// A print-job file is made on a share without locks, as PDF and bitmap files are: under the run's
// own name, then named once whole, nothing of the run left beside it.
TEST_F(OutputFilesRunsTest, APrintJobFileIsMadeOnAShareWithoutLocks)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const ShareMount none(share(QStringLiteral("server")), share(QStringLiteral("share")), ShareMount::Locks::None);
    ASSERT_TRUE(none.mounted()) << none.why().toStdString();
    printInto(share(QStringLiteral("share/out")), share(QStringLiteral("share/tmp")));
    const QString made = printJobFile();
    ASSERT_FALSE(made.isEmpty()) << said();
    EXPECT_TRUE(prompt->messages().empty()) << said();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^@_untitled__\\d{4}\\.krw$")).match(QFileInfo(made).fileName()).hasMatch())
        << made.toStdString();
    // Read where the server keeps it, which has locks.
    KrwFileReader reader;
    ASSERT_EQ(reader.Open(share(QStringLiteral("server/out/")) + QFileInfo(made).fileName()), S_OK);
    for (const char* name : {"Page0", "Page1"})
        EXPECT_TRUE(reader.PageImage(QLatin1String(name))) << name;
    EXPECT_EQ(shown(runNamesIn(outputFolder)), "");
    EXPECT_TRUE(wholePdf(printPdf(), 2)) << said();
    EXPECT_EQ(printBitmaps().size(), 2) << said();
}
