// The messages of printing that name what they are about: the output folder and what stands in
// its way.
#include "print/PrintStrings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(PrintStrings, CannotCreateFolderSaysWhatStandsInItsWay)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipe = dir.filePath(QStringLiteral("pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString file = dir.filePath(QStringLiteral("file"));
    QFile made(file);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    const QString loop = dir.filePath(QStringLiteral("loop"));
    ASSERT_TRUE(QFile::link(loop, loop));
    const struct {
        QString folder;
        QString text;
    } cases[] = {
        {pipe, QStringLiteral("Unable to create directory %1: \"%1\" is a named pipe, not a folder.").arg(pipe)},
        {pipe + QStringLiteral("/May"),
         QStringLiteral("Unable to create directory %1/May: \"%1\" is a named pipe, not a folder.").arg(pipe)},
        {file + QStringLiteral("/May"),
         QStringLiteral("Unable to create directory %1/May: \"%1\" is a file, not a folder.").arg(file)},
        {loop, QStringLiteral("Unable to create directory %1: \"%1\" is a loop of symbolic links that leads back to "
                              "itself.")
                   .arg(loop)},
        {dir.filePath(QStringLiteral("new/May")), QStringLiteral("Unable to create directory %1").arg(dir.filePath(QStringLiteral("new/May")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        EXPECT_EQ(CannotCreateFolderText(c.folder), c.text);
    }
}

} // namespace
