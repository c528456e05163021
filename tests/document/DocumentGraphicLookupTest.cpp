// The graphic look-up over files in a temporary job folder: files named directly (extensions,
// letter case, reloads when they change), job graphics (draft from the job, final from their
// files, "<title>#graphics", what the job stores when the file is gone), the two caches kept
// apart, the info answer, the end of a print run, and a run's and the preview's reads on a share
// that stops.
#include "JobFolderTest.h"
#include "PrivateMounts.h"
#include "ReadsTold.h"
#include "ShareMount.h"
#include "ShareWaitWatch.h"
#include "TestFields.h"

#include "details/DetailsDefinitions.h"
#include "details/GraphicCache.h"
#include "document/Document.h"
#include "document/DocumentLookups.h"
#include "foundation/ApplicationEvents.h"
#include "joblists/GraphicImage.h"
#include "joblists/ItemsList.h"
#include "joblists/MaskCache.h"
#include "joblists/PictureLists.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

vekImage::BitmapPtr solidBitmap(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(200, 40, 60));
    auto result = vekImage::Bitmap::create();
    EXPECT_EQ(result->setPixels(image), S_OK);
    return result;
}

void writePng(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(image.save(path, "PNG"));
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

int widthOf(const CGraphicCacheEntry& entry)
{
    const auto& source = entry.image.GetSourceBitmap();
    return source ? source->width() : -1;
}

class GraphicLookupTest : public JobFolderTest {
protected:
    // A job "job.qrx" with three graphics, each named by a subject's graphic field so that the
    // save keeps it: SIG (stored from a 400-pixel bitmap, its file sig.png), STAMP (a 300-pixel
    // bitmap, no file), GONE (a 500-pixel bitmap with its final stored, its file gone.png).
    void SetUp() override
    {
        JobFolderTest::SetUp();
        file = path("job.qrx");
        CTheDocument doc;
        ASSERT_TRUE(doc.NewJob());
        DetailsDefinitions definitions = doc.GetDetailsDefinitions();
        definitions.Items.Add(field("SG", "Signature", FieldTypeGraphic));
        doc.SetDetailsDefinitions(definitions);
        prompt.queueFile(file);
        ASSERT_TRUE(doc.SaveJob()); // the job's folder is known from here on
        const char* ids[] = {"SIG", "STAMP", "GONE"};
        for (const char* id : ids) {
            ItemRecord subject;
            subject.id = CObjectID(QStringLiteral("S%1").arg(QLatin1String(id)));
            subject.values.SetValue("SG", QString::fromLatin1(id));
            doc.Items().Add(subject);
        }
        const QString sig = QStringLiteral("sig.png");
        doc.SetGraphicFile("SIG", CGraphicImage(solidBitmap(400, 100)), &sig);
        doc.SetGraphicFile("STAMP", CGraphicImage(solidBitmap(300, 300)), nullptr);
        doc.SetGraphicFile("GONE", CGraphicImage(solidBitmap(500, 50)), nullptr);
        doc.GetGraphics().Get("GONE").text = QStringLiteral("gone.png");
        ASSERT_TRUE(doc.SaveJob());
        ASSERT_TRUE(doc.CloseJob());
    }

    // The tests' FUSE share, uncached, holding crest.png (30 pixels wide) and sig.png (400), and the
    // job open in `doc` with SIG's file the share's sig.png: the share's folder, or empty with why.
    QString openWithGraphicsShare(CTheDocument& doc, ShareMount& fuse, QString* why)
    {
        const QString share = path("share");
        ShareMount::Options options;
        options.uncached = true;
        if (!fuse.mount(path("server"), share, options, why))
            return {};
        writePng(share + QStringLiteral("/crest.png"), 30, 30);
        writePng(share + QStringLiteral("/sig.png"), 400, 100);
        EXPECT_TRUE(doc.OpenJobFile(file, false));
        doc.GetGraphics().Get("SIG").text = share + QStringLiteral("/sig.png");
        return share;
    }

    // The job with a graphic NOISE of noise, stored with no file of its own and too large for the
    // file's small-stream sectors (its read goes to the file's own sectors, not to what the open
    // read already), copied onto the tests' FUSE share: its path there and a copy's path through a
    // link into the share, or none with why.
    QStringList noiseJobOnShare(ShareMount& fuse, QString* why)
    {
        {
            CTheDocument maker;
            EXPECT_TRUE(maker.OpenJobFile(file, false));
            QImage noise(400, 400, QImage::Format_RGB32);
            quint32 seed = 12345;
            for (int y = 0; y < noise.height(); ++y) {
                for (int x = 0; x < noise.width(); ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    noise.setPixel(x, y, seed >> 8);
                }
            }
            auto bitmap = vekImage::Bitmap::create();
            EXPECT_EQ(bitmap->setPixels(noise), S_OK);
            ItemRecord subject;
            subject.id = CObjectID(QStringLiteral("SNOISE"));
            subject.values.SetValue("SG", QStringLiteral("NOISE"));
            maker.Items().Add(subject);
            maker.SetGraphicFile("NOISE", CGraphicImage(bitmap), nullptr);
            EXPECT_TRUE(maker.SaveJob());
            EXPECT_TRUE(maker.CloseJob());
        }
        const QString job = CopyOntoUncachedShare(fuse, path("server"), path("share"), file, why);
        if (job.isEmpty())
            return {};
        const QString linked = CopyReachedThroughLink(job, path("Jobs"), why);
        if (linked.isEmpty())
            return {};
        return {job, linked};
    }

    QString file;
};

} // namespace

