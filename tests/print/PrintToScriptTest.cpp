// The print-job file back-end through the Print command: the file read back by olefile (tree,
// sector size, page records, each bitmap stored once), the pages read back through the image
// list, and failed or aborted runs that leave no file behind.
#include "BackEndRunTest.h"

#include "designs/CutMarks.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/Archive.h"
#include "imaging/model/DesignImageList.h"
#include "pages/PageDrawing.h"
#include "imaging/model/EngineError.h"
#include "imaging/model/Render.h"
#include "platform/storage/ByteStores.h"
#include "platform/storage/Storage.h"
#include "platform/ui/UserPrompt.h"
#include "print/PrintToScript.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace printtest;

namespace {

// One fact a line: sector size, the tree, the title, the colour profiles (list, code, length and
// md5 of the bytes), the page count, then per page schema, composite, title, name and copies.
const char* kScriptReader = R"PY(
import sys, struct, olefile, hashlib
ole = olefile.OleFileIO(sys.argv[1])
print('sector', ole.sectorsize)
print('tree', ' '.join(sorted('/'.join(e) for e in ole.listdir(streams=True, storages=True))))
d = ole.openstream('@Header').read()
p = 0
def take(n):
    global p
    v = d[p:p + n]; p += n
    return v
def u16(): return struct.unpack('<H', take(2))[0]
def i32(): return struct.unpack('<i', take(4))[0]
def text():
    n = take(1)[0]
    if n == 255:
        n = u16()
        if n == 0xFFFF: n = struct.unpack('<I', take(4))[0]
    return take(n).decode('cp1252')
assert take(5) == b'@xox@'
text(); schema = u16(); take(16 + 4); text(); text(); take(8); text(); print('title', text()); u16()
assert schema in (0x200, 0x400)
if schema == 0x400:
    for i in range(i32()):
        lst = i32(); code = i32()
        body = take(i32()) if code == -2 else b''
        print('profile', lst, code, len(body), hashlib.md5(body).hexdigest())
pages = i32(); print('pages', pages)
for i in range(pages):
    s = u16(); comp = i32(); t = text(); name = text(); copies = i32(); w = struct.unpack('<dd', take(16))
    cut = take(int(sys.argv[2])); align = i32(); take(4); take(2)
    print('page', hex(s), comp, t, name, copies, w[0], w[1], align)
print('rest', len(d) - p)
)PY";

QStringList readKrw(const QString& file, int cutMarksBytes)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromLatin1(kScriptReader), file, QString::number(cutMarksBytes)});
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A page as the page renderer of print-job output behaves: while it holds the file's bitmap
// storage, producing its page image stores each bitmap its images reference, by key, unless the
// key is there already, and a store that fails throws. Page image 1 (the preview's) is the page
// image itself.
class ScriptPage : public testpages::TestPage {
public:
    using TestPage::TestPage;

    vekImage::ImagePtr GetPageImage(int index) override
    {
        if (noImage)
            return nullptr;
        if (onImage)
            onImage();
        if (index == 2 && GetImageInterface()) {
            for (const QString& key : keys)
                storeOnce(*GetImageInterface(), key);
        }
        return TestPage::GetPageImage(index == 1 ? 2 : index);
    }
    bool HasSeparateLayer() const override { return separateLayer; }

    QStringList keys;
    bool separateLayer = false;
    std::function<void()> onImage;
    static inline int stores = 0;

private:
    static void storeOnce(storage::Storage& bitmaps, const QString& key)
    {
        storage::StreamPtr stream;
        constexpr std::uint32_t mode = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;
        if (SUCCEEDED(bitmaps.openStream(key, mode, &stream)))
            return;
        ASSERT_EQ(bitmaps.createStream(key, mode, &stream), S_OK);
        const QByteArray bytes = key.toUtf8().repeated(100);
        std::uint32_t done = 0;
        // A full disk met by an earlier page's write on the folder thread fails the next one.
        if (const HRESULT hr = stream->write(bytes.constData(), std::uint32_t(bytes.size()), &done); FAILED(hr))
            throw ComError(hr, QStringLiteral("The picture cannot be stored."));
        ++stores;
    }
};

