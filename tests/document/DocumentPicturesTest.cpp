// The job's graphics, masks and backgrounds: their sections and picture streams through save and
// open, the purges at save, a close without save, and the look-ups of masks and backgrounds.
// Mask and background streams come from other programs of the chain: a builder of our own
// writes them into the job file.
#include "CompoundFileDamage.h"
#include "JobFiles.h"
#include "JobFolderTest.h"
#include "TestFields.h"

#include "details/GraphicCache.h"
#include "details/ImageCaches.h"
#include "details/ImagesList.h"
#include "document/Document.h"
#include "foundation/Exceptions.h"
#include "joblists/GraphicImage.h"
#include "joblists/MaskCache.h"
#include "joblists/ObjectLinks.h"
#include "joblists/PictureLists.h"
#include "joblists/PictureStreams.h"
#include "platform/storage/Storage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

using namespace jobfiles;

namespace {

// The root is opened transacted, so what is written below it reaches the file only when the root
// is committed. Sections and streams inside it are opened direct and exclusive.
constexpr std::uint32_t kPicturesOpenForWriting = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_TRANSACTED;
constexpr std::uint32_t kDirect = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;
constexpr std::uint32_t kPicturesCreate = kDirect | storage::STGM_CREATE;
constexpr std::uint32_t kRead = storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE;

// A picture of one plain colour; only its size matters to the tests. The check is an EXPECT
// because gtest's ASSERT macros return without a value and so can't be used in a function that
// returns one.
vekImage::BitmapPtr bitmap(int width, int height, QRgb colour = qRgb(90, 120, 200))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    auto result = vekImage::Bitmap::create();
    EXPECT_EQ(result->setPixels(image), S_OK);
    return result;
}

// A mask's or background's stream: a small first picture and a larger second one whose width
// tells them apart.
QByteArray pictureStream(int width) { return picturestreams::ComposePictureStream(bitmap(width, 8), bitmap(width * 4, 32)); }

QByteArray pictureFileBytes(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Looks through the document's own open storage, so it shows what the document sees at this
// moment. The && keeps openStream from running when the section is absent; a missing section and a
// missing stream both give false. A picture's stream is named by its id after a hyphen, for
// example "-M1" in "@Masks".
bool hasStream(CTheDocument& doc, const QString& storageName, const QString& name)
{
    storage::StoragePtr section;
    storage::StreamPtr stream;
    return doc.GetRootStorage()->openStorage(storageName, kRead, &section) == S_OK
           && section->openStream(name, kRead, &stream) == S_OK;
}

// The tests share one small job, built by buildJob in two passes: the document saves its own lists
// and graphics, then the file is opened as bare storage to add streams the document did not write.
// An ASSERT that fails inside buildJob returns from buildJob only, not from the test that called
// it.
class DocumentPicturesTest : public JobFolderTest {
protected:
    // A job of two individual images (I1 with its mask and background on, I2 with its
    // background on) and a group image G1, a subject S1, graphic fields for images and subjects;
    // fill adds to it before its first save, and streams are then written into the file:
    // storage name and stream name to bytes.
    void buildJob(const QString& file, const std::function<void(CTheDocument&)>& fill,
                  const std::map<std::pair<QString, QString>, QByteArray>& streams = {})
    {
        {
            // This document lives in its own block, so it is closed and gone before the same file
            // is opened exclusively below.
            CTheDocument doc;
            ASSERT_TRUE(doc.NewJob());
            DetailsDefinitions definitions = doc.GetDetailsDefinitions();
            // Images and subjects each get a graphic field. An id stored in such a value, "LG" of
            // an image or "SG" of a subject, is what counts as a use of that graphic when a save
            // purges.
            definitions.Images.Add(field("LG", "Logo", FieldTypeGraphic));
            definitions.Items.Add(field("SG", "Signature", FieldTypeGraphic));
            doc.SetDetailsDefinitions(definitions);
            // One record serves for the three images: id, number and flags are set anew before
            // each Add, while the name stays as it was for I1.
            ImageRecord image;
            image.id = CObjectID("I1");
            image.number = 1;
            image.name = QStringLiteral("IMG_1.JPG");
            image.flags = ImageRecord::MaskOn | ImageRecord::BackgroundOn;
            doc.FindImage(CTheDocument::kIndividualImages).Add(image);
            image.id = CObjectID("I2");
            image.number = 2;
            image.flags = ImageRecord::BackgroundOn;
            doc.FindImage(CTheDocument::kIndividualImages).Add(image);
            image.id = CObjectID("G1");
            image.number = 1;
            // G1 has its mask on and its background off, the reverse of I2, so the drawing test
            // can see each switch work alone.
            image.flags = ImageRecord::MaskOn;
            doc.FindImage(CTheDocument::kGroupImages).Add(image);
            ItemRecord subject;
            subject.id = CObjectID("S1");
            subject.label = QStringLiteral("Ann");
            doc.Items().Add(subject);
            if (fill)
                fill(doc);
            // The job is new and has no path yet, so the file name that SaveJob asks for has to be
            // queued first.
            prompt.queueFile(file);
            ASSERT_TRUE(doc.SaveJob());
            ASSERT_TRUE(doc.CloseJob());
        }
        if (streams.empty())
            return;
        storage::StoragePtr root;
        ASSERT_EQ(storage::openStorage(file, kPicturesOpenForWriting, &root), S_OK);
        for (const auto& [where, bytes] : streams) {
            storage::StoragePtr section;
            // The section is opened when the save has already written it and created otherwise, so
            // a test may add streams to a section whether or not its fill put records there.
            if (root->openStorage(where.first, kDirect, &section) != S_OK) {
                ASSERT_EQ(root->createStorage(where.first, kPicturesCreate, &section), S_OK);
            }
            storage::StreamPtr stream;
            ASSERT_EQ(section->createStream(where.second, kPicturesCreate, &stream), S_OK);
            std::uint32_t done = 0;
            ASSERT_EQ(stream->write(bytes.constData(), std::uint32_t(bytes.size()), &done), S_OK);
        }
        // Without this commit the transacted root drops the streams again. A failed ASSERT in the
        // loop returns before it and so leaves the file as the document saved it.
        ASSERT_EQ(root->commit(storage::STGC_DEFAULT), S_OK);
    }

    // Reads the image's values, changes one and puts the whole set back, so its other fields keep
    // their values. An empty value takes the graphic's name away from the image.
    static void setImageValue(CTheDocument& doc, const char* key, const char* field, const QString& value)
    {
        DetailsValues values = doc.GetImageValues(key);
        values.SetValue(field, value);
        doc.SetImageValues(key, values);
    }
};

} // namespace

