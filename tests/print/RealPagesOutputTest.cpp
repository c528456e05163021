// The file back-ends with a real pack item page over a job image, where the tests beside them use
// pages made in code. A print-job file: the page image the file keeps holds the subject's picture
// itself (no hole waits for a print access to be filled), so a reader of the file draws exactly
// what the printer drew, and the picture's bitmap is stored once under its key. Bitmap files: the
// page is cut under its pack layout's own cut marks, each piece drawn as that region of the page.
// The index line: the default pattern over the page's own texts.
#include "../pages/JobImagesFixture.h"
#include "../pages/PackFixtures.h"

#include "imaging/model/DesignImageList.h"
#include "imaging/model/Render.h"
#include "joblists/ItemsList.h"
#include "pages/PackItemPage.h"
#include "pages/PageDrawing.h"
#include "platform/storage/Storage.h"
#include "print/IndexLine.h"
#include "print/PrintSettings.h"
#include "print/PrintToBitmap.h"
#include "print/PrintToScript.h"

#include <QDir>
#include <QRegularExpression>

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

    storage::StoragePtr root, images, bitmaps;
    ASSERT_EQ(storage::openStorage(path, storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &root), S_OK);
    ASSERT_EQ(root->openStorage(QStringLiteral("@Images"), storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &images),
              S_OK);
    DesignImageList list;
    list.attachStorage(images);
    const ImagePtr back0 = list.fetch(QStringLiteral("Page0"));
    ASSERT_TRUE(back0);
    // The file is read with no job and no page to answer a hole: it draws from what it holds.
    EXPECT_EQ(draw(*back0, 4, 3), printed);

    ASSERT_EQ(
        root->openStorage(QStringLiteral("@Bitmaps"), storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &bitmaps),
        S_OK);
    std::vector<storage::StatInfo> elements;
    ASSERT_EQ(bitmaps->enumElements(&elements), S_OK);
    EXPECT_EQ(elements.size(), 1u) << "two holes showing one picture store its bitmap once";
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
