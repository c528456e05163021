// Job images as pages fetch and compose them: the full refresh and its Abort, Retry, Ignore box,
// drafts, the process-wide cache of composed images, their attributes, and the bitmaps stored
// with the print-job and PDF outputs (read back by olefile and djpeg).
#include "JobImagesFixture.h"
#include "TestPages.h"

#include "foundation/Exceptions.h"
#include "details/ImageCaches.h"
#include "joblists/MaskCache.h"
#include "joblists/ObjectLinks.h"
#include "joblists/PictureLists.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/RasterGraphic.h"
#include "pages/PageImages.h"
#include "platform/storage/Storage.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <functional>

using namespace vekImage;
using pagestest::JobImagesFixture;
using pagestest::twoColours;

namespace {

// A scripted prompt that also acts when a box opens (a file appears, the page is looked at).
class ActingPrompt : public ui::ScriptedPrompt {
public:
    // Runs before the queued answer is handed back, and on every box of this prompt, not only the
    // first. Whatever it changes, such as saving a file, is therefore in place when the caller
    // acts on the answer. An empty function means no action.
    std::function<void()> onBox;
    ui::Answer messageBox(const ui::MessageBoxRequest& request) override
    {
        if (onBox)
            onBox();
        return ui::ScriptedPrompt::messageBox(request);
    }
};

class PageImages : public JobImagesFixture {
protected:
    // A member of the derived class, so it is built after the fixture's doc, whose address it
    // takes, and destroyed before it.
    testpages::TestPage page{&doc, QStringLiteral("page")};
};

} // namespace

// Answers are queued ahead, the bitmap is asked for once, and the outcome is read from three
// signs: the exception, the returned pointer and the number of boxes. Retry searches again and may
// ask again, Ignore returns a null bitmap without an exception, and Abort raises
// E_CANNOT_FIND_IMAGE_FILE.
TEST_F(PageImages, TheFullRefreshAsksAbortRetryIgnoreForAMissingFile)
{
    const QImage pixels = twoColours(40, 20, Qt::red, Qt::blue);
    struct Case {
        const char* name;
        std::vector<ui::Answer> answers;
        bool fileAppearsAtFirstBox;
        int boxes;
        bool bitmap;
        bool raises;
    };
    // The number of boxes follows from the answers. In the first case two retries each lead to
    // another box, and Abort at the third raises, so 3. In the second the file is saved while the
    // first box is open, so the one Retry already finds it and no second box follows.
    const Case cases[] = {
        {"retry while the file is missing, then abort",
         {ui::Answer::Retry, ui::Answer::Retry, ui::Answer::Abort},
         false,
         3,
         false,
         true},
        {"retry after the file appeared", {ui::Answer::Retry}, true, 1, true, false},
        {"ignore", {ui::Answer::Ignore}, false, 1, false, false},
        {"abort", {ui::Answer::Abort}, false, 1, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own key and file, M1.png to M4.png, so the M2.png saved by the second
        // case cannot satisfy the later ones.
        const QString id = QStringLiteral("M%1").arg(++n);
        const QString fileName = id + QStringLiteral(".png");
        addFileImage(id, n, fileName, QImage());
        // Made anew in each pass, so the boxes counted below belong to this case alone.
        ActingPrompt box;
        for (ui::Answer a : c.answers)
            box.queueAnswer(a);
        // The assertion sits in a lambda that returns nothing, so a failed save leaves only the
        // lambda. The captured references stay valid because box ends with the pass.
        if (c.fileAppearsAtFirstBox)
            box.onBox = [&] { ASSERT_TRUE(pixels.save(dir.filePath(fileName), "PNG")); };
        BitmapPtr bitmap;
        bool raised = false;
        try {
            bitmap = page.GetImageBitmapForKey(id);
        } catch (const CMyException& error) {
            raised = true;
            EXPECT_EQ(error.Error(), E_CANNOT_FIND_IMAGE_FILE);
        }
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(bool(bitmap), c.bitmap);
        const int asked = int(box.messages().size());
        EXPECT_EQ(asked, c.boxes);
        // Guards the front() below, which must not be called on an empty list.
        ASSERT_GE(asked, 1);
        const ui::MessageBoxRequest& request = box.messages().front();
        EXPECT_EQ(request.buttons, ui::Buttons::AbortRetryIgnore);
        EXPECT_EQ(request.flags, 0x32u);
        // The sentence names the file, and the next lines say where it was looked for.
        EXPECT_EQ(request.text.section(u'\n', 0, 0), QStringLiteral("Cannot find bitmap image file ") + dir.filePath(fileName));
        EXPECT_TRUE(request.text.contains(QStringLiteral("looked in"))) << request.text.toStdString();
        if (bitmap) {
            // QImage's equality also compares formats, so the loaded pixels are first brought to
            // RGB32; otherwise equal pictures could count as different.
            EXPECT_EQ(bitmap->pixels().convertToFormat(QImage::Format_RGB32), pixels);
        }
    }
}

// The record names a file that is not there, the very state that opens a box in a full refresh.
// With drafts on, the draft is returned instead and the prompt stays unused. A key without any
// record gives a null bitmap, not an exception.
TEST_F(PageImages, DraftsNeverRefreshAndNeverAsk)
{
    const QImage draft = twoColours(8, 4, Qt::green, Qt::yellow);
    addFileImage(QStringLiteral("A"), 1, QStringLiteral("gone.png"), QImage());
    putDraft(QStringLiteral("A"), draft);
    // A static of CPage, so it switches every page in the process, not just this one.
    CPage::s_bUseDrafts = true;
    const BitmapPtr bitmap = page.GetImageBitmapForKey(QStringLiteral("A"));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->pixels().convertToFormat(QImage::Format_RGB32), draft);
    EXPECT_TRUE(prompt.messages().empty());
    EXPECT_FALSE(page.GetImageBitmapForKey(QStringLiteral("nothing")));
}

