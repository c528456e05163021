// The file back-ends with a real pack item page over a job image, where the tests beside them use
// pages made in code. A print-job file: the page image the file keeps holds the subject's picture
// itself (no hole waits for a print access to be filled), so a reader of the file draws exactly
// what the printer drew, and the picture's bitmap is stored once under its key. Bitmap files: the
// page is cut under its pack layout's own cut marks, each piece drawn as that region of the page.
// The index line: the default pattern over the page's own texts.
#include "../pages/JobImagesFixture.h"
#include "../pages/PackFixtures.h"
#include "PrintTestSupport.h"

#include "print/KrwFile.h"
#include "imaging/model/Render.h"
#include "joblists/ItemsList.h"
#include "pages/PackItemPage.h"
#include "pages/PageDrawing.h"
#include "platform/storage/Storage.h"
#include "print/IndexLine.h"
#include "print/PrintSettings.h"
#include "print/PrintToBitmap.h"
#include "print/PrintToPdf.h"
#include "print/PrintToScript.h"
#include "document/DocumentEvents.h"

#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>

#include <QPainter>

#include <gtest/gtest.h>

using namespace vekImage;
using namespace pagestest;

namespace {

// The job's match table answers an image's name where its accessors take the key, so the page
// is pointed at the image's key directly.
class KeyedPage : public CPackPageItem {
public:
    KeyedPage(CTheDocument* document, const PackRecord& pack, const QString& imageKey)
        : CPackPageItem(document, true, EmptyPage())
    {
        SetQueueLine(QStringLiteral("S1"), QString(), QString(), pack, PlateRecord());
        m_imageKey = imageKey;
    }
};

// An engine image of w × h inches drawn at 50 dpi on white.
QImage draw(IImage& image, double w, double h)
{
    QImage pixels(int(w * 50), int(h * 50), QImage::Format_RGB32);
    pixels.fill(Qt::white);
    const TVekFrame frame(VekUnitInch, w / 2, h / 2, w, h, 0.0);
    TVekRect rect(0, 0, pixels.width(), pixels.height());
    TVekMapping mapping(rect);
    mapping.ToPixels(frame, rect);
    QPainter painter(&pixels);
    TVekRenderRecord record;
    record.frame = frame;
    DrawImage(image, painter, mapping, frame, record, DrawPrintTransform);
    return pixels;
}

class RealPagesOutput : public JobImagesFixture {
protected:
    void SetUp() override
    {
        JobImagesFixture::SetUp();
        GetPrintSettings() = CPrintSettings();
        const QImage picture = twoColours(60, 40, Qt::red, Qt::blue);
        addFileImage(key, 7, QStringLiteral("Lee_Ann.png"), picture);
        putDraft(key, picture); // as the job keeps it
        ItemRecord subject;
        subject.id = CObjectID("S1");
        subject.label = QStringLiteral("Ann");
        doc.Items().Add(subject);

        // Two holes side by side on a 4 x 3 inch layout, cut between them.
        layout = sheet(4, 3);
        addHole(*layout, QStringLiteral("left"), inches(1, 1.5, 1.5, 1));
        addHole(*layout, QStringLiteral("right"), inches(3, 1.5, 1.5, 1));
        design = designs.add(GetPackLayoutDesigns(), QStringLiteral("RealPagesLayout"));
        design->single = layout;
        pack.name = QStringLiteral("RealPagesLayout");
        pack.description = QStringLiteral("Pack");
    }
    // Each target keeps its own folder.
    void target(CPrintSettings::Target kind)
    {
        GetPrintSettings().target = kind;
        GetPrintSettings().SetOutputFolder(out());
    }
    void TearDown() override
    {
        GetPrintSettings() = CPrintSettings();
        JobImagesFixture::TearDown();
    }
    QString out() const { return dir.filePath(QStringLiteral("out")); }

    const QString key = QStringLiteral("IMG-7");
    DesignRegistration designs;
    std::shared_ptr<Composite> layout;
    std::shared_ptr<CodeDesign> design;
    PackRecord pack;
};

} // namespace

