// What the file outputs leave beside the files they write: a run's leftovers are cleared only when
// no live run holds their mark, a name of any other form is never touched, and a finished file
// never takes the name of one that is there.
#include "print/OutputFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <unistd.h>

namespace {

const QString kRunPrefix = QLatin1String(kOutputRunPrefix);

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

} // namespace

TEST(OutputFilesTest, OnlyWhatDeadRunsLeftIsClearedAndNamesOfOtherFormsStay)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir dir(folder.path());
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString target = QDir(outside.path()).filePath(QStringLiteral("kept.pdf"));
    writeNamed(target, "the user's");

    // A dead run: its mark no longer held, its file under way, a save file's temporary name
    // beside it, its folder.
    writeNamed(dir.filePath(kRunPrefix + QStringLiteral("4242-deadRun1.lock")));
    writeNamed(dir.filePath(kRunPrefix + QStringLiteral("4242-deadRun1.pdf.partial")));
    writeNamed(dir.filePath(kRunPrefix + QStringLiteral("4242-deadRun1.partial.Ab12Cd")));
    ASSERT_TRUE(dir.mkpath(kRunPrefix + QStringLiteral("4242-deadRun1/inner")));
    // A run whose mark is gone altogether, and a link of its name to a file elsewhere.
    writeNamed(dir.filePath(kRunPrefix + QStringLiteral("77-noMark00.pdf.partial")));
    ASSERT_TRUE(QFile::link(target, dir.filePath(kRunPrefix + QStringLiteral("77-noMark00.partial"))));
    // A run at work.
    QString error;
    std::unique_ptr<RunMark> live = RunMark::make(folder.path(), kRunPrefix, &error);
    ASSERT_TRUE(live) << error.toStdString();
    QString livePartial;
    const int fd = live->createFile(QStringLiteral(".pdf.partial"), &livePartial);
    ASSERT_GE(fd, 0);
    // Names of other forms: the user's.
    const QStringList users{kRunPrefix + QStringLiteral("notes.txt"), kRunPrefix + QStringLiteral("12-short.partial"),
                            QStringLiteral("brackmoor-12-abcdefgh.partial"), QStringLiteral("T5.pdf")};
    for (const QString& name : users)
        writeNamed(dir.filePath(name), "the user's");

    RunMark::clearDeadRuns(folder.path(), kRunPrefix);

    QStringList expected = users;
    expected << QFileInfo(livePartial).fileName() << QFileInfo(live->pathOf(QStringLiteral(".lock"))).fileName();
    expected.sort();
    EXPECT_EQ(namesLeftIn(folder.path()), expected);
    EXPECT_EQ(bytesNamed(target), QByteArray("the user's")) << "a link is removed, never followed";
    for (const QString& name : users)
        EXPECT_EQ(bytesNamed(dir.filePath(name)), QByteArray("the user's")) << name.toStdString();

    // Its run over, the live run's mark goes with it, and what it left is a dead run's.
    ::close(fd);
    const QString liveLock = live->pathOf(QStringLiteral(".lock"));
    live.reset();
    EXPECT_FALSE(QFileInfo::exists(liveLock));
    RunMark::clearDeadRuns(folder.path(), kRunPrefix);
    EXPECT_FALSE(QFileInfo::exists(livePartial));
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