// The graphic's stream is written by the document, those of the mask and background by the
// builder. After a second open, edit and save, the three must still hold the same bytes, which an
// independent reader of the file confirms by digest.
TEST_F(DocumentPicturesTest, EveryKindRoundTripsAndOtherReadersSeeItsStreams)
{
    const QString file = path("pictures.qrx");
    // The mask's two pictures are 10 and 40 wide, the background's 12 and 48. A width read back
    // later therefore tells both which stream it came from and which of its two pictures was
    // taken.
    const QByteArray mask = pictureStream(10);
    const QByteArray background = pictureStream(12);
    QByteArray graphic;
    buildJob(
        file,
        [&](CTheDocument& doc) {
            setImageValue(doc, "I1", "LG", QStringLiteral("LOGO"));
            // The picture is larger than the masks, and its transparent colour is set so that the
            // reopened job can prove that both size and colour come back.
            const CGraphicImage logo(bitmap(300, 200), 0x00FFFFFF);
            doc.SetGraphicFile("LOGO", logo, nullptr);
            doc.GetGraphicLinks().Link("I1", "LOGO");
            // What the engine makes of it, with the job's draft size.
            ASSERT_GT(doc.GetDraftSize(), 0);
            // The expected bytes are composed here, inside the fill, because the draft size
            // belongs to the job that is being built. They are compared by digest at the end.
            graphic = picturestreams::ComposeGraphicStream(logo, false, std::uint64_t(doc.GetDraftSize()));
            doc.GetMasks().Set("M1", PictureRecord{QStringLiteral("oval"), QStringLiteral("x"), 7});
            doc.GetMaskLinks().Link("I1", "M1");
            doc.GetBackgrounds().Set("B1", PictureRecord{QStringLiteral("sky"), QString(), 0});
            // Link takes the image first and the picture second. Two images may share one picture,
            // so B1 is stored once and found from I1 as well as I2.
            doc.GetBackgroundLinks().Link("I1", "B1");
            doc.GetBackgroundLinks().Link("I2", "B1");
        },
        {{{"@Masks", "-M1"}, mask}, {{"@Backgrounds", "-B1"}, background}});

    // Lower-case hex, the form in which the listing prints a stream's digest after its name.
    auto md5 = [](const QByteArray& bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()); };
    QString maskDigest, backgroundDigest, graphicDigest;
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        // SetGraphicFile was given no file name, so the record has none, and the picture below can
        // come only from its stream.
        EXPECT_EQ(doc.GetGraphicFile("LOGO"), QString());
        EXPECT_EQ(doc.GetMasks().GetRecords().at(CObjectID("M1")), (PictureRecord{QStringLiteral("oval"), QStringLiteral("x"), 7}));
        EXPECT_EQ(doc.GetBackgroundLinks().GetParent("I2"), "B1");
        EXPECT_EQ(doc.GetGraphicLinks().GetParent("I1"), "LOGO");
        // The flag chooses between the draft (false) and the final picture (true). The final one
        // keeps the full width of 300.
        const CGraphicImage logo = doc.LoadGraphic("LOGO", true);
        ASSERT_EQ(logo.GetKind(), CGraphicImage::Raster);
        EXPECT_EQ(logo.GetSourceBitmap()->width(), 300);
        EXPECT_EQ(logo.GetTransparentColour(), 0x00FFFFFF);
        EXPECT_EQ(doc.GetImageMask("I1", false)->width(), 10);
        // I2 reaches B1 through its own link; the final picture is 12 * 4 = 48 wide.
        EXPECT_EQ(doc.GetImageBackground("I2", true)->width(), 48);
        // An image edit saves the images list; the pictures' sections and streams stay as they are.
        setImageValue(doc, "I2", "LG", QString());
        doc.SetDirty();
        ASSERT_TRUE(doc.SaveJob());
        ASSERT_TRUE(doc.CloseJob());
    }
    QString error;
    // Digests are asked for just these three streams. The document has been closed by now, so the
    // file is complete and free for the other reader.
    const QString listing = olefileListing(file, {"@Masks/-M1", "@Backgrounds/-B1", "@Graphics/-LOGO"}, &error);
    // An empty listing is taken to mean that olefile can't run: the rest is skipped, but the
    // checks made through the document have already counted.
    if (listing.isEmpty())
        GTEST_SKIP() << "olefile is not available: " << error.toStdString();
    // QStringList::contains compares whole lines, so a bare name and the same name followed by its
    // digest are two different matches.
    const QStringList lines = listing.split('\n', Qt::SkipEmptyParts);
    for (const char* name : {"@Graphics/@List", "@Graphics/@Links", "@Graphics/-LOGO", "@Masks/@List", "@Masks/@Links",
                             "@Masks/-M1", "@Backgrounds/@List", "@Backgrounds/@Links", "@Backgrounds/-B1"})
        EXPECT_TRUE(lines.contains(name)) << name << "\n" << listing.toStdString();
    EXPECT_TRUE(lines.contains("@Masks/-M1 " + md5(mask))) << listing.toStdString();
    EXPECT_TRUE(lines.contains("@Backgrounds/-B1 " + md5(background))) << listing.toStdString();
    EXPECT_TRUE(lines.contains("@Graphics/-LOGO " + md5(graphic))) << listing.toStdString();
}

