// What the file outputs leave beside the files they write: a run's leftovers are cleared only when
// the run is dead (of this host, boot and pid namespace, its process gone and its lock free; of
// elsewhere, unchanged for a day by the share's clock), a name of any other form is never
// touched, and a finished file never takes the name of one that is there.
#include "print/OutputFiles.h"

#include "OtherUser.h"
#include "PidNamespace.h"
#include "PipeWait.h"
#include "PrivateMounts.h"
#include "ShareMount.h"
#include "ThreadCount.h"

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
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kRunPrefix = QLatin1String(kOutputRunPrefix);
const QString kOwnStation = QStringLiteral("studio-1.example");
const QString kOtherStation = QStringLiteral("studio-2.example");
// The boot id of a station cloned from this one's disk image.
const QString kClonedStationBoot = QStringLiteral("0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6");
constexpr qint64 kDaySeconds = 24 * 3600;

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

void setBack(const QString& path, qint64 seconds)
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    ASSERT_EQ(::lstat(name.constData(), &st), 0) << name.constData();
    const timeval old[2] = {{st.st_atime - seconds, 0}, {st.st_mtime - seconds, 0}};
    ASSERT_EQ(::lutimes(name.constData(), old), 0) << name.constData();
}

void setBackADay(const QString& path)
{
    setBack(path, kDaySeconds + 3600);
}

// Who makes a run: its host name, its boot id (empty: this boot's) and whether it runs in a pid
// namespace of its own (a container).
struct Station {
    QString host;
    QString boot;
    bool ownPidNamespace = false;
};

// A run of a station in a process of its own: its mark in the folder and what `make` makes with
// it; then it waits. Ended, it goes as a killed run goes, and what it made stays.
class MarkedRun {
public:
    MarkedRun(const QString& folder, const Station& station, std::function<void(RunMark&)> make)
    {
        const QStringList before = namesLeftIn(folder);
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        // Forked while no other thread is half way through a call (the decoders and readers an
        // earlier print left waiting): a lock one of them held would stay held in the child.
        threadcount::waitUntilOthersAsleep();
        const pid_t number = station.ownPidNamespace ? pidnamespace::freeNumberHere() : -1;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            if (station.ownPidNamespace && !pidnamespace::continueInOwnPidNamespace(number, {ready[1]}))
                ::_exit(6);
            SetRunMarkHostForTests(station.host);
            SetRunMarkBootIdForTests(station.boot);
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
        // A run that gives no word within a minute and a half is taken as stuck: the test says
        // so rather than wait for ever.
        char word = 0;
        m_atWork = m_pid > 0 && waitToRead(ready[0], 90000) && ::read(ready[0], &word, 1) == 1;
        m_life = ready[0];
        names = namesLeftIn(folder);
        for (const QString& name : before)
            names.removeOne(name);
    }
    ~MarkedRun()
    {
        end();
        if (m_life >= 0)
            ::close(m_life);
    }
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
        // The run itself may be a process in a namespace of its own, gone a moment later: its
        // end of the pipe closes then.
        char word = 0;
        pollfd gone{m_life, POLLIN, 0};
        while (::poll(&gone, 1, 60000) > 0 && ::read(m_life, &word, 1) > 0) {
        }
    }

    QStringList names;

private:
    pid_t m_pid = -1;
    int m_life = -1;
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

