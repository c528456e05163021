// A path from settings, a job, a template or a dialog that names a named pipe, a device, a folder,
// or a symbolic link to one of them: every kind of file the program opens refuses it at once,
// naming the file where its message names files, and never waits for a writer or reads without
// end.

#include "JobFolderTest.h"

#include "colour/IcmCache.h"
#include "colour/IcmSettings.h"
#include "designs/Design.h"
#include "foundation/Exceptions.h"
#include "imaging/model/VectorGraphic.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "platform/storage/RegularFile.h"
#include "platform/storage/Storage.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <thread>

namespace {

// What an open answered: refused (with the text the user would read), or taken.
struct Outcome {
    // False by default, so a plain Outcome{} means the file was taken.
    bool refused = false;
    QString text;
};

// One way the program opens a file, reduced to an Outcome: the openers below turn result codes,
// exceptions and message boxes into the same answer, so one loop can test them all.
struct FileKind {
    const char* name;
    // Whether the kind's message names the file (the job's open message, fixed, does not).
    bool namesFile;
    std::function<Outcome(const QString& path, ui::ScriptedPrompt& prompt)> open;
};

Outcome refusedWith(const QString& text) { return {true, text}; }

// A socket bound at the path, as a program that listens there leaves it: its descriptor, or -1.
int bindSocket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // The path must fit with its closing zero, which the zeroed address supplies: with the 108
    // bytes of Linux, 107 are the most. A longer temporary path gives -1, and the caller's
    // assertion reports it.
    if (name.size() >= qsizetype(sizeof(address.sun_path)))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind is what creates the socket file. The socket does not listen, as the tests need the kind
    // of file and no connection.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The job has to stay the last row: AJobsOpenSaysWhatThePathNames takes it from the end.
const FileKind kKinds[] = {
    {"display profile", true,
     [](const QString& path, ui::ScriptedPrompt&) {
         colour::IcmSpace space;
         QString error;
         const HRESULT hr = colour::IcmCache::ReadDisplayProfile(path, space, error);
         return FAILED(hr) ? refusedWith(error) : Outcome{};
     }},
    {"print profile", true,
     [](const QString& path, ui::ScriptedPrompt&) {
         QByteArray bytes;
         QString error;
         const HRESULT hr = colour::ReadProfileFile(path, bytes, error);
         return FAILED(hr) ? refusedWith(error) : Outcome{};
     }},
    {"photo", true,
     [](const QString& path, ui::ScriptedPrompt&) {
         auto bitmap = vekImage::Bitmap::create();
         // The photo has two readers, one for its header and one for the whole picture. Either one
         // accepting the path counts as taken, so both must refuse it.
         if (vekImage::JpegInfo info; vekImage::readJpegFileInfo(path, &info))
             return Outcome{};
         return bitmap->loadFile(path) == S_OK ? Outcome{} : refusedWith(bitmap->errorText());
     }},
    {"graphic or mask drawing", false,
     [](const QString& path, ui::ScriptedPrompt&) {
         vekImage::GraphicFile graphic;
         return graphic.loadFile(path) == S_OK ? Outcome{} : refusedWith(QString());
     }},
    {"template", true,
     [](const QString& path, ui::ScriptedPrompt&) {
         try {
             ReadDesignHeaderFromFile(path);
             return Outcome{};
         } catch (const CMyException& e) {
             return refusedWith(e.message());
         }
     }},
    {"queue import", true,
     [](const QString& path, ui::ScriptedPrompt& prompt) {
         CTheDocument doc;
         // A job that could not be made counts as taken, so a failed preparation fails the test
         // and does not pass for a refusal.
         if (!doc.NewJob())
             return Outcome{};
         // The import reports in a message box, and the prompt is shared by all cases of a test,
         // so the count taken beforehand tells a new message from the old ones.
         const std::size_t before = prompt.messages().size();
         prompt.queueFile(path);
         doc.OnImportQueueFile();
         return prompt.messages().size() > before ? refusedWith(prompt.messages().back().text) : Outcome{};
     }},
    {"job", false,
     [](const QString& path, ui::ScriptedPrompt&) {
         CTheDocument doc;
         try {
             // Two forms of refusal: false, which carries no text, and an exception, which brings
             // its own.
             return doc.OpenJobFile(path, false) ? Outcome{} : refusedWith(QString());
         } catch (const CMyException& e) {
             return refusedWith(e.message());
         }
     }},
};

class NotAFile : public JobFolderTest {
protected:
    // A hang fails the test instead of holding CTest until its own time-out: the open runs on a
    // thread of its own, and one still blocked after the deadline ends the test program.
    Outcome openWithin(const FileKind& kind, const QString& path)
    {
        // The thread shares ownership of the task and has its own copy of the path. The kind and
        // the fixture are reached by reference, which works because the test waits here for the
        // answer or the program ends. An exception in the open is kept in the future and thrown
        // again by get.
        auto task = std::make_shared<std::packaged_task<Outcome()>>([&kind, path, this] { return kind.open(path, prompt); });
        std::future<Outcome> answer = task->get_future();
        // Detached because a blocked open could not be joined; a future from std::async would
        // block in its destructor in the same way.
        std::thread([task] { (*task)(); }).detach();
        if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "The %s at %s did not answer: the open blocks or reads without end.\n", kind.name,
                         qPrintable(path));
            std::fflush(stderr);
            // _Exit skips destructors and exit handlers, which could wait for the blocked thread
            // or pull objects from under it. It need not flush open streams, hence the flush
            // above.
            std::_Exit(1);
        }
        return answer.get();
    }
};

} // namespace