// A page image the engine cannot store (its saving fails as an out-of-memory would).
class UnstorableComposite : public vekImage::Composite {
public:
    void save(storage::Stream&) const override
    {
        throw vekImage::EngineError(E_OUTOFMEMORY, QUuid(), QStringLiteral("cannot store"));
    }
};

// Draws an engine image of w × h inches at 50 dpi on white.
QImage drawImage(vekImage::IImage& image, double w, double h)
{
    using namespace vekImage;
    QImage pixels(int(w * 50), int(h * 50), QImage::Format_RGB32);
    pixels.fill(Qt::white);
    const TVekFrame frame(VekUnitInch, w / 2, h / 2, w, h, 0.0);
    TVekRect rect(0, 0, pixels.width(), pixels.height());
    TVekMapping mapping(rect);
    mapping.ToPixels(frame, rect);
    QPainter painter(&pixels);
    TVekRenderRecord record;
    record.frame = frame;
    DrawImage(image, painter, mapping, frame, record, 0);
    return pixels;
}

class ScriptPages : public IPrintPageFactory {
public:
    std::unique_ptr<CPage> MakePackItem(const QString& id) override { return make(QStringLiteral("pack:") + id); }
    std::shared_ptr<CPage> MakeComposite(const QString& id) override { return make(QStringLiteral("comp:") + id); }
    std::shared_ptr<CPage> MakeGroup(const QString& id) override { return make(QStringLiteral("group:") + id); }
    std::unique_ptr<CPage> MakeFolderHeader(const QString& folder, const QString&) override
    {
        return make(QStringLiteral("header:") + folder);
    }
    std::unique_ptr<CPage> MakeSubjectStrip(const QString& subject, const QString&) override
    {
        return make(QStringLiteral("strip:") + subject);
    }

    std::function<void(ScriptPage&)> configure;
    std::vector<ScriptPage*> made; // live only during the run

private:
    std::unique_ptr<ScriptPage> make(const QString& title)
    {
        auto page = std::make_unique<ScriptPage>(nullptr, title);
        // Every page shares one bitmap and has one of its own.
        page->keys = {QStringLiteral("shared"), QStringLiteral("own-") + title.section(QLatin1Char(':'), 1)};
        if (configure)
            configure(*page);
        return page;
    }
};

class PrintToScriptTest : public BackEndRunTest {
public:
    void SetUp() override
    {
        BackEndRunTest::SetUp();
        RegisterScriptBackEnd();
        CPrintSettings& s = GetPrintSettings();
        s.target = CPrintSettings::ToPrintJobFile;
        s.SetOutputFolder(out());
        s.align = 5;
        ScriptPage::stores = 0;
    }

    bool print()
    {
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"), 2);
        job->AddEntry(QStringLiteral("E2"), QStringLiteral("1"), 1);
        job->AddEntry(QStringLiteral("E3"), QStringLiteral("1"), 1);
        return runPrint(pages);
    }

    ScriptPages pages;
};