TEST_F(RealPagesOutput, APackPageInAPrintJobFileReadsBackDrawingAsItPrintedWithItsPictureStoredOnce)
{
    target(CPrintSettings::ToPrintJobFile);
    CPrintToScript back(&doc);
    ASSERT_TRUE(back.Open());
    ASSERT_TRUE(back.StartJob(nullptr));
    const QString path = back.GetFilePath();
    ASSERT_TRUE(path.startsWith(out())) << path.toStdString();
    {
        // The page is made fresh for the run, as the run's factory makes it: nothing has asked
        // it for a picture before the back-end does.
        KeyedPage page(&doc, pack, key);
        const bool ok = back.RenderPage(nullptr, page, 1, 0);
        ASSERT_TRUE(ok) << std::hex << back.GetErrorCode();
    }
    ASSERT_TRUE(back.Close(true));

    // What the printer draws: the final page image of a page of its own.
    KeyedPage printedPage(&doc, pack, key);
    const ImagePtr printedImage = printedPage.GetPageImage(0);
    ASSERT_TRUE(printedImage);
    const QImage printed = draw(*printedImage, 4, 3);
    ASSERT_EQ(printed.pixel(30, 75), QColor(Qt::red).rgb()) << "the picture shows on the printed page";
    ASSERT_EQ(printed.pixel(130, 75), QColor(Qt::red).rgb());

    {
        // The file is read with no job and no page to answer a hole: it draws from what it holds
        // (the page names its picture, kept once in "@Bitmaps").
        KrwFileReader reader;
        ASSERT_EQ(reader.Open(path), S_OK);
        const ImagePtr back0 = reader.PageImage(QStringLiteral("Page0"));
        ASSERT_TRUE(back0);
        EXPECT_EQ(draw(*back0, 4, 3), printed);
    }

    storage::StoragePtr root, bitmaps;
    ASSERT_EQ(storage::openStorage(path, storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &root), S_OK);

    ASSERT_EQ(
        root->openStorage(QStringLiteral("@Bitmaps"), storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &bitmaps),
        S_OK);
    std::vector<storage::StatInfo> elements;
    ASSERT_EQ(bitmaps->enumElements(&elements), S_OK);
    EXPECT_EQ(elements.size(), 1u) << "two holes showing one picture store its bitmap once";

    // The page names the picture it stored rather than carrying it again.
    const auto bytesOf = [](storage::Storage& parent, const QString& name) {
        storage::StreamPtr stream;
        EXPECT_EQ(parent.openStream(name, storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &stream), S_OK);
        QByteArray bytes(4 << 20, Qt::Uninitialized);
        std::uint32_t done = 0;
        if (stream)
            stream->read(bytes.data(), std::uint32_t(bytes.size()), &done);
        bytes.truncate(done);
        return bytes;
    };
    storage::StoragePtr images;
    ASSERT_EQ(root->openStorage(QStringLiteral("@Images"), storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &images),
              S_OK);
    const QByteArray picture = bytesOf(*bitmaps, elements[0].name);
    ASSERT_GT(picture.size(), 100);
    EXPECT_FALSE(bytesOf(*images, QStringLiteral("Page0")).contains(picture));
}