// Both images get the same links, but only M has MaskOn and BackgroundOn set. P shows that a link
// alone is not enough: the image's own flags decide whether the linked picture is used.
TEST_F(PageImages, ComposedImagesTakeTheMaskAndBackgroundTheJobLinksToThem)
{
    CPage::s_bUseDrafts = true;
    addStoredImage(QStringLiteral("M"), 1, twoColours(8, 4, Qt::red, Qt::blue),
                   ImageRecord::MaskOn | ImageRecord::BackgroundOn);
    addStoredImage(QStringLiteral("P"), 2, twoColours(8, 4, Qt::red, Qt::blue)); // both switched off
    const auto picture = [](QColor colour) {
        auto bitmap = vekImage::Bitmap::create();
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
        // lambda has to return the bitmap.
        EXPECT_EQ(bitmap->setPixels(twoColours(8, 4, colour, colour)), S_OK);
        return bitmap;
    };
    const BitmapPtr mask = picture(Qt::gray);
    doc.GetMasks().Set("MK", PictureRecord{QStringLiteral("oval"), QString(), 0});
    // The pictures are put straight into the job's caches under the keys of their records, so
    // composing finds them there by key.
    doc.GetMaskCache(false).Put(QStringLiteral("MK"), 0, mask);
    doc.GetBackgrounds().Set("BG", PictureRecord{QStringLiteral("sky"), QString(), 0});
    doc.GetBackgroundCache(false).Put(QStringLiteral("BG"), picture(Qt::cyan), ImageAdjustments(), ChromaKey(), 0);
    for (const char* key : {"M", "P"}) {
        doc.GetMaskLinks().Link(key, "MK");
        doc.GetBackgroundLinks().Link(key, "BG");
    }

    // The second argument asks for the final picture and the third for use of the shared cache.
    // Both are off here, so the image is composed anew from the draft-side caches.
    const ImagePtr linked = page.BuildImageObject(QStringLiteral("M"), false, false, false);
    const auto maskable = std::dynamic_pointer_cast<IMaskable>(linked);
    const auto backgroundable = std::dynamic_pointer_cast<IBackgroundable>(linked);
    ASSERT_TRUE(maskable && backgroundable);
    // Compared by identity: the composed image holds the cached mask itself, not a copy of it.
    EXPECT_EQ(maskable->mask(), mask);
    EXPECT_TRUE(backgroundable->background());

    const ImagePtr plain = page.BuildImageObject(QStringLiteral("P"), false, false, false);
    EXPECT_FALSE(std::dynamic_pointer_cast<IMaskable>(plain)->mask());
    EXPECT_FALSE(std::dynamic_pointer_cast<IBackgroundable>(plain)->background());
}

