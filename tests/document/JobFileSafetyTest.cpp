// Job files are never lost: the file commands toward a file another station holds, every failure
// point of the commands that put one file in another's place, and the identity of paths.
#include "JobFolderTest.h"
#include "OtherUser.h"
#include "document/Document.h"
#include "document/DocumentFileSteps.h"

#include "foundation/Exceptions.h"
#include "foundation/Options.h"
#include "platform/storage/ByteStores.h"
#include "platform/storage/FileLock.h"
#include "platform/ui/UserPrompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "FreshProcess.h"

namespace {

QByteArray bytesOf(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The names in a folder, sorted.
QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QByteArray contentsOf(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(cannot be read)");
}

QString headerTextOf(const QString& file)
{
    CTheDocument doc;
    doc.OpenJobFile(file, true);
    return doc.m_headerText;
}

// Another station on the share: a child process that runs body with the two ends of a channel
// to this one and exits with its result. The child only does plain document work, then _exits.
class OtherStation {
public:
    explicit OtherStation(const std::function<int(OtherStation&)>& body)
    {
        int toChild[2];
        int toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            m_in = toChild[0];
            m_out = toParent[1];
            int result = 99;
            try {
                result = body(*this);
            } catch (...) {
                result = 98;
            }
            ::_exit(result);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        m_in = toParent[0];
        m_out = toChild[1];
    }
    ~OtherStation()
    {
        if (m_pid > 0 && !m_finished)
            finish();
        ::close(m_in);
        ::close(m_out);
    }
    bool started() const { return m_pid > 0; }
    void send(char c) { (void)!::write(m_out, &c, 1); }
    // The next byte from the other side, or 0 when it has gone.
    char receive()
    {
        char c = 0;
        return ::read(m_in, &c, 1) == 1 ? c : 0;
    }
    // Parent: waits for the child; its exit status, or -1 when it did not exit normally.
    int finish()
    {
        ::close(m_out);
        m_out = -1;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_finished = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    bool m_finished = false;
};

// A station that opens file as its job, says 'h' once it holds it, and on 's' saves a new header
// text into it: exit 0 when that save succeeded.
std::unique_ptr<OtherStation> holdJob(const QString& file)
{
    auto station = std::make_unique<OtherStation>([file](OtherStation& self) {
        CTheDocument doc;
        if (!doc.OpenJobFile(file, false))
            return 1;
        self.send('h');
        if (self.receive() != 's')
            return 2;
        doc.m_headerText = "saved by the holder";
        doc.SetDirty();
        if (!doc.SaveJob())
            return 3;
        doc.CloseJob();
        return 0;
    });
    return station;
}

// Fails the nth run (from 1) of one step with a write fault; every other step runs.
struct StepFailure {
    FileStep step;
    int nth = 1;
    HRESULT hr = STG_E_WRITEFAULT;
};

class FaultScope {
public:
    explicit FaultScope(std::vector<StepFailure> failures) : m_failures(std::move(failures))
    {
        SetFileStepFault([this](FileStep step) {
            const int count = ++m_counts[step];
            for (const StepFailure& f : m_failures)
                if (f.step == step && f.nth == count)
                    return f.hr;
            return S_OK;
        });
    }
    explicit FaultScope(FileStepFault fault) { SetFileStepFault(std::move(fault)); }
    ~FaultScope() { SetFileStepFault(nullptr); }

private:
    std::vector<StepFailure> m_failures;
    std::map<FileStep, int> m_counts;
};

const char* stepName(FileStep step)
{
    switch (step) {
    case FileStep::Create: return "create";
    case FileStep::Copy: return "copy";
    case FileStep::Commit: return "commit";
    case FileStep::Rename: return "rename";
    }
    return "?";
}

// The commands that replace a job file, aimed at a target.
enum Command { NamedSaveAs, UnnamedSaveAs, NewFromFile, NewFromFileTemporary, Compact, NewNamed };

class JobFileSafetyTest : public JobFolderTest {
protected:
    // Runs command on doc, set up for it: the save as and the named new from file pick target in
    // the file dialog; new from file copies source.
    void run(CTheDocument& doc, Command command, const QString& source, const QString& target)
    {
        switch (command) {
        case NamedSaveAs:
        case UnnamedSaveAs:
            prompt.queueFile(target);
            doc.SaveJobAs();
            break;
        case NewFromFile:
            GetOptions().FileOnNew = true;
            prompt.queueFile(target);
            doc.NewJobFromFile(source);
            break;
        case NewFromFileTemporary:
            doc.NewJobFromFile(source);
            break;
        case Compact:
            doc.CompactJobFile();
            break;
        case NewNamed:
            GetOptions().FileOnNew = true;
            prompt.queueFile(target);
            doc.NewJob();
            break;
        }
    }
};

} // namespace

// One station holds job B; this one aims every replacing command at B. B keeps its bytes, the
// command reports the lock, and the holder's next save lands in B.
TEST_F(JobFileSafetyTest, AFileAnotherStationHoldsIsNeverReplaced)
{
    const struct {
        const char* name;
        Command command;
    } cases[] = {
        {"save as of a named job", NamedSaveAs},
        {"save as of a job without a name", UnnamedSaveAs},
        {"new from file, named at once", NewFromFile},
        {"new, named at once", NewNamed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GetOptions().FileOnNew = false;
        const QString a = path(QStringLiteral("a-%1.qrx").arg(int(c.command)));
        const QString b = path(QStringLiteral("b-%1.qrx").arg(int(c.command)));
        makeJob(a);
        makeJob(b);
        const QByteArray before = bytesOf(b);

        auto holder = holdJob(b);
        ASSERT_TRUE(holder->started());
        ASSERT_EQ(holder->receive(), 'h');

        QString message;
        {
            CTheDocument doc;
            try {
                if (c.command == NamedSaveAs) {
                    ASSERT_TRUE(doc.OpenJobFile(a, false));
                }
                if (c.command == UnnamedSaveAs) {
                    ASSERT_TRUE(doc.NewJob());
                }
                run(doc, c.command, a, b);
                ADD_FAILURE() << "the command succeeded";
            } catch (const std::exception& e) {
                message = QString::fromUtf8(e.what());
            }
            EXPECT_TRUE(message.contains("A lock violation has occurred.")) << message.toStdString();
            // A save as that failed leaves the job where it was, still saveable.
            if (c.command == NamedSaveAs) {
                EXPECT_EQ(doc.GetJobPath(), a);
                EXPECT_TRUE(doc.SaveJob());
            } else if (c.command == UnnamedSaveAs) {
                EXPECT_TRUE(doc.GetJobPath().isEmpty());
                EXPECT_TRUE(QFile::exists(doc.GetWorkingFilePath()));
                doc.m_headerText = "still unnamed";
                prompt.queueFile(path("rescued.qrx"));
                EXPECT_TRUE(doc.SaveJobAs());
            }
        }
        EXPECT_EQ(bytesOf(b), before);
        holder->send('s');
        EXPECT_EQ(holder->finish(), 0);
        EXPECT_EQ(headerTextOf(b), "saved by the holder");
        if (c.command == UnnamedSaveAs) {
            EXPECT_EQ(headerTextOf(path("rescued.qrx")), "still unnamed");
        }
        // Nothing half-made stays beside the target.
        for (const QString& name : namesIn(dir.path()))
            EXPECT_FALSE(name.startsWith('~')) << name.toStdString();
    }
}

// Compact keeps the job file to itself until the compacted file has taken its place, and never
// removes a ".cmp" file another station holds.
TEST_F(JobFileSafetyTest, CompactHoldsTheJobUntilReplacedAndLeavesAHeldCmpFile)
{
    const QString b = path("b.qrx");
    makeJob(b);

    // Another station tries to open B at the moment of the rename: it is told the file is in use.
    {
        // Stations start before this one opens anything: a child shares the open files it
        // inherits, and with them their locks.
        auto station = std::make_unique<OtherStation>([b](OtherStation& self) {
            if (self.receive() != 'o')
                return 2;
            CTheDocument other;
            try {
                other.OpenJobFile(b, false);
            } catch (const CMyException& e) {
                self.send(e.message() == "Cannot open file as it is in use." ? 'r' : 'x');
                return 0;
            }
            self.send('o'); // it opened the file that is about to go
            return 1;
        });
        ASSERT_TRUE(station->started());
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(b, false));
        char answer = 0;
        FaultScope atRename([&](FileStep step) {
            if (step == FileStep::Rename) {
                station->send('o');
                answer = station->receive();
            }
            return S_OK;
        });
        EXPECT_TRUE(doc.CompactJobFile());
        EXPECT_EQ(answer, 'r');
        EXPECT_EQ(station->finish(), 0);
        EXPECT_FALSE(QFile::exists(b + ".cmp"));
        CTheDocument again;
        EXPECT_TRUE(again.OpenJobFile(b, false));
    }

    // A ".cmp" file (an earlier version's compact made its copy under that name) held by another
    // station: compact leaves it, and compacts into a file of its own.
    const QString cmp = b + ".cmp";
    makeJob(cmp);
    const QByteArray cmpBefore = bytesOf(cmp);
    auto holder = holdJob(cmp);
    ASSERT_TRUE(holder->started());
    ASSERT_EQ(holder->receive(), 'h');
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(b, false));
    EXPECT_TRUE(doc.CompactJobFile());
    EXPECT_FALSE(doc.IsJobOpen());
    EXPECT_EQ(bytesOf(cmp), cmpBefore);
    EXPECT_TRUE(doc.OpenJobFile(b, false));
    ASSERT_TRUE(doc.CloseJob());
    const QByteArray before = bytesOf(b);
    holder->send('s');
    EXPECT_EQ(holder->finish(), 0);
    EXPECT_EQ(headerTextOf(cmp), "saved by the holder");

    // B itself held by another station: compact says it is in use and B stays.
    auto grabber = std::make_unique<OtherStation>([b](OtherStation& self) {
        if (self.receive() != 'g')
            return 2;
        CTheDocument other;
        if (!other.OpenJobFile(b, false))
            return 1;
        self.send('h');
        self.receive();
        return 0;
    });
    ASSERT_TRUE(grabber->started());
    CTheDocument mine;
    ASSERT_TRUE(mine.OpenJobFile(b, false));
    // The other station takes B in the moment between this one's close and its compaction.
    class Closed : public CTheDocumentUser {
    public:
        Closed(CTheDocument* doc, OtherStation& station) : CTheDocumentUser(doc), m_station(station) {}
        int OnEvent(EventSource*, Event* event) override
        {
            if (dynamic_cast<FileCloseEvent*>(event)) {
                m_station.send('g');
                m_station.receive();
            }
            return 0;
        }

    private:
        OtherStation& m_station;
    } closed(&mine, *grabber);
    try {
        mine.CompactJobFile();
        ADD_FAILURE() << "compact succeeded";
    } catch (const CMyException& e) {
        EXPECT_EQ(e.message(), "Cannot open file as it is in use.");
    }
    EXPECT_EQ(bytesOf(b), before);
    EXPECT_EQ(grabber->finish(), 0);
    EXPECT_EQ(headerTextOf(cmp), "saved by the holder");
}

// Every failure point of every command that puts a file in another's place: the target never
// disappears or changes unless the command succeeded, and whatever the command made is gone.
TEST_F(JobFileSafetyTest, FailurePointsNeverLoseTheTarget)
{
    struct Case {
        const char* name;
        Command command;
        std::vector<StepFailure> failures;
        bool targetExists;
    };
    const StepFailure crossDevice{FileStep::Rename, 1, storage::STG_E_NOTSAMEDEVICE_RENAME};
    std::vector<Case> cases;
    for (bool exists : {true, false}) {
        for (FileStep step : {FileStep::Create, FileStep::Copy, FileStep::Commit, FileStep::Rename})
            cases.push_back({"named save as", NamedSaveAs, {{step}}, exists});
        cases.push_back({"unnamed save as", UnnamedSaveAs, {{FileStep::Rename}}, exists});
        // Across file systems the working file is copied beside the target instead of moved.
        for (StepFailure later : {StepFailure{FileStep::Copy}, StepFailure{FileStep::Commit}, StepFailure{FileStep::Rename, 2}})
            cases.push_back({"unnamed save as, copied", UnnamedSaveAs, {crossDevice, later}, exists});
        for (FileStep step : {FileStep::Create, FileStep::Copy, FileStep::Rename})
            cases.push_back({"new from file", NewFromFile, {{step}}, exists});
    }
    for (bool exists : {true, false}) {
        // Its first save is the copy's commit.
        for (FileStep step : {FileStep::Create, FileStep::Commit, FileStep::Rename})
            cases.push_back({"new, named at once", NewNamed, {{step}}, exists});
    }
    for (FileStep step : {FileStep::Create, FileStep::Copy, FileStep::Rename})
        cases.push_back({"new from file without a name", NewFromFileTemporary, {{step}}, false});
    for (FileStep step : {FileStep::Create, FileStep::Copy, FileStep::Commit, FileStep::Rename})
        cases.push_back({"compact", Compact, {{step}}, true});

    int index = 0;
    for (const Case& c : cases) {
        std::string trace = std::string(c.name) + ", failing at";
        for (const StepFailure& f : c.failures)
            trace += std::string(" ") + stepName(f.step) + "#" + std::to_string(f.nth);
        trace += c.targetExists ? ", target present" : ", target absent";
        SCOPED_TRACE(trace);

        const QString folder = path(QString::number(++index));
        ASSERT_TRUE(QDir().mkpath(folder));
        GetOptions() = COptions();
        GetOptions().FilesPath = folder;
        const QString a = folder + "/a.qrx";
        const QString b = folder + "/b.qrx";
        makeJob(a);
        if (c.targetExists)
            makeJob(b);
        const QByteArray before = bytesOf(b);

        CTheDocument doc;
        QStringList expected;
        bool threw = false;
        {
            if (c.command == NamedSaveAs || c.command == Compact) {
                ASSERT_TRUE(doc.OpenJobFile(c.command == Compact ? b : a, false));
            }
            if (c.command == UnnamedSaveAs) {
                ASSERT_TRUE(doc.NewJob());
            }
            expected = namesIn(folder);
            FaultScope faults(c.failures);
            try {
                run(doc, c.command, a, b);
            } catch (const std::exception&) {
                threw = true;
            }
        }
        EXPECT_TRUE(threw);
        EXPECT_EQ(bytesOf(b), before);
        EXPECT_EQ(QFile::exists(b), c.targetExists);
        EXPECT_EQ(namesIn(folder), expected);
        switch (c.command) {
        case NamedSaveAs:
            EXPECT_EQ(doc.GetJobPath(), a);
            EXPECT_TRUE(doc.SaveJob());
            break;
        case UnnamedSaveAs:
            EXPECT_TRUE(doc.GetJobPath().isEmpty());
            EXPECT_TRUE(doc.IsJobOpen());
            EXPECT_TRUE(QFile::exists(doc.GetWorkingFilePath()));
            break;
        default:
            EXPECT_FALSE(doc.IsJobOpen());
            break;
        }
    }
}

// Without failures the copied save as of a job without a name succeeds, and a named job file
// is as open to the other stations as the file it replaced, or as any new file there.
TEST_F(JobFileSafetyTest, SaveAsOfAJobWithoutANameCopiesAcrossFileSystemsAndSharesTheFile)
{
    const QString b = path("b.qrx");
    makeJob(b);
    CTheDocument doc;
    ASSERT_TRUE(doc.NewJob());
    const QString working = doc.GetWorkingFilePath();
    doc.m_headerText = "copied across";
    {
        FaultScope faults({{FileStep::Rename, 1, storage::STG_E_NOTSAMEDEVICE_RENAME}});
        prompt.queueFile(b);
        ASSERT_TRUE(doc.SaveJobAs());
    }
    EXPECT_EQ(doc.GetJobPath(), b);
    EXPECT_TRUE(doc.GetWorkingFilePath().isEmpty());
    EXPECT_FALSE(QFile::exists(working));
    doc.m_headerText = "saved after the copy";
    ASSERT_TRUE(doc.SaveJob());
    ASSERT_TRUE(doc.CloseJob());
    EXPECT_EQ(headerTextOf(b), "saved after the copy");
    EXPECT_EQ(namesIn(dir.path()), QStringList{"b.qrx"});

    // The working file is its owner's alone; once named on a shared folder it is as open as a
    // new file there (or as the file it replaced) for the other stations.
    const mode_t mask = ::umask(022);
    const QString fresh = path("fresh.qrx");
    ::chmod(QFile::encodeName(b).constData(), 0640);
    for (const auto& [target, mode] : {std::pair{fresh, 0644}, std::pair{b, 0640}}) {
        CTheDocument unnamed;
        ASSERT_TRUE(unnamed.NewJob());
        prompt.queueFile(target);
        ASSERT_TRUE(unnamed.SaveJobAs());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode_t(mode)) << target.toStdString();
    }
    ::umask(mask);
}

