// Whole-file locks and replacement: a lock is refused while an opener excludes it, a replacement
// never goes past a file it did not find.
#include "platform/storage/FileLock.h"
#include "platform/storage/Storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include "FreshProcess.h"

using namespace storage;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

constexpr std::uint32_t kCreator = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr std::uint32_t kReader = STGM_SHARE_DENY_NONE | STGM_READ;

} // namespace

TEST(FileLockTest, LocksAsOpenersDoAndReplacesOnlyWhatItFound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString job = dir.filePath("job.qrx");
    StoragePtr root;
    ASSERT_EQ(createDocfile(job, kCreator, &root), S_OK);
    ASSERT_EQ(root->commit(), S_OK);

    // While a storage holds the file, a creator's lock is refused and a reader's too (exclusive).
    const struct {
        std::uint32_t holderMode;
        std::uint32_t lockMode;
        HRESULT expected;
    } cases[] = {
        {kCreator, kCreator, STG_E_LOCKVIOLATION},
        {kCreator, kReader, STG_E_LOCKVIOLATION},
        {STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE, kReader, S_OK},
        {STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE, kCreator, STG_E_LOCKVIOLATION},
        {STGM_SHARE_DENY_WRITE | STGM_READ, kCreator, STG_E_LOCKVIOLATION},
    };
    root.reset();
    for (const auto& c : cases) {
        StoragePtr holder;
        ASSERT_EQ(openStorage(job, c.holderMode, &holder), S_OK);
        FileLock lock;
        EXPECT_EQ(lock.lock(job, c.lockMode), c.expected) << std::hex << c.holderMode << " " << c.lockMode;
        EXPECT_EQ(lock.isHeld(), c.expected == S_OK);
    }
    // Held by the lock, the file refuses an opener as a storage would.
    {
        FileLock lock;
        ASSERT_EQ(lock.lock(job, kCreator), S_OK);
        StoragePtr other;
        EXPECT_EQ(openStorage(job, STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE, &other), STG_E_LOCKVIOLATION);
    }

    // Nothing at the path: nothing held, and the replacement refuses a file that appeared since.
    const QString target = dir.filePath("target.qrx");
    FileLock none;
    ASSERT_EQ(none.lock(target, kCreator), S_OK);
    EXPECT_FALSE(none.isHeld());
    QString fresh;
    ASSERT_EQ(createFileBeside(target, &fresh), S_OK);
    writeFile(fresh, "new");
    writeFile(target, "appeared");
    EXPECT_EQ(replaceFile(fresh, target, none.identity()), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(readFile(target), "appeared");

    // A held file that another has put somewhere else is not replaced either.
    FileLock held;
    ASSERT_EQ(held.lock(target, kCreator), S_OK);
    ASSERT_TRUE(QFile::rename(target, dir.filePath("moved.qrx")));
    writeFile(target, "someone else's");
    EXPECT_EQ(replaceFile(fresh, target, held.identity()), STG_E_ACCESSDENIED);
    EXPECT_EQ(readFile(target), "someone else's");
    held.release();

    // What was found is replaced whole.
    ASSERT_EQ(held.lock(target, kCreator), S_OK);
    EXPECT_EQ(replaceFile(fresh, target, held.identity()), S_OK);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(QFile::exists(fresh));
}

namespace {

// A file made beside target by a maker that was then killed: its record stays, and no lock
// holds it any more. Its path.
QString leftoverBeside(const QString& target)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        FileBeside fresh;
        if (FAILED(fresh.create(target)))
            ::_exit(1);
        const QByteArray name = QFile::encodeName(fresh.path());
        (void)!::write(fds[1], name.constData(), std::size_t(name.size()));
        ::_exit(0); // killed: nothing is let go
    }
    ::close(fds[1]);
    QByteArray name;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        name.append(buffer, n);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return QFile::decodeName(name);
}