TEST_F(GraphicLookupTest, FilesNamedDirectly)
{
    writePng(path("logo.PNG"), 40, 20);
    writePng(path("elsewhere/Crest.png"), 12, 12);
    writeBytes(path("broken.wmf"), "not a metafile");
    writeBytes(path("vector.svg"), "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                                   "<rect width='10' height='10'/></svg>");
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));

    struct Case {
        QString name;
        std::int32_t kind;
        QString found; // the path the answer names
    };
    const Case cases[] = {
        {"logo", CGraphicImage::Raster, path("logo.PNG")},     // after "logo", ".JPG", ".JPEG"
        {"LOGO.png", CGraphicImage::Raster, path("logo.PNG")}, // letter case does not matter
        {path("elsewhere/Crest.png"), CGraphicImage::Raster, path("elsewhere/Crest.png")},
        {"vector.svg", CGraphicImage::Vector, path("vector.svg")},
        {"broken.wmf", CGraphicImage::None, QString()}, // found, not readable: reported
        {"nowhere", CGraphicImage::None, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        for (bool final : {false, true}) {
            const CGraphicCacheEntry entry = doc.GetGraphic(c.name, final);
            EXPECT_EQ(entry.image.GetKind(), c.kind);
            EXPECT_EQ(QString::fromUtf8(entry.second), c.found);
            if (c.kind != CGraphicImage::None) {
                EXPECT_EQ(QString::fromUtf8(entry.first), c.name);
            }
        }
    }
    EXPECT_EQ(doc.GetMissingPictures(), QStringList{"broken.wmf"});
    // Finals of files named directly are kept with the drafts.
    EXPECT_EQ(doc.GetGraphicCache(true).GetCount(), 0u);
    EXPECT_EQ(doc.GetGraphicCache(false).GetCount(), 4u);

    // Unchanged, the file is not loaded again; rewritten, it is.
    const CGraphicCacheEntry first = doc.GetGraphic("logo", false);
    EXPECT_EQ(doc.GetGraphic("logo", true).image.GetImage(), first.image.GetImage());
    writePng(path("logo.PNG"), 80, 20);
    QFile rewritten(path("logo.PNG"));
    ASSERT_TRUE(rewritten.open(QIODevice::ReadWrite));
    ASSERT_TRUE(rewritten.setFileTime(QFileInfo(rewritten).lastModified().addSecs(2), QFileDevice::FileModificationTime));
    rewritten.close();
    const CGraphicCacheEntry again = doc.GetGraphic("logo", false);
    EXPECT_NE(again.image.GetImage(), first.image.GetImage());
    EXPECT_EQ(widthOf(again), 80);
}

