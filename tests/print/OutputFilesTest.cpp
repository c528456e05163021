// What the file outputs leave beside the files they write: a run's leftovers are cleared only when
// the run is dead (of this host, its process gone and its lock free; of another, unchanged for a
// day), a name of any other form is never touched, and a finished file never takes the name of
// one that is there.
#include "print/OutputFiles.h"

#include "OtherUser.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kRunPrefix = QLatin1String(kOutputRunPrefix);
const QString kOwnStation = QStringLiteral("studio-1.example");
const QString kOtherStation = QStringLiteral("studio-2.example");

void writeNamed(const QString& path, const QByteArray& bytes = "bytes")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QStringList namesLeftIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray bytesNamed(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::int64_t mtimeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? std::int64_t(st.st_mtime) : -1;
}

void setBackADay(const QString& path)
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    ASSERT_EQ(::lstat(name.constData(), &st), 0) << name.constData();
    const timeval old[2] = {{st.st_atime - 25 * 3600, 0}, {st.st_mtime - 25 * 3600, 0}};
    ASSERT_EQ(::lutimes(name.constData(), old), 0) << name.constData();
}

// A run of a station in a process of its own: its mark in the folder and what `make` makes with
// it; then it waits. Ended, it goes as a killed run goes, and what it made stays.
class MarkedRun {
public:
    MarkedRun(const QString& folder, const QString& host, std::function<void(RunMark&)> make)
    {
        const QStringList before = namesLeftIn(folder);
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            SetRunMarkHostForTests(host);
            QString error;
            std::unique_ptr<RunMark> mark = RunMark::make(folder, kRunPrefix, &error);
            if (!mark)
                ::_exit(2);
            make(*mark);
            const char word = 'r';
            if (::write(ready[1], &word, 1) != 1)
                ::_exit(3);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char word = 0;
        m_atWork = m_pid > 0 && ::read(ready[0], &word, 1) == 1;
        ::close(ready[0]);
        names = namesLeftIn(folder);
        for (const QString& name : before)
            names.removeOne(name);
    }
    ~MarkedRun() { end(); }
    MarkedRun(const MarkedRun&) = delete;
    MarkedRun& operator=(const MarkedRun&) = delete;

    bool atWork() const { return m_atWork; }
    void end()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    QStringList names;

private:
    pid_t m_pid = -1;
    bool m_atWork = false;
};

// What an output run makes: its file under way, a save file's temporary name beside it, and a
// link of its own name (removed, never followed).
std::function<void(RunMark&)> outputRun(const QString& linkTarget)
{
    return [linkTarget](RunMark& mark) {
        for (const char* after : {".pdf.partial", ".partial.Ab12Cd"}) {
            QString path;
            const int fd = mark.createFile(QLatin1String(after), &path);
            if (fd < 0 || ::write(fd, "a run's", 7) != 7)
                ::_exit(4);
            ::close(fd);
        }
        if (!linkTarget.isEmpty() && !QFile::link(linkTarget, mark.pathOf(QStringLiteral(".partial"))))
            ::_exit(5);
    };
}

} // namespace

