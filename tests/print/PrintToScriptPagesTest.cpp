// A print-job file of a real pack item page over a job image: the page image the file keeps holds
// the subject's picture itself (no hole waits for a print access to be filled), so a reader of the
// file draws exactly what the printer drew, and the picture's bitmap is stored once under its key.
#include "../pages/JobImagesFixture.h"
#include "../pages/PackFixtures.h"

#include "imaging/model/DesignImageList.h"
#include "imaging/model/Render.h"
#include "joblists/ItemsList.h"
#include "pages/PackItemPage.h"
#include "platform/storage/Storage.h"
#include "print/PrintSettings.h"
#include "print/PrintToScript.h"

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

class PrintToScriptPages : public JobImagesFixture {
protected:
    void SetUp() override
    {
        JobImagesFixture::SetUp();
        GetPrintSettings() = CPrintSettings();
        GetPrintSettings().target = CPrintSettings::ToPrintJobFile;
        GetPrintSettings().SetOutputFolder(dir.filePath(QStringLiteral("out")));
    }
    void TearDown() override
    {
        GetPrintSettings() = CPrintSettings();
        JobImagesFixture::TearDown();
    }
};

} // namespace

TEST_F(PrintToScriptPages, APackPageReadBackDrawsAsItPrintedWithItsPictureStoredOnce)
{
    const QImage picture = twoColours(60, 40, Qt::red, Qt::blue);
    addFileImage(QStringLiteral("IMG-7"), 7, QStringLiteral("Lee_Ann.png"), picture);
    putDraft(QStringLiteral("IMG-7"), picture); // as the job keeps it
    ItemRecord subject;
    subject.id = CObjectID("S1");
    subject.label = QStringLiteral("Ann");
    doc.Items().Add(subject);
    const QString key = QStringLiteral("IMG-7");

    DesignRegistration designs;
    auto layout = sheet(4, 3);
    addHole(*layout, QStringLiteral("left"), inches(1, 1.5, 1.5, 1));
    addHole(*layout, QStringLiteral("right"), inches(3, 1.5, 1.5, 1));
    designs.add(GetPackLayoutDesigns(), QStringLiteral("ScriptPackLayout"))->single = layout;
    PackRecord pack;
    pack.name = QStringLiteral("ScriptPackLayout");
    pack.description = QStringLiteral("Pack");

    CPrintToScript back(&doc);
    ASSERT_TRUE(back.Open());
    ASSERT_TRUE(back.StartJob(nullptr));
    const QString path = back.GetFilePath();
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

    ASSERT_EQ(root->openStorage(QStringLiteral("@Bitmaps"), storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE,
                                &bitmaps),
              S_OK);
    std::vector<storage::StatInfo> elements;
    ASSERT_EQ(bitmaps->enumElements(&elements), S_OK);
    EXPECT_EQ(elements.size(), 1u) << "two holes showing one picture store its bitmap once";
}