TEST_F(GraphicLookupTest, JobGraphicsDraftFromTheJobFinalFromTheirFiles)
{
    // SIG's file has moved into the folder named after the job beside it.
    writePng(path("job#graphics/sig.png"), 1600, 400);
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));

    struct Case {
        const char* id;
        int draftWidth; // -1: no bitmap
        int finalWidth;
        const char* fileText;
        QString found;
    };
    const Case cases[] = {
        {"SIG", 400, 1600, "sig.png", path("job#graphics/sig.png")},
        {"STAMP", 300, 300, "", QString()},
        // The file is gone: the stored final, where the print used to drop the graphic.
        {"GONE", 500, 500, "gone.png", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const CGraphicCacheEntry draft = doc.GetGraphic(c.id, false);
        const CGraphicCacheEntry final = doc.GetGraphic(c.id, true);
        EXPECT_LE(widthOf(draft), c.draftWidth) << "drafts are made small";
        EXPECT_GT(widthOf(draft), 0);
        EXPECT_EQ(widthOf(final), c.finalWidth);
        EXPECT_EQ(final.first, QByteArray(c.fileText));
        EXPECT_EQ(QString::fromUtf8(final.second), c.found);
        // Kept apart: the draft and the final are two pictures in two caches.
        EXPECT_NE(draft.image.GetImage(), final.image.GetImage());
        EXPECT_EQ(doc.GetGraphic(c.id, false).image.GetImage(), draft.image.GetImage());
        EXPECT_EQ(doc.GetGraphic(c.id, true).image.GetImage(), final.image.GetImage());
    }
    EXPECT_EQ(doc.GetMissingPictures(), QStringList{"gone.png"});
    EXPECT_EQ(doc.GetGraphicCache(false).GetCount(), 3u);
    EXPECT_EQ(doc.GetGraphicCache(true).GetCount(), 3u);

    // The info answer: the final picture for a picture argument, the draft without one.
    bool found = false;
    com::UnknownPtr object;
    ASSERT_EQ(doc.GetJobNeighbours().GetGraphicObject("SIG", 1, &found, &object), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(object, com::UnknownPtr(doc.GetGraphic("SIG", true).image.GetImage()));
    ASSERT_EQ(doc.GetJobNeighbours().GetGraphicObject("SIG", 0, &found, &object), S_OK);
    EXPECT_EQ(object, com::UnknownPtr(doc.GetGraphic("SIG", false).image.GetImage()));
    ASSERT_EQ(doc.GetJobNeighbours().GetGraphicObject("nothing", 1, &found, &object), S_OK);
    EXPECT_FALSE(object);

    // The end of a print run empties the final caches only.
    doc.GetMaskCache(true).Put("M", 0, solidBitmap(2, 2));
    doc.GetMaskCache(false).Put("M", 0, solidBitmap(2, 2));
    doc.OnPostPrint();
    EXPECT_EQ(doc.GetGraphicCache(true).GetCount(), 0u);
    EXPECT_EQ(doc.GetMaskCache(true).GetCount(), 0u);
    EXPECT_EQ(doc.GetGraphicCache(false).GetCount(), 3u);
    EXPECT_EQ(doc.GetMaskCache(false).GetCount(), 1u);

    // A new file for SIG is read at the next run's first request.
    writePng(path("job#graphics/sig.png"), 1200, 300);
    EXPECT_EQ(widthOf(doc.GetGraphic("SIG", true)), 1200);

    // Its file gone, SIG (whose final the job leaves out) prints from its draft, and says so.
    ASSERT_TRUE(QFile::remove(path("job#graphics/sig.png")));
    doc.OnPostPrint();
    doc.ClearMissingPictures();
    const CGraphicCacheEntry fallback = doc.GetGraphic("SIG", true);
    EXPECT_EQ(fallback.image.GetKind(), CGraphicImage::Raster);
    EXPECT_EQ(widthOf(fallback), widthOf(doc.GetGraphic("SIG", false)));
    EXPECT_EQ(doc.GetMissingPictures(), QStringList{"sig.png"});
}

// A print run's graphics on a share that stops answering (its server asleep; here the tests' own
// FUSE share, stopped with SIGSTOP) once the run has found their files: a file named directly and
// a job graphic's final picture are looked at and read on the run's file thread, its wait told
// their folder, and the window's thread never waits on the share for them.
TEST_F(GraphicLookupTest, APrintRunReadsGraphicsOnAStoppedShareWithoutTheWindowWaiting)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    ShareMount fuse;
    QString why;
    CTheDocument doc;
    const QString share = openWithGraphicsShare(doc, fuse, &why);
    if (share.isEmpty())
        GTEST_SKIP() << why.toStdString();

    // The wait of a print run: the event loop turns until the read has ended.
    QStringList told;
    ImageFileLoadWait wait([&](const QString& folder, const QString&, ImageFileLoadWait::Kind kind,
                               const std::function<bool()>& ready) {
        const char* const kinds[] = {" (photo)", " (graphic)", " (job)"};
        told << folder + QLatin1String(kinds[int(kind)]);
        return TurnUntil(ready);
    });
    const struct {
        const char* name;
        QString graphic;
        bool final;
        QString file; // found before the share stops
        int width;
    } cases[] = {
        {"a file named directly", share + QStringLiteral("/crest.png"), false, share + QStringLiteral("/crest.png"), 30},
        {"a job graphic's final picture", QStringLiteral("SIG"), true, share + QStringLiteral("/sig.png"), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(doc.FindGraphicFile(c.file), c.file);
        told.clear();
        fuse.pause(30000);
        LoopTurns turns;
        QTimer::singleShot(1500, [&] { fuse.resume(); });
        const int width = widthOf(doc.GetGraphic(c.graphic, c.final));
        fuse.resume();
        const int waits = turns.waitsOnShare(fuse.pausedMs());
        EXPECT_FALSE(fuse.resumedByWatch()) << "the window's thread waited on the share";
        EXPECT_EQ(waits, 0) << "the event loop waited on the share: " << turns.said();
        EXPECT_EQ(width, c.width);
        // Told as a graphic's wait, never as a photo's: the Printing dialog says which.
        EXPECT_TRUE(told.contains(share + QStringLiteral(" (graphic)"))) << told.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(told.join(QLatin1Char('|')).contains(QStringLiteral("(photo)")))
            << told.join(QLatin1Char('|')).toStdString();
        std::printf("[ share    ] %s: stopped %lld ms, the event loop's longest wait %lld ms\n", c.name,
                    static_cast<long long>(fuse.pausedMs()), static_cast<long long>(turns.longestMs()));
    }
}

// The window's pages asking for the same graphics (the preview's look-ups), the share stopped once
// their files were found: each file is looked up and read on the thread that reads the pages'
// photos. Until then the look-up says it is being read, naming the share's folder (the page waits,
// and is made again once told), never that the graphic is missing. Once read, it is answered
// while the share is stopped again, the file named through a link into the share as well.
TEST_F(GraphicLookupTest, ThePreviewReadsGraphicsOnAStoppedShareWithoutTheWindowWaiting)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    ShareMount fuse;
    QString why;
    CTheDocument doc;
    const QString share = openWithGraphicsShare(doc, fuse, &why);
    if (share.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString linked = path("Graphics");
    ASSERT_TRUE(QFile::link(share, linked));

    ReadsTold told;
    const ImageFileReadWait pages;
    const struct {
        const char* name;
        QString graphic;
        bool final;
        QString file; // found before the share stops
        int width;
    } cases[] = {
        {"a file named directly", share + QStringLiteral("/crest.png"), false, share + QStringLiteral("/crest.png"),
         30},
        {"a job graphic's draft, its file looked up", QStringLiteral("SIG"), false, share + QStringLiteral("/sig.png"),
         400},
        {"a job graphic's final picture", QStringLiteral("SIG"), true, share + QStringLiteral("/sig.png"), 400},
        {"a file named through a link", linked + QStringLiteral("/crest.png"), false,
         linked + QStringLiteral("/crest.png"), 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(doc.FindGraphicFile(c.file), c.file);
        fuse.pause(30000);
        try {
            const CGraphicCacheEntry entry = doc.GetGraphic(c.graphic, c.final);
            ADD_FAILURE() << "the graphic was answered while the share was stopped, " << widthOf(entry) << " wide";
        } catch (const CMyException& pending) {
            EXPECT_EQ(pending.Error(), E_CANNOT_OPEN_FILE) << pending.what();
            EXPECT_TRUE(pending.message().contains(QDir::toNativeSeparators(QFileInfo(c.file).path())))
                << pending.what();
        }
        EXPECT_FALSE(fuse.resumedByWatch()) << "the window's thread waited on the share";
        fuse.resume();
        // Asked again each time the pages are told, as the preview does, until it is answered.
        int width = -1;
        const QDeadlineTimer deadline(60000);
        while (width < 0 && !deadline.hasExpired()) {
            const int toldBefore = told.reads;
            try {
                width = widthOf(doc.GetGraphic(c.graphic, c.final));
            } catch (const CMyException& pending) {
                ASSERT_EQ(pending.Error(), E_CANNOT_OPEN_FILE) << pending.what();
                told.waitPast(toldBefore, deadline);
            }
        }
        EXPECT_EQ(width, c.width);
        fuse.pause(30000);
        EXPECT_EQ(widthOf(doc.GetGraphic(c.graphic, c.final)), c.width);
        EXPECT_FALSE(fuse.resumedByWatch()) << "the window's thread waited on the share for what it had read";
        fuse.resume();
    }
}

// A print run's pictures that the job file itself keeps (a graphic stored with no file of its
// own), the job on a share that stops answering once it is open (by its own path, or through a
// link into the share): the job's streams are read on the run's file thread, its wait told the
// job's folder as the job's, and the window's thread never waits on the share for them.
TEST_F(GraphicLookupTest, APrintRunReadsThePicturesTheJobKeepsOnAStoppedShareWithoutTheWindowWaiting)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    ShareMount fuse;
    QString why;
    const QStringList jobs = noiseJobOnShare(fuse, &why);
    if (jobs.isEmpty())
        GTEST_SKIP() << why.toStdString();

    QStringList told;
    ImageFileLoadWait wait([&](const QString& folder, const QString& name, ImageFileLoadWait::Kind kind,
                               const std::function<bool()>& ready) {
        if (kind == ImageFileLoadWait::Kind::Job)
            told << folder + QLatin1Char('/') + name;
        return TurnUntil(ready);
    });
    for (const QString& job : jobs) {
        SCOPED_TRACE(job.toStdString());
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(job, false));
        for (const bool final : {false, true}) {
            SCOPED_TRACE(final ? "final" : "draft");
            told.clear();
            fuse.pause(30000);
            LoopTurns turns;
            QTimer::singleShot(1500, [&] { fuse.resume(); });
            const CGraphicCacheEntry entry = doc.GetGraphic(QStringLiteral("NOISE"), final);
            fuse.resume();
            const int waits = turns.waitsOnShare(fuse.pausedMs());
            EXPECT_FALSE(fuse.resumedByWatch()) << "the window's thread waited on the share";
            EXPECT_EQ(waits, 0) << "the event loop waited on the share: " << turns.said();
            EXPECT_GT(widthOf(entry), 0);
            EXPECT_TRUE(told.contains(job)) << told.join(QLatin1Char('|')).toStdString();
            std::printf("[ share    ] the job's %s picture: stopped %lld ms, the event loop's longest wait %lld ms\n",
                        final ? "final" : "draft", static_cast<long long>(fuse.pausedMs()),
                        static_cast<long long>(turns.longestMs()));
        }
    }
}