// One base job is built and copied for each case. A case opens its copy, takes an image out of the
// job, makes its own change and saves; the result is then judged from the file in a freshly opened
// document.
TEST_F(DocumentPicturesTest, PurgesAtSave)
{
    const QString base = path("base.qrx");
    buildJob(
        base,
        [&](CTheDocument& doc) {
            // Graphics have their use in the images' values: I1 names GA and I2 names GM.
            setImageValue(doc, "I1", "LG", QStringLiteral("GA"));
            setImageValue(doc, "I2", "LG", QStringLiteral("GM"));
            for (const char* id : {"GA", "GM"})
                doc.SetGraphicFile(id, CGraphicImage(bitmap(20, 10)), nullptr);
            // Four masks for four situations: M1 is linked to an image that stays, M2 to one that
            // will go, M3 has a stream and no link, and M4 has neither link nor stream.
            for (const char* id : {"M1", "M2", "M3", "M4"})
                doc.GetMasks().Set(id, PictureRecord());
            doc.GetMaskLinks().Link("I1", "M1");
            // GONE has to be a real image at this first save, so that its link to M2 is in the
            // file when each case starts.
            ImageRecord gone;
            gone.id = CObjectID("GONE");
            gone.number = 3;
            doc.FindImage(CTheDocument::kIndividualImages).Add(gone);
            doc.GetMaskLinks().Link("GONE", "M2"); // an image that will leave the job
            // B1 is used from the group list only, so a purge that looked at the individual images
            // alone would lose it. B2 has no link and is the one to go.
            doc.GetBackgrounds().Set("B1", PictureRecord());
            doc.GetBackgrounds().Set("B2", PictureRecord());
            doc.GetBackgroundLinks().Link("G1", "B1"); // an image of the group list
        },
        {{{"@Masks", "-M1"}, pictureStream(4)},
         {{"@Masks", "-M2"}, pictureStream(4)},
         {{"@Masks", "-M3"}, pictureStream(4)}, // in the list, linked to nothing
         {{"@Masks", "-MX"}, pictureStream(4)}, // a stream alone
         {{"@Backgrounds", "-B1"}, pictureStream(4)},
         {{"@Backgrounds", "-B2"}, pictureStream(4)}});

    // A case lists what it expects by id; an id left out of a map is not checked. The maps must
    // still hold "GA" and "M2", because the cache checks look these up with at(), which throws for
    // a missing key.
    struct Case {
        const char* name;
        std::function<void(CTheDocument&)> change;
        bool unreadImages;
        // Kept (true) or purged: graphics, masks, backgrounds by id.
        std::map<QString, bool> graphics, masks, backgrounds;
    };
    const std::map<QString, bool> allGraphics{{"GA", true}, {"GM", true}, {"GN", true}};
    // M4 stays although nothing links to it, since it has no stream to purge. MX is a stream
    // without a record and goes.
    const std::map<QString, bool> purgedMasks{{"M1", true}, {"M2", false}, {"M3", false}, {"M4", true}, {"MX", false}};
    // When an images list could not be read, nobody can tell which pictures it uses, so even the
    // lone stream MX has to stay.
    const std::map<QString, bool> allMasks{{"M1", true}, {"M2", true}, {"M3", true}, {"M4", true}, {"MX", true}};
    const std::map<QString, bool> purgedBackgrounds{{"B1", true}, {"B2", false}};
    const Case cases[] = {
        {"graphic named at load and gone at save; one added and never named",
         [](CTheDocument& d) {
             // GA was named when the job was loaded and is named nowhere at the save, so it goes.
             // GN was added in this session and never named, so it has not lost a use and stays.
             setImageValue(d, "I1", "LG", QString());
             d.SetGraphicFile("GN", CGraphicImage(bitmap(5, 5)), nullptr);
         },
         false, {{"GA", false}, {"GM", true}, {"GN", true}}, purgedMasks, purgedBackgrounds},
        {"graphic moved from an image to a subject",
         [](CTheDocument& d) {
             // GM loses its image but is named by a subject in the same session. Uses are counted
             // over images and subjects together, so it stays.
             setImageValue(d, "I2", "LG", QString());
             d.Items().Edit("S1")->values.SetValue("SG", QStringLiteral("GM"));
         },
         false, {{"GA", true}, {"GM", true}}, purgedMasks, purgedBackgrounds},
        {"an images list that could not be read: nothing purged",
         [](CTheDocument& d) { setImageValue(d, "I1", "LG", QString()); },
         true, {{"GA", true}, {"GM", true}}, allMasks, {{"B1", true}, {"B2", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The files are called 0.qrx, 1.qrx and so on. The index comes from the address of c, so
        // the loop has to take its cases by reference.
        const QString file = path(QStringLiteral("%1.qrx").arg(&c - cases));
        // QFile::copy refuses to overwrite, so a file of that name has to go first.
        QFile::remove(file);
        ASSERT_TRUE(QFile::copy(base, file));
        if (c.unreadImages) {
            storage::StoragePtr root, section;
            storage::StreamPtr stream;
            ASSERT_EQ(storage::openStorage(file, kPicturesOpenForWriting, &root), S_OK);
            ASSERT_EQ(root->openStorage("@Images-Group", kDirect, &section), S_OK);
            ASSERT_EQ(section->openStream("@List", kDirect, &stream), S_OK);
            std::uint32_t done = 0;
            // Overwrites the first two bytes of the group list and leaves the rest. The length is
            // passed explicitly because the text begins with a zero byte, which would end it for
            // anything that measures strings.
            ASSERT_EQ(stream->write("\x00\x02", 2, &done), S_OK);
            ASSERT_EQ(root->commit(storage::STGC_DEFAULT), S_OK);
        }
        {
            CTheDocument doc;
            ASSERT_TRUE(doc.OpenJobFile(file, false));
            // Makes sure the damage had its effect, and that an untouched copy reads normally,
            // before the purge is judged.
            ASSERT_EQ(doc.IsImagesListUnread(CTheDocument::kGroupImages), c.unreadImages);
            ASSERT_TRUE(doc.GetMaskLinks().HasParent("GONE"));
            // The image the mask was linked to leaves the job.
            ImagesList& individual = doc.FindImage(CTheDocument::kIndividualImages);
            // The list is rebuilt without GONE and assigned back as a whole. The individual list
            // is readable in every case, so this step is the same for all of them.
            ImagesList kept;
            individual.ForEach([&](const ImageRecord& image) {
                if (image.id.text() != "GONE")
                    kept.Add(image);
            });
            individual.Assign(kept);
            // Cached pictures of what goes leave the caches with it.
            ASSERT_NE(doc.GetMaskObject("M2", false), nullptr);
            ASSERT_TRUE(doc.GetMaskCache(false).Has("M2", 0));
            // GA is put into the cache by hand, before the change takes its name away, so that the
            // save has something to clear.
            doc.GetGraphicCache(false).Put("GA", CGraphicCacheEntry(doc.LoadGraphic("GA", false)));
            c.change(doc);
            doc.SetDirty();
            ASSERT_TRUE(doc.SaveJob());
            // The cache has to follow the purge both ways: the entry goes with a purged picture
            // and stays when the purge was held back.
            EXPECT_EQ(doc.GetMaskCache(false).Has("M2", 0), c.masks.at("M2"));
            EXPECT_EQ(doc.GetGraphicCache(false).Has("GA"), c.graphics.at("GA"));
            ASSERT_TRUE(doc.CloseJob());
        }
        // A second document reads everything anew, so nothing kept in memory by the first can hide
        // a wrong file.
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        for (const auto& [id, kept] : c.graphics) {
            // Record and stream have to agree: a purge removes both, and a kept graphic still has
            // both.
            EXPECT_EQ(doc.GetGraphics().Contains(id), kept) << id.toStdString();
            EXPECT_EQ(hasStream(doc, "@Graphics", "-" + id), kept) << id.toStdString();
        }
        for (const auto& [id, kept] : c.masks) {
            // The list is not asked about M4, which has its own check below, nor about MX, which
            // never had a record. MX's stream is still checked.
            if (id != "M4" && id != "MX") {
                EXPECT_EQ(doc.GetMasks().Contains(id), kept) << id.toStdString();
            }
            if (id != "M4") {
                EXPECT_EQ(hasStream(doc, "@Masks", "-" + id), kept) << id.toStdString();
            }
        }
        // A list entry without a stream is never purged; a stream without an entry is.
        EXPECT_TRUE(doc.GetMasks().Contains("M4"));
        // A purged mask takes its links with it. GONE has left the job in each case, yet its link
        // remains where M2 was kept.
        EXPECT_EQ(doc.GetMaskLinks().HasParent("GONE"), c.masks.at("M2"));
        for (const auto& [id, kept] : c.backgrounds) {
            EXPECT_EQ(doc.GetBackgrounds().Contains(id), kept) << id.toStdString();
            EXPECT_EQ(hasStream(doc, "@Backgrounds", "-" + id), kept) << id.toStdString();
        }
        ASSERT_TRUE(doc.CloseJob());
    }
}

// The file is compared byte for byte after three sessions: a plain open and close, one with
// changes that are given up, and a read-only one.
TEST_F(DocumentPicturesTest, PictureChangesReachTheFileOnlyBySaving)
{
    const QString file = path("close.qrx");
    // M9 has a stream and no record, so the purge called further down has something it could
    // remove.
    buildJob(file, [](CTheDocument& doc) { doc.SetGraphicFile("OLD", CGraphicImage(bitmap(8, 8)), nullptr); },
             {{{"@Masks", "-M9"}, pictureStream(4)}});
    const QByteArray before = pictureFileBytes(file);
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        ASSERT_TRUE(doc.CloseJob());
    }
    EXPECT_EQ(pictureFileBytes(file), before) << "plain open";
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        // Setting or removing a graphic drops both of its cached pictures: output printed the
        // old one when only the draft went.
        for (const char* id : {"NEW", "OLD"}) {
            // Both caches are filled under both ids. NEW has no picture yet, so OLD's is put under
            // its key; it must be gone once NEW is set.
            doc.GetGraphicCache(false).Put(id, CGraphicCacheEntry(doc.LoadGraphic("OLD", false)));
            doc.GetGraphicCache(true).Put(id, CGraphicCacheEntry(doc.LoadGraphic("OLD", true)));
        }
        const QString logo = QStringLiteral("logo.png");
        // The name is given but this test writes no such file, so the draft comes from the picture
        // passed in and the final one can't be had.
        doc.SetGraphicFile("NEW", CGraphicImage(bitmap(64, 64)), &logo);
        doc.RemoveGraphic("OLD");
        for (bool final : {false, true}) {
            EXPECT_FALSE(doc.GetGraphicCache(final).Has("NEW"));
            EXPECT_FALSE(doc.GetGraphicCache(final).Has("OLD"));
        }
        EXPECT_FALSE(doc.GetGraphics().Contains("OLD"));
        // Loading a removed graphic gives an empty image of kind None and does not throw.
        EXPECT_EQ(doc.LoadGraphic("OLD", false).GetKind(), CGraphicImage::None);
        // Called directly and not as part of a save, so its effect too must stay out of the file
        // when the job closes unsaved.
        doc.PurgeUnusedMasks();
        EXPECT_EQ(doc.GetGraphicFile("NEW"), logo);
        EXPECT_EQ(doc.LoadGraphic("NEW", true).GetKind(), CGraphicImage::None); // the file stands for the final
        EXPECT_EQ(doc.LoadGraphic("NEW", false).GetKind(), CGraphicImage::Raster);
        EXPECT_TRUE(doc.IsDirty());
        // The job is dirty, so CloseJob asks whether to save; the answer has to be waiting. With
        // No the changes are dropped and the close still succeeds.
        prompt.queueAnswer(ui::Answer::No);
        ASSERT_TRUE(doc.CloseJob());
    }
    EXPECT_EQ(pictureFileBytes(file), before);

    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, true));
    ASSERT_TRUE(doc.IsReadOnly());
    // On a read-only job both changes throw, while loading goes on working. That OLD loads also
    // shows that its removal in the session before was never written.
    EXPECT_THROW(doc.SetGraphicFile("NEW", CGraphicImage(bitmap(4, 4)), nullptr), CMyException);
    EXPECT_THROW(doc.RemoveGraphic("OLD"), CMyException);
    EXPECT_EQ(doc.LoadGraphic("OLD", true).GetKind(), CGraphicImage::Raster);
    ASSERT_TRUE(doc.CloseJob());
    EXPECT_EQ(pictureFileBytes(file), before);
}

