// The job's images: their sections read and written back exactly, the look-ups by key, finding
// their files, and their pictures. Jobs with stored bitmaps are made by a builder of our own,
// since the program itself never writes them.
#include "JobFolderTest.h"
#include "PrivateMounts.h"
#include "ReadsTold.h"
#include "ShareMount.h"
#include "ShareWaitWatch.h"

#include "../imaging/KeyingPortraits.h"
#include "_common/include/PictureRatios.h"
#include "details/ImageCaches.h"
#include "details/ImagesList.h"
#include "document/Document.h"
#include "document/DocumentImages.h"
#include "document/DocumentLookups.h"
#include "foundation/ApplicationEvents.h"
#include "foundation/Archive.h"
#include "foundation/Exceptions.h"
#include "foundation/SearchPaths.h"
#include "imaging/pixels/Bitmap.h"
#include "joblists/FoldersList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"
#include "platform/storage/Storage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

namespace {

constexpr std::uint32_t kOpenForWriting = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_TRANSACTED;
constexpr std::uint32_t kCreate = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_CREATE;

QImage picture(int w, int h, QRgb left, QRgb right)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, x < w / 2 ? left : right);
    return image;
}

ImageRecord image(const char* id, std::int32_t number, const QString& name, std::uint32_t flags = 0)
{
    ImageRecord r;
    r.id = CObjectID(id);
    r.number = number;
    r.name = name;
    r.flags = flags;
    return r;
}

// "<vek>", a zero, the version, the byte a 0x02xx header asks for, then the engine's body (or
// the bytes given in its place).
void writeBitmapStream(const storage::StoragePtr& parent, const QString& name, const QImage& pixels, bool extraByte,
                       const QByteArray& foreignBody = {})
{
    storage::StreamPtr stream;
    ASSERT_EQ(parent->createStream(name, kCreate, &stream), S_OK);
    vek::ArchiveStream archive(stream);
    archive.WriteBytes("<vek>\0", 6);
    archive.WriteWord(0x0100);
    if (extraByte)
        archive.WriteByte(0x5A);
    if (!foreignBody.isEmpty()) {
        archive.WriteBytes(foreignBody.constData(), std::uint32_t(foreignBody.size()));
        return;
    }
    auto bitmap = vekImage::Bitmap::create();
    ASSERT_EQ(bitmap->setPixels(pixels), S_OK);
    bitmap->setSaveFormat(0, 0);
    ASSERT_EQ(bitmap->saveToStream(*stream), S_OK);
}

struct Pictures {
    QImage draft;
    QImage final;
    QByteArray foreignDraft; // a body in another engine's form
    QByteArray foreignFinal;
};

class DocumentImagesTest : public JobFolderTest {
protected:
    void SetUp() override
    {
        JobFolderTest::SetUp();
        GetSearchPaths() = SearchPaths();
        SaveImageDriveMap({});
    }
    void TearDown() override
    {
        GetSearchPaths() = SearchPaths();
        SaveImageDriveMap({});
    }

    // A job of these records, then their stored pictures written into the file.
    void buildJob(const QString& file, const std::vector<ImageRecord>& individual, const std::vector<ImageRecord>& group,
                  const std::map<QString, Pictures>& pictures = {}, bool headerVersion2 = false)
    {
        {
            CTheDocument doc;
            ASSERT_TRUE(doc.NewJob());
            for (const ImageRecord& r : individual)
                doc.FindImage(CTheDocument::kIndividualImages).Add(r);
            for (const ImageRecord& r : group)
                doc.FindImage(CTheDocument::kGroupImages).Add(r);
            doc.FileValues().SetValue("JN", std::int32_t(1));
            prompt.queueFile(file);
            ASSERT_TRUE(doc.SaveJob());
            ASSERT_TRUE(doc.CloseJob());
        }
        storage::StoragePtr root;
        ASSERT_EQ(storage::openStorage(file, kOpenForWriting, &root), S_OK);
        for (const auto& [list, records] : {std::pair{QStringLiteral("@Images-Individual"), individual},
                                            std::pair{QStringLiteral("@Images-Group"), group}}) {
            storage::StoragePtr section;
            ASSERT_EQ(root->openStorage(list, kOpenForWriting & ~storage::STGM_TRANSACTED, &section), S_OK);
            for (const ImageRecord& r : records) {
                const auto it = pictures.find(r.id.text());
                if (it == pictures.end())
                    continue;
                storage::StoragePtr own;
                ASSERT_EQ(section->createStorage("-" + r.id.text(), kCreate, &own), S_OK);
                if (!it->second.draft.isNull() || !it->second.foreignDraft.isEmpty())
                    writeBitmapStream(own, "@Bitmap-Draft", it->second.draft, headerVersion2, it->second.foreignDraft);
                if (!it->second.final.isNull() || !it->second.foreignFinal.isEmpty())
                    writeBitmapStream(own, "@Bitmap-Final", it->second.final, headerVersion2, it->second.foreignFinal);
            }
        }
        if (headerVersion2) {
            // A header of version 0x0200 carries a value of its own after the version.
            storage::StreamPtr header;
            ASSERT_EQ(root->openStream("@Header", kOpenForWriting & ~storage::STGM_TRANSACTED, &header), S_OK);
            QByteArray bytes(4096, 0);
            std::uint32_t got = 0;
            ASSERT_EQ(header->read(bytes.data(), std::uint32_t(bytes.size()), &got), S_OK);
            bytes.truncate(got);
            bytes[7] = 0x02;
            bytes.insert(8, QByteArray("\x11\x22\x33\x44", 4));
            ASSERT_EQ(header->seek(0, storage::SeekOrigin::Set, nullptr), S_OK);
            ASSERT_EQ(header->write(bytes.constData(), std::uint32_t(bytes.size()), &got), S_OK);
        }
        ASSERT_EQ(root->commit(storage::STGC_DEFAULT), S_OK);
    }

    // Every stream of the file with the MD5 of its bytes, as olefile reads them.
    std::map<QString, QString> streamDigests(const QString& file)
    {
        QProcess python;
        python.start("/usr/bin/python3", {"-c",
                                          "import olefile,sys,hashlib\n"
                                          "f=olefile.OleFileIO(sys.argv[1])\n"
                                          "for e in f.listdir(streams=True, storages=False):\n"
                                          "  print('/'.join(e), hashlib.md5(f.openstream(e).read()).hexdigest())\n",
                                          file});
        if (!python.waitForFinished(30000) || python.exitCode() != 0)
            return {};
        std::map<QString, QString> out;
        for (const QString& line : QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            out[line.section(' ', 0, 0)] = line.section(' ', 1);
        return out;
    }
};

std::vector<ImageRecord> someImages()
{
    std::vector<ImageRecord> images;
    for (int n = 1; n <= 3; ++n) {
        ImageRecord r = image(QStringLiteral("I%1").arg(n).toUtf8().constData(), 10 + n, QStringLiteral("IMG_%1.JPG").arg(n));
        r.values.SetValue("PS", QStringLiteral("pose %1").arg(n));
        r.chromaKey().kind = ChromaKey::SettingsText;
        r.chromaKey().settings = n == 2 ? QStringLiteral("hue=120") : QString();
        images.push_back(r);
    }
    return images;
}

} // namespace