// New From File refuses its own source as target (canonical paths), before anything changes,
// and a refusal at close leaves no temporary file behind.
TEST_F(JobFileSafetyTest, NewFromFileOntoItsSourceAndRefusedAtClose)
{
    const QString a = path("a.qrx");
    makeJob(a);
    const QByteArray before = bytesOf(a);
    GetOptions().FileOnNew = true;
    for (const QString& target : {a, dir.path() + "/./a.qrx", dir.path() + "/sub/../a.qrx"}) {
        QDir().mkpath(path("sub"));
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(a, false));
        prompt.queueFile(target);
        try {
            doc.NewJobFromFile(a);
            ADD_FAILURE() << target.toStdString();
        } catch (const CMyException& e) {
            EXPECT_EQ(e.Error(), E_CANNOT_CREATE_FILE);
            EXPECT_EQ(e.message(), "Cannot create file. Error: The new job cannot be its own source file.");
        }
        EXPECT_TRUE(doc.IsJobOpen()) << "refused before the open job was closed";
        EXPECT_EQ(doc.GetJobPath(), a);
    }
    EXPECT_EQ(bytesOf(a), before);

    // A source that cannot be opened is named with the cause, as File Open names a file, before
    // the open job closes; nothing is copied.
    GetOptions().FileOnNew = false;
    QFile text(path("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a job");
    text.close();
    QByteArray damaged = bytesOf(a);
    damaged.replace(0x30, 4, QByteArray::fromHex("f0ffff7f")); // the directory far beyond the file
    QFile damagedFile(path("damaged.qrx"));
    ASSERT_TRUE(damagedFile.open(QIODevice::WriteOnly));
    damagedFile.write(damaged);
    damagedFile.close();
    ASSERT_TRUE(QDir().mkpath(path("folder.qrx")));
    const struct {
        const char* name;
        QString message;
    } sources[] = {
        {"notes.txt", "Cannot open file as it is invalid."},
        {"missing.qrx", "Cannot open file. Error: The file could not be found."},
        {"damaged.qrx", "Cannot open file. Error: The compound file is corrupt."},
        {"folder.qrx", "Cannot open file. The job file cannot be read: it is a folder, not a file."},
    };
    for (const auto& source : sources) {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(a, false));
        try {
            doc.NewJobFromFile(path(source.name));
            ADD_FAILURE() << source.name;
        } catch (const CMyException& e) {
            EXPECT_EQ(e.message(), source.message + "\n\nFile: " + QDir::toNativeSeparators(path(source.name)));
        }
        EXPECT_EQ(doc.GetJobPath(), a) << source.name;
    }
    EXPECT_EQ(namesIn(dir.path()), (QStringList{"a.qrx", "damaged.qrx", "notes.txt"}));

    // The close is refused: the option to name jobs at once came on while a job without a name
    // was open, and its naming was cancelled.
    CTheDocument doc;
    ASSERT_TRUE(doc.NewJob());
    doc.SetDirty();
    class TurnOnNaming : public CTheDocumentUser {
    public:
        using CTheDocumentUser::CTheDocumentUser;
        int OnEvent(EventSource*, Event* event) override
        {
            if (dynamic_cast<FileFreezeEvent*>(event))
                GetOptions().FileOnNew = true;
            return 0;
        }
    } turnOn(&doc);
    const QStringList withJob = namesIn(dir.path());
    EXPECT_FALSE(doc.NewJobFromFile(a));
    EXPECT_TRUE(doc.IsJobOpen());
    EXPECT_EQ(namesIn(dir.path()), withJob);
}

