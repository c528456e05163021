// The design-folder watcher as the shell runs it: changes in a tree of design folders give one
// rescan each, new sub-folders are watched, and a deleted folder does not keep rescanning.
#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "foundation/ApplicationEvents.h"
#include "imaging/model/Fill.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class Watcher : public ::testing::Test, public EventSink {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        GetApplicationEventSource().Subscribe(this);
    }
    int OnEvent(EventSource*, Event* event) override
    {
        changes += dynamic_cast<DesignsChange*>(event) != nullptr;
        return 0;
    }
    QString design(const QString& relative)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const DesignTemplatePtr d = CreateNewDesign(DesignKindGroup);
        d->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 2, 3));
        d->GetImage(true)->Add(com::Variant(), QStringLiteral("fill"),
                               vekImage::TVekFrame(vekImage::VekUnitInch, 1, 1.5, 2, 3, 0),
                               vekImage::ContentPlacement::fillsItem(), std::make_shared<vekImage::Fill>());
        EXPECT_TRUE(d->SaveAsPath(path));
        return path;
    }
    // A job's scan runs once a look found the folders answering: its answer is taken from the
    // event loop.
    void scanned()
    {
        QDeadlineTimer deadline(30000);
        while (collection.IsScanWaitingForLook() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(collection.IsScanWaitingForLook()) << "the folders answered";
    }
    // Runs the loop until the count reaches want (or the time is up), then a while longer. A
    // rescan follows the watch's event, a look and a scan on threads: a busy machine takes seconds.
    int settle(int want, int ms = 60000)
    {
        QDeadlineTimer deadline(ms);
        while (changes < want && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QDeadlineTimer quiet(400);
        while (!quiet.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return changes;
    }

    QTemporaryDir dir;
    DesignCollection collection;
    int changes = 0;
};

} // namespace

TEST_F(Watcher, ANewSubFolderAndADeletedFolderEachGiveOneRescan)
{
    design("d/a/first.des");
    collection.SetSearchPaths({dir.filePath("d")});
    collection.SetWatching(true);
    collection.RescanAndNotify(QString());
    scanned();
    ASSERT_EQ(changes, 1);

    design("d/a/new/second.des");
    EXPECT_EQ(settle(2), 2) << "a new sub-folder with a design";
    EXPECT_EQ(collection.Family(DesignKindGroup).GetCount(), 2);
    EXPECT_TRUE(collection.WatchedFolders().contains(QFileInfo(dir.filePath("d/a/new")).canonicalFilePath()));

    design("d/a/new/deeper/third.des");
    EXPECT_EQ(settle(3), 3) << "a write below the new sub-folder is seen";

    ASSERT_TRUE(QDir(dir.filePath("d/a/new")).removeRecursively());
    EXPECT_EQ(settle(4), 4) << "a deleted folder gives one rescan";
    EXPECT_EQ(settle(5, 600), 4) << "and then none";
    EXPECT_EQ(collection.Family(DesignKindGroup).GetCount(), 1);
    collection.SetWatching(false);
}

TEST_F(Watcher, AChangeSeenWhileRescansAreHeldWaitsAndIsRescannedOnceAfter)
{
    design("d/first.des");
    collection.SetSearchPaths({dir.filePath("d")});
    collection.SetWatching(true);
    collection.RescanAndNotify(QString());
    scanned();
    ASSERT_EQ(changes, 1);

    bool held = true;
    collection.SetRescanHold([&held] { return held; });
    design("d/second.des");
    // The watch's event first: the rescan it asks for is what the hold keeps.
    QDeadlineTimer seen(60000);
    while (!collection.IsRescanPending() && !seen.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(settle(2, 600), 1) << "no rescan while held";
    EXPECT_TRUE(collection.IsRescanPending()) << "the change is kept";
    EXPECT_EQ(collection.Family(DesignKindGroup).GetCount(), 1);

    held = false;
    // Another program's mount onto the test's folder or onto one above it asks for a look, whose
    // answer, the hold ended, rescans as it should: only a rescan without such a look is a timer
    // polling the hold.
    const std::uint64_t looks = collection.MountChangesLookedAt();
    const int afterHold = settle(2, 300);
    if (collection.MountChangesLookedAt() == looks) {
        EXPECT_EQ(afterHold, 1) << "no timer polls the hold: the holder resumes the rescan";
        EXPECT_TRUE(collection.IsRescanPending());
    }
    collection.ResumeHeldRescan();
    EXPECT_EQ(settle(2), 2);
    EXPECT_EQ(collection.Family(DesignKindGroup).GetCount(), 2);
    EXPECT_EQ(settle(3, 300), 2) << "and then none";
    collection.SetRescanHold({});
    collection.SetWatching(false);
}