// Covers the way from an image to its picture (its switch, its link, the record, the stream) and
// then the caches, each of which holds at most sixteen pictures.
TEST_F(DocumentPicturesTest, MasksAndBackgroundsForDrawing)
{
    const QString file = path("draw.qrx");
    std::map<std::pair<QString, QString>, QByteArray> streams;
    // Seventeen is one more than a cache holds. Picture i is i wide as a draft and 4 * i as a
    // final, so a width names the picture.
    for (int i = 1; i <= 17; ++i) {
        streams[{"@Masks", QStringLiteral("-M%1").arg(i)}] = pictureStream(i);
        streams[{"@Backgrounds", QStringLiteral("-B%1").arg(i)}] = pictureStream(i);
    }
    streams[{"@Masks", "-UNLISTED"}] = pictureStream(3);
    buildJob(
        file,
        [](CTheDocument& doc) {
            // Links are made for I1 to I17 although the job has only I1 and I2 of these; the other
            // masks are asked for by their own ids.
            for (int i = 1; i <= 17; ++i) {
                doc.GetMasks().Set(QStringLiteral("M%1").arg(i), PictureRecord());
                doc.GetBackgrounds().Set(QStringLiteral("B%1").arg(i), PictureRecord());
                doc.GetMaskLinks().Link(QStringLiteral("I%1").arg(i), QStringLiteral("M%1").arg(i));
            }
            doc.GetMaskLinks().Link("G1", "M5");
            doc.GetBackgroundLinks().Link("I1", "B2");
            doc.GetBackgroundLinks().Link("I2", "B3");
        },
        streams);
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));

    // Draft and final pictures apart, each in its own cache; the image's own switches decide.
    EXPECT_EQ(doc.GetImageMask("I1", false)->width(), 1);
    EXPECT_EQ(doc.GetImageMask("I1", true)->width(), 4);
    // G1 is linked to M5, and its final picture is 5 * 4 = 20 wide.
    EXPECT_EQ(doc.GetImageMask("G1", true)->width(), 20);
    EXPECT_EQ(doc.GetImageMask("I2", false), nullptr); // its mask is off
    EXPECT_EQ(doc.GetImageBackground("I1", false)->width(), 2);
    EXPECT_EQ(doc.GetImageBackground("I1", true)->width(), 8);
    EXPECT_EQ(doc.GetImageBackground("G1", false), nullptr); // its background is off
    // A stream in the section is not enough: without a record in the list the mask is not found.
    EXPECT_EQ(doc.GetMaskObject("UNLISTED", false), nullptr);
    EXPECT_EQ(doc.GetBackgroundObject("NOTHERE", 2), nullptr);

    // Seventeen masks drawn in turn: the first is evicted and reloaded on its next use.
    for (int i = 1; i <= 17; ++i)
        ASSERT_NE(doc.GetMaskObject(QStringLiteral("M%1").arg(i), false), nullptr);
    // M1 was the first used in the loop, so it is the oldest entry when M17 arrives as the
    // seventeenth, and it makes room.
    EXPECT_EQ(doc.GetMaskCache(false).GetCount(), 16u);
    EXPECT_FALSE(doc.GetMaskCache(false).Has("M1", 0));
    EXPECT_EQ(doc.GetMaskObject("M1", false)->width(), 1);
    EXPECT_TRUE(doc.GetMaskCache(false).Has("M1", 0));
    // Only M1 and M5 were drawn as finals. The drafts of the loop must not show up in the final
    // cache.
    EXPECT_FALSE(doc.GetMaskCache(true).Has("M3", 0));

    // Backgrounds: a mode means the same whether the picture was cached or not.
    for (int i = 3; i <= 17; ++i)
        ASSERT_NE(doc.GetBackgroundObject(QStringLiteral("B%1").arg(i), 2), nullptr);
    // The draft cache is now exactly full: B2, drawn for I1 at the start, and the fifteen from B3
    // to B17.
    EXPECT_FALSE(doc.GetBackgroundCache(false).Contains("B1"));
    // Mode 1 throws for a picture that is not cached, and the failed call must not leave it in the
    // cache.
    EXPECT_THROW(doc.GetBackgroundObject("B1", 1), CMyException);
    EXPECT_FALSE(doc.GetBackgroundCache(false).Contains("B1"));
    // Mode 0 loads B1 and caches it, as the same object on the next call shows. Mode 1 must then
    // throw just as it did before.
    const auto missed = doc.GetBackgroundObject("B1", 0);
    ASSERT_NE(missed, nullptr);
    EXPECT_EQ(doc.GetBackgroundObject("B1", 0), missed);
    EXPECT_THROW(doc.GetBackgroundObject("B1", 1), CMyException);
    EXPECT_LE(doc.GetBackgroundCache(false).GetCount(), 16u);
    // B1 came seventeenth, and B2 had not been used since the first checks.
    EXPECT_FALSE(doc.GetBackgroundCache(false).Contains("B2")); // the least recently used went

    // The end of a print run empties the final masks and keeps the drafts.
    doc.OnPostPrint();
    EXPECT_EQ(doc.GetMaskCache(true).GetCount(), 0u);
    EXPECT_GT(doc.GetMaskCache(false).GetCount(), 0u);
}