TEST_F(NotAFile, EveryKindOfFileRefusesAPipeADeviceAFolderASocketAndLinksToThemWithoutWaiting)
{
    const QString pipe = path(QStringLiteral("pipe"));
    // Nothing opens the writing end, so a plain blocking open for reading would wait here for
    // good.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = path(QStringLiteral("folder.icc"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString socketFile = path(QStringLiteral("socket"));
    const int socket = bindSocket(socketFile);
    ASSERT_GE(socket, 0) << socketFile.toStdString();
    // Placed after the assertion, so it holds a valid descriptor, and it also runs when a later
    // assertion returns early.
    const auto closeSocket = qScopeGuard([socket] { ::close(socket); });
    // /dev/zero reads without end and /dev/null ends at once, so a reader that does not ask what
    // kind of file it has would either hang or see an empty file.
    const QStringList targets = {pipe, QStringLiteral("/dev/zero"), QStringLiteral("/dev/null"), folder, socketFile};
    QStringList cases = targets;
    // Walks targets and not cases, which grows in the loop. Five targets and their links, such as
    // pipe-link and zero-link, make ten paths for each of the seven kinds.
    for (const QString& target : targets) {
        const QString link = path(QFileInfo(target).fileName() + QStringLiteral("-link"));
        ASSERT_TRUE(QFile::link(target, link));
        cases << link;
    }

    for (const FileKind& kind : kKinds) {
        for (const QString& file : cases) {
            SCOPED_TRACE(std::string(kind.name) + " at " + file.toStdString());
            const Outcome outcome = openWithin(kind, file);
            EXPECT_TRUE(outcome.refused);
            if (kind.namesFile) {
                // For a link the message must hold the path that was asked for, not that of the
                // target.
                EXPECT_TRUE(outcome.text.contains(QDir::toNativeSeparators(file))) << outcome.text.toStdString();
            }
        }
    }
}