// Two paths are one file when their canonical paths are equal; nothing else counts.
TEST_F(JobFileSafetyTest, PathIdentity)
{
    makeJob(path("case.qrx"));
    makeJob(path("other.qrx"));
    ASSERT_TRUE(QDir().mkpath(path("sub")));
    ASSERT_TRUE(QFile::link(path("case.qrx"), path("link.qrx")));
    ASSERT_TRUE(QFile::link(path("sub"), path("sublink")));
    const struct {
        QString a, b;
        bool same;
    } cases[] = {
        {path("case.qrx"), path("case.qrx"), true},
        {path("case.qrx"), dir.path() + "/./case.qrx", true},
        {path("case.qrx"), dir.path() + "/sub/../case.qrx", true},
        {path("case.qrx"), path("link.qrx"), true},
        {path("case.qrx"), dir.path() + "/sublink/../case.qrx", true}, // ".." of the linked folder's target
        {path("case.qrx"), path("CASE.qrx"), false},                    // a file that does not exist
        {path("case.qrx"), path("other.qrx"), false},
        {path("missing.qrx"), path("missing.qrx"), false},
        {path("case.qrx"), QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storage::isSameFile(c.a, c.b), c.same) << c.a.toStdString() << " / " << c.b.toStdString();

    // Save as "CASE.qrx" while "case.qrx" is open makes CASE.qrx and names the job after it.
    const QByteArray lower = bytesOf(path("case.qrx"));
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(path("case.qrx"), false));
    doc.m_headerText = "upper";
    prompt.queueFile(path("CASE.qrx"));
    ASSERT_TRUE(doc.SaveJobAs());
    EXPECT_EQ(doc.GetJobPath(), path("CASE.qrx"));
    ASSERT_TRUE(doc.CloseJob());
    EXPECT_EQ(bytesOf(path("case.qrx")), lower);
    EXPECT_EQ(headerTextOf(path("CASE.qrx")), "upper");

    // Opening another spelling of the open file does nothing; a distinct "CASE.qrx" opens.
    ASSERT_TRUE(doc.OpenJobFile(path("case.qrx"), false));
    for (const QString& same : {dir.path() + "/./case.qrx", path("link.qrx")}) {
        prompt.queueFile(same);
        doc.OnCommand(ID_FILE_OPEN);
        EXPECT_EQ(doc.GetJobPath(), path("case.qrx"));
        EXPECT_EQ(doc.OpenDocumentFile(same), &doc);
        EXPECT_EQ(doc.GetJobPath(), path("case.qrx"));
    }
    prompt.queueFile(path("CASE.qrx"));
    doc.OnCommand(ID_FILE_OPEN);
    EXPECT_EQ(doc.GetJobPath(), path("CASE.qrx"));
    EXPECT_EQ(doc.m_headerText, "upper");

    // Save as through a link onto the open file is a plain save, and the link still leads to it.
    ASSERT_TRUE(doc.CloseJob());
    ASSERT_TRUE(doc.OpenJobFile(path("case.qrx"), false));
    doc.m_headerText = "through the link";
    prompt.queueFile(path("link.qrx"));
    ASSERT_TRUE(doc.SaveJobAs());
    ASSERT_TRUE(doc.CloseJob());
    EXPECT_TRUE(QFileInfo(path("link.qrx")).isSymLink());
    EXPECT_EQ(headerTextOf(path("case.qrx")), "through the link");

    // Save as onto a link to another job replaces the job it leads to and keeps the link.
    ASSERT_TRUE(QFile::link(path("other.qrx"), path("otherlink.qrx")));
    ASSERT_TRUE(doc.OpenJobFile(path("case.qrx"), false));
    prompt.queueFile(path("otherlink.qrx"));
    ASSERT_TRUE(doc.SaveJobAs());
    ASSERT_TRUE(doc.CloseJob());
    EXPECT_TRUE(QFileInfo(path("otherlink.qrx")).isSymLink());
    EXPECT_EQ(headerTextOf(path("other.qrx")), "through the link");
}