TEST_F(DocumentImagesTest, SavesWriteBackOnlyTheChangedListAndNeverThePictures)
{
    const QString file = path("job.qrx");
    std::vector<ImageRecord> group = {image("G1", 1, QStringLiteral("Class 1.jpg"))};
    group[0].groupText() = QStringLiteral("Class 1");
    std::map<QString, Pictures> pictures;
    for (const char* id : {"I1", "I2", "I3", "G1"})
        pictures[id] = {picture(16, 12, qRgb(10, 200, 20), qRgb(200, 30, 40)), picture(32, 24, qRgb(10, 200, 20), qRgb(200, 30, 40)), {}, {}};
    buildJob(file, someImages(), group, pictures);
    const auto before = streamDigests(file);
    if (before.empty())
        GTEST_SKIP() << "olefile is not available";
    ASSERT_TRUE(before.count("@Images-Individual/-I2/@Bitmap-Final"));

    // One image's values edited: only the individual list changes.
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        DetailsValues values = doc.GetImageValues("I2");
        values.SetValue("PS", QStringLiteral("edited"));
        doc.SetImageValues("I2", values);
        EXPECT_TRUE(doc.IsDirty());
        ASSERT_TRUE(doc.SaveJob());
        ASSERT_TRUE(doc.CloseJob());
    }
    const auto edited = streamDigests(file);
    for (const auto& [stream, digest] : before) {
        if (stream.contains("/-")) {
            EXPECT_EQ(edited.at(stream), digest) << stream.toStdString();
        }
    }
    EXPECT_NE(edited.at("@Images-Individual/@List"), before.at("@Images-Individual/@List"));
    EXPECT_EQ(edited.at("@Images-Group/@List"), before.at("@Images-Group/@List"));

    // A subject-only edit leaves both lists as they are.
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        EXPECT_EQ(doc.GetImageValues("I2").GetValue("PS").toString(), "edited");
        EXPECT_EQ(doc.GetImageChromaKey("I2").settings, "hue=120");
        doc.FileValues().SetValue("JN", std::int32_t(2));
        doc.SetDirty();
        ASSERT_TRUE(doc.SaveJob());
        ASSERT_TRUE(doc.CloseJob());
    }
    const auto subjectOnly = streamDigests(file);
    EXPECT_EQ(subjectOnly.at("@Images-Individual/@List"), edited.at("@Images-Individual/@List"));
    EXPECT_EQ(subjectOnly.at("@Images-Group/@List"), edited.at("@Images-Group/@List"));
}

// At the open, the links of a folder that is gone go, and so do the links to images no list
// holds, by id or by "@" and number; the others stay in their order.
TEST_F(DocumentImagesTest, TheOpenDropsImageLinksToWhatIsGone)
{
    const QString file = path("job.qrx");
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.NewJob());
        for (const ImageRecord& r : someImages()) // I1..I3, numbers 11..13
            doc.FindImage(CTheDocument::kIndividualImages).Add(r);
        doc.FindImage(CTheDocument::kGroupImages).Add(image("G1", 1, QStringLiteral("Class 1.jpg")));
        for (const char* id : {"F1", "F2", "F3"}) {
            FolderRecord folder;
            folder.id = CObjectID(id);
            folder.name = QString::fromLatin1(id);
            doc.Folders().Add(folder);
        }
        const std::pair<const char*, const char*> links[] = {
            {"I1", "F1"}, {"gone1", "F1"}, {"I2", "F1"},  {"@12", "F2"}, {"@99", "F2"}, {"G1", "F2"},
            {"I3", "FX"}, {"gone2", "FX"}, {"gone3", "F3"}, {"gone4", "F3"},
        };
        for (const auto& [child, parent] : links)
            doc.ImagesFolder().Link(QString::fromLatin1(child), QString::fromLatin1(parent));
        prompt.queueFile(file);
        ASSERT_TRUE(doc.SaveJob());
        ASSERT_TRUE(doc.CloseJob());
    }
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    const auto children = [&](const char* parent) {
        const CObjectIDList ids = doc.ImagesFolder().GetChildren(QString::fromLatin1(parent));
        return QStringList(ids.begin(), ids.end());
    };
    EXPECT_EQ(children("F1"), QStringList({"I1", "I2"}));
    EXPECT_EQ(children("F2"), QStringList({"@12", "G1"}));
    EXPECT_TRUE(children("F3").isEmpty());
    EXPECT_TRUE(children("FX").isEmpty());
    const CObjectIDList parents = doc.ImagesFolder().GetParents();
    EXPECT_EQ(QStringList(parents.begin(), parents.end()), QStringList({"F1", "F2"}));
}

// Saves in one session after edits of the same and other images, in values of other lengths:
// each save writes the list as it stands (the list keeps what it wrote, and must never write a
// record from bytes an edit has since made stale). Reopened, the file has every edit and reads
// as a compound file in olefile.
TEST_F(DocumentImagesTest, SavesInTurnAfterEditsKeepEveryEdit)
{
    const QString file = path("turns.qrx");
    const std::vector<ImageRecord> images = someImages();
    buildJob(file, images, {image("G1", 1, QStringLiteral("Class.jpg"))});
    const std::vector<std::vector<std::pair<const char*, const char*>>> rounds = {
        {{"I2", "a much longer pose than before"}},
        {{"I1", "first edited"}},
        {{"I3", "third"}, {"I1", "first edited again, longer"}},
        {{"I3", "3"}},
    };
    std::map<QString, QString> expected;
    for (const ImageRecord& r : images)
        expected[r.id.text()] = r.values.GetValue("PS").toString();
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        for (const auto& round : rounds) {
            for (const auto& [id, pose] : round) {
                DetailsValues values = doc.GetImageValues(id);
                values.SetValue("PS", QString::fromUtf8(pose));
                doc.SetImageValues(id, values);
                expected[id] = QString::fromUtf8(pose);
            }
            ASSERT_TRUE(doc.SaveJob());
        }
        // A group image added between saves joins the group list only.
        doc.FindImage(CTheDocument::kGroupImages).Add(image("G2", 2, QStringLiteral("Class 2.jpg")));
        doc.SetDirty();
        ASSERT_TRUE(doc.SaveJob());
        ASSERT_TRUE(doc.CloseJob());
    }
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, true));
    for (const auto& [id, pose] : expected)
        EXPECT_EQ(doc.GetImageValues(id).GetValue("PS").toString(), pose) << id.toStdString();
    EXPECT_EQ(doc.FindImage(CTheDocument::kGroupImages).GetCount(), 2);
    EXPECT_EQ(doc.GetImageChromaKey("I2").settings, "hue=120");
    ASSERT_TRUE(doc.CloseJob());
    const auto streams = streamDigests(file);
    if (streams.empty())
        GTEST_SKIP() << "olefile is not available";
    EXPECT_TRUE(streams.count("@Images-Individual/@List"));
    EXPECT_TRUE(streams.count("@Images-Group/@List"));
}