TEST_F(RealPagesOutput, APackPageIsCutIntoBitmapFilesUnderItsLayoutsCutMarks)
{
    design->marks.setUnits(VekUnitInch);
    design->marks.setAlongX(true);
    design->marks.setMarks({CutMark{2.0, true, false}});
    target(CPrintSettings::ToBitmapFiles);
    CPrintSettings& s = GetPrintSettings();
    s.cutMarksOn = true;
    s.bitmapFormat = 75;
    s.filenameExt = QStringLiteral("png");
    s.filenameUse = 2;
    s.filenameNextNo = 1;
    // At 100 dpi every edge of the layout falls on a whole pixel, wherever a piece starts.
    s.bitmapDPI = 100;

    KeyedPage page(&doc, pack, key);
    CPrintToBitmap back(&doc);
    ASSERT_TRUE(back.Open());
    ASSERT_TRUE(back.RenderPage(nullptr, page, 1, 0));
    ASSERT_TRUE(back.Close(true));
    const QStringList files = QDir(out()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();

    QImage whole(400, 300, QImage::Format_RGB888);
    whole.fill(Qt::white);
    {
        QPainter painter(&whole);
        DrawPageOnDevice(painter, whole.rect(), page, TVekSize(VekUnitInch, 4, 3, 0.0), PageMirror::No, 1);
    }
    ASSERT_EQ(whole.pixel(30, 150), QColor(Qt::red).rgb()) << "the subject's picture shows on the page";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i].toStdString());
        const QImage piece = QImage(QDir(out()).filePath(files[i])).convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(piece.size(), QSize(200, 300));
        EXPECT_EQ(piece, whole.copy(i * 200, 0, 200, 300));
    }
}

TEST_F(RealPagesOutput, TheIndexLineOfAPackPageReadsItsImageAndPack)
{
    const KeyedPage page(&doc, pack, key);
    GetIndexLineSettings() = IndexLineSettings();
    const QString line = PageIndexLine(page, QStringLiteral("/jobs/Spring.krj")).text;
    // The default pattern: file, date ("5-Jan-26"), time, image number, nothing, the page's title
    // (the subject by the job's name pattern, then the pack).
    const QRegularExpression expected(
        QStringLiteral("^Spring\\.krj [1-9][0-9]?-[A-Z][a-z]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} 7  .*: Pack$"));
    EXPECT_TRUE(expected.match(line).hasMatch()) << line.toStdString();

    GetIndexLineSettings().text = QStringLiteral("@t|@c|@q|@@");
    EXPECT_EQ(PageIndexLine(page, QString()).text, QStringLiteral("Lee_Ann|I0/C0/R0/G0/B0/S0||@"));
    GetIndexLineSettings() = IndexLineSettings();
}

// A job image with no pictures stored in the job (neither draft nor final): the print-job file
// takes its picture from the image's file, as every back-end does.
TEST_F(RealPagesOutput, APrintJobFileOfAnImageWithNoStoredPicturesTakesItFromItsFile)
{
    const QString bare = QStringLiteral("IMG-8");
    add(bare, 8, dir.filePath(QStringLiteral("Lee_Ann.png")), 0);
    target(CPrintSettings::ToPrintJobFile);
    CPrintToScript back(&doc);
    ASSERT_TRUE(back.Open());
    ASSERT_TRUE(back.StartJob(nullptr));
    {
        KeyedPage page(&doc, pack, bare);
        const bool ok = back.RenderPage(nullptr, page, 1, 0);
        ASSERT_TRUE(ok) << std::hex << back.GetErrorCode() << " "
                        << (prompt.messages().empty() ? std::string() : prompt.messages().back().text.toStdString());
    }
    ASSERT_TRUE(back.Close(true));
}

namespace {

// The pack pages a run makes here: every entry prints the fixture's subject with the pack and
// the picture the case chose.
class EntryFailurePages : public IPrintPageFactory {
public:
    explicit EntryFailurePages(CTheDocument* document) : document(document) {}
    std::unique_ptr<CPage> MakePackItem(const QString&) override
    {
        return std::make_unique<KeyedPage>(document, pack, imageKey);
    }
    std::shared_ptr<CPage> MakeComposite(const QString&) override { return nullptr; }
    std::shared_ptr<CPage> MakeGroup(const QString&) override { return nullptr; }
    std::unique_ptr<CPage> MakeFolderHeader(const QString&, const QString&) override { return nullptr; }
    std::unique_ptr<CPage> MakeSubjectStrip(const QString&, const QString&) override { return nullptr; }

