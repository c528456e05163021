#include "designs/DesignCollection.h"
#include "designs/CompoundLayout.h"

#include "foundation/ApplicationEvents.h"
#include "imaging/model/Fill.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/pixels/Bitmap.h"
#include "orders/Packs.h"
#include "platform/ui/UserPrompt.h"

#include "NoisePicture.h"
#include "PrivateMounts.h"
#include "ShareMount.h"
#include "ShareWaitWatch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList walk(const CDesigns& designs, DesignPosition position)
{
    QStringList names;
    for (; position.IsValid(); designs.GetNext(position))
        names << position.GetName();
    return names;
}

HRESULT errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CMyException& error) {
        return error.Error();
    }
    return S_OK;
}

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
    QString design(const QString& relative, int kind, const QString& description = {}, const QString& key = {})
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const DesignTemplatePtr d = CreateNewDesign(kind);
        d->description = description;
        d->key = key;
        d->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 2, 3));
        d->GetImage(true)->Add(com::Variant(), QStringLiteral("fill"),
                               vekImage::TVekFrame(vekImage::VekUnitInch, 1, 1.5, 2, 3, 0),
                               vekImage::ContentPlacement::fillsItem(), std::make_shared<vekImage::Fill>());
        EXPECT_TRUE(d->SaveAsPath(path));
        return path;
    }

    // A scan a user's step asked for (a job's open, the options' folders changed) runs once a look
    // found the folders answering: its answer is taken from the event loop.
    void scanned()
    {
        QDeadlineTimer deadline(30000);
        while (collection.IsScanWaitingForLook() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(collection.IsScanWaitingForLook()) << "the folders answered";
    }

    // Until no scan is coming: the one that compares the files the last scan read too soon after
    // they were written among them.
    void quiet()
    {
        QDeadlineTimer deadline(30000);
        while ((collection.IsLookingAgain() || collection.IsRescanPending()) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(collection.IsLookingAgain() || collection.IsRescanPending()) << "no scan is coming";
    }

    // A look at the folders asked for, and its answer taken from the event loop: true when the
    // answer had them scanned again.
    bool lookAgain()
    {
        // A scan already coming (the files of the last one settling) is not the look's.
        QDeadlineTimer deadline(30000);
        while ((collection.IsLookingAgain() || collection.IsRescanPending()) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const std::uint64_t scans = collection.ScanCount();
        collection.LookAgainIfFoldersChanged();
        while (collection.IsLookingAgain() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(collection.IsLookingAgain()) << "the look answered";
        return collection.ScanCount() > scans;
    }

    // The test's "server" folder seen at "share" as a design server does (ShareMount); false, with
    // why, where FUSE cannot be mounted.
    bool mountDesignServer(ShareMount& fuse, QString* why)
    {
        return fuse.mount(dir.filePath(QStringLiteral("server")), sharePath(), ShareMount::designServer(), why);
    }
    QString sharePath() const { return dir.filePath(QStringLiteral("share")); }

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
    scanned();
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
    scanned();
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

// A scan from scratch (a job's open with its template folder) registers every file again in its
// own order, the template folder's first, but reads again only the files that changed since the
// scan before, which read the same folders moments ago.
TEST_F(Collection, AScanFromScratchReadsOnlyTheFilesThatChanged)
{
    collection.SetSettleTime(0); // the files below are settled as soon as written
    design("d/a.des", DesignKindGroup, "search a");
    design("d/b.des", DesignKindGroup, "search b");
    design("d/strip.sst", DesignKindSubjectStrip, "a strip");
    const QString damaged = dir.filePath("d/damaged.des");
    QFile junk(damaged);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a design at all");
    junk.close();
    collection.SetSearchPaths({dir.filePath("d")});
    long reads = CDesignTemplate::HeaderReads();
    ASSERT_TRUE(collection.Rescan(false));
    EXPECT_EQ(CDesignTemplate::HeaderReads() - reads, 3) << "the damaged file never gets as far as its header";
    const DesignPtr opened = collection.Family(DesignKindGroup).FindDesign("b");
    ASSERT_NE(opened, nullptr);

    struct Step {
        const char* name;
        std::function<void()> change;
        QString templateFolder;
        long reads;
        QStringList groups; // in the collection's order
        QString descriptionOfB;
    };
    const Step steps[] = {
        {"nothing changed", [] {}, QString(), 0, {"a", "b"}, "search b"},
        {"a template folder first, with a title of the search folder's",
         [&] { design("t/b.des", DesignKindGroup, "template b"); }, dir.filePath("t"), 1, {"b", "a"}, "template b"},
        {"one file rewritten", [&] { design("d/a.des", DesignKindGroup, "a again"); }, QString(), 1, {"a", "b"}, "search b"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        reads = CDesignTemplate::HeaderReads();
        const int events = changes.count;
        collection.RescanAndNotify(step.templateFolder);
        scanned();
        EXPECT_EQ(CDesignTemplate::HeaderReads() - reads, step.reads);
        EXPECT_EQ(changes.count, events + 1) << "a scan from scratch changes the collection";
        EXPECT_EQ(walk(collection.Family(DesignKindGroup), collection.Family(DesignKindGroup).GetPosition(DesignPosition::InOrder)),
                  step.groups);
        EXPECT_EQ(collection.Family(DesignKindGroup).GetDescription("b"), step.descriptionOfB);
        EXPECT_EQ(collection.Family(DesignKindSubjectStrip).GetDescription("strip"), "a strip");
        EXPECT_TRUE(collection.Family(DesignKindGroup).HasDesign("damaged")) << "a damaged file stays known as such";
        EXPECT_NE(collection.Family(DesignKindGroup).FindDesign("a"), nullptr);
    }
    EXPECT_EQ(collection.Family(DesignKindGroup).GetDescription("a"), "a again");
    EXPECT_NE(collection.Family(DesignKindGroup).FindDesign("b"), opened) << "designs are opened again after a scan from scratch";
}

// Headers read ahead while a job loads serve the scan that follows only for the files as they were
// read: a file changed meanwhile is read again, one removed is gone, one added is read.
TEST_F(Collection, HeadersReadAheadServeTheNextScanForUnchangedFilesOnly)
{
    collection.SetSettleTime(0); // the files below are settled as soon as written
    for (int i = 0; i < 40; ++i)
        design(QStringLiteral("d/c%1/g%2.des").arg(i % 3).arg(i), DesignKindGroup, QStringLiteral("first %1").arg(i));
    collection.SetSearchPaths({dir.filePath("d")});
    long reads = CDesignTemplate::HeaderReads();
    collection.ReadAheadForNextScan();
    collection.ReadAheadForNextScan(); // once until a scan takes it
    // The changes come once every header was read ahead.
    const QDeadlineTimer deadline(10000);
    while (CDesignTemplate::HeaderReads() - reads < 40 && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    ASSERT_EQ(CDesignTemplate::HeaderReads() - reads, 40);
    design("d/c1/g1.des", DesignKindGroup, "changed");
    ASSERT_TRUE(QFile::remove(dir.filePath("d/c2/g2.des")));
    design("d/c0/added.des", DesignKindGroup, "added");
    ASSERT_TRUE(collection.Rescan(false));
    EXPECT_EQ(CDesignTemplate::HeaderReads() - reads, 40 + 2) << "the changed file and the added one read by the scan";
    CDesigns& groups = collection.Family(DesignKindGroup);
    EXPECT_EQ(groups.GetCount(), 40);
    EXPECT_EQ(groups.GetDescription("g0"), "first 0");
    EXPECT_EQ(groups.GetDescription("g39"), "first 39");
    EXPECT_EQ(groups.GetDescription("g1"), "changed");
    EXPECT_FALSE(groups.HasDesign("g2"));
    EXPECT_EQ(groups.GetDescription("added"), "added");
    EXPECT_EQ(groups.GetAt(0).folder, "c0");

    // Taken once: the next scan reads nothing.
    reads = CDesignTemplate::HeaderReads();
    EXPECT_FALSE(collection.Rescan(false));
    EXPECT_EQ(CDesignTemplate::HeaderReads(), reads);
}

// How a design file already read can change on disk, and whether the collection must read it
// again: a write can leave the write time as it was (the same clock tick as the scan's read, or a
// copy that keeps it), and the same bytes written again change nothing of the design.
TEST_F(Collection, ChangedBytesAreReadAgainWhateverTheWriteTime)
{
    struct Case {
        const char* name;
        bool newBytes;       // another design's bytes are written over the file
        bool keepWriteTime;  // the write time is set back to the one the scan saw
        bool changed;
    };
    const Case cases[] = {
        {"rewritten, write time kept", true, true, true},
        {"rewritten", true, false, true},
        {"same bytes written over", false, false, false},
        {"same bytes written over, write time kept", false, true, false},
    };
    const QString other = design("staging/other.des", DesignKindGroup, "new layout");
    QFile otherFile(other);
    ASSERT_TRUE(otherFile.open(QIODevice::ReadOnly));
    const QByteArray otherBytes = otherFile.readAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = design("d/g.des", DesignKindGroup, "old layout");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray oldBytes = file.readAll();
        file.close();
        collection.SetSearchPaths({dir.filePath("d")});
        collection.Rescan(true);
        const DesignPtr before = collection.Family(DesignKindGroup).FindDesign("g");
        struct stat seen;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &seen), 0);

        // Written in place, as a copy over the file writes it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.newBytes ? otherBytes : oldBytes);
        file.close();
        if (c.keepWriteTime) {
            const struct timespec times[2] = {seen.st_atim, seen.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        }
        const int events = changes.count;
        collection.OnFolderChanged();
        EXPECT_EQ(changes.count, events + (c.changed ? 1 : 0));
        EXPECT_EQ(collection.Family(DesignKindGroup).GetDescription("g"), c.changed ? "new layout" : "old layout");
        EXPECT_EQ(collection.Family(DesignKindGroup).FindDesign("g") != before, c.changed)
            << "the open design is let go exactly when the file's bytes changed";
    }
}

// A file written over in place (a copy over it) changes nothing in its folder's listing: the
// watcher must see it all the same.
TEST_F(Collection, WatcherFollowsFilesWrittenOverInPlace)
{
    const QString path = design("d/g.des", DesignKindGroup, "old layout");
    const QString other = design("staging/other.des", DesignKindGroup, "new layout");
    QFile otherFile(other);
    ASSERT_TRUE(otherFile.open(QIODevice::ReadOnly));
    const QByteArray otherBytes = otherFile.readAll();
    collection.SetSearchPaths({dir.filePath("d")});
    collection.SetWatching(true);
    collection.RescanAndNotify(QString());
    scanned();
    ASSERT_EQ(collection.Family(DesignKindGroup).GetDescription("g"), "old layout");
    const int events = changes.count;

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(otherBytes);
    file.close();

    QDeadlineTimer deadline(5000);
    while (changes.count == events && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(changes.count, events + 1);
    EXPECT_EQ(collection.Family(DesignKindGroup).GetDescription("g"), "new layout");
    collection.SetWatching(false);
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
    CDesigns& groups = collection.Family(DesignKindGroup);
    EXPECT_EQ(groups.Names(), (QStringList{"a", "c"}));

    // A design asked for by a damaged file's name is that file: the user hears why it cannot be
    // used, not that there is no such design. One marked as none stays unknown.
    for (const char* name : {"b", "cut", "B"}) {
        EXPECT_TRUE(groups.HasDesign(QString::fromLatin1(name))) << name;
        try {
            groups.GetDesign(QString::fromLatin1(name));
            ADD_FAILURE() << name << ": no exception";
        } catch (const DesignFileException& error) {
            const QString file = QFileInfo(dir.filePath(QStringLiteral("d/%1.des").arg(QString::fromLatin1(name).toLower()))).canonicalFilePath();
            EXPECT_EQ(error.path(), file);
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("The design file \"%1\" cannot be read: ").arg(file)))
                << error.message().toStdString();
        }
    }
    EXPECT_FALSE(groups.HasDesign("hidden"));
    EXPECT_THROW(groups.GetDesign("hidden"), CMyException);

    // Mended, the file is a design again.
    design("d/b.des", DesignKindGroup);
    collection.Rescan(false);
    EXPECT_EQ(groups.Names(), (QStringList{"a", "b", "c"}));
    EXPECT_NO_THROW(groups.GetDesign("b"));
}

// The files a save makes beside a template ("~pack.des.Ab12Cd"), whole templates among them, are
// the save's own and never designs: a scan files the template once. Those no record proves this
// program's (left by older saves) stay where they are; files only named alike are the user's.
TEST_F(Collection, FilesMadeBesideATemplateAreNeverDesigns)
{
    const QString pack = design("d/pack.des", DesignKindPackLayout, "A pack", "K1");
    for (const char* copy : {"d/~pack.des.Ab12Cd", "d/~New.des.x1Y2z3", "d/~pack.des.backup"})
        ASSERT_TRUE(QFile::copy(pack, dir.filePath(copy)));
    design("d/~Holiday.backup", DesignKindPackLayout, "A holiday pack", "K2");
    design("d/~draft.des", DesignKindPackLayout, "A draft", "K3");
    design("d/~pack.des.Ab12C", DesignKindPackLayout, "Five letters", "K4");
    const QStringList names = QDir(dir.filePath("d")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    collection.SetSearchPaths({dir.filePath("d")});
    collection.Rescan(true);
    QStringList filed = collection.PackLayouts().Names();
    filed.sort();
    EXPECT_EQ(filed.join(' ').toStdString(), "pack ~Holiday ~draft ~pack.des");
    int withKey = 0;
    for (int i = 0; i < collection.PackLayouts().GetCount(); ++i)
        withKey += collection.PackLayouts().GetAt(i).key == "K1" ? 1 : 0;
    EXPECT_EQ(withKey, 1);
    EXPECT_EQ(QDir(dir.filePath("d")).entryList(QDir::Files | QDir::Hidden, QDir::Name), names) << "nothing removed";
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
    scanned();
    ASSERT_EQ(changes.count, 1);
    EXPECT_TRUE(collection.WatchedFolders().contains(QFileInfo(dir.filePath("d/a/b")).canonicalFilePath()));
    // The files are made beside the watched tree and moved in, so the burst stays well inside
    // the quiet time however slowly a loaded machine writes designs.
    for (int i = 0; i < 5; ++i)
        design(QStringLiteral("staging/burst%1.des").arg(i), DesignKindGroup);
    const long reads = CDesignTemplate::HeaderReads();
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("/burst%1.des").arg(i);
        ASSERT_TRUE(QFile::rename(dir.filePath("staging") + name, dir.filePath("d/a/b") + name));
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

TEST_F(Collection, CursorsWalkEachIndexAndKeepTheirPlaceAcrossRescans)
{
    design("d/b.des", DesignKindGroup, "Zebra");
    design("d/a.des", DesignKindGroup, "apple");
    design("d/School/c.des", DesignKindGroup, "Mango");
    design("d/school/Oak/e.des", DesignKindGroup, "banana");
    design("d/School/f.des", DesignKindGroup, "mango");
    collection.SetSearchPaths({dir.filePath("d")});
    collection.Rescan(true);
    const CDesigns& groups = collection.Family(DesignKindGroup);

    // The collection's own order is the order in which the scan registered the files.
    const QStringList inOrder = groups.Names();
    ASSERT_EQ(inOrder.size(), 5);
    EXPECT_EQ(walk(groups, groups.GetPosition(DesignPosition::InOrder)), inOrder);
    EXPECT_EQ(walk(groups, groups.GetPosition(DesignPosition::ByDescription)), (QStringList{"a", "e", "c", "f", "b"}))
        << "descriptions compare without regard to case; equal ones keep the collection's order";
    const struct {
        const char* folder;
        QStringList names;
    } folders[] = {
        {"", {"a", "b"}},      {"school", {"c", "f"}}, {"SCHOOL", {"c", "f"}},
        {"school/oak", {"e"}}, {"school/oa", {}},      {"nowhere", {}},
    };
    for (const auto& c : folders)
        EXPECT_EQ(walk(groups, groups.FindPosition(QString::fromUtf8(c.folder))), c.names) << c.folder;

    // Bad cursors and kinds.
    DesignPosition end = groups.FindPosition(QStringLiteral("nowhere"));
    EXPECT_FALSE(end.IsValid());
    EXPECT_EQ(errorOf([&] { (void)end.GetName(); }), E_HANDLE);
    EXPECT_EQ(errorOf([&] { groups.GetNext(end); }), E_INVALIDARG);
    EXPECT_EQ(errorOf([&] { (void)groups.GetPosition(7); }), E_UNEXPECTED);
    EXPECT_EQ(errorOf([&] { (void)groups.GetPosition(DesignPosition::InFolder); }), E_UNEXPECTED);
    EXPECT_FALSE(collection.Family(DesignKindCompositeBoard).GetPosition(DesignPosition::InOrder).IsValid());

    // Cursors held across a rescan that removes their entry, renames another and adds a third go
    // on from their place, over the indexes as they now are.
    DesignPosition inFolder = groups.FindPosition(QStringLiteral("School"));
    ASSERT_EQ(inFolder.GetName(), "c");
    DesignPosition byDescription = groups.GetPosition(DesignPosition::ByDescription);
    groups.GetNext(byDescription);
    ASSERT_EQ(byDescription.GetName(), "e");
    ASSERT_TRUE(QFile::remove(dir.filePath("d/School/c.des")));
    ASSERT_TRUE(QFile::remove(dir.filePath("d/school/Oak/e.des")));
    design("d/School/g.des", DesignKindGroup, "cherry");
    design("d/b.des", DesignKindGroup, "Banana split"); // rewritten: a new description
    ASSERT_TRUE(collection.Rescan(false));
    EXPECT_EQ(groups.EntryAt(inFolder), nullptr) << "the cursor's entry has gone";
    groups.GetNext(inFolder);
    EXPECT_EQ(walk(groups, inFolder), (QStringList{"f", "g"}));
    groups.GetNext(byDescription);
    EXPECT_EQ(walk(groups, byDescription), (QStringList{"b", "g", "f"}))
        << "\"Banana split\" now sorts after \"banana\"";
    EXPECT_EQ(walk(groups, groups.GetPosition(DesignPosition::ByDescription)), (QStringList{"a", "b", "g", "f"}));
    EXPECT_EQ(walk(groups, groups.FindPosition(QStringLiteral("school/oak"))), QStringList());
    EXPECT_EQ(walk(groups, groups.FindPosition(QString())), (QStringList{"a", "b"}));
}

TEST(Designs, AddingAndRemovingKeepTheIndexes)
{
    CDesigns designs;
    const auto entry = [](const char* name, const char* file, const char* folder, const char* description) {
        DesignEntry e;
        e.name = QString::fromUtf8(name);
        e.file = QString::fromUtf8(file);
        e.folder = QString::fromUtf8(folder);
        e.description = QString::fromUtf8(description);
        return e;
    };
    EXPECT_TRUE(designs.Add(entry("one", "/x/one.des", "", "b")));
    EXPECT_TRUE(designs.Add(entry("two", "/x/s/two.des", "s", "a")));
    EXPECT_FALSE(designs.Add(entry("ONE", "/y/one.des", "t", "z"))) << "another file under a held name changes nothing";
    EXPECT_EQ(designs.GetDescription("one"), "b");
    EXPECT_TRUE(designs.Add(entry("One", "/x/one.des", "t", "c"))) << "the same file takes the new texts";
    EXPECT_EQ(designs.Names(), (QStringList{"One", "two"})) << "and keeps its place";
    EXPECT_EQ(walk(designs, designs.GetPosition(DesignPosition::ByDescription)), (QStringList{"two", "One"}));
    EXPECT_EQ(walk(designs, designs.FindPosition(QString())), QStringList());
    EXPECT_EQ(walk(designs, designs.FindPosition(QStringLiteral("t"))), QStringList{"One"});
    EXPECT_TRUE(designs.Remove(QStringLiteral("TWO")));
    EXPECT_FALSE(designs.Remove(QStringLiteral("two")));
    EXPECT_FALSE(designs.HasDesign("two"));
    EXPECT_EQ(walk(designs, designs.FindPosition(QStringLiteral("s"))), QStringList());
    EXPECT_EQ(walk(designs, designs.GetPosition(DesignPosition::ByDescription)), QStringList{"One"});
    EXPECT_TRUE(designs.Add(entry("three", "/x/three.des", "", "a")));
    EXPECT_EQ(walk(designs, designs.GetPosition(DesignPosition::InOrder)), (QStringList{"One", "three"}));
    designs.RemoveAll();
    EXPECT_FALSE(designs.GetPosition(DesignPosition::InOrder).IsValid());
    EXPECT_FALSE(designs.GetPosition(DesignPosition::ByDescription).IsValid());
}

TEST_F(Collection, DesignsByKeyAndAlongTheJobsFolder)
{
    design("d/top.des", DesignKindPackLayout, "Top", "K-TOP");
    design("d/nokey.des", DesignKindPackLayout, "No key");
    design("d/Schools/mid.des", DesignKindPackLayout, "Mid", "K-MID");
    design("d/Schools/Oak/deep.des", DesignKindPackLayout, "Deep", "K-DEEP");
    design("d/Schools/Elm/other.des", DesignKindPackLayout, "Other", "K-OTHER");
    design("d/Schools/Oak/plate.des", DesignKindPackPlate, "Plate", "K-PLATE");
    collection.SetSearchPaths({dir.filePath("d")});
    collection.Rescan(true);
    CDesigns& layouts = collection.PackLayouts();

    const auto names = [&](const CDesigns& designs, const char* path) {
        QStringList found;
        for (const DesignEntry* entry : DesignsAlongFolderPath(designs, QString::fromUtf8(path)))
            found << entry->name;
        return found;
    };
    EXPECT_EQ(names(layouts, "Schools/Oak"), (QStringList{"nokey", "top", "mid", "deep"}))
        << "the top first, then one folder more at a time";
    EXPECT_EQ(names(layouts, "schools\\oak\\"), (QStringList{"nokey", "top", "mid", "deep"}));
    EXPECT_EQ(names(layouts, ""), (QStringList{"nokey", "top"}));
    EXPECT_EQ(names(collection.PackPlates(), "Schools/Oak"), QStringList{"plate"});
    EXPECT_EQ(names(collection.PackPlates(), "Schools/Elm"), QStringList());

    EXPECT_EQ(layouts.GetDesignByKey(QStringLiteral("K-MID"))->Count(), 1);
    EXPECT_NE(layouts.GetDesignByKey(QStringLiteral("K-MID")), layouts.GetDesignByKey(QStringLiteral("K-MID")));
    EXPECT_EQ(errorOf([&] { layouts.GetDesignByKey(QStringLiteral("k-mid")); }), E_INVALIDARG)
        << "keys compare exactly";
    EXPECT_EQ(errorOf([&] { layouts.GetDesignByKey(QString()); }), E_INVALIDARG);
}

TEST_F(Collection, CompoundLayoutsNameTheirMembersKeys)
{
    design("d/a.des", DesignKindPackLayout, "A", "K-A");
    design("d/b.des", DesignKindPackLayout, "B", "K-B");
    design("d/nokey.des", DesignKindPackLayout, "No key");
    const auto layout = [&](const char* name, const char* key, const QStringList& members) {
        QFile file(dir.filePath(QStringLiteral("d/%1.xml").arg(QString::fromUtf8(name))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QString text =
            QStringLiteral(
                "<BrackmoorDesign Type=\"CompoundLayout\">\n<CompoundLayout Key=\"%1\" PaperSize=\"8 inch\">\n")
                .arg(QString::fromUtf8(key));
        for (const QString& member : members)
            text += QStringLiteral("<Layout File=\"%1\"/>\n").arg(member);
        text += QStringLiteral("</CompoundLayout>\n</BrackmoorDesign>\n");
        file.write(text.toUtf8());
    };
    layout("sheet", "K-SHEET", {"a.des", "b.des", "a.des"});
    layout("missing", "K-MISSING", {"a.des", "gone.des"});
    layout("keyless", "K-KEYLESS", {"nokey.des"});
    collection.SetSearchPaths({dir.filePath("d")});
    collection.Rescan(true);
    CDesigns& layouts = collection.PackLayouts();
    ASSERT_EQ(layouts.GetFlag("sheet"), 1);

    const std::vector<std::pair<QString, int>> sheet = {{"K-A", 2}, {"K-B", 1}};
    EXPECT_EQ(CompoundLayoutComponents(layouts, QStringLiteral("K-SHEET")), sheet);
    EXPECT_TRUE(CompoundLayoutComponents(layouts, QStringLiteral("K-A")).empty()) << "a plain layout";
    EXPECT_TRUE(CompoundLayoutComponents(layouts, QStringLiteral("K-NONE")).empty());
    for (const char* key : {"K-MISSING", "K-KEYLESS"}) {
        try {
            CompoundLayoutComponents(layouts, QString::fromUtf8(key));
            ADD_FAILURE() << key << " gave no error";
        } catch (const CMyException& error) {
            const QString text = QString::fromUtf8(error.what());
            EXPECT_TRUE(text.contains(QStringLiteral("missing.xml")) || text.contains(QStringLiteral("keyless.xml")))
                << key << ": " << error.what();
            EXPECT_TRUE(text.contains(QStringLiteral("gone.des")) || text.contains(QStringLiteral("nokey.des")))
                << key << ": " << error.what();
        }
    }
}

TEST_F(Collection, SearchPathModesAndFoldersReachedAnotherWay)
{
    design("d/top.des", DesignKindGroup);
    design("d/sub/inner.des", DesignKindGroup);
    design("e/other.des", DesignKindGroup);
    design("t/template.des", DesignKindGroup);
    CDesigns& groups = collection.Family(DesignKindGroup);

    // Mode 2: a text of tab-separated folders, blanks trimmed, relative ones the program's.
    collection.SetSearchPathText(QStringLiteral("  d \t\t e\t"));
    collection.SetSearchPaths({dir.filePath("nowhere")});
    collection.SetSearchPathMode(2);
    collection.RescanAndNotify(dir.filePath("t"));
    scanned();
    EXPECT_EQ(groups.Names(), (QStringList{"template", "inner", "top", "other"})) << "a folder's entries in name order";
    EXPECT_EQ(changes.count, 1);
    collection.OnPathsChanged();
    scanned();
    EXPECT_EQ(changes.count, 1) << "a change of the path list concerns list mode only";

    // Any other mode scans the template folder alone.
    collection.SetSearchPathMode(0);
    EXPECT_TRUE(collection.Rescan(true));
    EXPECT_EQ(groups.Names(), QStringList{"template"});

    // List mode; the same file reached below another folder moves in the folder index without
    // being read again.
    collection.SetSearchPathMode(1);
    collection.SetSearchPaths({dir.filePath("d")});
    collection.OnPathsChanged();
    scanned();
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(walk(groups, groups.FindPosition(QStringLiteral("sub"))), QStringList{"inner"});
    const long reads = CDesignTemplate::HeaderReads();
    collection.SetSearchPaths({dir.filePath("d/sub"), dir.filePath("d")});
    EXPECT_TRUE(collection.Rescan(false));
    EXPECT_EQ(CDesignTemplate::HeaderReads(), reads);
    EXPECT_EQ(walk(groups, groups.FindPosition(QStringLiteral("sub"))), QStringList());
    EXPECT_EQ(walk(groups, groups.FindPosition(QString())), (QStringList{"template", "inner", "top"}));
}

// A design folder missing when the collection first scans (a design share mounted late, a
// folder made again) is picked up once it comes: watching, from the nearest folder above it
// that exists, however many levels are made on the way; not watching, when a look is asked for.
TEST_F(Collection, ADesignFolderMissingAtTheScanIsPickedUpWhenItComes)
{
    for (const bool watching : {true, false}) {
        SCOPED_TRACE(watching ? "watching" : "not watching");
        const QString share = dir.filePath(watching ? "mnt/watched" : "mnt/unwatched");
        const QString folder = share + QStringLiteral("/school/designs");
        collection.SetSearchPaths({folder});
        collection.SetWatching(watching);
        collection.Rescan(true);
        ASSERT_EQ(collection.Family(DesignKindGroup).GetCount(), 0);
        EXPECT_FALSE(lookAgain()) << "nothing came: nothing is scanned";
        const int events = changes.count;

        // The folders come a level at a time, the designs made beside them and moved in.
        ASSERT_TRUE(QDir().mkpath(share));
        ASSERT_TRUE(QDir().mkpath(dir.filePath("staging")));
        for (int i = 0; i < 6; ++i)
            design(QStringLiteral("staging/late%1.des").arg(i), DesignKindGroup);
        ASSERT_TRUE(QDir().mkpath(share + QStringLiteral("/school")));
        ASSERT_TRUE(QDir(dir.filePath("staging")).rename(dir.filePath("staging"), folder));

        if (watching) {
            QDeadlineTimer deadline(10000);
            while (collection.Family(DesignKindGroup).GetCount() < 6 && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        } else {
            EXPECT_TRUE(lookAgain());
        }
        EXPECT_EQ(collection.Family(DesignKindGroup).GetCount(), 6);
        QDeadlineTimer told(5000);
        while (changes.count == events && !told.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_GT(changes.count, events) << "the pages are told";
        EXPECT_FALSE(lookAgain()) << "a folder there at the last scan is not looked for";
        if (watching) {
            EXPECT_TRUE(collection.WatchedFolders().contains(QFileInfo(folder).canonicalFilePath()));
        }
        collection.SetWatching(false);
    }
}

// Without watching, a look asked for (a page whose design is not found) scans again when a folder
// the last scan listed is not as it found it: its path names another folder now (as when a share
// is mounted onto it, or onto a folder above it), or a file came into it or into a folder below.
// Nothing changed, nothing is scanned.
TEST_F(Collection, ALookAgainSeesADesignFolderThatIsAnotherFolderNowOrHoldsMore)
{
    enum class Change { PathNamesAnotherFolder, SubFolderNamesAnotherFolder, FileCopiedIn, Nothing };
    const struct {
        const char* name;
        Change change;
    } cases[] = {
        {"the folder's path names another folder", Change::PathNamesAnotherFolder},
        {"a sub-folder's path names another folder", Change::SubFolderNamesAnotherFolder},
        {"a template copied in", Change::FileCopiedIn},
        {"nothing changed", Change::Nothing},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = dir.filePath(QStringLiteral("round%1").arg(round++));
        const QString folder = root + QStringLiteral("/designs");
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
        collection.SetSearchPaths({folder});
        collection.SetWatching(false);
        collection.Rescan(true);
        ASSERT_EQ(collection.Family(DesignKindGroup).GetCount(), 0);
        const std::uint64_t scans = collection.ScanCount();

        const QString relative = QDir(dir.path()).relativeFilePath(root);
        switch (c.change) {
        case Change::PathNamesAnotherFolder:
            // The share's folder, filled elsewhere, takes the path the empty one had.
            design(relative + QStringLiteral("/share/a.des"), DesignKindGroup);
            design(relative + QStringLiteral("/share/b.des"), DesignKindGroup);
            ASSERT_TRUE(QDir(root).rename(QStringLiteral("designs"), QStringLiteral("empty")));
            ASSERT_TRUE(QDir(root).rename(QStringLiteral("share"), QStringLiteral("designs")));
            break;
        case Change::SubFolderNamesAnotherFolder:
            design(relative + QStringLiteral("/share/a.des"), DesignKindGroup);
            design(relative + QStringLiteral("/share/b.des"), DesignKindGroup);
            ASSERT_TRUE(QDir(folder).rename(QStringLiteral("sub"), QStringLiteral("../empty")));
            ASSERT_TRUE(QDir(root).rename(QStringLiteral("share"), QStringLiteral("designs/sub")));
            break;
        case Change::FileCopiedIn:
            design(relative + QStringLiteral("/elsewhere/a.des"), DesignKindGroup);
            design(relative + QStringLiteral("/elsewhere/b.des"), DesignKindGroup);
            ASSERT_TRUE(QFile::copy(root + QStringLiteral("/elsewhere/a.des"), folder + QStringLiteral("/a.des")));
            ASSERT_TRUE(QFile::copy(root + QStringLiteral("/elsewhere/b.des"), folder + QStringLiteral("/sub/b.des")));
            break;
        case Change::Nothing:
            break;
        }
        const bool changed = c.change != Change::Nothing;
        EXPECT_EQ(lookAgain(), changed);
        EXPECT_EQ(collection.ScanCount(), scans + (changed ? 1 : 0));
        EXPECT_EQ(collection.Family(DesignKindGroup).GetCount(), changed ? 2 : 0);
        EXPECT_FALSE(lookAgain()) << "the folders are as the scan found them";
        EXPECT_EQ(collection.ScanCount(), scans + (changed ? 1 : 0));
    }
}

// A name in a design folder that is no file (a named pipe, a device, a link round in a circle or
// to nothing) is never opened, and its title names that cause: a page that asks for it is told
// why it cannot have it, not that there is no such design. A design file put in its place is read.
TEST_F(Collection, ANameThatIsNoFileStandsForItsCause)
{
    const QString folder = dir.filePath(QStringLiteral("designs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        const char* title;
        std::function<bool(const QString&)> make;
        const char* cause;
    } cases[] = {
        {"pipe", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0; },
         "It is a named pipe, not a file"},
        {"device", [](const QString& path) { return QFile::link(QStringLiteral("/dev/zero"), path); },
         "It is a device, not a file"},
        {"loop",
         [](const QString& path) {
             return QFile::link(path + QStringLiteral(".other"), path) && QFile::link(path, path + QStringLiteral(".other"));
         },
         "Too many levels of symbolic links"},
        {"nowhere", [](const QString& path) { return QFile::link(path + QStringLiteral(".gone"), path); },
         "No such file or directory"},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(c.make(folder + QLatin1Char('/') + QLatin1String(c.title) + QStringLiteral(".des"))) << c.title;
    collection.SetSearchPaths({folder});
    collection.SetWatching(false);
    collection.Rescan(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const QString path = folder + QLatin1Char('/') + QLatin1String(c.title) + QStringLiteral(".des");
        CDesigns& groups = collection.Family(DesignKindGroup);
        EXPECT_TRUE(groups.HasDesign(QLatin1String(c.title)));
        try {
            groups.GetDesign(QLatin1String(c.title));
            ADD_FAILURE() << "a name that is no file gave a design";
        } catch (const DesignFileException& error) {
            EXPECT_EQ(error.path(), path);
            EXPECT_TRUE(error.message().startsWith(
                QStringLiteral("The design file \"%1\" cannot be read: %2").arg(path, QLatin1String(c.cause))))
                << error.message().toStdString();
        }
    }
    // A design file in the pipe's place is read at the next scan.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/pipe.des")));
    design(QStringLiteral("designs/pipe.des"), DesignKindGroup);
    collection.Rescan(false);
    EXPECT_EQ(collection.Family(DesignKindGroup).Names(), QStringList{QStringLiteral("pipe")});
    EXPECT_NO_THROW(collection.Family(DesignKindGroup).GetDesign(QStringLiteral("pipe")));
}

// A design share mounted while the program runs, onto the design folder (empty at the scan) or
// onto a folder above it, sends no change to a watched folder: the kernel's mount table tells,
// and the designs are found, as are files put into the share afterwards; an unmount takes them
// away, and a second mount brings them back. Mounted only in a mount namespace of the test's own.
TEST_F(Collection, ADesignShareMountedOntoOrAboveADesignFolderIsSeenWhileWatching)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    privatemounts::Mounts mounts;
    QString why;
    const auto waitForGroups = [&](int count) {
        QDeadlineTimer deadline(30000);
        while (collection.Family(DesignKindGroup).GetCount() != count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return collection.Family(DesignKindGroup).GetCount();
    };
    for (int i = 0; i < 6; ++i)
        design(QStringLiteral("share/designs/group%1.des").arg(i), DesignKindGroup);
    const QString share = dir.filePath(QStringLiteral("share/designs"));

    // Onto the design folder itself, which exists, empty, at the scan.
    const QString folder = dir.filePath(QStringLiteral("mnt/designs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    collection.SetSearchPaths({folder});
    collection.SetWatching(true);
    collection.Rescan(true);
    ASSERT_EQ(collection.Family(DesignKindGroup).GetCount(), 0);
    ASSERT_TRUE(mounts.bind(share, folder, &why)) << why.toStdString();
    EXPECT_EQ(waitForGroups(6), 6) << "mounted onto the design folder";
    design(QStringLiteral("share/designs/later.des"), DesignKindGroup);
    EXPECT_EQ(waitForGroups(7), 7) << "a file put into the mounted share afterwards";
    ASSERT_TRUE(mounts.unmount(folder));
    EXPECT_EQ(waitForGroups(0), 0) << "unmounted";
    ASSERT_TRUE(mounts.bind(share, folder, &why)) << why.toStdString();
    EXPECT_EQ(waitForGroups(7), 7) << "mounted a second time";
    ASSERT_TRUE(mounts.unmount(folder));
    EXPECT_EQ(waitForGroups(0), 0);

    // A tmpfs onto the folder above it, the design folder missing, then made and filled there.
    const QString above = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(above));
    collection.SetSearchPaths({above + QStringLiteral("/designs")});
    collection.Rescan(true);
    ASSERT_TRUE(mounts.tmpfs(above, &why)) << why.toStdString();
    // The rescan the mount asks for takes the folder's watch over to the mounted one.
    const std::uint64_t scans = collection.ScanCount();
    QDeadlineTimer rescanned(30000);
    while (collection.ScanCount() == scans && !rescanned.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_GT(collection.ScanCount(), scans) << "the mount was seen";
    ASSERT_TRUE(QDir().mkpath(above + QStringLiteral("/designs")));
    for (const QString& name : QDir(share).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(share + QLatin1Char('/') + name, above + QStringLiteral("/designs/") + name));
    EXPECT_EQ(waitForGroups(7), 7) << "filled after the mount";
    collection.SetWatching(false);
}

// Other programs mount and unmount file systems many times a second (containers, an automounter,
// a phone): a mount beside the design folders asks for no look at them, one onto, above or below a
// design folder does, and so does any while a design folder is missing behind a link that leads
// nowhere yet. Mounted only in a mount namespace of the test's own.
TEST_F(Collection, OnlyAMountThatConcernsADesignFolderAsksForALook)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    design(QStringLiteral("lib/designs/group.des"), DesignKindGroup);
    const QString folder = dir.filePath(QStringLiteral("lib/designs"));
    const QString linked = dir.filePath(QStringLiteral("lib/linked"));
    for (const char* made : {"lib/designs/sub", "lib/designs2", "elsewhere"})
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QLatin1String(made))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("card/designs")), linked));
    collection.SetWatching(true);
    const struct {
        const char* where;
        const char* point;
        bool behindLink;
        bool looks;
    } cases[] = {
        {"beside the design folder", "elsewhere", false, false},
        {"beside it, by a name that begins as its own", "lib/designs2", false, false},
        {"onto the design folder", "lib/designs", false, true},
        {"onto a folder above it", "lib", false, true},
        {"onto a folder below it", "lib/designs/sub", false, true},
        {"beside it, another design folder missing behind a link", "elsewhere", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        collection.SetSearchPaths(c.behindLink ? QStringList{folder, linked} : QStringList{folder});
        collection.Rescan(true);
        quiet();
        ASSERT_EQ(collection.Family(DesignKindGroup).GetCount(), 1);
        const std::uint64_t looks = collection.MountChangesLookedAt();
        // Each change is waited for until the collection took it from the mount table.
        const auto taken = [&](const std::function<bool()>& change) {
            const std::uint64_t before = collection.MountChangesTaken();
            if (!change())
                return false;
            QDeadlineTimer deadline(30000);
            while (collection.MountChangesTaken() == before && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return collection.MountChangesTaken() > before;
        };
        privatemounts::Mounts mounts;
        const QString point = dir.filePath(QLatin1String(c.point));
        QString why;
        ASSERT_TRUE(taken([&] { return mounts.tmpfs(point, &why, "1m"); })) << "mounted: " << why.toStdString();
        ASSERT_TRUE(taken([&] { return mounts.unmount(point); })) << "unmounted";
        if (c.looks)
            EXPECT_GT(collection.MountChangesLookedAt(), looks);
        else
            EXPECT_EQ(collection.MountChangesLookedAt(), looks);
        quiet();
        EXPECT_EQ(collection.Family(DesignKindGroup).GetCount(), 1) << "the design folder as it was";
    }
    collection.SetWatching(false);
}

// A design share that stops answering (a FUSE share of the test's own, stopped with SIGSTOP)
// while a card is mounted and unmounted elsewhere, and while a look is asked for: the looks wait
// on their thread, one at a time, and the event loop goes on turning; the folder is named as not
// answering. Answering again, the designs put on the server meanwhile are found. Mounted only in
// a mount namespace of the test's own.
TEST_F(Collection, ADesignShareThatStopsAnsweringKeepsTheLookWaitingNotTheEventLoop)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    design(QStringLiteral("server/designs/first.des"), DesignKindGroup);
    const QString card = dir.filePath(QStringLiteral("card"));
    ASSERT_TRUE(QDir().mkpath(card));
    ShareMount fuse;
    QString why;
    if (!mountDesignServer(fuse, &why))
        GTEST_SKIP() << why.toStdString();
    const QString share = sharePath();
    privatemounts::Mounts mounts;
    const QString folder = share + QStringLiteral("/designs");
    collection.SetSearchPaths({folder});
    collection.SetWatching(true);
    collection.Rescan(true);
    ASSERT_EQ(collection.Family(DesignKindGroup).GetCount(), 1);
    ASSERT_FALSE(lookAgain());

    // The event loop's turns, and whether it waits on the share.
    fuse.pause(30000);
    LoopTurns turns;
    ASSERT_TRUE(mounts.tmpfs(card, &why)) << why.toStdString();
    ASSERT_TRUE(mounts.unmount(card));
    design(QStringLiteral("server/designs/second.des"), DesignKindGroup);
    for (int i = 0; i < 5; ++i)
        collection.LookAgainIfFoldersChanged();
    QDeadlineTimer deadline(60000);
    while (collection.FolderNotAnswering() != folder && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(collection.FolderNotAnswering(), folder);
    EXPECT_TRUE(collection.IsLookingAgain());
    fuse.resume();
    EXPECT_FALSE(fuse.resumedByWatch());
    EXPECT_EQ(turns.waitsOnShare(fuse.pausedMs()), 0) << "the event loop waited on the share: " << turns.said();

    while ((collection.IsLookingAgain() || collection.Family(DesignKindGroup).GetCount() != 2) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(collection.Family(DesignKindGroup).GetCount(), 2) << "the design put on the server meanwhile";
    EXPECT_EQ(collection.FolderNotAnswering(), QString());
    EXPECT_FALSE(lookAgain()) << "the folders are as the last scan found them";
    collection.SetWatching(false);
}

// A design folder of this station whose files lead onto a server (links to the designs there): a
// look at the folder answers while the server does not, and finds it changed once a link is added.
// The scan that follows reads through the links: it waits on its thread, never on the event loop,
// whichever of a user's step (a job opened, a design saved), the watcher or a page asked for it;
// the folder is named as not answering, and the design is taken once the server answers again.
TEST_F(Collection, AScanThatMeetsAShareThatStopsAnsweringWaitsOnItsThreadNotTheEventLoop)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    design(QStringLiteral("server/first.des"), DesignKindGroup);
    design(QStringLiteral("server/second.des"), DesignKindGroup);
    ShareMount fuse;
    QString why;
    if (!mountDesignServer(fuse, &why))
        GTEST_SKIP() << why.toStdString();
    const QString share = sharePath();
    const QString folder = dir.filePath(QStringLiteral("station"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(share + QStringLiteral("/first.des"), folder + QStringLiteral("/first.des")));

    enum class Asks { UsersStep, Watcher, Page };
    const struct {
        const char* name;
        Asks asks;
    } cases[] = {
        {"a user's step", Asks::UsersStep},
        {"the watcher", Asks::Watcher},
        {"a page lacking a design", Asks::Page},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder + QStringLiteral("/second.des"));
        collection.SetSearchPaths({folder});
        collection.SetWatching(c.asks == Asks::Watcher);
        collection.Rescan(true);
        ASSERT_EQ(collection.Family(DesignKindGroup).Names(), QStringList{QStringLiteral("first")});
        QDeadlineTimer settled(60000);
        while ((collection.IsLookingAgain() || collection.IsRescanPending()) && !settled.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

        // The event loop's turns, and whether it waits on the share.
        fuse.pause(30000);
        LoopTurns turns;
        // Making a link never looks at what it leads to.
        ASSERT_TRUE(QFile::link(share + QStringLiteral("/second.des"), folder + QStringLiteral("/second.des")));
        switch (c.asks) {
        case Asks::UsersStep:
            collection.RescanWhenAnswering(false);
            break;
        case Asks::Watcher:
            break;
        case Asks::Page:
            collection.LookAgainIfFoldersChanged();
            break;
        }
        QDeadlineTimer deadline(60000);
        while (collection.FolderNotAnswering() != folder && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(collection.FolderNotAnswering().toStdString(), folder.toStdString());
        EXPECT_EQ(collection.Family(DesignKindGroup).Names().join(QLatin1Char(' ')).toStdString(), "first")
            << "the designs stay as they were";
        fuse.resume();
        EXPECT_FALSE(fuse.resumedByWatch()) << "the test could go on while the share did not answer";
        EXPECT_EQ(turns.waitsOnShare(fuse.pausedMs()), 0) << "the event loop waited on the share: " << turns.said();
        std::printf("[ share    ] %s: stopped %lld ms, the event loop's longest wait %lld ms, seen waiting on the "
                    "share in %d of %d looks\n",
                    c.name, static_cast<long long>(fuse.pausedMs()), static_cast<long long>(turns.longestMs()),
                    turns.seen(), turns.looks());

        while ((collection.IsLookingAgain() || collection.Family(DesignKindGroup).GetCount() != 2)
               && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(collection.Family(DesignKindGroup).GetCount(), 2) << "the design the new link leads to";
        EXPECT_EQ(collection.FolderNotAnswering().toStdString(), "");
    }
    collection.SetWatching(false);
}

// Designs on a share that stops answering, their headers read by a scan while it answered but not
// yet opened: an open on the interface thread, as the preview makes it, reads the design on a
// thread of its own and, until it is read, throws that it is being read (or that its design folder
// does not answer, once that is known), the event loop never waiting on the share meanwhile and
// opens asked again starting no second read. Answering again, the pages are told and each open
// gives its design, read once. Mounted only in a mount namespace of the test's own.
TEST_F(Collection, OpeningADesignOnAShareThatStopsAnsweringKeepsTheEventLoopTurning)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QStringList names{QStringLiteral("first"), QStringLiteral("second")};
    for (const QString& name : names)
        design(QStringLiteral("server/designs/%1.des").arg(name), DesignKindGroup);
    ShareMount fuse;
    QString why;
    if (!mountDesignServer(fuse, &why))
        GTEST_SKIP() << why.toStdString();
    const QString share = sharePath();
    const QString folder = share + QStringLiteral("/designs");
    collection.SetSearchPaths({folder});
    collection.Rescan(true);
    CDesigns& groups = collection.Family(DesignKindGroup);
    ASSERT_EQ(groups.Names(), names);
    const std::uint64_t loads = collection.DesignLoadsStarted();
    const int changed = changes.count;

    // The event loop's turns, and whether it waits on the share.
    fuse.pause(30000);
    LoopTurns turns;
    // Each design opened again and again from the event loop while the share does not answer.
    constexpr int kOpensEach = 5;
    const QString says =
        QStringLiteral("The design folder \"%1\" does not answer").arg(QDir::toNativeSeparators(folder));
    int opens = 0;
    QStringList told;
    QTimer opener;
    opener.setInterval(20);
    QObject::connect(&opener, &QTimer::timeout, [&] {
        if (opens >= kOpensEach * int(names.size()))
            return;
        const QString& name = names[opens++ % names.size()];
        const DesignLoadWait brief;
        try {
            groups.GetDesign(name);
            told << name + QStringLiteral(": opened");
        } catch (const CMyException& error) {
            const QString& message = error.message();
            const bool reading = message.startsWith(QStringLiteral("The design file \""))
                                 && message.endsWith(QStringLiteral("\" is being read"));
            if (!message.startsWith(says) && !reading)
                told << name + QStringLiteral(": ") + message;
        }
    });
    opener.start();
    QDeadlineTimer deadline(60000);
    while (opens < kOpensEach * int(names.size()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    opener.stop();
    EXPECT_EQ(opens, kOpensEach * int(names.size()));
    EXPECT_TRUE(told.isEmpty()) << "each open said that the folder does not answer: "
                                << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(collection.DesignLoadsStarted() - loads, std::uint64_t(names.size())) << "one read for each design";
    EXPECT_EQ(changes.count, changed) << "nothing was read yet";
    fuse.resume();
    EXPECT_FALSE(fuse.resumedByWatch()) << "the test went on while the share did not answer";
    EXPECT_EQ(turns.waitsOnShare(fuse.pausedMs()), 0) << "the event loop waited on the share: " << turns.said();

    // Answering again: each read ends, the pages are told, and the opens give the designs.
    while (changes.count < changed + int(names.size()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(changes.count, changed + int(names.size())) << "the pages are told of each design read";
    for (const QString& name : names)
        EXPECT_NO_THROW(groups.GetDesign(name)) << name.toStdString();
    EXPECT_EQ(collection.DesignLoadsStarted() - loads, std::uint64_t(names.size())) << "each design read once";
}

// A design read for the interface thread while the share did not answer: one whose read ends
// while rescans are held is kept, and the pages hear of it once the hold has ended; one whose file
// a scan found changed before its read ended is thrown away, and the next open reads the file as
// it is now. Mounted only in a mount namespace of the test's own.
TEST_F(Collection, AReadEndedDuringAHoldIsToldOnceItEndsAndOneOfAFileChangedSinceIsThrownAway)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    design(QStringLiteral("server/designs/held.des"), DesignKindGroup);
    const QString changed = design(QStringLiteral("server/designs/changed.des"), DesignKindGroup);
    ShareMount fuse;
    QString why;
    if (!mountDesignServer(fuse, &why))
        GTEST_SKIP() << why.toStdString();
    const QString share = sharePath();
    const QString folder = share + QStringLiteral("/designs");
    collection.SetSearchPaths({folder});
    collection.Rescan(true);
    CDesigns& groups = collection.Family(DesignKindGroup);
    ASSERT_EQ(groups.GetCount(), 2);
    const auto recordOf = [&](const QString& name) { return groups.GetAt(groups.Names().indexOf(name)).record; };
    const auto openWhileStopped = [&](const QString& name) {
        const DesignLoadWait brief;
        try {
            groups.GetDesign(name);
            return QStringLiteral("opened");
        } catch (const CMyException& error) {
            return error.message();
        }
    };
    const QString says = QStringLiteral("The design folder \"%1\" does not answer").arg(QDir::toNativeSeparators(folder));
    // Until it is read, the open says the design is being read, or that its folder does not answer.
    const auto waiting = [&](const QString& told) {
        return told.startsWith(says) || (told.startsWith(QStringLiteral("The design file \"")) && told.endsWith(QStringLiteral("\" is being read")));
    };
    QDeadlineTimer deadline(60000);
    const auto waitFor = [&](const std::function<bool()>& condition) {
        while (!condition() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    };

    // Held: the design is kept as its read ends, and the pages are told once the hold ends.
    bool held = true;
    collection.SetRescanHold([&] { return held; });
    const std::shared_ptr<DesignFileRecord> heldRecord = recordOf(QStringLiteral("held"));
    ASSERT_TRUE(heldRecord);
    const int before = changes.count;
    fuse.pause(30000);
    EXPECT_TRUE(waiting(openWhileStopped(QStringLiteral("held"))));
    fuse.resume();
    EXPECT_TRUE(waitFor([&] { return heldRecord->design != nullptr; })) << "the read ended";
    EXPECT_EQ(changes.count, before) << "told while rescans were held";
    held = false;
    collection.ResumeHeldRescan();
    EXPECT_EQ(changes.count, before + 1) << "told once the hold ended";
    collection.SetRescanHold({});

    // Changed: the read of the file as it was is thrown away.
    const std::shared_ptr<DesignFileRecord> changedRecord = recordOf(QStringLiteral("changed"));
    ASSERT_TRUE(changedRecord);
    const std::uint64_t loads = collection.DesignLoadsStarted();
    fuse.pause(30000);
    EXPECT_TRUE(waiting(openWhileStopped(QStringLiteral("changed"))));
    {
        // Written on the server meanwhile, larger.
        const DesignTemplatePtr larger = CreateNewDesign(DesignKindGroup);
        larger->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 5, 7));
        ASSERT_TRUE(QFile::remove(changed));
        ASSERT_TRUE(larger->SaveAsPath(changed));
    }
    fuse.resume();
    EXPECT_FALSE(fuse.resumedByWatch());
    collection.Rescan(false);
    ASSERT_EQ(recordOf(QStringLiteral("changed")), changedRecord) << "the scan kept the file's record";
    EXPECT_TRUE(waitFor([&] { return changedRecord->loading == nullptr; })) << "the read's end was taken";
    EXPECT_EQ(changedRecord->design, nullptr) << "the read of the file before it changed was kept";
    EXPECT_EQ(changes.count, before + 2) << "the pages, told the design was not read yet, are told to ask anew";
    // Opened again: read anew, as the file is now.
    CompositePtr opened;
    EXPECT_TRUE(waitFor([&] {
        const DesignLoadWait brief;
        try {
            opened = groups.GetDesign(QStringLiteral("changed"));
        } catch (const CMyException&) {
        }
        return opened != nullptr;
    }));
    ASSERT_TRUE(opened);
    EXPECT_DOUBLE_EQ(opened->size().ConvertUnits(vekImage::VekUnitInch).width, 5);
    EXPECT_EQ(collection.DesignLoadsStarted() - loads, 2u);
}

namespace {

// A template of the folder written over by a station that is not this one: through a share, the
// station's watch hears nothing of it, and its folder's listing does not change.
enum class Change { WrittenOver, WrittenOverTimeKept, Deleted, Untouched };

struct FileChange {
    const char* name;
    Change change;
};

const FileChange kFileChanges[] = {
    {"written over in place with another template's bytes", Change::WrittenOver},
    {"written over in place, its write time set back", Change::WrittenOverTimeKept},
    {"deleted", Change::Deleted},
    {"untouched", Change::Untouched},
};

void changeFile(const QString& path, Change change, const QByteArray& otherBytes)
{
    if (change == Change::Untouched)
        return;
    if (change == Change::Deleted) {
        ASSERT_TRUE(QFile::remove(path));
        return;
    }
    struct stat seen;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &seen), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(otherBytes), otherBytes.size());
    file.close();
    if (change == Change::WrittenOverTimeKept) {
        const struct timespec times[2] = {seen.st_atim, seen.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
}

} // namespace

// A print's check of the templates in use that lie on a local disk is answered before the print
// goes on, with no thread and no turn of the event loop to wait for: those cost every print more
// than the look. A template changed there is read again all the same.
TEST_F(Collection, APrintsCheckOfTemplatesOnALocalDiskIsAnsweredAtOnce)
{
    design(QStringLiteral("local/g.des"), DesignKindGroup, QStringLiteral("old layout"));
    collection.SetSearchPaths({dir.filePath(QStringLiteral("local"))});
    collection.RescanWhenAnswering(true);
    scanned();
    quiet();
    CDesigns& groups = collection.Family(DesignKindGroup);
    const DesignPtr before = groups.FindDesign(QStringLiteral("g"));
    ASSERT_TRUE(before);
    const int events = changes.count;
    design(QStringLiteral("local/g.des"), DesignKindGroup, QStringLiteral("a new, longer layout"));
    collection.CheckDesignFilesInUse(true);
    EXPECT_FALSE(collection.IsCheckingDesignFiles()) << "the print would wait for a thread to look at a local disk";
    EXPECT_EQ(changes.count, events + 1) << "the pages are told";
    EXPECT_EQ(groups.GetDescription(QStringLiteral("g")), QStringLiteral("a new, longer layout"));
    EXPECT_NE(groups.FindDesign(QStringLiteral("g")), before) << "the design is read again";
}

// A template in use (its design open) on a design server written over or deleted there, not
// through this station's mount: no watch hears it and the folders look as they did. Checking the
// files in use, as a print and the preview do before they use them, reads the changed one again
// (its old design let go, the pages told) and lets a deleted one go; an untouched one is neither
// read nor told of. Mounted only in a mount namespace of the test's own.
TEST_F(Collection, TemplatesInUseChangedOnAShareAreReadAgainWhenTheirFilesAreChecked)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString other = design(QStringLiteral("staging/other.des"), DesignKindGroup, QStringLiteral("new layout"));
    QFile otherFile(other);
    ASSERT_TRUE(otherFile.open(QIODevice::ReadOnly));
    const QByteArray otherBytes = otherFile.readAll();
    ShareMount fuse;
    QString why;
    QDir().mkpath(dir.filePath(QStringLiteral("server/designs")));
    if (!mountDesignServer(fuse, &why))
        GTEST_SKIP() << why.toStdString();
    collection.SetSearchPaths({sharePath() + QStringLiteral("/designs")});
    collection.SetWatching(true);
    CDesigns& groups = collection.Family(DesignKindGroup);
    for (const FileChange& c : kFileChanges) {
        SCOPED_TRACE(c.name);
        const QString onServer = design(QStringLiteral("server/designs/g.des"), DesignKindGroup, QStringLiteral("old layout"));
        collection.RescanWhenAnswering(true);
        scanned();
        quiet();
        ASSERT_EQ(groups.GetDescription(QStringLiteral("g")), QStringLiteral("old layout"));
        const DesignPtr before = groups.FindDesign(QStringLiteral("g"));
        const std::uint64_t scans = collection.ScanCount();
        const int events = changes.count;

        changeFile(onServer, c.change, otherBytes);
        collection.CheckDesignFilesInUse(true);
        QDeadlineTimer deadline(30000);
        while (collection.IsCheckingDesignFiles() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(collection.IsCheckingDesignFiles()) << "the check answered";
        EXPECT_EQ(collection.ScanCount(), scans) << "no folder was scanned";
        switch (c.change) {
        case Change::WrittenOver:
        case Change::WrittenOverTimeKept:
            EXPECT_EQ(changes.count, events + 1) << "the pages are told";
            EXPECT_EQ(groups.GetDescription(QStringLiteral("g")), QStringLiteral("new layout"));
            EXPECT_NE(groups.FindDesign(QStringLiteral("g")), before) << "the design is read again";
            break;
        case Change::Deleted:
            EXPECT_EQ(changes.count, events + 1) << "the pages are told";
            EXPECT_FALSE(groups.HasDesign(QStringLiteral("g")));
            break;
        case Change::Untouched:
            EXPECT_EQ(changes.count, events);
            EXPECT_EQ(groups.FindDesign(QStringLiteral("g")), before);
            break;
        }
    }
    collection.SetWatching(false);
}

// A template in use on a share whose client keeps its page cache from one open to the next
// (bindfs, sshfs with kernel_cache), read moments after its last change (so that only its bytes
// can tell whether it changed since), written over at its size behind the share by another
// station: the check of the files in use, as a print makes it, compares the file's bytes as they
// are now, never the page cache's copy, and reads it again. Mounted in a namespace of its own.
TEST_F(Collection, TemplatesInUseChangedBehindACachingShareAreReadAgainWhenTheirFilesAreChecked)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString other = design(QStringLiteral("staging/other.des"), DesignKindGroup, QStringLiteral("new layout"));
    QFile otherFile(other);
    ASSERT_TRUE(otherFile.open(QIODevice::ReadOnly));
    const QByteArray otherBytes = otherFile.readAll();
    ShareMount fuse;
    ShareMount::Options options;
    options.keptCache = true;
    QString why;
    QDir().mkpath(dir.filePath(QStringLiteral("server/designs")));
    if (!fuse.mount(dir.filePath(QStringLiteral("server")), sharePath(), options, &why))
        GTEST_SKIP() << why.toStdString();
    // Every file is read "moments" after its change: its digest, not its stamp, says it is unchanged.
    collection.SetSettleTime(3600000);
    collection.SetSearchPaths({sharePath() + QStringLiteral("/designs")});
    CDesigns& groups = collection.Family(DesignKindGroup);
    for (const FileChange& c : kFileChanges) {
        if (c.change == Change::Deleted)
            continue;
        SCOPED_TRACE(c.name);
        const QString onServer = design(QStringLiteral("server/designs/g.des"), DesignKindGroup, QStringLiteral("old layout"));
        ASSERT_EQ(QFileInfo(onServer).size(), otherBytes.size()) << "the two templates' files are of one size";
        collection.Rescan(true);
        ASSERT_EQ(groups.GetDescription(QStringLiteral("g")), QStringLiteral("old layout"));
        const DesignPtr before = groups.FindDesign(QStringLiteral("g"));
        // The whole file read through the share: its pages are in the page cache.
        QFile through(sharePath() + QStringLiteral("/designs/g.des"));
        ASSERT_TRUE(through.open(QIODevice::ReadOnly));
        ASSERT_EQ(through.readAll().size(), otherBytes.size());
        through.close();
        const int events = changes.count;

        changeFile(onServer, c.change, otherBytes);
        collection.CheckDesignFilesInUse(true);
        QDeadlineTimer deadline(30000);
        while (collection.IsCheckingDesignFiles() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(collection.IsCheckingDesignFiles()) << "the check answered";
        if (c.change == Change::Untouched) {
            EXPECT_EQ(changes.count, events);
            EXPECT_EQ(groups.FindDesign(QStringLiteral("g")), before);
            continue;
        }
        EXPECT_EQ(changes.count, events + 1) << "the pages are told";
        EXPECT_EQ(groups.GetDescription(QStringLiteral("g")).toStdString(), "new layout") << "not the page cache's copy";
        EXPECT_NE(groups.FindDesign(QStringLiteral("g")), before) << "the design is read again";
    }
}

// What a scan of a design share and a print's reads of its templates cost the share's server, in
// bytes read out, by how the station's client keeps the file pages and whether the templates are
// old (as a library is) or just written: a scan reads each header, a print each template in use,
// each once and as the file is now, plus one confirmation where the share's times cannot vouch for
// the file. Mounted in a namespace of its own.
TEST_F(Collection, AScanAndAPrintReadEachTemplateFromTheShareOnce)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const struct {
        const char* name;
        bool uncached;
        bool keptCache;
        bool old;
    } shares[] = {
        {"a share read through the page cache, dropped at each open; templates an hour old", false, false, true},
        {"a share read through the page cache, dropped at each open; templates just written", false, false, false},
        {"a share whose client keeps its pages (kernel_cache); templates an hour old", false, true, true},
        {"a share whose client keeps its pages (kernel_cache); templates just written", false, true, false},
        {"a share every read reaches; templates an hour old", true, false, true},
        {"a share every read reaches; templates just written", true, false, false},
    };
    int round = 0;
    for (const auto& share : shares) {
        SCOPED_TRACE(share.name);
        const QString server = dir.filePath(QStringLiteral("server%1").arg(round));
        const QString seen = dir.filePath(QStringLiteral("share%1").arg(round++));
        // Four templates: two with a picture of noise (about 270 KB each), two of a fill alone.
        qint64 templateBytes = 0;
        qint64 pagedBytes = 0;
        qint64 smallBytes = 0;
        // A header read takes the file's first sectors and its directory and allocation table, which
        // a template written whole keeps at its end: a read block (64 KiB) at most at each, nothing
        // read ahead of them; its confirmation reads again only the few pages it took.
        qint64 headerBytes = 0;
        QStringList names;
        for (int i = 0; i < 4; ++i) {
            const QString file = design(QStringLiteral("%1/designs/g%2.des").arg(QFileInfo(server).fileName()).arg(i),
                                        DesignKindGroup, QStringLiteral("layout %1").arg(i));
            if (i < 2) {
                const auto picture = noisePicture(dir.filePath(QStringLiteral("noise.png")), 300, 77u + std::uint32_t(i));
                const DesignTemplatePtr d = LoadDesignFile(1, file, true);
                d->GetImage(true)->Add(com::Variant(), QStringLiteral("picture"),
                                       vekImage::TVekFrame(vekImage::VekUnitInch, 1, 1.5, 2, 3, 0),
                                       vekImage::ContentPlacement::fillsItem(), picture);
                d->SetDirty(true);
                ASSERT_TRUE(d->Save());
            } else {
                smallBytes += QFileInfo(file).size();
            }
            if (share.old) {
                const struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
            }
            templateBytes += QFileInfo(file).size();
            // What the share's client asks of the server is whole pages.
            const qint64 paged = (QFileInfo(file).size() + 4095) / 4096 * 4096;
            pagedBytes += paged;
            headerBytes += std::min<qint64>(paged, 2 * 64 * 1024) + std::min<qint64>(paged, 4 * 4096);
            names << QStringLiteral("g%1").arg(i);
        }
        ShareMount fuse;
        ShareMount::Options options;
        options.readOnly = true;
        options.countCalls = true;
        options.uncached = share.uncached;
        options.keptCache = share.keptCache;
        QString why;
        if (!fuse.mount(server, seen, options, &why))
            GTEST_SKIP() << why.toStdString();
        DesignCollection collection;
        collection.SetProgramFolder(dir.path());
        collection.SetSettleTime(0);
        collection.SetSearchPaths({seen + QStringLiteral("/designs")});
        const unsigned long long atStart = fuse.bytesRead();
        collection.Rescan(true);
        ASSERT_EQ(collection.Family(DesignKindGroup).GetCount(), 4);
        const unsigned long long scanned = fuse.bytesRead();
        // The same library scanned again, unchanged (the program's next scan of it).
        {
            DesignCollection again;
            again.SetProgramFolder(dir.path());
            again.SetSettleTime(0);
            again.SetSearchPaths({seen + QStringLiteral("/designs")});
            again.Rescan(true);
            ASSERT_EQ(again.Family(DesignKindGroup).GetCount(), 4);
        }
        const unsigned long long rescanned = fuse.bytesRead();
        // A print's reads: every template in use, with its pictures.
        for (const QString& name : names)
            ASSERT_TRUE(collection.Family(DesignKindGroup).FindDesign(name)) << name.toStdString();
        const unsigned long long printed = fuse.bytesRead();
        // The next print's reads of the templates, unchanged, read anew (as after a change of another).
        for (const QString& name : names) {
            const DesignPtr again = LoadAnyDesign(seen + QStringLiteral("/designs/") + name + QStringLiteral(".des"));
            ASSERT_TRUE(again && again->GetImage(false)) << name.toStdString();
        }
        const unsigned long long printedAgain = fuse.bytesRead();
        const auto times = [&](unsigned long long bytes) { return double(bytes) / double(templateBytes); };
        std::printf("[ share    ] %s: templates %lld bytes; the scan read %llu bytes (%.2fx), the next scan %llu "
                    "(%.2fx), the print %llu (%.2fx), the next print %llu (%.2fx)\n",
                    share.name, static_cast<long long>(templateBytes), scanned - atStart, times(scanned - atStart),
                    rescanned - scanned, times(rescanned - scanned), printed - rescanned, times(printed - rescanned),
                    printedAgain - printed, times(printedAgain - printed));
        // The headers once and one confirmation of what they took, whatever the client's read-ahead:
        // never the whole of a large template.
        EXPECT_LE(scanned - atStart, static_cast<unsigned long long>(headerBytes)) << "the scan";
        // Read again as they were confirmed: the small templates, read whole, once less.
        EXPECT_LE(rescanned - scanned + static_cast<unsigned long long>(smallBytes), scanned - atStart)
            << "the next scan";
        // Each file once and one confirmation, whatever the client's read-ahead: never more than
        // the whole of each twice.
        EXPECT_LE(printed - rescanned, 2 * pagedBytes) << "the print";
        // Read again as it was confirmed: once.
        EXPECT_LE(printedAgain - printed, pagedBytes) << "the next print";
        collection.Clear();
    }
}

namespace {

constexpr const char* kNoWatchesChild = "BRACKMOOR_TEST_NO_FILE_WATCHES";

// Runs the test again in a child process, in a user namespace of its own whose limit of file
// watches is none: every watch the program sets is refused as when the user's watches are used
// up (by sync clients and indexers), the machine's own limit untouched. True in the child; in the
// parent, the child's verdict is taken and false returned, with why when it could not run.
bool runWithoutFileWatches(QString* skipped)
{
    if (qEnvironmentVariableIsSet(kNoWatchesChild))
        return true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kNoWatchesChild), QStringLiteral("1"));
    for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_OUTPUT", "GTEST_FILTER"})
        environment.remove(QString::fromLatin1(name));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--"), QStringLiteral("sh"),
                 QStringLiteral("-c"),
                 QStringLiteral("echo 0 > /proc/sys/user/max_inotify_watches || exit 77; exec \"$0\" \"$@\""),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()))});
    if (!child.waitForStarted(60000)) {
        ADD_FAILURE() << "unshare did not start";
        return false;
    }
    if (!child.waitForFinished(600000)) {
        child.kill();
        child.waitForFinished(-1);
        ADD_FAILURE() << "the child did not end";
        return false;
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (child.exitStatus() == QProcess::NormalExit && (child.exitCode() == 77 || output.contains(QStringLiteral("unshare: "))))
    {
        *skipped = QStringLiteral("a user namespace with a limit of its own cannot be made here: ") + output;
        return false;
    }
    EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                && output.contains(QStringLiteral("[  PASSED  ] 1 test.")))
        << output.toStdString();
    return false;
}

QStringList g_warnings;

void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        g_warnings << message;
}

} // namespace

// Where no watch can be set (the user's watches used up), that is said once, in the log and to
// the user, however many scans meet it; and a template in use deleted or written over is still
// seen once its file is checked, as a print and the preview do before they use it.
TEST_F(Collection, AWatchThatCannotBeSetIsSaidOnceAndTemplatesInUseAreStillChecked)
{
    QString skipped;
    if (!runWithoutFileWatches(&skipped)) {
        if (!skipped.isEmpty())
            GTEST_SKIP() << skipped.toStdString();
        return;
    }
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    const auto restore = qScopeGuard([&] { qInstallMessageHandler(previous); });
    const QString other = design(QStringLiteral("staging/other.des"), DesignKindGroup, QStringLiteral("new layout"));
    QFile otherFile(other);
    ASSERT_TRUE(otherFile.open(QIODevice::ReadOnly));
    const QByteArray otherBytes = otherFile.readAll();
    CDesigns& groups = collection.Family(DesignKindGroup);
    collection.SetSearchPaths({dir.filePath(QStringLiteral("d"))});
    collection.SetWatching(true);
    for (const FileChange& c : kFileChanges) {
        SCOPED_TRACE(c.name);
        const QString path = design(QStringLiteral("d/g.des"), DesignKindGroup, QStringLiteral("old layout"));
        collection.RescanWhenAnswering(false);
        scanned();
        quiet();
        ASSERT_EQ(groups.GetDescription(QStringLiteral("g")), QStringLiteral("old layout"));
        const DesignPtr before = groups.FindDesign(QStringLiteral("g"));
        const int events = changes.count;

        changeFile(path, c.change, otherBytes);
        collection.CheckDesignFilesInUse(false);
        QDeadlineTimer deadline(30000);
        while (collection.IsCheckingDesignFiles() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(collection.IsCheckingDesignFiles()) << "the check answered";
        if (c.change == Change::Untouched) {
            EXPECT_EQ(groups.FindDesign(QStringLiteral("g")), before);
        } else {
            EXPECT_GT(changes.count, events) << "the pages are told";
            EXPECT_TRUE(c.change == Change::Deleted ? !groups.HasDesign(QStringLiteral("g"))
                                                    : groups.FindDesign(QStringLiteral("g")) != before);
        }
    }
    // The box is shown from the event loop.
    QDeadlineTimer deadline(30000);
    while (prompt.messages().empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(prompt.messages().size(), 1u) << "said to the user once";
    EXPECT_TRUE(prompt.messages().front().text.contains(QStringLiteral("max_user_watches")))
        << prompt.messages().front().text.toStdString();
    EXPECT_EQ(collection.WatchRefused() + QLatin1Char('.'), prompt.messages().front().text);
    EXPECT_EQ(g_warnings.filter(QStringLiteral("cannot be watched")).size(), 1) << g_warnings.join('\n').toStdString();
    collection.SetWatching(false);
}

// A design share mounted inside a design folder of this station ("designs/net") that stops
// answering: the look at the design folders, the check of the templates in use and a print's read
// of a template on the share each wait on the share, and each names the folder that does not
// answer, the share's, where they named the design folder, which answers; so does the log.
// Mounted only in a mount namespace of the test's own.
TEST_F(Collection, AWaitOnAShareMountedInsideADesignFolderNamesTheFolderOnTheShare)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    design(QStringLiteral("designs/local.des"), DesignKindGroup);
    design(QStringLiteral("server/open.des"), DesignKindGroup);
    design(QStringLiteral("server/unread.des"), DesignKindGroup);
    const QString folder = dir.filePath(QStringLiteral("designs"));
    const QString inner = folder + QStringLiteral("/net");
    ShareMount fuse;
    QString why;
    if (!fuse.mount(dir.filePath(QStringLiteral("server")), inner, ShareMount::designServer(), &why))
        GTEST_SKIP() << why.toStdString();
    collection.SetSearchPaths({folder});
    collection.Rescan(true);
    quiet();
    CDesigns& groups = collection.Family(DesignKindGroup);
    QStringList names = groups.Names();
    names.sort();
    ASSERT_EQ(names.join(QLatin1Char(' ')).toStdString(), "local open unread");
    ASSERT_TRUE(groups.FindDesign(QStringLiteral("open")));

    const auto within = [](const std::function<bool()>& done) {
        QDeadlineTimer deadline(60000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    g_warnings.clear();
    const QtMessageHandler handler = qInstallMessageHandler(keepWarning);
    const auto handlerBack = qScopeGuard([&] { qInstallMessageHandler(handler); });
    fuse.pause(30000);

    // The look, once it has waited a while: the design folder answered, its share did not.
    collection.LookAgainIfFoldersChanged();
    ASSERT_TRUE(within([&] { return !collection.FolderNotAnswering().isEmpty(); }));
    EXPECT_EQ(collection.FolderBeingLookedAt().toStdString(), inner.toStdString());
    EXPECT_EQ(g_warnings.filter(QStringLiteral("does not answer")).join(QLatin1Char('\n')).toStdString(),
              QStringLiteral("The design folder %1 does not answer").arg(QDir::toNativeSeparators(inner)).toStdString());

    collection.CheckDesignFilesInUse(true);
    ASSERT_TRUE(within([&] { return !collection.FolderBeingChecked().isEmpty(); }));
    EXPECT_EQ(collection.FolderBeingChecked().toStdString(), inner.toStdString()) << "the check of the template in use";

    QString waitedOn;
    {
        const DesignLoadWait print([&](const QString& waited, const QString&, const std::function<bool()>&) {
            waitedOn = waited;
            return false; // Abort
        });
        EXPECT_THROW(groups.FindDesign(QStringLiteral("unread")), CMyException);
    }
    EXPECT_EQ(waitedOn.toStdString(), inner.toStdString()) << "the read of a template on the share";

    fuse.resume();
    EXPECT_FALSE(fuse.resumedByWatch()) << "the test went on while the share did not answer";
    EXPECT_TRUE(within([&] {
        return !collection.IsLookingAgain() && !collection.IsCheckingDesignFiles() && !collection.IsReadingDesigns();
    })) << "the collection's threads ended once the share answered";
}