TEST_F(DocumentImagesTest, AListOfAnotherVersionIsKeptAsItIs)
{
    const QString file = path("newer.qrx");
    buildJob(file, someImages(), {image("G1", 1, QStringLiteral("Class.jpg"))});
    // The group list in a form this program does not know.
    const QByteArray newer = QByteArray::fromHex("0002") + QByteArray("a newer list, whatever it holds");
    {
        storage::StoragePtr root, section;
        storage::StreamPtr stream;
        ASSERT_EQ(storage::openStorage(file, kOpenForWriting, &root), S_OK);
        ASSERT_EQ(root->openStorage("@Images-Group", kOpenForWriting & ~storage::STGM_TRANSACTED, &section), S_OK);
        ASSERT_EQ(section->createStream("@List", kCreate, &stream), S_OK);
        std::uint32_t done = 0;
        ASSERT_EQ(stream->write(newer.constData(), std::uint32_t(newer.size()), &done), S_OK);
        ASSERT_EQ(root->commit(storage::STGC_DEFAULT), S_OK);
    }
    const auto before = streamDigests(file);
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        EXPECT_FALSE(doc.IsReadOnly());
        ASSERT_FALSE(prompt.messages().empty());
        EXPECT_TRUE(prompt.messages().back().text.contains("Group images")) << prompt.messages().back().text.toStdString();
        EXPECT_TRUE(doc.IsImagesListUnread(CTheDocument::kGroupImages));
        EXPECT_FALSE(doc.ImageExists("G1"));
        EXPECT_TRUE(doc.ImageExists("I1"));
        doc.FileValues().SetValue("JN", std::int32_t(7));
        doc.SetDirty();
        ASSERT_TRUE(doc.SaveJob());
        ASSERT_TRUE(doc.CloseJob());
    }
    if (before.empty())
        GTEST_SKIP() << "olefile is not available";
    EXPECT_EQ(streamDigests(file).at("@Images-Group/@List"), before.at("@Images-Group/@List"));
}

TEST_F(DocumentImagesTest, KeysSelectTheirListAndEveryExitRestoresTheCurrentOne)
{
    const QString file = path("keys.qrx");
    std::vector<ImageRecord> individual = someImages();
    individual.push_back(image("X", 12, QStringLiteral("D:\\Shoot\\Smith John.jpg"), ImageRecord::ExternalFile | ImageRecord::MaskOn));
    individual.back().cropScale = {0.25, 0.5, 1.25, 0, 1, 1};
    std::vector<ImageRecord> group = {image("G1", 12, QStringLiteral("Class.jpg"), ImageRecord::Excluded | ImageRecord::BackgroundOn)};
    buildJob(file, individual, group);
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));

    struct Key {
        const char* key;
        bool exists;
        std::int32_t list;
        std::int32_t number;
        const char* name;
    };
    const Key keys[] = {
        {"I1", true, -2, 11, "IMG_1.JPG"},
        {"@12", true, -2, 12, "Smith John"},     // "@" and a number: the individual list, by number
        {"@99", false, -2, 0, ""},
        {"G1", true, -1, 12, "Class.jpg"},
        {"X", true, -2, 12, "Smith John"},       // an external file shows its file name
        {"nowhere", false, 0, 0, ""},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(doc.ImageExists(k.key), k.exists);
        EXPECT_EQ(doc.FindImageList(k.key), k.list);
        EXPECT_EQ(doc.GetImageNumber(k.key), k.number);
        EXPECT_EQ(doc.GetImageName(k.key, false), QString::fromUtf8(k.name));
        EXPECT_EQ(doc.GetCurrentImageList(), 0);
    }
    EXPECT_EQ(doc.GetImageName("X", true), "Smith John.jpg");
    EXPECT_EQ(doc.GetImageFileText("X"), "D:\\Shoot\\Smith John.jpg");
    EXPECT_TRUE(doc.GetImageFlag("X"));
    EXPECT_TRUE(doc.GetImageMaskOn("X"));
    EXPECT_TRUE(doc.IsImageExcluded("G1"));
    EXPECT_TRUE(doc.GetImageBackgroundOn("G1"));
    EXPECT_EQ(doc.GetImageNameByNumber(CTheDocument::kGroupImages, 12), "Class.jpg");
    EXPECT_EQ(doc.GetImageCount(), 4); // keyless: the individual list
    EXPECT_EQ(doc.GetJobNeighbours().GetImageCount(), 4);
    EXPECT_TRUE(doc.GetJobNeighbours().ImageExists("G1"));

    // A key held by no list throws, and the current list is still none.
    try {
        doc.GetImageRotation("nowhere");
        ADD_FAILURE() << "no exception";
    } catch (const CMyException& error) {
        EXPECT_EQ(error.Error(), E_INVALIDARG);
    }
    EXPECT_EQ(doc.GetCurrentImageList(), 0);
    // FindImage(0) never makes a list of its own.
    EXPECT_EQ(&doc.FindImage(0), &doc.FindImage(CTheDocument::kIndividualImages));

    // The job's arrangement sets the run-time values of every image.
    CropScale crop = doc.GetImageCropScale("X");
    EXPECT_EQ(crop.scale, 1.25);
    EXPECT_EQ(crop.flag, 0);
    doc.ImageDefaults().arrange = {1, 3, 2};
    crop = doc.GetImageCropScale("X");
    EXPECT_EQ(crop.flag, 1);
    EXPECT_EQ(crop.across, 3);
    EXPECT_EQ(crop.down, 2);

    // Names: the file name of external files, then titles.
    const CObjectIDList byFileName = doc.FindImagesByName("smith john.JPG");
    EXPECT_EQ(std::vector<QString>(byFileName.begin(), byFileName.end()), std::vector<QString>{"X"});
    EXPECT_EQ(doc.FindImagesByName("Smith John").size(), 1u);
    EXPECT_EQ(doc.FindImagesByName("class.jpg").size(), 1u);

    // A subject's matched image comes back as the key the image look-ups take, not as the
    // image's stored name, which names nothing to them.
    MatchRow row;
    row.id = CObjectID("r1");
    row.number = 11;
    row.entry.kind = 1;
    row.entry.subjectId = CObjectID("S1");
    doc.MatchTable().AddRow(row);
    const QString matched = doc.FindMatchedImage("S1");
    EXPECT_EQ(matched, "I1");
    EXPECT_EQ(doc.GetImageNumber(matched), 11);
    const CObjectIDList all = doc.GetMatchedImages("S1");
    EXPECT_EQ(std::vector<QString>(all.begin(), all.end()), std::vector<QString>{"I1"});
}