// Save as onto the job's own file, however spelled. A job opened read-only cannot be written
// there (it holds the file for reading): it is told so and asked for another name, and nothing is
// removed; a job opened for writing saves in place and keeps its file's canonical path as its
// path, title and recent-file entry.
TEST_F(JobFileSafetyTest, SaveAsOntoItsOwnFile)
{
    const QString file = path("own.qrx");
    makeJob(file);
    ASSERT_TRUE(QDir().mkpath(path("sub")));
    const QString canonical = QFileInfo(file).canonicalFilePath();
    const QString readOnlyText = "This job was opened read-only, so its changes cannot be saved to its file.\n"
                                 "Save it under another name?";
    const QString spellings[] = {file, dir.path() + "/./own.qrx", dir.path() + "/sub/../own.qrx"};
    for (const QString& spelling : spellings) {
        SCOPED_TRACE(spelling.toStdString());
        const QByteArray before = bytesOf(file);
        for (bool another : {true, false}) {
            SCOPED_TRACE(another ? "then another name" : "then no");
            const QString other = path("other.qrx");
            QFile::remove(other);
            CTheDocument doc;
            ASSERT_TRUE(doc.OpenJobFile(file, true));
            doc.m_headerText = "kept elsewhere";
            doc.SetDirty();
            prompt.clearRecords();
            prompt.queueAnswer(ui::Answer::Yes); // the save offers another name
            prompt.queueFile(spelling);
            prompt.queueAnswer(another ? ui::Answer::Yes : ui::Answer::No);
            if (another)
                prompt.queueFile(other);
            bool saved = false;
            try {
                saved = doc.SaveJob();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            EXPECT_EQ(saved, another);
            ASSERT_EQ(prompt.messages().size(), 2u);
            for (const ui::MessageBoxRequest& box : prompt.messages())
                EXPECT_EQ(box.text, readOnlyText);
            EXPECT_TRUE(doc.IsJobOpen());
            EXPECT_EQ(doc.GetJobPath(), another ? other : file);
            EXPECT_EQ(doc.IsReadOnly(), !another);
            ASSERT_TRUE(doc.CloseJob());
            EXPECT_EQ(bytesOf(file), before);
            if (another) {
                EXPECT_EQ(headerTextOf(other), "kept elsewhere");
            }
            EXPECT_EQ(namesIn(dir.path()), another ? (QStringList{"other.qrx", "own.qrx"}) : QStringList{"own.qrx"});
        }

        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        doc.m_headerText = "saved in place";
        doc.SetDirty();
        prompt.clearRecords();
        prompt.queueFile(spelling);
        doc.OnCommand(ID_FILE_SAVE_AS);
        EXPECT_TRUE(prompt.messages().empty());
        EXPECT_EQ(doc.GetJobPath(), canonical);
        ASSERT_FALSE(prompt.recentFiles().isEmpty());
        EXPECT_EQ(prompt.recentFiles().last(), canonical);
        EXPECT_TRUE(prompt.mainWindowTitle().endsWith(" - " + canonical)) << prompt.mainWindowTitle().toStdString();
        ASSERT_TRUE(doc.CloseJob());
        EXPECT_EQ(headerTextOf(file), "saved in place");
    }
}

// New From File onto a target the caller names makes a named job there, whatever the option to
// name new jobs at once: the target is no temporary file, and closing the job keeps it.
TEST_F(JobFileSafetyTest, NewFromFileOntoANamedTargetKeepsIt)
{
    const QString source = path("source.qrx");
    makeJob(source);
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(source, false));
        doc.m_headerText = "from the source";
        ASSERT_TRUE(doc.SaveJob());
    }
    for (bool fileOnNew : {false, true}) {
        for (bool exists : {true, false}) {
            SCOPED_TRACE(std::string(fileOnNew ? "named at once" : "not named at once")
                         + (exists ? ", over an existing job" : ", a new file"));
            const QString target = path("target.qrx");
            QFile::remove(target);
            GetOptions().FileOnNew = false;
            if (exists)
                makeJob(target);
            GetOptions().FileOnNew = fileOnNew;
            CTheDocument doc;
            ASSERT_TRUE(doc.NewJobFromFile(source, target));
            EXPECT_EQ(doc.GetJobPath(), target);
            EXPECT_TRUE(doc.GetWorkingFilePath().isEmpty());
            doc.m_headerText = "edited in the target";
            doc.SetDirty();
            EXPECT_TRUE(doc.SaveJob());
            ASSERT_TRUE(doc.CloseJob());
            ASSERT_TRUE(QFile::exists(target));
            EXPECT_EQ(headerTextOf(target), "edited in the target");
            EXPECT_EQ(headerTextOf(source), "from the source");
            EXPECT_EQ(namesIn(dir.path()), (QStringList{"source.qrx", "target.qrx"}));
        }
    }
}