TEST_F(PrintToScriptTest, ARunReadsBackWithItsPagesAndEachBitmapOnce)
{
    pages.configure = [](ScriptPage& page) { page.separateLayer = page.title.endsWith(QLatin1String("E2")); };
    ASSERT_TRUE(print());
    EXPECT_TRUE(prompt->messages().empty());
    const QStringList names = files();
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^@_untitled__\\d{4}\\.krw$")).match(names[0]).hasMatch())
        << names[0].toStdString();
    const QString path = QDir(out()).filePath(names[0]);

    CCutMarks none;
    vek::ArchiveMemory cut;
    none.Write(cut);
    const QStringList facts = readKrw(path, int(cut.Size()));
    const QStringList expected{
        QStringLiteral("sector 4096"),
        QStringLiteral("tree @Bitmaps @Bitmaps/own-E1 @Bitmaps/own-E2 @Bitmaps/own-E3 @Bitmaps/shared @Header "
                       "@Images @Images/Page0 @Images/Page1 @Images/Page2"),
        QStringLiteral("title <untitled>"),
        QStringLiteral("pages 3"),
        QStringLiteral("page 0x200 0 pack:E1 Page0 2 4.0 6.0 5"),
        QStringLiteral("page 0x300 1 pack:E2 Page1 1 4.0 6.0 5"),
        QStringLiteral("page 0x200 0 pack:E3 Page2 1 4.0 6.0 5"),
        QStringLiteral("rest 0"),
    };
    // The engine's image list may keep more than one entry per page; the tree lines up to the
    // pages' own names.
    ASSERT_EQ(facts.size(), expected.size()) << facts.join(QLatin1Char('\n')).toStdString();
    for (int i = 0; i < facts.size(); ++i) {
        if (i == 1)
            continue;
        EXPECT_EQ(facts[i], expected[i]);
    }
    for (const QString& entry : expected[1].split(QLatin1Char(' ')).mid(1))
        EXPECT_TRUE(facts[1].split(QLatin1Char(' ')).contains(entry))
            << entry.toStdString() << " in " << facts[1].toStdString();
    EXPECT_EQ(facts[1].count(QLatin1String("@Bitmaps/")), 4);
    EXPECT_EQ(ScriptPage::stores, 4);

    // The pages come back through the engine's image list with their previews.
    storage::StoragePtr root, images;
    ASSERT_EQ(storage::openStorage(path, storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &root), S_OK);
    ASSERT_EQ(root->openStorage(QStringLiteral("@Images"), storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &images),
              S_OK);
    vekImage::DesignImageList list;
    list.attachStorage(images);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const vekImage::ImagePtr back = list.fetch(QStringLiteral("Page%1").arg(i));
        ASSERT_TRUE(back);
        testpages::TestPage printed(nullptr, QStringLiteral("pack:E%1").arg(i + 1));
        EXPECT_EQ(drawImage(*back, 4, 6), drawImage(*printed.GetPageImage(2), 4, 6));
        const vekImage::BitmapPtr preview = list.fetchPreview(QStringLiteral("Page%1").arg(i));
        ASSERT_TRUE(preview);
        EXPECT_EQ(QSize(preview->width(), preview->height()), ScriptPageImageBox(4, 6));
    }
}

TEST_F(PrintToScriptTest, FailedAndAbortedRunsLeaveNoFile)
{
    struct Case {
        const char* name;
        std::function<void(ScriptPage&)> configure;
        bool reported; // a message box tells the user
        rlim_t fileLimit = 0; // the bytes a file may have during the run (0: no limit)
        const char* says = nullptr; // the box's words before the folder's path
        bool diskFull = false;      // every write of the file meets a full disk
    } cases[] = {
        {"missing page image", [](ScriptPage& page) { page.noImage = page.title.endsWith(QLatin1String("E2")); }, true},
        {"zero-size page", [](ScriptPage& page) { page.width = page.title.endsWith(QLatin1String("E3")) ? 0 : 4; },
         true},
        {"the engine cannot store the second page",
         [](ScriptPage& page) {
             if (page.title.endsWith(QLatin1String("E2"))) {
                 auto image = std::make_shared<UnstorableComposite>();
                 image->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 4, 6, 0));
                 page.image = image;
             }
         },
         true},
        {"aborted on the second page",
         [](ScriptPage& page) {
             if (page.title.endsWith(QLatin1String("E2")))
                 page.onImage = [] { SetPrintAborted(true); };
         },
         false},
        // As a full disk: the file's writes fail as it is made, or part way.
        {"the disk is full", [](ScriptPage&) {}, true, 4096, "No print-job file can be made in "},
        {"the disk fills up", [](ScriptPage&) {}, true, 20000, "No print-job file can be made in "},
        {"no space left on the disk", [](ScriptPage&) {}, true, 0, "No print-job file can be made in ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out()).removeRecursively();
        job->queues.clear();
        SetPrintAborted(false);
        prompt = std::make_unique<ui::ScriptedPrompt>();
        pages.configure = c.configure;
        {
            std::optional<printtest::FileSizeLimit> limit;
            if (c.fileLimit) {
                ASSERT_TRUE(limit.emplace(c.fileLimit).set());
            }
            if (c.diskFull)
                storage::detail::setFileWriteCheck([](int, std::uint64_t, std::size_t) { return HRESULT(STG_E_MEDIUMFULL); });
            const auto writable = qScopeGuard([] { storage::detail::setFileWriteCheck(nullptr); });
            EXPECT_FALSE(print());
        }
        EXPECT_TRUE(files().isEmpty()) << files().join(QLatin1Char(' ')).toStdString();
        ASSERT_EQ(prompt->messages().size(), c.reported ? 1u : 0u);
        if (c.says) {
            // The box names the folder, where no file was made, and the cause; a full disk in the
            // system's words, as the PDF output's box says it.
            const QString text = prompt->messages().front().text;
            const QString named = QStringLiteral("Print Error: ") + QString::fromLatin1(c.says)
                                  + QDir::toNativeSeparators(out()) + QStringLiteral(": ");
            EXPECT_TRUE(text.startsWith(named)) << text.toStdString();
            EXPECT_GT(text.size(), named.size()) << text.toStdString();
            if (c.diskFull) {
                EXPECT_EQ(text.toStdString(), (named + QStringLiteral("No space left on device")).toStdString());
            }
        }
    }
}