TEST_F(DocumentImagesTest, StoredPathsAreFoundOnThisSystem)
{
    // The job, its folders and the files, in letter cases that differ here and there.
    const QString base = dir.path();
    QDir(base).mkpath("job#images");
    QDir(base).mkpath("job");
    QDir(base).mkpath("search");
    QDir(base).mkpath("drive-d/Shoot");
    QDir(base).mkpath("share/Day 1");
    auto touch = [&](const QString& relative) {
        QFile f(base + "/" + relative);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    };
    touch("absolute.jpg");
    touch("search/fromsearch.jpg");
    touch("drive-d/Shoot/mapped.jpg");
    touch("share/Day 1/unc.jpg");
    touch("job/titled.jpg");
    touch("beside.jpg");
    touch("job#images/inimages.jpg");
    touch("search/lower.jpg");

    const QString file = path("job.qrx");
    buildJob(file, {image("A", 1, "a.jpg")}, {});
    GetSearchPaths().images.folders = {"E:relative", "\\\\lonely", base + "/search", ".\\@+"};
    SaveImageDriveMap({{"D:", base + "/drive-d"}, {"\\\\server\\share", base + "/share"}});
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    const QString canonical = QFileInfo(base).canonicalFilePath();

    struct Case {
        QString stored;
        QString found; // relative to the folder, empty for none
    };
    const std::vector<Case> cases = {
        {base + "/absolute.jpg", "absolute.jpg"},                   // POSIX absolute, as it is
        {"C:\\Photos\\fromsearch.jpg", "search/fromsearch.jpg"},    // unmapped drive: by its name
        {"d:\\Shoot\\mapped.jpg", "drive-d/Shoot/mapped.jpg"},      // the drive map
        {"\\\\SERVER\\share\\Day 1\\unc.jpg", "share/Day 1/unc.jpg"}, // a share of the map
        {"C:titled.jpg", "job/titled.jpg"},                         // drive-relative: by its name; ".\@+" is the job's title
        {"beside.jpg", "beside.jpg"},
        {"X:\\inimages.jpg", "job#images/inimages.jpg"},
        {"C:\\Photos\\LOWER.JPG", "search/lower.jpg"},              // a name differing in letter case only
        {"missing.jpg", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        const QString resolved = doc.ResolveFilePath(c.stored);
        if (c.found.isEmpty()) {
            EXPECT_TRUE(resolved.isEmpty()) << resolved.toStdString();
            continue;
        }
        EXPECT_EQ(QFileInfo(resolved).canonicalFilePath(), canonical + "/" + c.found);
    }
}

TEST_F(DocumentImagesTest, PicturesFromTheJobAndFromFiles)
{
    const QString base = dir.path();
    const QImage left = picture(40, 20, qRgb(30, 190, 30), qRgb(200, 40, 50));
    ASSERT_TRUE(left.save(base + "/external.png"));
    ASSERT_TRUE(left.save(base + "/IMG_3.png"));

    std::vector<ImageRecord> individual;
    ImageRecord keyed = image("K", 1, "k.png");
    keyed.chromaKey().on = 1;
    keyed.chromaKey().keyColour = 1;
    keyed.rotation = 900;
    keyed.adjustments.values = {0, 0, 0, 10, 0, 0};
    keyed.flags = ImageRecord::HasCorrections;
    keyed.correctionFlags() = {2, 0, 0, 0, 1, 0}; // a half turn, then flipped top to bottom
    individual.push_back(keyed);
    ImageRecord external = image("E", 2, "C:\\Elsewhere\\external.png", ImageRecord::ExternalFile);
    external.flags |= ImageRecord::HasCorrections;
    external.correctionFlags() = {1, 0, 0, 0, 0, 0};
    individual.push_back(external);
    individual.push_back(image("F", 3, "IMG_3.png"));     // pictures in another engine's form
    individual.push_back(image("M", 4, "gone.png"));      // foreign pictures and no file
    individual.push_back(image("N", 5, "nofinal.png"));   // a draft only
    individual.push_back(image("D", 7, "IMG_3.png"));     // no pictures stored, its file at hand
    individual.push_back(image("G", 8, "vanished.png"));  // no pictures stored and no file
    ImageRecord text = image("T", 6, "t.png");
    text.chromaKey().kind = ChromaKey::SettingsText;
    text.chromaKey().on = 1;
    text.chromaKey().settings = QStringLiteral("hue=120");
    individual.push_back(text);

    std::map<QString, Pictures> pictures;
    pictures["K"] = {picture(40, 20, qRgb(30, 190, 30), qRgb(200, 40, 50)), left, {}, {}};
    pictures["F"] = {{}, {}, QByteArray("OTHERENGINE-draft"), QByteArray("OTHERENGINE-final")};
    pictures["M"] = {{}, {}, QByteArray("OTHERENGINE-draft"), QByteArray("OTHERENGINE-final")};
    pictures["N"] = {picture(8, 16, qRgb(1, 2, 3), qRgb(4, 5, 6)), {}, {}, {}};
    pictures["T"] = {left, left, {}, {}};
    const QString file = path("pictures.qrx");
    buildJob(file, individual, {}, pictures, /*headerVersion2*/ true);

    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    ASSERT_TRUE(doc.BitmapStreamsHaveExtraByte());

    // Drafts: the stored one, then its turned and keyed variants, from the cache on every ask.
    const auto draft = doc.GetImageBitmap("K", 0);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->width(), 40);
    EXPECT_TRUE(doc.IsImageWide("K"));
    EXPECT_EQ(doc.GetImageBitmap("K", 0), draft);
    const auto plain = doc.GetImageBitmap("K", 1);
    const auto keyedDraft = doc.GetImageBitmap("K", 2);
    ASSERT_TRUE(plain && keyedDraft);
    EXPECT_EQ(plain->width(), 20); // a quarter turn
    EXPECT_FALSE(plain->hasAlpha());
    EXPECT_TRUE(keyedDraft->hasAlpha());
    EXPECT_EQ(doc.GetImageBitmap("K", 3), plain);
    EXPECT_THROW(doc.GetImageBitmap("K", 5), CMyException);

    // The full picture: corrections (a half turn, flipped top to bottom), then the record's
    // quarter turn, keying and adjustments; nothing cached.
    const auto full = doc.RefreshImage("K");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width(), 20);
    EXPECT_EQ(full->height(), 40);
    EXPECT_TRUE(full->hasAlpha());
    // The green half is on the right after the half turn and the flip, and on top after the
    // counter-clockwise quarter turn; the red half below.
    EXPECT_LT(qAlpha(full->pixels().pixel(10, 5)), 128);
    EXPECT_GT(qAlpha(full->pixels().pixel(10, 35)), 200);
    EXPECT_NE(doc.RefreshImage("K"), full);

    // An external file, with its corrections (a quarter turn).
    const auto fromFile = doc.RefreshImage("E");
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->width(), 20);
    EXPECT_EQ(fromFile->height(), 40);

    // Bodies this engine cannot read: the draft comes from the file at the job's draft size,
    // the full picture from the file.
    const auto madeDraft = doc.GetImageBitmap("F", 0);
    ASSERT_TRUE(madeDraft);
    EXPECT_EQ(madeDraft->width(), 40);
    ASSERT_TRUE(doc.RefreshImage("F"));
    try {
        doc.RefreshImage("M");
        ADD_FAILURE() << "no exception";
    } catch (const CMyException& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains("image M")) << error.what();
    }
    EXPECT_THROW(doc.GetImageBitmap("M", 0), CMyException);
    // No draft stored at all: made from the file as well; without a file the message names it.
    const auto noDraft = doc.GetImageBitmap("D", 0);
    ASSERT_TRUE(noDraft);
    EXPECT_EQ(noDraft->width(), 40);
    try {
        doc.GetImageBitmap("G", 0);
        ADD_FAILURE() << "no exception";
    } catch (const CMyException& error) {
        const QString text = QString::fromUtf8(error.what());
        EXPECT_TRUE(text.contains("image G") && text.contains("vanished.png") && text.contains("no draft"))
            << error.what();
        EXPECT_FALSE(text.contains(".cpp(")) << error.what();
    }

    // A record without a final picture and without its file: the message names both.
    try {
        doc.RefreshImage("N");
        ADD_FAILURE() << "no exception";
    } catch (const CMyException& error) {
        const QString text = QString::fromUtf8(error.what());
        EXPECT_TRUE(text.contains("image N") && text.contains("nofinal.png") && text.contains("no picture")) << error.what();
    }
    // Neither stored: the file gives the full picture too.
    ASSERT_TRUE(doc.RefreshImage("D"));
    // A file nowhere to be found names the image, its stored text and where it was looked for.
    try {
        doc.LoadImageFile("M");
        ADD_FAILURE() << "no exception";
    } catch (const CMyException& error) {
        EXPECT_EQ(std::uint32_t(error.Error()), 0x80080210u);
        const QString text = QString::fromUtf8(error.what());
        EXPECT_TRUE(text.contains("M") && text.contains("gone.png") && text.contains(dir.path())) << error.what();
    }

    // A settings-text key keys through the bitmap's own keying interface.
    const auto textKeyed = doc.RefreshImage("T");
    ASSERT_TRUE(textKeyed);
    EXPECT_TRUE(textKeyed->hasAlpha());

    // The job's own picture from LoadImageToObject.
    auto target = vekImage::Bitmap::create();
    EXPECT_TRUE(doc.LoadImageToObject("N", target));
    EXPECT_EQ(target->height(), 16);
    EXPECT_FALSE(doc.IsImageWide("N"));
}

