#include "foundation/FileStamps.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Whole seconds, so that two writes differ whatever the file system's resolution.
const qint64 kNow = QDateTime::currentSecsSinceEpoch();

// Writes the file with a modification time `secondsAgo` before kNow.
void writeFile(const QString& path, int secondsAgo)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    // Written out first, or closing the file would stamp it again.
    ASSERT_TRUE(file.flush());
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(kNow - secondsAgo, Qt::UTC);
    ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
}

TEST(FileStampsTest, ReadsWhatTheFileSystemSays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A name outside ASCII: the file is asked about by its name in the file system's encoding.
    const QString file = dir.filePath(QStringLiteral("Bild für Jürgen.jpg"));
    writeFile(file, 100);

    const FileStamp stamp = ReadFileStamp(file);
    EXPECT_TRUE(stamp.exists);
    EXPECT_FALSE(stamp.folder);
    EXPECT_EQ(stamp.modifiedMSecs() / 1000, kNow - 100);

    const FileStamp folder = ReadFileStamp(dir.path());
    EXPECT_TRUE(folder.exists);
    EXPECT_TRUE(folder.folder);

    for (const QString& missing : {dir.filePath(QStringLiteral("none.jpg")), QString()}) {
        SCOPED_TRACE(missing.toStdString());
        EXPECT_EQ(ReadFileStamp(missing), FileStamp());
    }
}

TEST(FileStampsTest, ASpanAsksEachPathOnceAndForgetsWhenItEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString changed = dir.filePath(QStringLiteral("changed.jpg"));
    const QString removed = dir.filePath(QStringLiteral("removed.jpg"));
    const QString added = dir.filePath(QStringLiteral("added.jpg"));
    writeFile(changed, 100);
    writeFile(removed, 100);

    // What each path reads as the span began, and as the file system has it after the changes.
    FileStamp before[3];
    const QString paths[3] = {changed, removed, added};
    auto changeFiles = [&] {
        writeFile(changed, 50);
        ASSERT_TRUE(QFile::remove(removed));
        writeFile(added, 10);
    };
    auto expectAll = [&](const char* when, bool asBefore) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(when) + " " + paths[i].toStdString());
            if (asBefore)
                EXPECT_EQ(ReadFileStamp(paths[i]), before[i]);
            else
                EXPECT_NE(ReadFileStamp(paths[i]), before[i]);
        }
    };

    {
        FileStampSpan run;
        EXPECT_TRUE(FileStampSpan::IsOpen());
        for (int i = 0; i < 3; ++i)
            before[i] = ReadFileStamp(paths[i]);
        changeFiles();
        expectAll("in the span", true);
        {
            FileStampSpan inner;
        }
        expectAll("after a nested span", true);

        // Another thread reads the file system itself.
        FileStamp seenElsewhere;
        std::thread other([&] { seenElsewhere = ReadFileStamp(changed); });
        other.join();
        EXPECT_NE(seenElsewhere, before[0]);
        EXPECT_EQ(seenElsewhere.modifiedMSecs() / 1000, kNow - 50);

        FileStampSpan::Forget();
        expectAll("after forgetting", false);
        // Still remembering after a forget: a second change is not seen.
        for (int i = 0; i < 3; ++i)
            before[i] = ReadFileStamp(paths[i]);
        writeFile(changed, 20);
        EXPECT_EQ(ReadFileStamp(changed), before[0]);
    }
    EXPECT_FALSE(FileStampSpan::IsOpen());
    EXPECT_NE(ReadFileStamp(changed), before[0]) << "a change is seen once the span is over";
    EXPECT_EQ(ReadFileStamp(changed).modifiedMSecs() / 1000, kNow - 20);
}

} // namespace