// The cache holds at most eight entries, and a hit counts as a use. After I1 to I8 are built, the
// hit on I1 makes I2 the oldest, so building I9 pushes out I2 and the count stays 8.
TEST_F(PageImages, CachedBuildsShareOneObjectPerKeyInALeastRecentlyUsedCacheOfEight)
{
    CPage::s_bUseDrafts = true;
    for (int i = 1; i <= 9; ++i)
        addStoredImage(QStringLiteral("I%1").arg(i), i, twoColours(4 + i, 4, Qt::red, Qt::blue));
    addStoredImage(QStringLiteral("X"), 10, twoColours(4, 4, Qt::red, Qt::blue), ImageRecord::Excluded);
    PageImageCache& cache = GetPageImageCache();
    auto build = [&](const QString& key) { return page.BuildImageObject(key, false, true, false); };

    // Keeps a reference to each first object even after the cache has dropped it. Without it a
    // later object could be made at the freed address, and the comparisons for a different object
    // would mean nothing.
    std::map<QString, ImagePtr> first;
    for (int i = 1; i <= 8; ++i) {
        const QString key = QStringLiteral("I%1").arg(i);
        first[key] = build(key);
        ASSERT_TRUE(first[key]);
    }
    // More than a check: this hit also moves I1 to the recently used end, which is what makes I2
    // the entry to go when I9 arrives.
    EXPECT_EQ(build(QStringLiteral("I1")), first[QStringLiteral("I1")]) << "a hit is the same object";
    EXPECT_NE(page.BuildImageObject(QStringLiteral("I1"), false, false, false), first[QStringLiteral("I1")])
        << "uncached builds compose anew";

    ASSERT_TRUE(build(QStringLiteral("I9")));
    EXPECT_FALSE(cache.Contains(QStringLiteral("I2"))) << "the least recently used went";
    EXPECT_TRUE(cache.Contains(QStringLiteral("I1"))) << "found just before, so kept";
    EXPECT_EQ(cache.GetCount(), 8u);

    // Puts another object under a key that is already present. The cache is full at this point, so
    // if a replacement were handled as an addition, an entry would be lost and the loop below
    // would find it gone.
    cache.Insert(QStringLiteral("I9"), first[QStringLiteral("I2")]);
    EXPECT_EQ(cache.GetCount(), 8u);
    for (int i : {1, 3, 4, 5, 6, 7, 8, 9})
        EXPECT_TRUE(cache.Contains(QStringLiteral("I%1").arg(i))) << "replacing evicts nothing: I" << i;

    // A null result takes a place in the cache like an object does. Contains() being true
    // therefore does not promise a bitmap; a caller still has to test the pointer.
    EXPECT_FALSE(build(QStringLiteral("X"))) << "an excluded image has no bitmap";
    EXPECT_TRUE(cache.Contains(QStringLiteral("X"))) << "the miss is cached";
    EXPECT_FALSE(build(QStringLiteral("X")));
    EXPECT_FALSE(build(QStringLiteral("no such image")));

    ClearPageImageCache();
    EXPECT_EQ(cache.GetCount(), 0u);
    // The first I1 is still held by the map above, so a different pointer proves that a new object
    // was composed after the clear.
    EXPECT_NE(build(QStringLiteral("I1")), first[QStringLiteral("I1")]);
}