namespace {

// The names in folder that commands toward target leave when killed: files made beside it
// ("~b.qrx.XXXXXX") and the compacted file ("b.qrx.cmp").
QStringList leftoversOf(const QString& folder, const QString& target)
{
    const QString name = QFileInfo(target).fileName();
    QStringList found;
    for (const QString& entry : namesIn(folder))
        if (entry.startsWith("~" + name + ".") || entry == name + ".cmp")
            found << entry;
    return found;
}

} // namespace

// A command killed half-way (here a station that ends its process at a step) leaves its new file
// beside the target; the next command of its kind toward that target, once it holds the target,
// removes it, and succeeds.
TEST_F(JobFileSafetyTest, LeftoversOfKilledCommandsGoWithTheNext)
{
    RUN_IN_A_FRESH_PROCESS();
    struct Case {
        const char* name;
        Command command;
        std::vector<StepFailure> before; // steps that fail before the one the kill comes at
        FileStep killedAt;
        bool targetExists;
    };
    const StepFailure crossDevice{FileStep::Rename, 1, storage::STG_E_NOTSAMEDEVICE_RENAME};
    std::vector<Case> cases;
    for (bool exists : {true, false}) {
        cases.push_back({"named save as", NamedSaveAs, {}, FileStep::Copy, exists});
        cases.push_back({"named save as", NamedSaveAs, {}, FileStep::Rename, exists});
        cases.push_back({"unnamed save as, copied", UnnamedSaveAs, {crossDevice}, FileStep::Copy, exists});
        cases.push_back({"unnamed save as, copied", UnnamedSaveAs, {crossDevice}, FileStep::Rename, exists});
        cases.push_back({"new from file", NewFromFile, {}, FileStep::Rename, exists});
        cases.push_back({"new, named at once", NewNamed, {}, FileStep::Commit, exists});
        cases.push_back({"new, named at once", NewNamed, {}, FileStep::Rename, exists});
    }
    cases.push_back({"compact", Compact, {}, FileStep::Copy, true});
    cases.push_back({"compact", Compact, {}, FileStep::Rename, true});

    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", killed at " + stepName(c.killedAt)
                     + (c.targetExists ? ", target present" : ", target absent"));
        const QString folder = path(QString::number(++index));
        ASSERT_TRUE(QDir().mkpath(folder));
        GetOptions() = COptions();
        GetOptions().FilesPath = folder;
        const QString a = folder + "/a.qrx";
        const QString b = folder + "/b.qrx";
        makeJob(a);
        if (c.targetExists)
            makeJob(b);
        const QStringList expected = namesIn(folder);
        const QByteArray before = bytesOf(b);

        // The killed station: its process ends at the step, with whatever it made still there.
        OtherStation killed([&](OtherStation&) {
            GetOptions().FilesPath = dir.path(); // its own job without a name is not counted here
            std::map<FileStep, int> counts;
            SetFileStepFault([&](FileStep step) {
                const int count = ++counts[step];
                for (const StepFailure& f : c.before)
                    if (f.step == step && f.nth == count)
                        return f.hr;
                if (step == c.killedAt)
                    ::_exit(0);
                return S_OK;
            });
            CTheDocument doc;
            if (c.command == NamedSaveAs || c.command == Compact)
                doc.OpenJobFile(c.command == Compact ? b : a, false);
            if (c.command == UnnamedSaveAs)
                doc.NewJob();
            run(doc, c.command, a, b);
            return 1; // the command ended without reaching the step
        });
        ASSERT_TRUE(killed.started());
        ASSERT_EQ(killed.finish(), 0);
        const QStringList left = leftoversOf(folder, b);
        ASSERT_EQ(left.size(), 1) << namesIn(folder).join(' ').toStdString();
        EXPECT_EQ(bytesOf(b), before) << "killed before its rename, the command changed its target";

        CTheDocument doc;
        if (c.command == NamedSaveAs || c.command == Compact) {
            ASSERT_TRUE(doc.OpenJobFile(c.command == Compact ? b : a, false));
        }
        if (c.command == UnnamedSaveAs) {
            ASSERT_TRUE(doc.NewJob());
        }
        doc.m_headerText = "the next command";
        bool done = false;
        try {
            run(doc, c.command, a, b);
            done = true;
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_TRUE(done);
        EXPECT_TRUE(leftoversOf(folder, b).isEmpty()) << leftoversOf(folder, b).join(' ').toStdString();
        ASSERT_TRUE(doc.CloseJob());
        QStringList now = expected;
        if (!now.contains("b.qrx"))
            now << "b.qrx";
        now.sort();
        EXPECT_EQ(namesIn(folder), now);
        CTheDocument again;
        EXPECT_TRUE(again.OpenJobFile(b, false));
    }
}

