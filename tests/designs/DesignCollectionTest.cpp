#include "designs/DesignCollection.h"

#include "foundation/ApplicationEvents.h"
#include "imaging/model/Fill.h"
#include "orders/Packs.h"
#include "platform/ui/UserPrompt.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class ChangeCounter : public EventSink {
public:
    ChangeCounter() { GetApplicationEventSource().Subscribe(this); }
    ~ChangeCounter() override { GetApplicationEventSource().Unsubscribe(this); }
    int OnEvent(EventSource*, Event* event) override
    {
        if (dynamic_cast<DesignsChange*>(event))
            ++count;
        return 0;
    }
    int count = 0;
};

class Collection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        collection.SetProgramFolder(dir.path());
    }
    void TearDown() override { collection.Clear(); }

    // A design file of the kind with the description, saved at the relative path.
    QString design(const QString& relative, int kind, const QString& description = {})
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const DesignTemplatePtr d = CreateNewDesign(kind);
        d->description = description;
        d->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 2, 3));
        d->GetImage(true)->Add(com::Variant(), QStringLiteral("fill"),
                               vekImage::TVekFrame(vekImage::VekUnitInch, 1, 1.5, 2, 3, 0),
                               vekImage::ContentPlacement::fillsItem(), std::make_shared<vekImage::Fill>());
        EXPECT_TRUE(d->SaveAsPath(path));
        return path;
    }

    QTemporaryDir dir;
    DesignCollection collection;
    ChangeCounter changes;
    ui::ScriptedPrompt prompt;
};

} // namespace