// The image has both a file and a draft with the same pixels, so each path finds a bitmap and only
// the attributes can differ. "id" comes with cached builds, "reference" only with those that went
// through the full refresh, and the transform attribute with all four.
TEST_F(PageImages, AttributesComeWithCachedBuildsOnly)
{
    const QImage pixels = twoColours(30, 20, Qt::red, Qt::blue);
    addFileImage(QStringLiteral("F"), 1, QStringLiteral("f.png"), pixels);
    putDraft(QStringLiteral("F"), pixels);
    struct Case {
        const char* name;
        bool drafts;
        bool final;
        bool cached;
        bool id;
        bool reference;
    };
    const Case cases[] = {
        {"final, uncached", false, true, false, false, false},
        {"uncached draft", false, false, false, false, false},
        {"cached, full refresh", false, false, true, true, true},
        {"cached, drafts", true, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed between cases: the third leaves an object with a "reference" in the cache, and
        // the fourth would be handed that same object although it expects none.
        ClearPageImageCache();
        CPage::s_bUseDrafts = c.drafts;
        const ImagePtr object = page.BuildImageObject(QStringLiteral("F"), c.final, c.cached, true);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->attribute(QStringLiteral("_Tolvi_IcmTransform")).toInt(), CTheDocument::kIndividualImages);
        EXPECT_EQ(object->hasAttribute(QStringLiteral("id")), c.id);
        if (c.id) {
            EXPECT_EQ(object->attribute(QStringLiteral("id")).toString(), QStringLiteral("F"));
        }
        EXPECT_EQ(object->hasAttribute(QStringLiteral("reference")), c.reference);
        if (c.reference) {
            // The image was added under the bare name f.png, but the attribute carries the full
            // path at which the file was found.
            EXPECT_EQ(object->attribute(QStringLiteral("reference")).toString(), dir.filePath(QStringLiteral("f.png")));
        }
        // This attribute belongs to pages with an image folder, as in the PDF test below; no
        // folder is set here.
        EXPECT_FALSE(object->hasAttribute(QStringLiteral("file")));
    }
}