// What another station is making beside the target, or holds open there, is no leftover: a
// save as toward the target leaves it, as it leaves files that are only named alike.
TEST_F(JobFileSafetyTest, LeftoversAreOnlyThoseNobodyHolds)
{
    const QString a = path("a.qrx");
    const QString b = path("b.qrx");
    makeJob(b);
    // Stations start before this one opens anything (a child shares the descriptions it inherits,
    // and with them their locks). One makes a file beside B and copies into it without opening it
    // as a storage; the other has its new file open as one, as a save as has while it copies.
    auto making = std::make_unique<OtherStation>([b](OtherStation& self) {
        storage::FileBeside fresh;
        if (FAILED(fresh.create(b)))
            return 1;
        self.send('h');
        self.receive();
        fresh.remove();
        return 0;
    });
    auto opened = std::make_unique<OtherStation>([b](OtherStation& self) {
        QString fresh;
        storage::StoragePtr root;
        const std::uint32_t create = storage::STGM_TRANSACTED | storage::STGM_CREATE | storage::STGM_SHARE_EXCLUSIVE
            | storage::STGM_READWRITE;
        if (FAILED(storage::createFileBeside(b, &fresh)) || FAILED(storage::createDocfile(fresh, create, &root)))
            return 1;
        self.send('h');
        self.receive();
        root.reset();
        QFile::remove(fresh);
        return 0;
    });
    ASSERT_TRUE(making->started());
    ASSERT_TRUE(opened->started());
    ASSERT_EQ(making->receive(), 'h');
    ASSERT_EQ(opened->receive(), 'h');
    QStringList held = leftoversOf(dir.path(), b);
    ASSERT_EQ(held.size(), 2);

    // Named alike, some even as a new file beside B is named, but the user's: no record of
    // their making names them. And a link named as one. Only an empty file named as a made one
    // goes, as what a command killed before it wrote its record left: nothing is lost with it.
    const QByteArray compoundSignature = QByteArray::fromHex("d0cf11e0a1b11ae1");
    const struct {
        const char* name;
        QByteArray bytes;
    } alikes[] = {
        {"~b.qrx.bak", {}},
        {"~b.qrx.abc12", {}},
        {"~b.qrx.abc1234", {}},
        {"~b.qrx.ab-123", {}},
        {"~b.qrx.backup", "the user's own copy of the job"},
        {"~b.qrx.Ab12cd", {}},
        {"~b.qrx.OLE000", compoundSignature + QByteArray(504, '\0')},
        {"~b.qrx.record", "a record of another program's"},
        {".~b.qrx.record.making", "user notes, not a record of a making"},
    };
    for (const auto& alike : alikes) {
        QFile file(path(alike.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(alike.bytes), alike.bytes.size());
        if (QString::fromLatin1(alike.name).startsWith('~'))
            held << alike.name;
    }
    ASSERT_TRUE(QFile::link(a, path("~b.qrx.Link00")));
    held << "~b.qrx.Link00";
    const QString emptyAsMade = "~b.qrx.Ab12cd";
    held.removeOne(emptyAsMade);
    held.sort();

    makeJob(a);
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(a, false));
    prompt.queueFile(b);
    EXPECT_TRUE(doc.SaveJobAs());
    EXPECT_EQ(leftoversOf(dir.path(), b), held);
    for (const auto& alike : alikes) {
        if (alike.name != emptyAsMade) {
            EXPECT_EQ(contentsOf(path(alike.name)), alike.bytes) << alike.name;
        }
    }
    EXPECT_FALSE(QFile::exists(path(emptyAsMade)));
    making->send('x');
    opened->send('x');
    EXPECT_EQ(making->finish(), 0);
    EXPECT_EQ(opened->finish(), 0);
}

// File Open of a file that cannot be opened (gone, no job file, damaged, in use) says so, naming
// it, and leaves the job that was open on screen as it was.
TEST_F(JobFileSafetyTest, AFileOpenThatFailsKeepsTheOpenJob)
{
    const QString a = path("a.qrx");
    const QString b = path("b.qrx");
    makeJob(a);
    makeJob(b);
    QByteArray damaged = bytesOf(b);
    damaged.replace(0x30, 4, QByteArray::fromHex("f0ffff7f"));
    QFile damagedFile(path("damaged.qrx"));
    ASSERT_TRUE(damagedFile.open(QIODevice::WriteOnly));
    damagedFile.write(damaged);
    damagedFile.close();
    storage::StoragePtr holder;
    ASSERT_EQ(storage::openStorage(b, storage::STGM_TRANSACTED | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_READWRITE, &holder), S_OK);
    for (const char* name : {"missing.qrx", "damaged.qrx", "b.qrx"}) {
        SCOPED_TRACE(name);
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(a, false));
        doc.m_headerText = "unsaved work";
        doc.SetDirty();
        const std::size_t before = prompt.messages().size();
        EXPECT_EQ(doc.OpenDocumentFile(path(name)), nullptr);
        EXPECT_TRUE(doc.IsJobOpen());
        EXPECT_EQ(doc.GetJobPath(), a);
        EXPECT_EQ(doc.m_headerText, "unsaved work");
        EXPECT_TRUE(doc.IsDirty());
        ASSERT_EQ(prompt.messages().size(), before + 1) << "one box, and no question to save first";
        EXPECT_TRUE(prompt.messages().back().text.contains("File: " + QDir::toNativeSeparators(path(name))))
            << prompt.messages().back().text.toStdString();
    }
}