TEST_F(PrintToScriptTest, AFolderThatCannotBeMadeIsReportedAndNothingIsWritten)
{
    QFile blocker(folder.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString target = folder.filePath(QStringLiteral("file/out"));
    GetPrintSettings().SetOutputFolder(target);
    EXPECT_FALSE(print());
    ASSERT_EQ(prompt->messages().size(), 1u);
    EXPECT_TRUE(prompt->messages()[0].text.contains(target)) << prompt->messages()[0].text.toStdString();
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("file")});
}

TEST_F(PrintToScriptTest, TheFileIsNamedInTheProgress)
{
    ASSERT_TRUE(print());
    ASSERT_TRUE(host.lastProgress);
    const QStringList names = files();
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(host.lastProgress->files.contains(names[0]));
}

} // namespace

// The job's colour profiles go into the header: both lists' records, the embedded one with its
// bytes as the job holds them.
TEST_F(PrintToScriptTest, TheJobsColourProfilesAreInTheHeader)
{
    ASSERT_TRUE(document.NewJob());
    QByteArray icc(300'000, '\0');
    for (int i = 0; i < icc.size(); ++i)
        icc[i] = char(i * 7 + i / 1000);
    {
        const storage::StoragePtr list = document.OpenImagesStorage(CTheDocument::kIndividualImages);
        storage::StreamPtr stream;
        constexpr std::uint32_t mode = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_CREATE;
        ASSERT_EQ(list->createStream(QStringLiteral("@ICM"), mode, &stream), S_OK);
        const std::int32_t embedded = -2;
        std::uint32_t done = 0;
        ASSERT_EQ(stream->write(&embedded, 4, &done), S_OK);
        ASSERT_EQ(stream->write(icc.constData(), std::uint32_t(icc.size()), &done), S_OK);
    }
    document.ReleaseColorProfileFiles(); // read again, from the list's stream
    ASSERT_TRUE(document.SetColorProfileEntry(3, false, CTheDocument::kGroupImages));

    ASSERT_TRUE(print());
    const QStringList names = files();
    ASSERT_EQ(names.size(), 1);
    CCutMarks none;
    vek::ArchiveMemory cut;
    none.Write(cut);
    const QStringList facts = readKrw(QDir(out()).filePath(names[0]), int(cut.Size()));
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(icc, QCryptographicHash::Md5).toHex());
    EXPECT_TRUE(facts.contains(QStringLiteral("profile -2 -2 300000 ") + digest)) << facts.join('\n').toStdString();
    EXPECT_TRUE(facts.contains(QStringLiteral("profile -1 3 0 d41d8cd98f00b204e9800998ecf8427e")))
        << facts.join('\n').toStdString();
    EXPECT_TRUE(facts.contains(QStringLiteral("pages 3")));
    document.CloseJob();
}