// The full picture asked for output that may place the photo's file itself: a JPEG that nothing
// changes waits for its decoding; one that its record or corrections change is decoded at once.
// Either way it is the picture asked for without waiting, and a damaged file fails alike.
TEST_F(DocumentImagesTest, AFullPictureForOutputWaitsForItsDecodingOnlyWhereNothingChangesIt)
{
    const QString base = dir.path();
    const QImage shot = picture(64, 40, qRgb(30, 190, 30), qRgb(200, 40, 50));
    ASSERT_TRUE(shot.save(base + "/plain.jpg", "JPEG", 90));
    {
        QImageWriter progressive(base + "/progressive.jpg", "jpeg");
        progressive.setProgressiveScanWrite(true);
        ASSERT_TRUE(progressive.write(shot));
    }
    QFile whole(base + "/plain.jpg");
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile cut(base + "/cut.jpg");
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() - 200));
    cut.close();

    struct Case {
        const char* what;
        ImageRecord record;
        bool waits;
    };
    ImageRecord turned = image("R", 3, "plain.jpg");
    turned.rotation = 900;
    ImageRecord adjusted = image("A", 4, "plain.jpg");
    adjusted.adjustments.values = {0, 10, 0, 0, 20, 0};
    ImageRecord corrected = image("C", 5, "plain.jpg");
    corrected.flags = ImageRecord::HasCorrections;
    corrected.correctionFlags() = {1, 0, 0, 0, 0, 0};
    ImageRecord keyed = image("K", 6, "plain.jpg");
    keyed.chromaKey().on = 1;
    keyed.chromaKey().keyColour = 1;
    ImageRecord external = image("E", 7, base + "/plain.jpg", ImageRecord::ExternalFile);
    const std::vector<Case> cases = {
        {"nothing changes it", image("P", 1, "plain.jpg"), true},
        {"progressive", image("Q", 2, "progressive.jpg"), true},
        {"an external file", external, true},
        {"turned by its record", turned, false},
        {"adjusted", adjusted, false},
        {"a quarter turn among its corrections", corrected, false},
        {"keyed", keyed, false},
        {"cut short", image("X", 8, "cut.jpg"), false},
    };
    std::vector<ImageRecord> records;
    for (const Case& c : cases)
        records.push_back(c.record);
    const QString file = path("waiting.qrx");
    buildJob(file, records, {});
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));

    for (const Case& c : cases) {
        const QString key = c.record.id.text();
        SCOPED_TRACE(c.what);
        vekImage::BitmapPtr atOnce, later;
        QString atOnceError, laterError;
        try {
            atOnce = doc.RefreshImage(key);
        } catch (const CMyException& error) {
            atOnceError = QString::fromUtf8(error.what());
        }
        try {
            later = doc.RefreshImage(key, true);
        } catch (const CMyException& error) {
            laterError = QString::fromUtf8(error.what());
        }
        EXPECT_EQ(laterError, atOnceError);
        if (QLatin1String(c.what) == QLatin1String("cut short")) {
            EXPECT_TRUE(laterError.contains("cut.jpg")) << laterError.toStdString();
            continue;
        }
        ASSERT_TRUE(atOnce && later) << atOnceError.toStdString();
        const auto bitmap = std::dynamic_pointer_cast<vekImage::Bitmap>(later);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->pixelsPending(), c.waits);
        EXPECT_EQ(later->width(), atOnce->width());
        EXPECT_EQ(later->height(), atOnce->height());
        EXPECT_EQ(later->hasAlpha(), atOnce->hasAlpha());
        EXPECT_EQ(later->image(), atOnce->image());
    }
}

TEST_F(DocumentImagesTest, StoredDefaultKeyingMeetsTheMatteBoundOnTheTestPortraits)
{
    // The stored defaults: plain green (or blue) as the key hue, the angles 10 and 3 degrees,
    // the tolerances 0.05 and 0.2; the engine's bounds for its own keying hold.
    struct Case {
        keying::Screen screen;
        std::uint32_t keyColour;
        const char* name;
    };
    for (const Case c : {Case{keying::Screen::Green, 1, "green"}, Case{keying::Screen::Blue, 2, "blue"}}) {
        SCOPED_TRACE(c.name);
        const keying::Portrait portrait = keying::makePortrait(c.screen);
        ImageRecord r = image("P", 1, "p.png");
        r.chromaKey().on = 1;
        r.chromaKey().keyColour = c.keyColour;
        const QString file = path(QStringLiteral("portrait-%1.qrx").arg(c.name));
        buildJob(file, {r}, {}, {{"P", {portrait.picture, portrait.picture, {}, {}}}});
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        const auto keyed = doc.RefreshImage("P");
        ASSERT_TRUE(keyed);
        const keying::MatteError e = keying::matteError(keyed->pixels(), portrait.truth);
        EXPECT_LT(e.mean, 0.015);
        EXPECT_LT(e.edgeMean, 0.16);
        EXPECT_LT(e.solidWrong, 0.005);
        EXPECT_LT(e.screenWrong, 0.005);
        RecordProperty(std::string("matte_") + c.name, std::to_string(e.mean) + " / " + std::to_string(e.edgeMean));
    }
}