// Of this host, a run is dead when its process is gone and its lock free (or gone); of another
// host, a free lock says nothing (its share may not pass locks between stations): only names
// unchanged for a day are a dead run's. A link is removed, never followed.
TEST(OutputFilesTest, ADeadRunIsOneOfThisHostWhoseProcessIsGoneOrOfAnotherUnchangedForADay)
{
    SetRunMarkHostForTests(kOwnStation);
    const auto restore = qScopeGuard([] { SetRunMarkHostForTests(QString()); });
    // OtherUserClears: the clearing run is another user's, to whom the lock file is read-only.
    enum Step { EndProcess, RemoveLock, HoldLock, AgeAll, AgeAllButLock, OtherUserClears };
    const struct {
        const char* name;
        QString host;
        std::vector<Step> steps;
        bool cleared;
    } cases[] = {
        {"this host's, at work", kOwnStation, {}, false},
        {"this host's, at work, unchanged for a day", kOwnStation, {AgeAll}, false},
        {"this host's, its process gone", kOwnStation, {EndProcess}, true},
        {"this host's, its process gone, its host name in capitals",
         QStringLiteral("STUDIO-1.Example"),
         {EndProcess},
         true},
        {"this host's, its process gone and its mark", kOwnStation, {EndProcess, RemoveLock}, true},
        {"this host's, its process gone, cleared by another user", kOwnStation, {EndProcess, OtherUserClears}, true},
        {"this host's, at work, cleared by another user", kOwnStation, {OtherUserClears}, false},
        {"this host's, its process gone, its lock held by another", kOwnStation, {EndProcess, HoldLock}, false},
        {"another host's, its process gone, changed within the day", kOtherStation, {EndProcess}, false},
        {"another host's, at work, unchanged for a day", kOtherStation, {AgeAll}, false},
        {"another host's, unchanged for a day", kOtherStation, {EndProcess, AgeAll}, true},
        {"another host's, unchanged for a day, its mark gone", kOtherStation, {EndProcess, AgeAll, RemoveLock}, true},
        {"another host's, unchanged for a day, its lock held", kOtherStation, {EndProcess, AgeAll, HoldLock}, false},
        {"another host's, all but its lock unchanged for a day", kOtherStation, {EndProcess, AgeAllButLock}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can become another user.
        if (!otheruser::isRoot() && std::find(c.steps.begin(), c.steps.end(), OtherUserClears) != c.steps.end())
            continue;
        QTemporaryDir folder;
        QTemporaryDir outside;
        ASSERT_TRUE(folder.isValid() && outside.isValid());
        const QString target = QDir(outside.path()).filePath(QStringLiteral("kept.pdf"));
        writeNamed(target, "the user's");
        MarkedRun run(folder.path(), c.host, outputRun(target));
        ASSERT_TRUE(run.atWork());
        ASSERT_EQ(run.names.size(), 4) << run.names.join(QLatin1Char(' ')).toStdString();
        const QStringList locks = run.names.filter(QStringLiteral(".lock"));
        ASSERT_EQ(locks.size(), 1);
        const QString lock = QDir(folder.path()).filePath(locks[0]);
        int holder = -1;
        bool otherUserClears = false;
        for (const Step step : c.steps) {
            switch (step) {
            case OtherUserClears:
                otherUserClears = true;
                ASSERT_TRUE(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7777)));
                break;
            case EndProcess:
                run.end();
                break;
            case RemoveLock:
                ASSERT_TRUE(QFile::remove(lock));
                break;
            case HoldLock:
                holder = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(holder, 0);
                ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
                break;
            case AgeAll:
            case AgeAllButLock:
                for (const QString& name : namesLeftIn(folder.path()))
                    if (step == AgeAll || name != locks[0])
                        setBackADay(QDir(folder.path()).filePath(name));
                break;
            }
        }
        const QStringList before = namesLeftIn(folder.path());

        if (otherUserClears) {
            ui::ScriptedPrompt prompt;
            const QString path = folder.path();
            EXPECT_EQ(otheruser::inChild(
                          prompt,
                          [path] {
                              SetRunMarkHostForTests(kOwnStation);
                              RunMark::clearDeadRuns(path, kRunPrefix, OutputRunLeftovers());
                              return 0;
                          },
                          true)
                          .exit,
                      0);
        } else {
            RunMark::clearDeadRuns(folder.path(), kRunPrefix, OutputRunLeftovers());
        }

        EXPECT_EQ(namesLeftIn(folder.path()).join(QLatin1Char(' ')).toStdString(),
                  (c.cleared ? QStringList() : before).join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(bytesNamed(target), QByteArray("the user's"));
        if (holder >= 0)
            ::close(holder);
    }
}