TEST_F(Collection, RegisterSweepRenameDeleteAndTheirEvents)
{
    design("designs/strip.sst", DesignKindSubjectStrip, "A strip");
    design("designs/packs/pack.des", DesignKindPackLayout, "A pack");
    design("designs/packs/plate.des", DesignKindPackPlateSized);
    QFile junk(dir.filePath("designs/readme.txt"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a design");
    junk.close();
    collection.SetSearchPaths({"designs"});   // relative: the program's folder

    const QString currentBefore = QDir::currentPath();
    collection.RescanAndNotify(QString());
    EXPECT_EQ(QDir::currentPath(), currentBefore) << "relative folders resolve without changing directory";
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(GetSubjectStripDesigns().GetCount(), 0) << "the collection under test is not the process's";
    EXPECT_EQ(collection.Family(DesignKindSubjectStrip).Names(), QStringList{"strip"});
    EXPECT_EQ(collection.Family(DesignKindSubjectStrip).GetDescription("STRIP"), "A strip");
    EXPECT_EQ(collection.PackLayouts().Names(), QStringList{"pack"});
    EXPECT_EQ(collection.PackLayouts().GetAt(0).folder, "packs");
    EXPECT_EQ(collection.PackPlates().Names(), QStringList{"plate"});
    EXPECT_EQ(collection.Plates2().Names(), QStringList{"plate"});
    EXPECT_EQ(collection.Plates1().GetCount(), 0);
    EXPECT_TRUE(GetPackCatalog().HasPack("pack"));
    EXPECT_TRUE(GetPackCatalog().HasPlate("plate"));
    EXPECT_EQ(collection.PackPlates().GetDescription("plate"), "plate") << "an empty description is the title";

    // The same template folder again does nothing; nothing changed gives no event.
    collection.RescanAndNotify(QString());
    collection.OnFolderChanged();
    EXPECT_EQ(changes.count, 1);

    ASSERT_TRUE(QFile::rename(dir.filePath("designs/strip.sst"), dir.filePath("designs/renamed.sst")));
    collection.OnFolderChanged();
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(collection.Family(DesignKindSubjectStrip).Names(), QStringList{"renamed"});

    ASSERT_TRUE(QFile::remove(dir.filePath("designs/packs/pack.des")));
    collection.OnFolderChanged();
    EXPECT_EQ(changes.count, 3);
    EXPECT_EQ(collection.PackLayouts().GetCount(), 0);
    EXPECT_FALSE(GetPackCatalog().HasPack("pack"));
    try {
        collection.PackLayouts().GetDesign("pack");
        ADD_FAILURE() << "a removed design was found";
    } catch (const CMyException& error) {
        EXPECT_EQ(error.Error(), E_INVALIDARG);
    }
}

TEST_F(Collection, UnchangedFilesAreNotReopenedAndRewrittenOnesAre)
{
    for (int i = 0; i < 4; ++i)
        design(QStringLiteral("d/f%1/g%2.des").arg(i % 2).arg(i), DesignKindGroup);
    collection.SetSearchPaths({dir.filePath("d")});
    collection.Rescan(true);
    ASSERT_EQ(collection.Family(DesignKindGroup).GetCount(), 4);
    const long reads = CDesignTemplate::HeaderReads();
    EXPECT_FALSE(collection.Rescan(false));
    EXPECT_EQ(CDesignTemplate::HeaderReads(), reads);

    // An open design is let go when its file is rewritten, and the new file is read.
    const DesignPtr before = collection.Family(DesignKindGroup).FindDesign("g0");
    design("d/f0/g0.des", DesignKindGroup, "rewritten");
    const long readsBefore = CDesignTemplate::HeaderReads();
    EXPECT_TRUE(collection.Rescan(false));
    EXPECT_EQ(CDesignTemplate::HeaderReads(), readsBefore + 1);
    EXPECT_EQ(collection.Family(DesignKindGroup).GetDescription("g0"), "rewritten");
    EXPECT_NE(collection.Family(DesignKindGroup).FindDesign("g0"), before);
    EXPECT_EQ(collection.Family(DesignKindGroup).FindDesign("g2"), collection.Family(DesignKindGroup).FindDesign("g2"));
}

TEST_F(Collection, SymlinkLoopEndsAndFoldersAreScannedOnce)
{
    design("d/sub/a.des", DesignKindGroup);
    ASSERT_TRUE(QFile::link(dir.filePath("d"), dir.filePath("d/sub/loop")));
    collection.SetSearchPaths({dir.filePath("d"), dir.filePath("d/sub"), dir.filePath("d/./sub/loop")});
    collection.Rescan(true);
    EXPECT_EQ(collection.Family(DesignKindGroup).GetCount(), 1);
    EXPECT_EQ(collection.Files().size(), 1u);
}

TEST_F(Collection, SameTitleFollowsOnePrecedenceRule)
{
    design("one/pack.des", DesignKindPackLayout, "first");
    design("two/pack.des", DesignKindPackLayout, "second");
    collection.SetSearchPaths({dir.filePath("one"), dir.filePath("two")});
    collection.Rescan(true);
    EXPECT_EQ(collection.PackLayouts().GetDescription("pack"), "first");
    EXPECT_EQ(GetPackCatalog().GetPack("pack").description, "first") << "the catalog agrees with the collection";
    // The shadowed file takes the name once the winner goes.
    ASSERT_TRUE(QFile::remove(dir.filePath("one/pack.des")));
    EXPECT_TRUE(collection.Rescan(false));
    EXPECT_EQ(collection.PackLayouts().GetDescription("pack"), "second");
    EXPECT_EQ(GetPackCatalog().GetPack("pack").description, "second");
}

TEST_F(Collection, DamagedFileIsSkippedAndTheScanGoesOn)
{
    design("d/a.des", DesignKindGroup);
    design("d/b.des", DesignKindGroup);
    design("d/c.des", DesignKindGroup);
    design("d/cut.des", DesignKindGroup);
    {
        // A header whose signature is gone, and a file cut short.
        storage::StoragePtr root;
        ASSERT_EQ(storage::openStorage(dir.filePath("d/b.des"), storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &root), S_OK);
        storage::StreamPtr stream;
        ASSERT_EQ(root->openStream("@Header", storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &stream), S_OK);
        ASSERT_EQ(stream->write("XXXXX", 5, nullptr), S_OK);
        stream.reset();
        ASSERT_EQ(root->commit(), S_OK);
    }
    ASSERT_TRUE(QFile::resize(dir.filePath("d/cut.des"), 700));
    design("d/hidden.des", DesignKindGroup);
    {
        // A header marked as no design keeps the file out.
        storage::StoragePtr root;
        ASSERT_EQ(storage::openStorage(dir.filePath("d/hidden.des"), storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &root), S_OK);
        DesignHeader header = ReadDesignHeader(*root);
        header.flags |= DesignFlagNotADesign;
        WriteDesignHeader(*root, header);
        ASSERT_EQ(root->commit(), S_OK);
    }
    collection.SetSearchPaths({dir.filePath("d")});
    collection.Rescan(true);
    EXPECT_EQ(collection.Family(DesignKindGroup).Names(), (QStringList{"a", "c"}));
}

TEST_F(Collection, GetDesignGivesIndependentInstances)
{
    design("d/v.des", DesignKindGroup);
    collection.SetSearchPaths({dir.filePath("d")});
    collection.Rescan(true);
    CDesigns& groups = collection.Family(DesignKindGroup);
    const CompositePtr a = groups.GetDesign("v");
    const CompositePtr b = groups.GetDesign("v");
    ASSERT_NE(a, b);
    a->RemoveAll();
    a->Add(com::Variant(), "x", vekImage::TVekFrame(vekImage::VekUnitInch, 1, 1, 1, 1, 0),
           vekImage::ContentPlacement::fillsItem(), std::make_shared<vekImage::Fill>());
    a->Add(com::Variant(), "y", vekImage::TVekFrame(vekImage::VekUnitInch, 1, 1, 1, 1, 0),
           vekImage::ContentPlacement::fillsItem(), std::make_shared<vekImage::Fill>());
    EXPECT_EQ(b->Count(), 1);
    EXPECT_EQ(groups.GetDesign("v")->Count(), 1);
    EXPECT_EQ(groups.GetDesignFor("v", true)->Count(), 1);
}

TEST_F(Collection, BurstOfWritesTwoLevelsDownGivesOneRescan)
{
    design("d/a/b/first.des", DesignKindGroup);
    collection.SetSearchPaths({dir.filePath("d")});
    collection.SetWatching(true);
    collection.RescanAndNotify(QString());
    ASSERT_EQ(changes.count, 1);
    EXPECT_TRUE(collection.WatchedFolders().contains(QFileInfo(dir.filePath("d/a/b")).canonicalFilePath()));
    const long reads = CDesignTemplate::HeaderReads();
    for (int i = 0; i < 5; ++i) {
        design(QStringLiteral("d/a/b/burst%1.des").arg(i), DesignKindGroup);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QDeadlineTimer deadline(2000);
    while (changes.count < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Let any late timer run out before counting.
    QDeadlineTimer settle(200);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(collection.Family(DesignKindGroup).GetCount(), 6);
    EXPECT_EQ(CDesignTemplate::HeaderReads(), reads + 5) << "one rescan, reading each new file once";
    collection.SetWatching(false);
}