TEST_F(DocumentImagesTest, ClearingTheJobEmptiesTheCaches)
{
    const QString file = path("clear.qrx");
    buildJob(file, {image("N", 5, "n.png")}, {}, {{"N", {picture(8, 16, qRgb(1, 2, 3), qRgb(4, 5, 6)), {}, {}, {}}}});
    GetPageImageCache().Insert("page", vekImage::Bitmap::create());
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    ASSERT_TRUE(doc.GetImageBitmap("N", 0));
    EXPECT_EQ(doc.GetImageCache().GetCount(), 1u);
    ASSERT_TRUE(doc.CloseJob());
    EXPECT_EQ(doc.GetImageCache().GetCount(), 0u);
    EXPECT_EQ(GetPageImageCache().GetCount(), 0u);
    EXPECT_EQ(doc.GetImageCount(), 0);
}

// The engine reports its work through the document's sink, which never runs an event loop; a
// cancel stops the work, which then fails.
TEST_F(DocumentImagesTest, TheEventsSinkReportsAndCancels)
{
    QImage big(1200, 900, QImage::Format_RGB32);
    big.fill(qRgb(90, 120, 150));
    ASSERT_TRUE(big.save(dir.filePath("big.jpg"), "JPG"));
    const QString file = path("events.qrx");
    buildJob(file, {image("B", 1, dir.filePath("big.jpg"), ImageRecord::ExternalFile)}, {});
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    int reports = 0;
    doc.GetBitmapEvents()->setProgressHandler([&](vekImage::BitmapTask, int, int) { ++reports; });
    ASSERT_TRUE(doc.RefreshImage("B"));
    EXPECT_GT(reports, 0);
    doc.GetBitmapEvents()->setProgressHandler([&](vekImage::BitmapTask, int, int) { doc.GetBitmapEvents()->cancel(); });
    try {
        doc.RefreshImage("B");
        ADD_FAILURE() << "no exception";
    } catch (const CMyException& error) {
        EXPECT_EQ(std::uint32_t(error.Error()), 0x80080211u);
    }
    // The next piece of work starts afresh.
    doc.GetBitmapEvents()->setProgressHandler({});
    EXPECT_TRUE(doc.RefreshImage("B"));
}

// A 0x02xx header says the bitmap streams carry one more byte; a save keeps it so, or every
// stored picture of the job would be misread at the next open.
TEST_F(DocumentImagesTest, AHeaderOfVersionTwoSurvivesASave)
{
    const QString file = path("header2.qrx");
    buildJob(file, {image("N", 5, "n.png")}, {}, {{"N", {picture(8, 16, qRgb(1, 2, 3), qRgb(4, 5, 6)), {}, {}, {}}}},
             /*headerVersion2*/ true);
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        doc.FileValues().SetValue("JN", std::int32_t(3));
        doc.SetDirty();
        ASSERT_TRUE(doc.SaveJob());
        ASSERT_TRUE(doc.CloseJob());
    }
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    EXPECT_TRUE(doc.BitmapStreamsHaveExtraByte());
    const auto draft = doc.GetImageBitmap("N", 0);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->height(), 16);
}

// A print run's reads: every one on the one thread the wait keeps for its life, the event loop
// turned only for a read that outlasts a moment; a read given up on (Abort) ends the calls at once
// and finishes alone once its share answers, after the wait has gone. A thread and a turn of the
// loop for each photo cost a print of a school thousands of both.
TEST(ImageFileLoadWaitTest, ReadsOnOneKeptThreadAndTurnsTheLoopOnlyForALongRead)
{
    int turns = 0, asked = 0;
    bool giveUp = false;
    auto wait = std::make_unique<ImageFileLoadWait>(
        [&](const QString&, const QString&, ImageFileLoadWait::Kind, const std::function<bool()>& ready) {
            ++asked;
            if (ready())
                return !giveUp;
            ++turns;
            TurnUntil([&] { return ready() || giveUp; });
            return !giveUp;
        });
    std::mutex mutex;
    std::set<pid_t> threads;
    constexpr int kReads = 200;
    for (int i = 0; i < kReads; ++i)
        ImageFileLoadWait::Call(QStringLiteral("/photos"), QStringLiteral("IMG_%1.JPG").arg(i), [&] {
            const std::lock_guard<std::mutex> hold(mutex);
            threads.insert(pid_t(::gettid()));
        });
    EXPECT_EQ(threads.size(), 1u) << "a thread was started for each read";
    EXPECT_FALSE(threads.count(pid_t(::gettid())));
    // On a busy machine a quick read may outlast the moment now and then, never most of the time.
    EXPECT_LT(turns, kReads / 2) << "the event loop was turned for quick reads";

    // A long read: the loop turns until it ends, and what it throws is thrown to the caller.
    const int turnsBefore = turns;
    std::atomic<bool> release{false};
    QTimer::singleShot(300, [&] { release = true; });
    try {
        ImageFileLoadWait::Call(QStringLiteral("/photos"), QStringLiteral("IMG_LONG.JPG"), [&] {
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            throw CMyException(E_ACCESSDENIED, QStringLiteral("refused"));
        });
        ADD_FAILURE() << "the read's failure was not thrown";
    } catch (const CMyException& failure) {
        EXPECT_EQ(failure.Error(), E_ACCESSDENIED);
    }
    EXPECT_GT(turns, turnsBefore) << "a long read did not turn the event loop";

    // Given up on while a read is held: this call and every later one throw E_ABORT, the later
    // without reading; the held read ends alone once let go, the wait gone.
    const auto held = std::make_shared<std::atomic<bool>>(false);
    const auto heldEnded = std::make_shared<std::atomic<bool>>(false);
    QTimer::singleShot(100, [&] { giveUp = true; });
    const auto expectAborted = [](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "a call went on after the wait was given up";
        } catch (const CMyException& aborted) {
            EXPECT_EQ(aborted.Error(), E_ABORT);
        }
    };
    expectAborted([&] {
        ImageFileLoadWait::Call(QStringLiteral("/share"), QStringLiteral("IMG_HELD.JPG"), [held, heldEnded] {
            while (!held->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            heldEnded->store(true);
        });
    });
    bool readLater = false;
    const int askedBefore = asked;
    expectAborted([&] { ImageFileLoadWait::Call(QStringLiteral("/share"), QStringLiteral("IMG_NEXT.JPG"), [&] { readLater = true; }); });
    EXPECT_EQ(asked, askedBefore) << "the wait was asked again after it was given up";
    wait.reset();
    held->store(true);
    const QDeadlineTimer deadline(60000);
    while (!heldEnded->load() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(heldEnded->load());
    EXPECT_FALSE(readLater);
}

// A print run's photo on a local disk is looked up and read on the run's own thread, as without a
// wait: a hand-over for each costs a print of a school as much as its look-ups. One on a share goes
// to the wait's thread, the wait naming it, though the other lies on a local disk beside it.
TEST_F(DocumentImagesTest, APrintRunReadsPhotosOnALocalDiskHereAndOnlyThoseOnAShareOnItsThread)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    ShareMount fuse;
    QString why;
    if (!fuse.mount(path("server"), path("share"), ShareMount::Options(), &why))
        GTEST_SKIP() << why.toStdString();
    for (const bool onShare : {false, true}) {
        SCOPED_TRACE(onShare ? "on the share" : "on a local disk");
        const QString folder = path(onShare ? "share/job" : "local/job");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(picture(40, 20, qRgb(30, 190, 30), qRgb(200, 40, 50)).save(folder + "/IMG_1.png"));
        const QString job = folder + "/job.qrx";
        buildJob(job, {image("D", 1, "IMG_1.png")}, {}, {});
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(job, false));
        QStringList told;
        const ImageFileLoadWait wait([&](const QString&, const QString& name, ImageFileLoadWait::Kind,
                                         const std::function<bool()>& ready) {
            told << name;
            return TurnUntil(ready);
        });
        const auto full = doc.RefreshImage("D");
        ASSERT_TRUE(full);
        EXPECT_EQ(full->width(), 40);
        if (onShare)
            EXPECT_TRUE(told.contains("IMG_1.png")) << told.join(QLatin1Char('|')).toStdString();
        else
            EXPECT_TRUE(told.isEmpty()) << "read on the wait's thread: " << told.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(doc.CloseJob());
    }
}