// Save As and New From File take every name the folder takes (255 bytes, here a class name of
// three-byte characters), whatever the files made beside them while they work; a longer name is
// refused as too long, and nothing is left behind.
TEST_F(JobFileSafetyTest, LongJobNamesAreTakenUpToTheFileSystemsLimit)
{
    const QString a = path("a.qrx");
    makeJob(a);
    for (const int bytes : {240, 247, 255, 256}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes");
        QString name;
        while (QFile::encodeName(name).size() + 3 + 4 <= bytes)
            name += QString::fromUtf8("班");
        while (QFile::encodeName(name).size() + 4 < bytes)
            name += QLatin1Char('x');
        name += QStringLiteral(".qrx");
        ASSERT_EQ(QFile::encodeName(name).size(), bytes);
        const QStringList before = namesIn(dir.path());
        for (const bool newFromFile : {false, true}) {
            SCOPED_TRACE(newFromFile ? "new from file" : "save as");
            const QString folder = newFromFile ? path("made") : dir.path();
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString target = folder + QLatin1Char('/') + name;
            CTheDocument doc;
            ASSERT_TRUE(doc.OpenJobFile(a, false));
            try {
                bool done = false;
                if (newFromFile) {
                    done = doc.NewJobFromFile(a, target);
                } else {
                    prompt.queueFile(target);
                    done = doc.SaveJobAs();
                }
                EXPECT_TRUE(done);
                EXPECT_LE(bytes, 255);
                EXPECT_TRUE(QFile::exists(target));
                ASSERT_TRUE(doc.CloseJob());
                EXPECT_TRUE(QFile::remove(target));
            } catch (const CMyException& e) {
                EXPECT_GT(bytes, 255) << e.message().toStdString();
                EXPECT_TRUE(e.message().contains("The filename or extension is too long.")) << e.message().toStdString();
            }
            EXPECT_EQ(namesIn(dir.path()), before);
            EXPECT_TRUE(namesIn(path("made")).isEmpty());
        }
    }
}

// The working files of jobs without a name that killed programs left go when they hold nothing;
// one that holds a job (a Save As killed before its rename) stays, as does one a program has open.
TEST_F(JobFileSafetyTest, EmptyWorkingFilesOfKilledProgramsGo)
{
    const std::uint32_t create = storage::STGM_TRANSACTED | storage::STGM_CREATE | storage::STGM_SHARE_EXCLUSIVE
        | storage::STGM_READWRITE;
    const QString a = path("a.qrx");
    makeJob(a);
    const QString empty = path("~xoAAAAAA");
    const QString holding = path("~xoBBBBBB");
    const QString held = path("~xoCCCCCC");
    {
        storage::StoragePtr root;
        ASSERT_EQ(storage::createDocfile(empty, create, &root), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
    }
    ASSERT_TRUE(QFile::copy(a, holding));
    storage::StoragePtr holder;
    ASSERT_EQ(storage::createDocfile(held, create, &holder), S_OK);
    CTheDocument doc;
    doc.RemoveLeftoverWorkingFiles();
    EXPECT_FALSE(QFile::exists(empty));
    EXPECT_TRUE(QFile::exists(holding));
    EXPECT_TRUE(QFile::exists(held));
}

// A New named at once onto an existing job (the user agreed to replace it), its process killed at
// each write of its first save and of the saves after: the job file always opens, holding the old
// job or the new one, and the next open leaves nothing of the killed command beside it.
TEST_F(JobFileSafetyTest, NewOverAnExistingJobKilledAtEachWriteKeepsTheOldJobOrTheNew)
{
    RUN_IN_A_FRESH_PROCESS();
    const QString b = path("b.qrx");
    makeJob(b);
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(b, false));
        doc.m_headerText = "old";
        doc.SetDirty();
        ASSERT_TRUE(doc.SaveJob());
    }
    const QByteArray old = bytesOf(b);
    const QStringList states = {"old", "", "new 1", "new 2"};
    std::map<QString, int> seen;
    int n = 1;
    for (;; ++n) {
        SCOPED_TRACE("killed at write " + std::to_string(n));
        ASSERT_LT(n, 1000) << "the child never got to its end";
        {
            QFile restore(b);
            ASSERT_TRUE(restore.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(restore.write(old), old.size());
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int writes = 0;
            storage::detail::setFileWriteCheck([&](int, std::uint64_t, std::size_t) {
                if (++writes == n)
                    ::kill(::getpid(), SIGKILL);
                return HRESULT(S_OK);
            });
            try {
                CTheDocument doc;
                GetOptions().FileOnNew = true;
                prompt.queueFile(b);
                if (!doc.NewJob())
                    ::_exit(2);
                for (const char* text : {"new 1", "new 2"}) {
                    doc.m_headerText = text;
                    doc.SetDirty();
                    if (!doc.SaveJob())
                        ::_exit(3);
                }
            } catch (...) {
                ::_exit(4);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            break; // no write n: every write has had its kill
        }
        CTheDocument doc;
        try {
            ASSERT_TRUE(doc.OpenJobFile(b, false));
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        EXPECT_FALSE(doc.IsReadOnly());
        EXPECT_TRUE(states.contains(doc.m_headerText)) << doc.m_headerText.toStdString();
        ++seen[doc.m_headerText];
        ASSERT_TRUE(doc.CloseJob());
        EXPECT_EQ(namesIn(dir.path()), QStringList{"b.qrx"});
    }
    EXPECT_GT(seen["old"], 0);
    EXPECT_GT(seen["new 1"], 0);
    RecordProperty("kills", n - 1);
    for (const auto& [state, count] : seen)
        RecordProperty("holding \"" + state.toStdString() + "\"", count);
}

// What a killed command left beside a job goes at the next open of a job in its folder: a file
// whose record says it is a made one (here a compact's), and an empty file named as a made one,
// which a command killed before it wrote the record left. A ".cmp" file, what an earlier
// version's compact made, goes only at the next compact of its job.
TEST_F(JobFileSafetyTest, AnOpenClearsWhatKilledCommandsLeft)
{
    RUN_IN_A_FRESH_PROCESS();
    const QString a = path("a.qrx");
    const QString b = path("b.qrx");
    makeJob(a);
    makeJob(b);
    OtherStation killed([&](OtherStation&) {
        SetFileStepFault([](FileStep step) {
            if (step == FileStep::Copy)
                ::_exit(0);
            return S_OK;
        });
        CTheDocument doc;
        doc.OpenJobFile(b, false);
        doc.CompactJobFile();
        return 1;
    });
    ASSERT_TRUE(killed.started());
    ASSERT_EQ(killed.finish(), 0);
    QFile empty(path("~b.qrx.Zq81xT"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    QFile earlier(b + ".cmp");
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("what an earlier compact left");
    earlier.close();
    ASSERT_EQ(leftoversOf(dir.path(), b).size(), 3) << namesIn(dir.path()).join(' ').toStdString();

    // Opened read-only, a job changes nothing in its folder.
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(a, true));
    }
    EXPECT_EQ(leftoversOf(dir.path(), b).size(), 3);
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(a, false));
    }
    EXPECT_EQ(leftoversOf(dir.path(), b), QStringList{"b.qrx.cmp"});
    EXPECT_EQ(namesIn(dir.path()), (QStringList{"a.qrx", "b.qrx", "b.qrx.cmp"}));
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(b, false));
    EXPECT_TRUE(doc.CompactJobFile());
    EXPECT_EQ(namesIn(dir.path()), (QStringList{"a.qrx", "b.qrx"}));
}