// A job that names no file is refused saying what it names: a named pipe or a device is no
// "Access Denied.", a loop of symbolic links no missing file.
TEST_F(NotAFile, AJobsOpenSaysWhatThePathNames)
{
    const QString pipe = path(QStringLiteral("pipe.qrx"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString loop = path(QStringLiteral("loop.qrx"));
    ASSERT_TRUE(QFile::link(loop, loop));
    const QString twoLinks = path(QStringLiteral("a.qrx"));
    // A symbolic link may name what is not there yet, so a can point to b before b closes the
    // circle.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("b.qrx")), twoLinks));
    ASSERT_TRUE(QFile::link(twoLinks, path(QStringLiteral("b.qrx"))));
    const struct {
        QString path;
        const char* why;
    } cases[] = {
        {pipe, "Cannot open file. The job file cannot be read: it is a named pipe, not a file."},
        {QStringLiteral("/dev/zero"), "Cannot open file. The job file cannot be read: it is a device, not a file."},
        {loop, "Cannot open file. The job file cannot be read: it is a loop of symbolic links that leads back to itself."},
        {twoLinks, "Cannot open file. The job file cannot be read: it is a loop of symbolic links that leads back to itself."},
    };
    const FileKind& job = kKinds[std::size(kKinds) - 1];
    // Stops the test if a row was added after the job.
    ASSERT_STREQ(job.name, "job");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Outcome outcome = openWithin(job, c.path);
        EXPECT_TRUE(outcome.refused);
        EXPECT_TRUE(outcome.text.startsWith(QString::fromUtf8(c.why))) << outcome.text.toStdString();
    }
}

TEST(RegularFile, SaysWhatAPathNamesInsteadOfAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString socketFile = dir.filePath(QStringLiteral("socket"));
    const int socket = bindSocket(socketFile);
    ASSERT_GE(socket, 0) << socketFile.toStdString();
    const auto closeSocket = qScopeGuard([socket] { ::close(socket); });
    const struct {
        QString path;
        const char* why;
    } cases[] = {
        {pipe, "it is a named pipe, not a file"},
        {QStringLiteral("/dev/zero"), "it is a device, not a file"},
        {dir.path(), "it is a folder, not a file"},
        {socketFile, "it is a socket, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QByteArray bytes;
        QString why;
        EXPECT_FALSE(storage::readRegularFile(c.path, 1 << 20, &bytes, &why));
        EXPECT_EQ(why, QLatin1String(c.why));
    }
    // What stands where a folder is to be made.
    const QString plainFile = dir.filePath(QStringLiteral("file"));
    QFile plain(plainFile);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString loop = dir.filePath(QStringLiteral("loop"));
    ASSERT_TRUE(QFile::link(loop, loop));
    // An empty text means no objection, and a missing path raises none: the objections are to what
    // is there.
    EXPECT_EQ(storage::whyNotARegularFile(plainFile), QString());
    EXPECT_EQ(storage::whyNotARegularFile(dir.filePath(QStringLiteral("missing"))), QString());
    EXPECT_EQ(storage::whyNotARegularFile(loop), QStringLiteral("it is a loop of symbolic links that leads back to itself"));
    EXPECT_EQ(storage::whyNotARegularFile(pipe), QStringLiteral("it is a named pipe, not a file"));
    EXPECT_EQ(storage::whyNoFolderAt(dir.path()), QString());
    EXPECT_EQ(storage::whyNoFolderAt(dir.filePath(QStringLiteral("new/deeper"))), QString());
    // The part that stands in the way is named, not the whole path: for pipe/May it is the pipe,
    // and for /dev/zero/x below it is /dev/zero.
    EXPECT_EQ(storage::whyNoFolderAt(pipe + QStringLiteral("/May")), QStringLiteral("\"%1\" is a named pipe, not a folder").arg(pipe));
    EXPECT_EQ(storage::whyNoFolderAt(plainFile), QStringLiteral("\"%1\" is a file, not a folder").arg(plainFile));
    EXPECT_EQ(storage::whyNoFolderAt(QStringLiteral("/dev/zero/x")), QStringLiteral("\"/dev/zero\" is a device, not a folder"));
    EXPECT_EQ(storage::whyNoFolderAt(loop), QStringLiteral("\"%1\" is a loop of symbolic links that leads back to itself").arg(loop));

    // A regular file over the bound is refused before it is read.
    const QString big = dir.filePath(QStringLiteral("big"));
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    QByteArray bytes;
    QString why;
    // The bound is inclusive: the 4096 bytes are refused at 4095 and read at 4096.
    EXPECT_FALSE(storage::readRegularFile(big, 4095, &bytes, &why));
    EXPECT_TRUE(storage::readRegularFile(big, 4096, &bytes, &why));
    EXPECT_EQ(bytes.size(), 4096);
}