// A print run's photo of a job on a local disk whose file is reached through a link into a share
// that stops answering, or lies in the title's "#images" folder that is such a link or has such a
// share mounted onto it after the job opened, or is stored by a drive's path ("P:\photos\...")
// whose drive is mapped to a local folder in which "photos" is such a link or mount: the look-up
// and the read wait on the wait's thread, the wait naming the folder that does not answer, and the
// window's thread never waits on the share; an Abort meanwhile ends the wait while the share is
// still stopped. A link to a local file is read here.
TEST_F(DocumentImagesTest, APrintRunReadsAPhotoReachedThroughALinkOrMountIntoAStoppedShareOnItsThread)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    ShareMount fuse;
    QString why;
    if (!fuse.mount(path("server"), path("share"), ShareMount::Options(), &why))
        GTEST_SKIP() << why.toStdString();
    enum class Layout { FileLink, ImagesLink, MountedOnImages, LocalLink, DriveFolderLink, MountedInDriveFolder };
    enum class Then { Answers, Aborted };
    const struct {
        const char* name;
        Layout layout;
        Then then = Then::Answers; // once the wait is told of the folder
    } cases[] = {
        {"the photo file a link into the share", Layout::FileLink},
        {"the title's #images folder a link into the share", Layout::ImagesLink},
        {"a share mounted onto the #images folder once the job is open", Layout::MountedOnImages},
        {"the photo file a link to a local file", Layout::LocalLink},
        {"a mapped drive's photos folder a link into the share", Layout::DriveFolderLink},
        {"a mapped drive's photos folder a link into the share, aborted", Layout::DriveFolderLink, Then::Aborted},
        {"a share mounted onto a mapped drive's photos folder", Layout::MountedInDriveFolder},
        {"a share mounted onto a mapped drive's photos folder, aborted", Layout::MountedInDriveFolder, Then::Aborted},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = path(QStringLiteral("local%1/job").arg(++n));
        const QString images = folder + "/job#images";
        const QString photos = path(QStringLiteral("share/%1").arg(n)), other = path(QStringLiteral("local%1/other").arg(n));
        // The folder drive P: stands for, and its "photos" folder the stored path names.
        const QString drive = path(QStringLiteral("local%1/drive-p").arg(n)), drivePhotos = drive + "/photos";
        ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(photos) && QDir().mkpath(other) && QDir().mkpath(drive));
        const QString held = (c.layout == Layout::LocalLink ? other : photos) + "/IMG_1.png";
        ASSERT_TRUE(picture(40, 20, qRgb(30, 190, 30), qRgb(200, 40, 50)).save(held));
        QString stored = QStringLiteral("IMG_1.png");
        switch (c.layout) {
        case Layout::FileLink:
        case Layout::LocalLink:
            ASSERT_TRUE(QFile::link(held, folder + "/IMG_1.png"));
            break;
        case Layout::ImagesLink:
            ASSERT_TRUE(QFile::link(photos, images));
            break;
        case Layout::MountedOnImages:
            ASSERT_TRUE(QDir().mkpath(images));
            break;
        case Layout::DriveFolderLink:
            ASSERT_TRUE(QFile::link(photos, drivePhotos));
            stored = QStringLiteral("P:\\photos\\IMG_1.png");
            break;
        case Layout::MountedInDriveFolder:
            ASSERT_TRUE(QDir().mkpath(drivePhotos));
            stored = QStringLiteral("P:\\photos\\IMG_1.png");
            break;
        }
        SaveImageDriveMap({{"P:", drive}});
        const QString job = folder + "/job.qrx";
        buildJob(job, {image("D", 1, stored)}, {}, {});
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(job, false));
        ShareMount later;
        ShareMount* stopped = &fuse;
        const QString mountedOn = c.layout == Layout::MountedOnImages        ? images
                                  : c.layout == Layout::MountedInDriveFolder ? drivePhotos
                                                                             : QString();
        if (!mountedOn.isEmpty()) {
            const QString server = path(QStringLiteral("server-later%1").arg(n));
            ASSERT_TRUE(later.mount(server, mountedOn, ShareMount::Options(), &why)) << why.toStdString();
            ASSERT_TRUE(QFile::copy(held, mountedOn + "/IMG_1.png"));
            stopped = &later;
        }
        const QString jobFolder = QFileInfo(job).canonicalPath();
        // Where the link leads, as it is written; the job's "#images" folder by the job's path; the
        // drive's photos folder as the map names it.
        const bool onDrive = c.layout == Layout::DriveFolderLink || c.layout == Layout::MountedInDriveFolder;
        const QString named = c.layout == Layout::FileLink ? photos : onDrive ? drivePhotos : jobFolder + "/job#images";
        QStringList told;
        const ImageFileLoadWait wait([&](const QString& waited, const QString& name, ImageFileLoadWait::Kind,
                                         const std::function<bool()>& ready) {
            told << waited + QLatin1Char('/') + name;
            if (c.then == Then::Aborted && !ready())
                return false;
            return TurnUntil(ready);
        });
        stopped->pause(30000);
        LoopTurns turns;
        if (c.then == Then::Answers)
            QTimer::singleShot(1500, [&] { stopped->resume(); });
        std::shared_ptr<vekImage::IBitmap> full;
        bool threw = false;
        try {
            full = doc.RefreshImage("D");
        } catch (const CMyException&) {
            threw = true;
        }
        const bool stoppedAtTheEnd = !stopped->resumedByWatch() && stopped->pausedMs() < 0;
        const int waits = stoppedAtTheEnd ? turns.waitsOnStoppedShare() : -1;
        stopped->resume();
        if (c.layout == Layout::LocalLink) {
            ASSERT_TRUE(full);
            EXPECT_EQ(full->width(), 40);
            EXPECT_TRUE(told.isEmpty()) << "read on the wait's thread: " << told.join(QLatin1Char('|')).toStdString();
            ASSERT_TRUE(doc.CloseJob());
            continue;
        }
        EXPECT_FALSE(stopped->resumedByWatch()) << "the window's thread waited on the share";
        EXPECT_EQ(waits < 0 ? turns.waitsOnShare(stopped->pausedMs()) : waits, 0)
            << "the event loop waited on the share: " << turns.said();
        EXPECT_TRUE(told.contains(named + "/IMG_1.png")) << told.join(QLatin1Char('|')).toStdString();
        if (c.then == Then::Aborted) {
            EXPECT_TRUE(threw) << "the wait given up on ended the look-up";
            EXPECT_TRUE(stoppedAtTheEnd) << "it ended while the share did not answer";
        } else {
            ASSERT_TRUE(full);
            EXPECT_EQ(full->width(), 40);
        }
        ASSERT_TRUE(doc.CloseJob());
    }
}