// A run's names are its own: a clearing run beside it leaves them, whatever it clears, and the
// run's end takes its mark with it. A name not of a mark's forms stays however dead it looks.
TEST(OutputFilesTest, ALiveRunsNamesAndNamesOfOtherFormsStay)
{
    SetRunMarkHostForTests(kOwnStation);
    const auto restore = qScopeGuard([] { SetRunMarkHostForTests(QString()); });
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir dir(folder.path());
    QString error;
    std::unique_ptr<RunMark> live = RunMark::make(folder.path(), kRunPrefix, &error);
    ASSERT_TRUE(live) << error.toStdString();
    QString livePartial;
    const int fd = live->createFile(QStringLiteral(".pdf.partial"), &livePartial);
    ASSERT_GE(fd, 0);
    ::close(fd);
    MarkedRun dead(folder.path(), kOwnStation, outputRun(QString()));
    ASSERT_TRUE(dead.atWork());
    dead.end();
    const QString deadId = dead.names.filter(QStringLiteral(".lock"))[0].chopped(5);
    const QStringList users{kRunPrefix + QStringLiteral("notes.txt"),
                            kRunPrefix + QStringLiteral("12-short.partial"),
                            QStringLiteral("brackmoor-12-abcdefgh.partial"),
                            QStringLiteral("T5.pdf"),
                            deadId + QStringLiteral(".pdf"),
                            deadId + QStringLiteral(".partial.toolong1")};
    for (const QString& name : users)
        writeNamed(dir.filePath(name), "the user's");
    // A folder where the forms name a file, and one of the id alone: beside the output a run
    // makes no folder.
    for (const QString& name : {deadId, deadId + QStringLiteral(".partial")}) {
        ASSERT_TRUE(dir.mkpath(name));
        writeNamed(QDir(dir.filePath(name)).filePath(QStringLiteral("photo.jpg")), "the user's");
    }

    RunMark::clearDeadRuns(folder.path(), kRunPrefix, OutputRunLeftovers());

    QStringList expected = users;
    expected << deadId << deadId + QStringLiteral(".partial") << QFileInfo(livePartial).fileName()
             << QFileInfo(live->pathOf(QStringLiteral(".lock"))).fileName();
    expected.sort();
    EXPECT_EQ(namesLeftIn(folder.path()).join(QLatin1Char(' ')).toStdString(),
              expected.join(QLatin1Char(' ')).toStdString());
    for (const QString& name : users)
        EXPECT_EQ(bytesNamed(dir.filePath(name)), QByteArray("the user's")) << name.toStdString();
    EXPECT_EQ(bytesNamed(QDir(dir.filePath(deadId)).filePath(QStringLiteral("photo.jpg"))), QByteArray("the user's"));

    const QString liveLock = live->pathOf(QStringLiteral(".lock"));
    live.reset();
    EXPECT_FALSE(QFileInfo::exists(liveLock));
}

// A run of days keeps its mark's time within the hour, so that other stations never take it for
// a dead run of another host.
TEST(OutputFilesTest, ARunKeepsItsMarksTimeFresh)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString error;
    std::unique_ptr<RunMark> mark = RunMark::make(folder.path(), kRunPrefix, &error);
    ASSERT_TRUE(mark) << error.toStdString();
    const QString lock = mark->pathOf(QStringLiteral(".lock"));
    setBackADay(lock);
    ASSERT_LT(mtimeOf(lock), std::int64_t(std::time(nullptr)) - 24 * 3600);
    mark->keepFresh();
    EXPECT_GE(mtimeOf(lock), std::int64_t(std::time(nullptr)) - 3600);
}

TEST(OutputFilesTest, AFinishedFileNeverTakesTheNameOfOneThatIsThere)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir dir(folder.path());
    const QString finished = dir.filePath(QStringLiteral(".finished.partial"));
    const QString taken = dir.filePath(QStringLiteral("T5.pdf"));
    const QString free = dir.filePath(QStringLiteral("T6.pdf"));
    writeNamed(finished, "the run's");
    writeNamed(taken, "another station's");

    EXPECT_EQ(PlaceWithoutOverwriting(finished, taken), EEXIST);
    EXPECT_EQ(bytesNamed(taken), QByteArray("another station's"));
    EXPECT_EQ(bytesNamed(finished), QByteArray("the run's"));

    EXPECT_EQ(PlaceWithoutOverwriting(finished, free), 0);
    EXPECT_EQ(bytesNamed(free), QByteArray("the run's"));
    EXPECT_FALSE(QFileInfo::exists(finished));
}