// Of this host, boot and pid namespace, a run is dead when its process is gone and its lock free
// (or gone). Elsewhere (another host, a station cloned from this one, a container, or a mark of
// the earlier form that names no boot) this machine's processes say nothing of it, nor does a
// free lock (its share may not pass locks between stations): only names unchanged for a day are
// a dead run's. A lock that another holds keeps the run, whoever tests it and however it can. A
// link is removed, never followed. Each case in a new folder under `parent`.
void checkWhichRunsAreDead(const QString& parent)
{
    SetRunMarkHostForTests(kOwnStation);
    const auto restore = qScopeGuard([] { SetRunMarkHostForTests(QString()); });
    // OtherUserClears: the clearing run is another user's, to whom the lock file is read-only.
    // EarlierForm: the run's names as an earlier version gave them, with no boot or namespace.
    enum Step { EndProcess, RemoveLock, HoldLock, AgeAll, AgeAllButLock, OtherUserClears, EarlierForm };
    const Station own{kOwnStation, QString(), false};
    const Station clone{kOwnStation, kClonedStationBoot, false};
    const Station container{kOwnStation, QString(), true};
    const Station other{kOtherStation, QString(), false};
    const struct {
        const char* name;
        Station station;
        std::vector<Step> steps;
        bool cleared;
    } cases[] = {
        {"this host's, at work", own, {}, false},
        {"this host's, at work, unchanged for a day", own, {AgeAll}, false},
        {"this host's, its process gone", own, {EndProcess}, true},
        {"this host's, its process gone, its host name in capitals",
         {QStringLiteral("STUDIO-1.Example"), QString(), false},
         {EndProcess},
         true},
        {"this host's, its process gone and its mark", own, {EndProcess, RemoveLock}, true},
        {"this host's, its process gone, cleared by another user", own, {EndProcess, OtherUserClears}, true},
        {"this host's, at work, cleared by another user", own, {OtherUserClears}, false},
        {"this host's, its process gone, its lock held by another", own, {EndProcess, HoldLock}, false},
        {"this host's, its process gone, its lock held by another, cleared by another user",
         own,
         {EndProcess, HoldLock, OtherUserClears},
         false},
        {"a clone's, its process not here", clone, {EndProcess}, false},
        {"a clone's, its process not here, unchanged for a day", clone, {EndProcess, AgeAll}, true},
        {"a container's, at work", container, {}, false},
        {"a container's, at work, cleared by another user", container, {OtherUserClears}, false},
        {"an earlier version's of this host, its process gone", own, {EarlierForm, EndProcess}, false},
        {"an earlier version's of this host, its process gone, unchanged for a day",
         own,
         {EarlierForm, EndProcess, AgeAll},
         true},
        {"another host's, its process gone, changed within the day", other, {EndProcess}, false},
        {"another host's, at work, unchanged for a day", other, {AgeAll}, false},
        {"another host's, unchanged for a day", other, {EndProcess, AgeAll}, true},
        {"another host's, unchanged for a day, its mark gone", other, {EndProcess, AgeAll, RemoveLock}, true},
        {"another host's, unchanged for a day, its lock held", other, {EndProcess, AgeAll, HoldLock}, false},
        {"another host's, all but its lock unchanged for a day", other, {EndProcess, AgeAllButLock}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can become another user, or make a pid namespace.
        if (!otheruser::isRoot()
            && (c.station.ownPidNamespace
                || std::find(c.steps.begin(), c.steps.end(), OtherUserClears) != c.steps.end()))
            continue;
        QTemporaryDir folder(parent + QStringLiteral("/run-XXXXXX"));
        QTemporaryDir outside;
        ASSERT_TRUE(folder.isValid() && outside.isValid());
        const QString target = QDir(outside.path()).filePath(QStringLiteral("kept.pdf"));
        writeNamed(target, "the user's");
        MarkedRun run(folder.path(), c.station, outputRun(target));
        ASSERT_TRUE(run.atWork());
        ASSERT_EQ(run.names.size(), 4) << run.names.join(QLatin1Char(' ')).toStdString();
        QString lockName = run.names.filter(QStringLiteral(".lock")).value(0);
        ASSERT_FALSE(lockName.isEmpty());
        int holder = -1;
        bool otherUserClears = false;
        for (const Step step : c.steps) {
            const QString lock = QDir(folder.path()).filePath(lockName);
            switch (step) {
            case OtherUserClears:
                otherUserClears = true;
                // Without the sticky bit: the other user may remove what is not theirs.
                ASSERT_TRUE(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7777)));
                break;
            case EarlierForm:
                for (const QString& name : run.names) {
                    const qsizetype plus = name.indexOf(QLatin1Char('+'));
                    ASSERT_GT(plus, 0) << name.toStdString();
                    const qsizetype dot = name.indexOf(QLatin1Char('.'), plus);
                    const QString earlier = name.left(plus) + name.mid(dot);
                    ASSERT_TRUE(QDir(folder.path()).rename(name, earlier)) << name.toStdString();
                    if (name == lockName)
                        lockName = earlier;
                }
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
                    if (step == AgeAll || name != lockName)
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

// The server's clock runs ahead of or behind the station's: "unchanged for a day" is counted on
// the share's own clock, so that a live run of elsewhere is never taken for a dead one, nor is a
// dead one kept for days; and a run of days keeps its mark fresh by that clock.
void checkTheSharesClock(const QString& share, qint64 serverAhead)
{
    SetRunMarkHostForTests(kOwnStation);
    const auto restore = qScopeGuard([] { SetRunMarkHostForTests(QString()); });
    const struct {
        const char* name;
        bool endProcess;
        bool ageByADay;
        bool cleared;
    } cases[] = {
        {"at work", false, false, false},
        {"its process gone, changed within the day", true, false, false},
        {"its process gone, unchanged for a day by the share's clock", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder(share + QStringLiteral("/run-XXXXXX"));
        ASSERT_TRUE(folder.isValid());
        MarkedRun run(folder.path(), Station{kOtherStation, QString(), false}, outputRun(QString()));
        ASSERT_TRUE(run.atWork());
        if (c.endProcess)
            run.end();
        if (c.ageByADay)
            for (const QString& name : run.names)
                setBackADay(QDir(folder.path()).filePath(name));
        const QStringList before = namesLeftIn(folder.path());
        RunMark::clearDeadRuns(folder.path(), kRunPrefix, OutputRunLeftovers());
        EXPECT_EQ(namesLeftIn(folder.path()).join(QLatin1Char(' ')).toStdString(),
                  (c.cleared ? QStringList() : before).join(QLatin1Char(' ')).toStdString());
    }

    QTemporaryDir folder(share + QStringLiteral("/fresh-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    QString error;
    std::unique_ptr<RunMark> mark = RunMark::make(folder.path(), kRunPrefix, &error);
    ASSERT_TRUE(mark) << error.toStdString();
    const QString lock = mark->pathOf(QStringLiteral(".lock"));
    const std::int64_t shareNow = mtimeOf(lock);
    EXPECT_GE(shareNow, std::int64_t(std::time(nullptr)) + serverAhead - 3600);
    setBack(lock, 2 * 3600);
    mark->keepFresh();
    EXPECT_GE(mtimeOf(lock), shareNow);
}

} // namespace

TEST(OutputFilesTest, ADeadRunIsOneOfThisMachineWhoseProcessIsGoneOrOfElsewhereUnchangedForADay)
{
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    // The other user passes through it.
    ASSERT_TRUE(QFile::setPermissions(parent.path(), QFileDevice::Permissions(0x7755)));
    checkWhichRunsAreDead(parent.path());
}

// The same on a share with the NFS client's rules that other users reach as its server lets
// them: a lock file not theirs opens only for reading, which takes no exclusive lock there.
TEST(OutputFilesTest, ADeadRunIsTheSameOnAShareWithTheLocksOfNfs)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The other user passes through the folders above the share.
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7755)));
    ShareMount nfs;
    ShareMount::Options options;
    options.locks = ShareMount::Locks::Nfs;
    options.otherUsers = true;
    QString why;
    ASSERT_TRUE(
        nfs.mount(folder.filePath(QStringLiteral("server")), folder.filePath(QStringLiteral("share")), options, &why))
        << why.toStdString();
    ASSERT_TRUE(QFile::setPermissions(folder.filePath(QStringLiteral("share")), QFileDevice::Permissions(0x7755)));
    checkWhichRunsAreDead(folder.filePath(QStringLiteral("share")));
}

TEST(OutputFilesTest, RunsElsewhereAreJudgedByTheSharesClock)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    for (const qint64 serverAhead : {-2 * kDaySeconds, 2 * kDaySeconds}) {
        SCOPED_TRACE(serverAhead);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        ShareMount share;
        ShareMount::Options options;
        options.locks = ShareMount::Locks::None;
        options.clockOffsetSeconds = serverAhead;
        QString why;
        ASSERT_TRUE(share.mount(folder.filePath(QStringLiteral("server")), folder.filePath(QStringLiteral("share")),
                                options, &why))
            << why.toStdString();
        checkTheSharesClock(folder.filePath(QStringLiteral("share")), serverAhead);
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
    MarkedRun dead(folder.path(), Station{kOwnStation, QString(), false}, outputRun(QString()));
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
