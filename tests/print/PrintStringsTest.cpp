// The messages of printing that name what they are about: the printer queue and why it cannot
// be opened, the output folder and what stands in its way.
#include "print/PrintStrings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The empty name is judged first, so it gives the "no printer is chosen" text even though a queue
// exists. Only a name that is missing from a list with entries brings up the list itself.
TEST(PrintStrings, CannotOpenPrinterNamesTheQueueAndWhy)
{
    // Ten queues are more than the text spells out: it names the first eight and counts the rest,
    // 10 - 8 = 2 more.
    QStringList many;
    for (int i = 1; i <= 10; ++i)
        many << QStringLiteral("Queue%1").arg(i);
    const struct {
        const char* queue;
        QStringList queues;
        const char* text;
    } cases[] = {
        {"", {"Lab"}, "Cannot open printer: no printer is chosen. Choose one in Print Setup."},
        {"Kodak 6800", {},
         "Cannot open printer \"Kodak 6800\": this computer has no print queue, or its print service (CUPS) is not "
         "running."},
        {"Kodak 6800", {"Lab", "Office"},
         "Cannot open printer \"Kodak 6800\": this computer has no print queue of that name. Its queues: Lab, Office. "
         "Choose one in Print Setup."},
        {"Kodak 6800", many,
         "Cannot open printer \"Kodak 6800\": this computer has no print queue of that name. Its queues: Queue1, "
         "Queue2, Queue3, Queue4, Queue5, Queue6, Queue7, Queue8 and 2 more. Choose one in Print Setup."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        EXPECT_EQ(CannotOpenPrinterText(QString::fromUtf8(c.queue), c.queues), QString::fromUtf8(c.text));
    }
}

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
    // The link points at its own path, so following it never reaches a file or folder.
    ASSERT_TRUE(QFile::link(loop, loop));
    // The text names the folder that was asked for and then the entry that blocks it, which may be
    // a parent: for pdf/May it is the pipe pdf. In the last row neither new nor new/May exists, so
    // nothing blocks the path and the text ends without a reason.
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