TEST_F(DocumentPicturesTest, PicturesInAnotherProgramsFormComeFromTheirFilesOrAreReported)
{
    const QString file = path("foreign.qrx");
    // A stored picture in a form our engine does not read.
    QByteArray foreignGraphic = picturestreams::ComposeGraphicStream(CGraphicImage(bitmap(16, 16)), false, 0);
    // The first picture starts at byte 16 and its length is the little-endian number at byte 12.
    // Both pictures are overwritten, but the header and the four bytes between them are kept, so
    // the stream can still be taken apart and only the pictures are unreadable.
    const qsizetype draftEnd = 16 + qFromLittleEndian<std::uint32_t>(foreignGraphic.constData() + 12);
    for (qsizetype i = 16; i < draftEnd; ++i)
        foreignGraphic[i] = char(0xC3);
    for (qsizetype i = draftEnd + 4; i < foreignGraphic.size(); ++i)
        foreignGraphic[i] = char(0xC3);
    QByteArray foreignMask = pictureStream(6);
    for (qsizetype i = 6; i < foreignMask.size(); ++i)
        foreignMask[i] = char(0xC3);
    // The number at byte 2 becomes the size less ten. In a stream of 500 bytes it would be 490:
    // six bytes before that run and four after it.
    qToLittleEndian<std::uint32_t>(std::uint32_t(foreignMask.size() - 10), foreignMask.data() + 2);
    // The file's picture is 30 wide and the stored one was 16, so the width shows which of them
    // was used.
    QImage onDisk(30, 20, QImage::Format_RGB32);
    onDisk.fill(Qt::red);
    ASSERT_TRUE(onDisk.save(path("logo.png")));
    buildJob(
        file,
        [&](CTheDocument& doc) {
            // Both graphics get the same unreadable stream; only the first has a file to fall back
            // on.
            doc.GetGraphics().Set("WITHFILE", PictureRecord{path("logo.png"), QString(), 0});
            doc.GetGraphics().Set("WITHOUT", PictureRecord());
            doc.GetMasks().Set("MF", PictureRecord());
            doc.GetMaskLinks().Link("I1", "MF");
        },
        {{{"@Graphics", "-WITHFILE"}, foreignGraphic},
         {{"@Graphics", "-WITHOUT"}, foreignGraphic},
         {{"@Masks", "-MF"}, foreignMask}});
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    for (bool final : {false, true}) {
        const CGraphicImage fromFile = doc.LoadGraphic("WITHFILE", final);
        // The file serves for the draft as well as the final. WITHOUT gives an empty image and is
        // noted as missing.
        ASSERT_EQ(fromFile.GetKind(), CGraphicImage::Raster);
        EXPECT_EQ(fromFile.GetSourceBitmap()->width(), 30);
        EXPECT_EQ(doc.LoadGraphic("WITHOUT", final).GetKind(), CGraphicImage::None);
    }
    EXPECT_EQ(doc.GetImageMask("I1", false), nullptr);
    // WITHOUT was asked for twice and is listed once. The names stand in the order in which they
    // were first missed.
    EXPECT_EQ(doc.GetMissingPictures(), (QStringList{"WITHOUT", "MF"}));
    // After a print run the user is told once.
    const std::size_t before = prompt.messages().size();
    doc.OnPostPrint();
    // The message lists the names one to a line and clears the list, so a second run with nothing
    // newly missed stays silent.
    ASSERT_EQ(prompt.messages().size(), before + 1);
    EXPECT_TRUE(prompt.messages().back().text.contains("WITHOUT\nMF")) << prompt.messages().back().text.toStdString();
    EXPECT_TRUE(doc.GetMissingPictures().isEmpty());
    doc.OnPostPrint();
    EXPECT_EQ(prompt.messages().size(), before + 1);
}