// The window's pages asking for the same picture (the preview's look-ups), the job on a share that
// stops answering once it is open: the picture is read on the thread that reads the pages' photos.
// Until it is read, the look-up says so (the page waits, and is made again once told), never that
// the job lacks it; then the draft and the final come from that one read. The same through a link.
TEST_F(GraphicLookupTest, ThePreviewReadsThePicturesTheJobKeepsOnAStoppedShareWithoutTheWindowWaiting)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    ShareMount fuse;
    QString why;
    const QStringList jobs = noiseJobOnShare(fuse, &why);
    if (jobs.isEmpty())
        GTEST_SKIP() << why.toStdString();

    for (const QString& job : jobs) {
        SCOPED_TRACE(job.toStdString());
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(job, false));
        ReadsTold told;
        const ImageFileReadWait pages;
        const std::uint64_t notReady = ImageFileReadWait::NotReady();
        fuse.pause(30000);
        for (const bool final : {false, true}) {
            SCOPED_TRACE(final ? "final" : "draft");
            try {
                const CGraphicCacheEntry entry = doc.GetGraphic(QStringLiteral("NOISE"), final);
                ADD_FAILURE() << "the graphic was answered while the share was stopped, " << widthOf(entry) << " wide";
            } catch (const CMyException& pending) {
                EXPECT_EQ(pending.Error(), E_CANNOT_OPEN_FILE) << pending.what();
                EXPECT_TRUE(pending.message().contains(QDir::toNativeSeparators(QFileInfo(job).path())))
                    << pending.what();
            }
        }
        EXPECT_NE(ImageFileReadWait::NotReady(), notReady);
        EXPECT_FALSE(fuse.resumedByWatch()) << "the window's thread waited on the share";
        fuse.resume();

        ASSERT_TRUE(told.waitPast(0, QDeadlineTimer(60000))) << "the pages were never told the picture was read";
        fuse.pause(30000); // what was read serves both qualities: nothing more is asked of the share
        for (const bool final : {false, true}) {
            SCOPED_TRACE(final ? "final" : "draft");
            EXPECT_GT(widthOf(doc.GetGraphic(QStringLiteral("NOISE"), final)), 0);
        }
        EXPECT_FALSE(fuse.resumedByWatch()) << "the picture was read again on the window's thread";
        fuse.resume();
    }
}