// Two pages write to one storage, then one of them to another. The composed-image cache and the
// stored bitmaps are separate matters: a cache hit must neither write a stream twice nor skip a
// storage that does not have the bitmap yet.
TEST_F(PageImages, ThePrintJobStorageHoldsEachBitmapOnceAndOlefileReadsIt)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    CPage::s_bUseDrafts = true;
    const QImage a = twoColours(33, 21, QColor(200, 10, 10), QColor(10, 10, 200));
    const QImage b = twoColours(12, 30, QColor(10, 150, 10), QColor(250, 250, 0));
    addStoredImage(QStringLiteral("12A"), 1, a);
    addStoredImage(QStringLiteral("7"), 2, b);
    const QString file = dir.filePath(QStringLiteral("job.krw"));
    {
        // The root lives only in this block, so the file is closed when the block ends and olefile
        // reads finished content from a file nobody holds exclusively.
        storage::StoragePtr root;
        ASSERT_EQ(storage::createDocfile(
                      file, storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &root),
                  S_OK);
        storage::StoragePtr bitmaps;
        ASSERT_EQ(root->createStorage(QStringLiteral("@Bitmaps"),
                                      storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE,
                                      &bitmaps),
                  S_OK);
        testpages::TestPage second(&doc, QStringLiteral("second"));
        page.SetImageInterface(bitmaps);
        second.SetImageInterface(bitmaps);
        ASSERT_TRUE(page.BuildImageObject(QStringLiteral("12A"), false, true, false));
        ASSERT_TRUE(page.BuildImageObject(QStringLiteral("7"), false, true, false));
        ASSERT_TRUE(second.BuildImageObject(QStringLiteral("12A"), false, true, false)) << "a cache hit";
        // A storage of another run: the composed image comes from the cache, its bitmap must
        // still go in.
        storage::StoragePtr other;
        ASSERT_EQ(root->createStorage(QStringLiteral("Other"),
                                      storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE,
                                      &other),
                  S_OK);
        second.SetImageInterface(other);
        ASSERT_TRUE(second.BuildImageObject(QStringLiteral("12A"), false, true, false));
        // The pages must let go of the storages before these are closed below. page belongs to the
        // fixture and outlives this block, so it would otherwise keep one open.
        page.SetImageInterface(nullptr);
        second.SetImageInterface(nullptr);

        storage::StreamPtr stream;
        ASSERT_EQ(
            bitmaps->openStream(QStringLiteral("12A"), storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &stream),
            S_OK);
        auto back = Bitmap::create();
        ASSERT_EQ(back->loadFromStream(*stream), S_OK);
        EXPECT_EQ(back->pixels().convertToFormat(QImage::Format_RGB32), a) << "lossless: the same pixels";
        // The stream and both inner storages are released before the root commits, children before
        // parent.
        stream.reset();
        other.reset();
        bitmaps.reset();
        ASSERT_EQ(root->commit(), S_OK);
    }
    // Placed after the storage checks, so those still count on a machine without python3.
    if (!QFileInfo::exists(python))
        GTEST_SKIP() << "no python3 for olefile";
    QProcess olefile;
    // Prints the path of each stream and whether it holds bytes. Sorting makes the output
    // independent of the order in the directory: "@" comes before "O", and "12A" before "7".
    olefile.start(python,
                  {QStringLiteral("-c"),
                   QStringLiteral("import olefile,sys\n"
                                  "o=olefile.OleFileIO(sys.argv[1])\n"
                                  "for e in sorted(o.listdir(streams=True,storages=False)):\n"
                                  "  print('/'.join(e), o.get_size('/'.join(e))>0)\n"),
                   file});
    ASSERT_TRUE(olefile.waitForFinished(30000));
    ASSERT_EQ(olefile.exitCode(), 0) << olefile.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(olefile.readAllStandardOutput()),
              QStringLiteral("@Bitmaps/12A True\n@Bitmaps/7 True\nOther/12A True\n"));
}

// P1 is written and decoded again; P2 finds a file of its name in the folder and leaves it alone.
// Both composed images still get a "file" attribute, so the output can refer to a picture whether
// or not this page wrote it.
TEST_F(PageImages, ThePdfFolderGetsEachImageAsAJpegOnce)
{
    CPage::s_bUseDrafts = true;
    const QImage a = twoColours(64, 48, QColor(200, 10, 10), QColor(10, 10, 200));
    addStoredImage(QStringLiteral("P1"), 1, a);
    addStoredImage(QStringLiteral("P2"), 2, a);
    // The slash is part of the folder's value: the expected paths below are the folder and the
    // file name simply joined.
    const QString folder = dir.filePath(QStringLiteral("pdf")) + QStringLiteral("/");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Already there from an earlier page: kept as it is.
    QFile kept(folder + QStringLiteral("P2.jpg"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("not rewritten");
    // Closing flushes the text, so the page and the later read see the complete file.
    kept.close();

    page.SetImageFolder(folder);
    const ImagePtr one = page.BuildImageObject(QStringLiteral("P1"), false, true, false);
    const ImagePtr two = page.BuildImageObject(QStringLiteral("P2"), false, true, false);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->attribute(QStringLiteral("file")).toString(), folder + QStringLiteral("P1.jpg"));
    EXPECT_EQ(two->attribute(QStringLiteral("file")).toString(), folder + QStringLiteral("P2.jpg"));
    QFile again(folder + QStringLiteral("P2.jpg"));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("not rewritten"));

    const QString djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg"));
    if (djpeg.isEmpty())
        GTEST_SKIP() << "djpeg is not installed";
    QProcess decode;
    decode.start(djpeg, {QStringLiteral("-pnm"), folder + QStringLiteral("P1.jpg")});
    ASSERT_TRUE(decode.waitForFinished(30000));
    ASSERT_EQ(decode.exitCode(), 0);
    const QByteArray pnm = decode.readAllStandardOutput();
    // P6 marks a colour picture, where a grey one would give P5, followed by 64 × 48 and the
    // maximum value 255. Only the header is compared, since JPEG does not keep pixels exactly.
    EXPECT_TRUE(pnm.startsWith("P6\n64 48\n255\n")) << pnm.left(20).toStdString();
}