// The document stays open over three saves, so a purge that found nothing to do the first time
// must not keep later ones from looking again.
TEST_F(DocumentPicturesTest, APurgeRunsAgainOnceImagesOrLinksChange)
{
    const QString file = path("again.qrx");
    buildJob(
        file,
        [](CTheDocument& doc) {
            doc.GetMasks().Set("M1", PictureRecord());
            doc.GetMaskLinks().Link("I1", "M1");
            doc.GetBackgrounds().Set("B1", PictureRecord());
            doc.GetBackgroundLinks().Link("I2", "B1");
        },
        {{{"@Masks", "-M1"}, pictureStream(4)}, {{"@Backgrounds", "-B1"}, pictureStream(4)}});
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    // At this save both pictures are in use, so nothing may go.
    doc.SetDirty();
    ASSERT_TRUE(doc.SaveJob());
    EXPECT_TRUE(hasStream(doc, "@Masks", "-M1"));
    EXPECT_TRUE(hasStream(doc, "@Backgrounds", "-B1"));

    // An image leaves the job: its mask goes at the next save, even with only values edited since.
    ImagesList& individual = doc.FindImage(CTheDocument::kIndividualImages);
    ImagesList kept;
    individual.ForEach([&](const ImageRecord& image) {
        if (image.id.text() != "I1")
            kept.Add(image);
    });
    individual.Assign(kept);
    // SetDirty is not called again after the list was changed; the purge has to notice the change
    // by itself.
    ASSERT_TRUE(doc.SaveJob());
    EXPECT_FALSE(hasStream(doc, "@Masks", "-M1"));
    EXPECT_FALSE(doc.GetMasks().Contains("M1"));
    // I2 is still in the job and linked to B1, so losing I1 must not touch the background.
    EXPECT_TRUE(hasStream(doc, "@Backgrounds", "-B1"));

    // A link taken away: the background goes at the next save.
    doc.GetBackgroundLinks().UnlinkChild("I2");
    // I2 itself stays this time. Losing the link alone is enough for B1 to go.
    ASSERT_TRUE(doc.SaveJob());
    EXPECT_FALSE(hasStream(doc, "@Backgrounds", "-B1"));
    EXPECT_FALSE(doc.GetBackgrounds().Contains("B1"));
    ASSERT_TRUE(doc.CloseJob());
}