    CTheDocument* document;
    PackRecord pack;
    QString imageKey;
};

class EntryFailures : public RealPagesOutput {
protected:
    void SetUp() override
    {
        RealPagesOutput::SetUp();
        SetPrintAborted(false);
        CVintrel::SetPackageOrder({0, 1, 2});
        CVintrel::SetPackageInclude(true, true, true);
        CVintrel::SetSubjectStripInclude(false, false);
        CVintrel::SetFolderHeaderInclude(false, false);
        job->AddSubject(QStringLiteral("S1"), QStringLiteral("A"));
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("S1"));
        RegisterPdfBackEnd();
        RegisterBitmapBackEnd();
        RegisterScriptBackEnd();
        // The PDF output works in a private folder below the system's temporary one: this
        // test's own, to see that it goes.
        oldTmp = qgetenv("TMPDIR");
        ASSERT_TRUE(QDir().mkpath(tmp()));
        qputenv("TMPDIR", tmp().toLocal8Bit());
        addFileImage(missingKey, 8, QStringLiteral("Gone_Ann.png"), QImage());
        makeDamagedLayout();
        makeEmptyLayout();
    }
    void TearDown() override
    {
        GetPackLayoutDesigns().Remove(QStringLiteral("DamagedLayout"));
        GetPackLayoutDesigns().Remove(QStringLiteral("EmptyLayout"));
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
        SetPrintAborted(false);
        RealPagesOutput::TearDown();
    }
    QString tmp() const { return dir.filePath(QStringLiteral("tmp")); }
    QString damagedFile() const { return dir.filePath(QStringLiteral("Damaged.pkl")); }
    // Whatever the run left in the output folder and the temporary folder.
    QStringList leftovers() const
    {
        const auto filter = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden;
        return QDir(out()).entryList(filter) + QDir(tmp()).entryList(filter);
    }

    // A pack layout file whose picture stream was cut short: the file opens, its picture does not.
    void makeDamagedLayout()
    {
        const DesignTemplatePtr design = CreateNewDesign(DesignKindPackLayout);
        design->GetImage(true)->setSize(TVekSize(VekUnitInch, 4, 3, 0.0));
        design->GetImage(true)->Add(com::Variant(), QStringLiteral("hole"), inches(2, 1.5, 2, 2), {},
                                    std::make_shared<ImageHole>());
        ASSERT_TRUE(design->SaveAsPath(damagedFile()));
        storage::StoragePtr root, images;
        storage::StreamPtr picture;
        ASSERT_EQ(storage::openStorage(damagedFile(), storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &root), S_OK);
        ASSERT_EQ(root->openStorage(QStringLiteral("@Images"), storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &images),
                  S_OK);
        ASSERT_EQ(images->openStream(QStringLiteral("Default"), storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &picture),
                  S_OK);
        ASSERT_EQ(picture->setSize(24), S_OK);
        picture.reset();
        ASSERT_EQ(images->commit(), S_OK);
        images.reset();
        ASSERT_EQ(root->commit(), S_OK);
        DesignEntry entry;
        entry.name = QStringLiteral("DamagedLayout");
        entry.description = QStringLiteral("Damaged");
        entry.file = damagedFile();
        entry.record = std::make_shared<DesignFileRecord>();
        entry.record->path = damagedFile();
        GetPackLayoutDesigns().Add(entry);
    }

    // A pack layout of 0 × 0 inches.
    void makeEmptyLayout()
    {
        const QString file = dir.filePath(QStringLiteral("Empty.pkl"));
        const DesignTemplatePtr design = CreateNewDesign(DesignKindPackLayout);
        design->GetImage(true)->setSize(TVekSize(VekUnitInch, 0, 0, 0.0));
        design->GetImage(true)->Add(com::Variant(), QStringLiteral("hole"), inches(2, 1.5, 2, 2), {},
                                    std::make_shared<ImageHole>());
        ASSERT_TRUE(design->SaveAsPath(file));
        DesignEntry entry;
        entry.name = QStringLiteral("EmptyLayout");
        entry.description = QStringLiteral("Empty");
        entry.file = file;
        entry.record = std::make_shared<DesignFileRecord>();
        entry.record->path = file;
        GetPackLayoutDesigns().Add(entry);
    }