QStringList recordsIn(const QString& folder)
{
    return QDir(folder).entryList({".~bm-*.making"}, QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

// What a killed Save As left goes with the next clean-up of its folder, whatever its target and
// however long the target's name, but only while its record still tells the truth: a file of the
// user's that came to have its name, a record or a file of another user's, or a link, stay.
TEST(FileLockTest, LeftoversGoOnlyWhileTheirRecordIsTrue)
{
    const bool root = ::geteuid() == 0; // only root can give a file to another user
    const uid_t other = 4242;
    struct Case {
        const char* what;
        int nameBytes;
        std::function<void(const QString& made, const QString& record)> then;
        bool removed;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"left as it was", 10, {}, true},
        {"toward a name of 247 bytes", 247, {}, true},
        {"toward a name of 255 bytes", 255, {}, true},
        {"removed by the user, its name given to a file of the user's",
         10, [](const QString& made, const QString&) {
             ASSERT_TRUE(QFile::remove(made));
             writeFile(made, "the user's own");
         }, false},
        {"a link in its place", 10, [](const QString& made, const QString&) {
             ASSERT_TRUE(QFile::remove(made));
             ASSERT_TRUE(QFile::link(made + ".target", made));
         }, false},
        {"its record another user's", 10, [other](const QString&, const QString& record) {
             ASSERT_EQ(::chown(QFile::encodeName(record).constData(), other, other), 0);
         }, false, true},
        {"the file another user's", 10, [other](const QString& made, const QString&) {
             ASSERT_EQ(::chown(QFile::encodeName(made).constData(), other, other), 0);
         }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root)
            continue;
        QTemporaryDir dir;
        // Multi-byte characters, as a class name in another script has them.
        QString name;
        while (QFile::encodeName(name + QString::fromUtf8("班")).size() + 4 <= c.nameBytes)
            name += QString::fromUtf8("班");
        while (QFile::encodeName(name).size() + 4 < c.nameBytes)
            name += QLatin1Char('x');
        name += QStringLiteral(".qrx");
        ASSERT_EQ(QFile::encodeName(name).size(), c.nameBytes);
        const QString target = dir.filePath(name);
        const QString made = leftoverBeside(target);
        ASSERT_FALSE(made.isEmpty());
        ASSERT_TRUE(QFile::exists(made));
        ASSERT_EQ(recordsIn(dir.path()).size(), 1);
        if (c.then)
            c.then(made, dir.filePath(recordsIn(dir.path()).value(0)));
        const QByteArray before = readFile(made);
        removeLeftoversIn(dir.path());
        if (c.removed) {
            EXPECT_FALSE(QFileInfo::exists(made));
            EXPECT_TRUE(recordsIn(dir.path()).isEmpty());
        } else {
            EXPECT_TRUE(QFileInfo(made).isSymLink() || QFileInfo::exists(made));
            EXPECT_EQ(readFile(made), before);
        }
        EXPECT_FALSE(QFile::exists(target));
    }
}

// A maker killed at any step of making its file beside a target leaves nothing that the next
// clean-up of the folder does not remove: no file without its record, empty or not. The target
// and a file of the user's named like a made one stay.
TEST(FileLockTest, AMakerKilledAtAnyStepLeavesNothingTheNextCleanUpKeeps)
{
    RUN_IN_A_FRESH_PROCESS();
    using detail::MakingStep;
    for (const MakingStep step : {MakingStep::Unnamed, MakingStep::Recorded, MakingStep::Named}) {
        SCOPED_TRACE("killed at step " + std::to_string(int(step)));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("job.qrx"));
        writeFile(target, "the job");
        const QString usersOwn = dir.filePath(QStringLiteral("~job.qrx.Ab12Cd"));
        writeFile(usersOwn, "");
        const pid_t child = ::fork();
        if (child == 0) {
            detail::setMakingStepCheck([step](MakingStep reached) {
                if (reached == step)
                    ::kill(::getpid(), SIGKILL);
            });
            FileBeside fresh;
            (void)fresh.create(target);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFSIGNALED(status)) {
            // A folder that takes no unnamed files names the file first.
            EXPECT_EQ(step, MakingStep::Unnamed) << "the maker never reached the step";
            continue;
        }
        removeLeftoversIn(dir.path());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
                  (QStringList{QStringLiteral("job.qrx"), QStringLiteral("~job.qrx.Ab12Cd")}));
        EXPECT_EQ(readFile(target), "the job");
    }
}