// A graphic stream damaged where it lies (cut, ending in a sector the table calls free, sharing a
// sector with another) leaves the job read-write: the graphic comes from its own file, or the
// message names it and its section; a new picture replaces the damaged stream and the save
// succeeds, in a file olefile reads.
TEST_F(DocumentPicturesTest, DamagedGraphicStreamsComeFromTheirFilesAndANewPictureReplacesThem)
{
    const QString file = path("damaged.qrx");
    QImage onDisk(30, 20, QImage::Format_RGB32);
    onDisk.fill(Qt::red);
    ASSERT_TRUE(onDisk.save(path("logo.png")));
    buildJob(file, [&](CTheDocument& doc) {
        doc.SetGraphicFile("WITHFILE", CGraphicImage(bitmap(96, 96)), nullptr);
        doc.SetGraphicFile("WITHOUT", CGraphicImage(bitmap(96, 96)), nullptr);
        // Setting the path afterwards leaves the stored picture in place, so WITHFILE has both a
        // stream and a file. The widths differ: 96 stored, 30 in the file, 12 for the later
        // replacement.
        doc.GetGraphics().Get("WITHFILE").text = path("logo.png");
    });
    // Each case starts from these bytes, because the case before it has saved a new picture into
    // the file.
    const QByteArray pristine = pictureFileBytes(file);
    const QStringList withFile{"@Graphics", "-WITHFILE"};
    const QStringList without{"@Graphics", "-WITHOUT"};
    // The damage works on the file's bytes in memory and returns false if it could not be done,
    // which fails the test before the document is involved.
    const struct {
        const char* name;
        std::function<bool(QByteArray&)> damage;
    } cases[] = {
        {"chains cut", [&](QByteArray& b) { return compounddamage::cutStreamChain(b, withFile) && compounddamage::cutStreamChain(b, without); }},
        {"last sectors marked free",
         [&](QByteArray& b) { return compounddamage::freeLastLink(b, withFile) && compounddamage::freeLastLink(b, without); }},
        {"a sector shared", [&](QByteArray& b) { return compounddamage::shareLastSector(b, withFile, without); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray damaged = pristine;
        ASSERT_TRUE(c.damage(damaged));
        {
            // The block closes the file, and so flushes it, before the document opens it.
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(damaged);
        }
        {
            CTheDocument doc;
            ASSERT_TRUE(doc.OpenJobFile(file, false));
            EXPECT_FALSE(doc.IsReadOnly());
            for (bool final : {false, true}) {
                const CGraphicImage fromFile = doc.LoadGraphic("WITHFILE", final);
                ASSERT_EQ(fromFile.GetKind(), CGraphicImage::Raster);
                EXPECT_EQ(fromFile.GetSourceBitmap()->width(), 30);
                // A damaged stream without a file throws, unlike a picture in a foreign form,
                // which gives an empty image. The message has to name the graphic and its place in
                // the file.
                try {
                    doc.LoadGraphic("WITHOUT", final);
                    ADD_FAILURE() << "the damaged graphic without a file read";
                } catch (const CMyException& error) {
                    EXPECT_TRUE(error.message().contains("The graphic WITHOUT")) << error.what();
                    EXPECT_TRUE(error.message().contains("\"@Graphics/-WITHOUT\"")) << error.what();
                }
            }
            // The new picture must not depend on reading the old stream, and the save has to
            // succeed with the damage still in the file.
            doc.SetGraphicFile("WITHOUT", CGraphicImage(bitmap(12, 12)), nullptr);
            EXPECT_TRUE(doc.SaveJob());
            ASSERT_TRUE(doc.CloseJob());
        }
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        // Read back by a new document, the width of 12 proves that this is the replacement.
        const CGraphicImage replaced = doc.LoadGraphic("WITHOUT", true);
        ASSERT_EQ(replaced.GetKind(), CGraphicImage::Raster);
        EXPECT_EQ(replaced.GetSourceBitmap()->width(), 12);
        ASSERT_TRUE(doc.CloseJob());
        QString error;
        const QString listing = olefileListing(file, {QStringLiteral("@Graphics/-WITHOUT")}, &error);
        EXPECT_TRUE(listing.contains("@Graphics/-WITHOUT")) << "olefile: " << error.toStdString();
    }
}