// A print run's photo whose full picture the job file keeps, the job on a share that stops
// answering once it is open (by its own path, or through a link into the share): the picture is
// read on the run's file thread, its wait told the job's folder as the job's, and the window's
// thread never waits on the share for it.
TEST_F(DocumentImagesTest, APrintRunReadsAPictureTheJobKeepsOnAStoppedShareWithoutTheWindowWaiting)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString local = path("job.qrx");
    // Large enough that its stream lies in the file's own sectors, not in the small streams the
    // open read with the directory.
    std::map<QString, Pictures> pictures;
    pictures["I1"] = {picture(40, 30, qRgb(10, 200, 20), qRgb(200, 30, 40)),
                      picture(320, 240, qRgb(10, 200, 20), qRgb(200, 30, 40)),
                      {},
                      {}};
    buildJob(local, {image("I1", 1, QStringLiteral("IMG_1.JPG"))}, {}, pictures);
    const QString share = path("share");
    ShareMount fuse;
    QString why;
    const QString job = CopyOntoUncachedShare(fuse, path("server"), share, local, &why);
    if (job.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString linked = CopyReachedThroughLink(job, path("Jobs"), &why);
    ASSERT_FALSE(linked.isEmpty()) << why.toStdString();

    QStringList told;
    ImageFileLoadWait wait([&](const QString& folder, const QString& name, ImageFileLoadWait::Kind kind,
                               const std::function<bool()>& ready) {
        if (kind == ImageFileLoadWait::Kind::Job)
            told << folder + QLatin1Char('/') + name;
        return TurnUntil(ready);
    });
    for (const QString& opened : {job, linked}) {
        SCOPED_TRACE(opened.toStdString());
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(opened, false));
        told.clear();
        fuse.pause(30000);
        LoopTurns turns;
        QTimer::singleShot(1500, [&] { fuse.resume(); });
        const auto full = doc.RefreshImage("I1");
        fuse.resume();
        const int waits = turns.waitsOnShare(fuse.pausedMs());
        EXPECT_FALSE(fuse.resumedByWatch()) << "the window's thread waited on the share";
        EXPECT_EQ(waits, 0) << "the event loop waited on the share: " << turns.said();
        ASSERT_TRUE(full);
        EXPECT_EQ(full->width(), 320);
        EXPECT_TRUE(told.contains(opened)) << told.join(QLatin1Char('|')).toStdString();
        std::printf("[ share    ] the job's picture: stopped %lld ms, the event loop's longest wait %lld ms\n",
                    static_cast<long long>(fuse.pausedMs()), static_cast<long long>(turns.longestMs()));
    }
}

// The preview's photos of a job on a share that stops answering once it is open, the drafts kept
// in the job's file: asked for on the window's thread, each is read on the preview's reading
// thread, told as being read meanwhile, the job's folder named, and the composite's read-ahead
// reads nothing of the job; once the share answers, the pages are told and the drafts are there.
// The window's thread never waits on the share, the job opened by its own path or through a link.
TEST_F(DocumentImagesTest, ThePreviewReadsTheDraftsTheJobKeepsOnAStoppedShareWithoutTheWindowWaiting)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString local = path("job.qrx");
    // Large enough that their streams lie in the file's own sectors.
    std::map<QString, Pictures> pictures;
    for (const char* id : {"I1", "I2"})
        pictures[id] = {picture(320, 240, qRgb(10, 200, 20), qRgb(200, 30, 40)), {}, {}, {}};
    buildJob(local, {image("I1", 1, QStringLiteral("IMG_1.JPG")), image("I2", 2, QStringLiteral("IMG_2.JPG"))}, {},
             pictures);
    const QString share = path("share");
    ShareMount fuse;
    QString why;
    const QString job = CopyOntoUncachedShare(fuse, path("server"), share, local, &why);
    if (job.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString linked = CopyReachedThroughLink(job, path("Jobs"), &why);
    ASSERT_FALSE(linked.isEmpty()) << why.toStdString();

    for (const QString& opened : {job, linked}) {
        SCOPED_TRACE(opened.toStdString());
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(opened, false));
        ReadsTold told;
        const ImageFileReadWait photos;
        const std::uint64_t notReady = ImageFileReadWait::NotReady();
        fuse.pause(30000);
        try {
            doc.GetImageBitmap(QStringLiteral("I1"), 0);
            ADD_FAILURE() << "the draft was given while the share was stopped";
        } catch (const CMyException& pending) {
            EXPECT_EQ(pending.Error(), E_CANNOT_OPEN_FILE) << pending.what();
            EXPECT_TRUE(pending.message().contains(QDir::toNativeSeparators(QFileInfo(opened).path())))
                << pending.what();
        }
        EXPECT_NE(ImageFileReadWait::NotReady(), notReady);
        EXPECT_TRUE(doc.ReadPlainDraftRecord(QStringLiteral("I2")).isEmpty());
        QString file;
        std::int64_t bytes = 0;
        EXPECT_FALSE(doc.DraftToMakeFromFile(QStringLiteral("I2"), &file, &bytes));
        EXPECT_FALSE(fuse.resumedByWatch()) << "the window's thread waited on the share";
        fuse.resume();

        ASSERT_TRUE(told.waitPast(0, QDeadlineTimer(60000))) << "the pages were never told the draft was read";
        const auto draft = doc.GetImageBitmap(QStringLiteral("I1"), 0);
        ASSERT_TRUE(draft);
        EXPECT_EQ(draft->width(), 320);
        EXPECT_TRUE(doc.IsImageWide(QStringLiteral("I1")));
    }
}