TEST_F(PageImages, KeysThatWouldLeaveTheirOutputAreRefusedNamingTheImage)
{
    struct Case {
        QString key;
        bool stream;
        bool file;
    };
    // The two outputs differ in what they refuse. Slashes, control characters, ".." anywhere in
    // the key and an empty key fail for both. A colon, an exclamation mark or more than 31
    // characters fail only as a stream name: 31 letters pass, 32 do not, while both lengths are
    // fine for a file.
    const Case cases[] = {
        {QStringLiteral("12A"), true, true},
        {QStringLiteral("@5"), true, true},
        {QStringLiteral("a/b"), false, false},
        {QStringLiteral("..\\evil"), false, false},
        {QStringLiteral(".."), false, false},
        {QStringLiteral("x..y"), false, false},
        {QStringLiteral("tab\there"), false, false},
        {QStringLiteral("a:b"), false, true},
        {QStringLiteral("bang!"), false, true},
        {QString(31, u'k'), true, true},
        {QString(32, u'k'), false, true},
        {QString(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        for (bool stream : {true, false}) {
            const bool accepted = stream ? c.stream : c.file;
            // Reaching the line after the call already means that the key was accepted. An
            // accepted key is used unchanged, with ".jpg" added for a file.
            try {
                const QString name = stream ? ImageStreamName(c.key) : ImageFileName(c.key);
                EXPECT_TRUE(accepted) << (stream ? "stream " : "file ") << "accepted";
                EXPECT_EQ(name, stream ? c.key : c.key + QStringLiteral(".jpg"));
            } catch (const CMyException& error) {
                EXPECT_FALSE(accepted) << (stream ? "stream " : "file ") << "refused";
                EXPECT_EQ(error.Error(), E_INVALIDARG);
                // The key is quoted in the message, so even the empty key leaves a visible pair of
                // quotes.
                EXPECT_TRUE(error.message().contains(QStringLiteral("\"%1\"").arg(c.key)));
            }
        }
    }

    // Through a page: nothing is written outside the image folder.
    CPage::s_bUseDrafts = true;
    // Joined to the folder below, this key would give inner/../out.jpg, which is out.jpg beside
    // the folder. That is the path checked at the end.
    addStoredImage(QStringLiteral("../out"), 1, twoColours(8, 8, Qt::red, Qt::blue));
    const QString folder = dir.filePath(QStringLiteral("inner")) + QStringLiteral("/");
    ASSERT_TRUE(QDir().mkpath(folder));
    page.SetImageFolder(folder);
    EXPECT_THROW(page.BuildImageObject(QStringLiteral("../out"), false, true, false), CMyException);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out.jpg"))));
}

TEST_F(PageImages, EveryCachedBuildOfAnImageShowsTheGeometryItsFirstBuildHadUntilTheRunEnds)
{
    // Raster graphics stamped in the order they are made stand in for geometry that differs
    // between builds.
    registerEngineClasses();
    // Read before the class is registered again, because both the replacement and the restoring
    // below must use the same name.
    const QString name = com::ClassFactory::instance().className(clsid::RasterGraphic);
    int made = 0;
    com::ClassFactory::instance().registerClass(clsid::RasterGraphic, name, [&made] {
        auto graphic = std::make_shared<RasterGraphic>();
        // The first number of the geometry is the stamp: 1 for the first graphic made, 2 for the
        // second, and so on.
        graphic->setGeometry({++made, 0, 0, 0});
        return graphic;
    });
    // The replaced maker refers to the local counter, so it must not stay registered after the
    // test. The destructor puts a plain maker back even when an assertion leaves early, and it
    // runs before the counter goes because it is declared later.
    struct Restore {
        QString name;
        ~Restore()
        {
            com::ClassFactory::instance().registerClass(clsid::RasterGraphic, name,
                                                        [] { return std::make_shared<RasterGraphic>(); });
        }
    } restore{name};

    CPage::s_bUseDrafts = true;
    addStoredImage(QStringLiteral("A"), 1, twoColours(8, 4, Qt::red, Qt::blue));
    addStoredImage(QStringLiteral("B"), 2, twoColours(8, 4, Qt::red, Qt::blue));
    auto geometryOf = [&](const QString& key) {
        // Builds through the cache and returns the stamp the image shows, or -1 when it has no
        // geometry.
        const auto graphic = std::dynamic_pointer_cast<IImageGeometry>(page.BuildImageObject(key, false, true, false));
        return graphic ? graphic->geometry()[0] : -1;
    };
    EXPECT_EQ(geometryOf(QStringLiteral("A")), 1);
    GetPageImageCache().Clear(); // the composed image goes, its geometry is remembered
    // The second graphic was made with stamp 2 but is given the remembered 1. B then gets stamp 3.
    // ClearPageImageCache() also forgets the geometry, unlike Clear() on the cache itself, so A
    // next shows its own stamp, 4.
    EXPECT_EQ(geometryOf(QStringLiteral("A")), 1) << "a new build shows the first one's geometry";
    EXPECT_EQ(made, 2);
    EXPECT_EQ(geometryOf(QStringLiteral("B")), 3) << "per key";
    ClearPageImageCache();
    EXPECT_EQ(geometryOf(QStringLiteral("A")), 4) << "after the run it is read afresh";
    EXPECT_EQ(page.BuildImageObject(QStringLiteral("A"), false, false, false)->attribute("id").vt(), com::VT_EMPTY);
}

TEST(RasterGraphics, TheFixedSizeLiesAlongTheBitmapsLongerSide)
{
    struct Case {
        int width, height;
        std::int32_t flag, across, down;
        bool on;
        std::uint32_t limitWidth, limitHeight;
    };
    // The larger of the two numbers goes along the longer side, whichever field it came in: 4 and
    // 6 give 6 × 4 for a 60 × 40 bitmap, and 4 × 6 for a 40 × 60 one even when given as 6 and 4. A
    // square counts as upright, so 50 × 50 gives 4 × 6. With flag 0 there is no limit.
    const Case cases[] = {
        {60, 40, 1, 4, 6, true, 6, 4}, {40, 60, 1, 4, 6, true, 4, 6}, {40, 60, 1, 6, 4, true, 4, 6},
        {50, 50, 1, 6, 4, true, 4, 6}, {60, 40, 0, 4, 6, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " flag " << c.flag);
        auto bitmap = Bitmap::create();
        ASSERT_EQ(bitmap->create(c.width, c.height, 24), S_OK);
        CropScale crop;
        crop.x = 0.1;
        crop.y = -0.2;
        crop.scale = 1.5;
        crop.flag = c.flag;
        crop.across = c.across;
        crop.down = c.down;
        const ImagePtr object = CreateRasterGraphic(bitmap, nullptr, nullptr, crop);
        const auto graphic = std::dynamic_pointer_cast<RasterGraphic>(object);
        ASSERT_TRUE(graphic);
        EXPECT_EQ(graphic->bitmap(), bitmap);
        // The order is scale, x, y, which is not the order in which the fields are set above.
        EXPECT_EQ(graphic->cropValues(), (std::array<double, 3>{1.5, 0.1, -0.2}));
        EXPECT_EQ(graphic->isLimitOn(), c.on);
        if (c.on) {
            EXPECT_EQ(graphic->limitWidth(), c.limitWidth);
            EXPECT_EQ(graphic->limitHeight(), c.limitHeight);
        }
    }
}