    bool runPrint(IPrintPageFactory& pages)
    {
        FileOpenEvent opened;
        vintrel.OnEvent(&doc, &opened);
        vintrel.SelectAllFolders();
        return OnFilePrint(&doc, vintrel, host, pages);
    }

    const QString missingKey = QStringLiteral("IMG-8");
    QByteArray oldTmp;
    std::shared_ptr<FakeVintrelJob> job = std::make_shared<FakeVintrelJob>();
    CVintrel vintrel{nullptr, job};
    printtest::Host host;
};

} // namespace

// An entry that cannot print stops every output with one box that names the entry and the
// cause, in the same words on every output, and leaves nothing half written; Abort in the
// missing-picture box is the only box of its run.
TEST_F(EntryFailures, EachOutputStopsWithOneBoxNamingTheEntryAndLeavesNothing)
{
    // The fixture's subject has no names: its key names it.
    const QString subject = QStringLiteral("Subject \"S1\"");
    struct Output {
        const char* name;
        CPrintSettings::Target target;
    };
    const Output outputs[] = {
        {"PDF", CPrintSettings::ToPdf},
        {"bitmap files", CPrintSettings::ToBitmapFiles},
        {"print-job file", CPrintSettings::ToPrintJobFile},
    };
    struct Case {
        const char* name;
        QString layout;
        QString path;
        QString imageKey;
        bool abortInTheBox;
        QStringList named; // what the one box must name
    };
    const QString damagedName = QDir::toNativeSeparators(damagedFile());
    const Case cases[] = {
        {"missing pack layout", QStringLiteral("GoneLayout"), QString(), key, false,
         {QStringLiteral("Print Error: "), subject, QStringLiteral("\"GoneLayout\""), QStringLiteral("no such pack layout")}},
        {"damaged design", QStringLiteral("DamagedLayout"), damagedFile(), key, false,
         {QStringLiteral("Print Error: "), subject, QStringLiteral("\"DamagedLayout\""), damagedName,
          QStringLiteral("ends early"), QStringLiteral("(error 0x")}},
        {"pack layout of 0 × 0 inches", QStringLiteral("EmptyLayout"), dir.filePath(QStringLiteral("Empty.pkl")), key, false,
         {QStringLiteral("Print Error: "), QStringLiteral("pack layout \"EmptyLayout\" is 0 × 0 inches"),
          QStringLiteral("must be wider and taller than 0 inches")}},
        {"missing image then Abort", QStringLiteral("RealPagesLayout"), QString(), missingKey, true,
         {QStringLiteral("Cannot find bitmap image file"), QStringLiteral("Gone_Ann.png")}},
    };
    for (const Case& c : cases) {
        QStringList texts;
        for (const Output& output : outputs) {
            SCOPED_TRACE(std::string(c.name) + " on " + output.name);
            target(output.target);
            GetPrintSettings().filenameExt = output.target == CPrintSettings::ToBitmapFiles ? QStringLiteral("png") : QString();
            GetPrintSettings().bitmapFormat = 75;
            QDir(out()).removeRecursively();
            ClearPageImageCache();
            EntryFailurePages pages(&doc);
            pages.pack = pack;
            pages.pack.name = c.layout;
            pages.pack.path = c.path;
            pages.imageKey = c.imageKey;
            prompt.clearRecords();
            if (c.abortInTheBox)
                prompt.queueAnswer(ui::Answer::Abort);
            EXPECT_FALSE(runPrint(pages));
            ASSERT_EQ(prompt.messages().size(), 1u) << (prompt.messages().empty() ? std::string() : prompt.messages().back().text.toStdString());
            const QString text = prompt.messages().front().text;
            for (const QString& part : c.named)
                EXPECT_TRUE(text.contains(part)) << part.toStdString() << " in: " << text.toStdString();
            texts << text;
            EXPECT_EQ(leftovers(), QStringList()) << "nothing half written";
        }
        EXPECT_EQ(texts.count(texts.front()), texts.size()) << c.name << ": " << texts.join(" | ").toStdString();
    }
}
