// What the preview asks of a job's photo files on the window's thread (how a file stands, what a
// box says of one that cannot be opened, a draft read for a page) while the job's folder is on a
// share that stopped answering (the tests' own FUSE share, stopped with SIGSTOP): answered from
// what a thread of its own found, or "being looked at", never by a wait on the share. Mounted only
// in a mount namespace of the test's own.
#include "../controls/ControlWaits.h"
#include "SampleJob.h"

#include "document/Document.h"
#include "foundation/Exceptions.h"
#include "pages/PageImages.h"
#include "platform/ui/UserPrompt.h"

#include "PrivateMounts.h"
#include "ShareMount.h"
#include "ShareWaitWatch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <utility>

namespace {

template <class Condition>
bool waitFor(Condition&& condition, int ms = 60000)
{
    return ctlwait::waitUntil(std::forward<Condition>(condition), ms);
}

} // namespace

TEST(ImageFileShareTest, ThePreviewsQuestionsAboutAPhotoOnAStoppedShareDoNotWaitOnIt)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    const QString server = dir.filePath(QStringLiteral("server"));
    const QString share = dir.filePath(QStringLiteral("share"));
    ShareMount fuse;
    QString why;
    if (!fuse.mount(server, share, ShareMount::Options(), &why))
        GTEST_SKIP() << why.toStdString();

    const struct {
        const char* name;
        std::function<void(CTheDocument&, const QString& key)> ask;
    } cases[] = {
        {"how the photo's file stands", [](CTheDocument& doc, const QString& key) { ImageFileState(&doc, key); }},
        {"the text of a photo that cannot be opened",
         [](CTheDocument& doc, const QString& key) {
             ImageFileErrorText(&doc, key, CMyException(E_CANNOT_OPEN_IMAGE_FILE, QStringLiteral("damaged")));
         }},
        {"a draft read for a page",
         [](CTheDocument& doc, const QString& key) {
             try {
                 doc.GetImageBitmap(key, 2);
             } catch (const CMyException&) {
                 // "being read"
             }
         }},
    };
    int job = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A job opened afresh for each: nothing of its folder is known before the share stops.
        CTheDocument doc;
        samplejob::Written written;
        QString error;
        ASSERT_TRUE(samplejob::openSampleJob(share + QStringLiteral("/job%1").arg(++job), samplejob::Recipe::newcomerTest(),
                                             &written, doc, &error))
            << error.toStdString();
        const QString key = written.contents.subjects.front().imageFile;
        ASSERT_TRUE(doc.ImageExists(key));

        ShareWaitWatch waits;
        fuse.pause(20000);
        QElapsedTimer took;
        took.start();
        {
            const ImageFileReadWait preview;
            c.ask(doc, key);
        }
        const qint64 longest = took.elapsed();
        waits.stop();
        const bool stoppedAtTheEnd = !fuse.resumedByWatch() && fuse.pausedMs() < 0;
        const int seen = waits.seen() + (longest >= 10000 ? 1 : 0);
        fuse.resume();
        EXPECT_TRUE(stoppedAtTheEnd) << "the window waited until the share answered again";
        EXPECT_EQ(seen, 0) << "the window's thread waited on the share; its longest wait " << longest << " ms";
        std::printf("[ share    ] %s, the share stopped %lld ms: the window's longest wait %lld ms\n", c.name,
                    static_cast<long long>(fuse.pausedMs()), static_cast<long long>(longest));

        // Answering again, the thread's look tells how the file stands, as the window's own would.
        const QString stands = ImageFileState(&doc, key);
        EXPECT_TRUE(stands.startsWith(QFileInfo(written.jobPath).canonicalPath())) << stands.toStdString();
        EXPECT_TRUE(waitFor([&] {
            const ImageFileReadWait preview;
            return ImageFileState(&doc, key) == stands;
        })) << stands.toStdString();
    }
}