// Close & Compact writes a new file in the place of the job's: a job opened read-only (asked
// for, or a file the user made read-only to protect it) is left as its file is. The refusal
// names the file and the reason, before any question to save, and the job stays open. The
// command runs in a child process, as another user for the read-only file: root writes into a
// read-only file, and its job would open read-write.
TEST_F(JobFileSafetyTest, CloseAndCompactLeavesAJobOpenedReadOnly)
{
    const QString b = path("b.qrx");
    makeJob(b);
    // The other user passes through the test folder to the job.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    for (const bool byMode : {false, true}) {
        SCOPED_TRACE(byMode ? "the file made read-only" : "opened read-only");
        ASSERT_EQ(::chmod(QFile::encodeName(b).constData(), byMode ? 0444 : 0644), 0);
        const QByteArray before = bytesOf(b);
        const storage::FileIdentity identity = storage::FileIdentity::of(b);
        prompt.clearRecords();
        const otheruser::ChildRun run = otheruser::inChild(
            prompt,
            [&] {
                CTheDocument doc;
                if (!doc.OpenJobFile(b, !byMode) || !doc.IsReadOnly())
                    return 1;
                doc.m_headerText = "changed";
                doc.SetDirty();
                doc.OnCommand(ID_FILE_CLOSE_COMPACT);
                if (!doc.IsJobOpen())
                    return 2;
                try {
                    doc.CompactJobFile();
                    return 3;
                } catch (const CMyException&) {
                }
                if (!doc.IsJobOpen())
                    return 4;
                return doc.CloseJob() ? 0 : 5;
            },
            byMode);
        EXPECT_EQ(run.exit, 0) << "1: not opened read-only, 2: closed by the command, 3: compacted, 4: closed by the "
                                  "refused compact, 5: not closed, 97: no other user";
        ASSERT_EQ(run.shown.size(), 1u) << run.shown.join('\n').toStdString();
        const QString text = run.shown.front();
        EXPECT_TRUE(text.contains("cannot be compacted")) << text.toStdString();
        EXPECT_TRUE(text.contains("read-only")) << text.toStdString();
        EXPECT_TRUE(text.contains("File: " + QDir::toNativeSeparators(b))) << text.toStdString();
        EXPECT_EQ(bytesOf(b), before);
        EXPECT_EQ(storage::FileIdentity::of(b), identity);
        EXPECT_EQ(namesIn(dir.path()), QStringList{"b.qrx"});
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(b).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode_t(byMode ? 0444 : 0644));
    }
    ::chmod(QFile::encodeName(b).constData(), 0644);
}

// Save As that cannot write where the user pointed it names the file and the reason in words: a
// folder the user may not write to, or a file made read-only. The job stays where it was. Run
// in a child process as another user, whom the modes bind (root writes anywhere).
TEST_F(JobFileSafetyTest, SaveAsThatCannotWriteNamesTheFileAndWhy)
{
    const QString mine = path("mine");
    const QString locked = path("locked");
    ASSERT_TRUE(QDir().mkpath(mine));
    ASSERT_TRUE(QDir().mkpath(locked));
    const QString a = mine + "/a.qrx";
    const QString readOnly = mine + "/kept.qrx";
    makeJob(a);
    makeJob(readOnly);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    for (const QString& file : {mine, a, readOnly}) {
        if (otheruser::isRoot()) {
            ASSERT_EQ(::chown(QFile::encodeName(file).constData(), otheruser::kOtherUser, otheruser::kOtherUser), 0);
        }
    }
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    GetOptions().FilesPath = mine; // where a job without a name lives
    const QByteArray readOnlyBefore = bytesOf(readOnly);
    const QString code = "(error 0x80030005).";
    const struct {
        const char* name;
        Command command;
        QString target;
        QString reason;
    } cases[] = {
        {"a named job into a folder that cannot be written to", NamedSaveAs, locked + "/new.qrx",
         "The folder \"" + QDir::toNativeSeparators(locked) + "\" cannot be written to " + code},
        {"a job without a name into a folder that cannot be written to", UnnamedSaveAs, locked + "/new.qrx",
         "The folder \"" + QDir::toNativeSeparators(locked) + "\" cannot be written to " + code},
        {"a named job onto a read-only file", NamedSaveAs, readOnly, "The file is read-only " + code},
        {"a job without a name onto a read-only file", UnnamedSaveAs, readOnly, "The file is read-only " + code},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.clearRecords();
        const otheruser::ChildRun run = otheruser::inChild(
            prompt,
            [&] {
                CTheDocument doc;
                if (c.command == NamedSaveAs ? !doc.OpenJobFile(a, false) : !doc.NewJob())
                    return 1;
                const QString path = doc.GetJobPath();
                prompt.queueFile(c.target);
                doc.OnCommand(ID_FILE_SAVE_AS);
                return doc.IsJobOpen() && doc.GetJobPath() == path ? 0 : 2;
            },
            true);
        EXPECT_EQ(run.exit, 0) << "1: the job did not open, 2: the job moved, 97: no other user";
        EXPECT_EQ(run.shown.join('\n').toStdString(),
                  ("Cannot save file. " + c.reason + "\n\nFile: " + QDir::toNativeSeparators(c.target)).toStdString());
        EXPECT_EQ(namesIn(locked), QStringList());
        EXPECT_EQ(bytesOf(readOnly), readOnlyBefore);
    }
    ::chmod(QFile::encodeName(readOnly).constData(), 0644);
    ::chmod(QFile::encodeName(locked).constData(), 0755);
}
