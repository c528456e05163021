// The page as the listener of its image holes: advising, the six notifications on advised and
// unadvised holes, the pictures they put in, file errors met while the engine draws (asked about
// after the drawing), and holes that outlive their page.
#include "JobImagesFixture.h"

#include "foundation/Exceptions.h"
#include "foundation/FileStamps.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/RasterGraphic.h"
#include "pages/PageImageHolder.h"
#include "platform/storage/Storage.h"

#include <QDateTime>
#include <QFile>
#include <QPainter>

using namespace vekImage;
using pagestest::JobImagesFixture;
using pagestest::twoColours;

namespace {

// A 2 × 1 inch page whose image (index 2) is one image hole filling it.
class HolePage : public CPage {
public:
    // Frames are given by their centre, so (1, 0.5) with size 2 × 1 covers the composite from
    // corner to corner. With the stretch fit, a loaded picture reaches the pixel that the tests
    // sample.
    explicit HolePage(CTheDocument* document) : CPage(document)
    {
        composite = Composite::create();
        composite->setSize(TVekSize(VekUnitInch, 2, 1, 0));
        hole = std::make_shared<ImageHole>();
        hole->setFitMode(FitModeStretch);
        composite->Add(com::Variant(), QStringLiteral("hole"), TVekFrame(VekUnitInch, 1, 0.5, 2, 1, 0), {}, hole);
    }
    TVekSize& GetPageSize(TVekSize& size) const override { return size = TVekSize(VekUnitInch, 2, 1, 0); }
    // Only index 2 has an image, which is the index the draw helper passes to Draw.
    ImagePtr GetPageImage(int index) override { return index == 2 ? composite : nullptr; }

    // Shared pointers, so a test can keep the composite and the hole after the page is destroyed.
    std::shared_ptr<IComposite> composite;
    std::shared_ptr<ImageHole> hole;
};

// The page drawn at 20 dpi (40 × 20 pixels) on grey.
QImage draw(CPage& page, std::uint32_t flags)
{
    // Grey is none of the picture colours, nor the white of an empty hole, so a draw that painted
    // nothing cannot pass for either.
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    const TVekFrame frame(VekUnitInch, 1, 0.5, 2, 1, 0);
    TVekMapping mapping(TVekRect(0, 0, 40, 20));
    mapping.ToPixels(frame, TVekRect(0, 0, 40, 20));
    QPainter painter(&image);
    // The flags choose the kind of access: 0 stands for the screen, DrawPrintTransform for print.
    // An error raised by Draw passes straight through to the test, and no image is returned.
    page.Draw(painter, 2, mapping, frame, TVekRenderRecord{1, frame}, flags, 0);
    return image;
}

// The bitmap is returned as a pointer so that tests can compare identity, not just pixels. The
// result is null when the hole is empty, when its image is not a raster graphic, and when the
// graphic has no bitmap.
BitmapPtr holeBitmap(const ImageHole& hole)
{
    const auto graphic = std::dynamic_pointer_cast<IRasterGraphic>(hole.image());
    return graphic ? graphic->bitmap() : nullptr;
}

// A prompt that remembers whether a box opened while the engine was still drawing.
class WatchingPrompt : public ui::ScriptedPrompt {
public:
    explicit WatchingPrompt(CPage& page) : m_page(page) {}
    std::function<void()> onBox;
    int boxesInsideDrawing = 0;
    ui::Answer messageBox(const ui::MessageBoxRequest& request) override
    {
        // Counted before anything else happens, while the holder is still in the state in which
        // the box was opened.
        if (m_page.ImageHolder().IsInsideAccess())
            ++boxesInsideDrawing;
        // The hook runs before the base class gives the queued answer, so a file it creates is
        // already there when the caller acts on Retry.
        if (onBox)
            onBox();
        return ui::ScriptedPrompt::messageBox(request);
    }

private:
    CPage& m_page;
};

// Each source has a colour of its own, so one sampled pixel tells which was loaded: red is R's
// file, green is R's draft, blue is the image S stored in the job.
class PageImageHolderTest : public JobImagesFixture {
protected:
    void SetUp() override
    {
        JobImagesFixture::SetUp();
        addFileImage(QStringLiteral("R"), 1, QStringLiteral("r.png"), red);
        putDraft(QStringLiteral("R"), draft);
        addStoredImage(QStringLiteral("S"), 2, blue);
    }
    const QImage red = twoColours(40, 20, Qt::red, Qt::red);
    const QImage draft = twoColours(10, 5, Qt::green, Qt::green);
    const QImage blue = twoColours(10, 5, Qt::blue, Qt::blue);
};

} // namespace

// The two calls use different keys so that the surviving entry can be told by colour: S gives
// blue, while R's draft would give green had the second call replaced the first.
TEST_F(PageImageHolderTest, AdvisingTwiceKeepsTheFirstEntryAndUnknownHolesAreIgnored)
{
    HolePage page(&doc);
    page.AdviseImage(page.hole, CPage::LoadDraft, QStringLiteral("S"));
    try {
        page.AdviseImage(page.hole, CPage::LoadDraft, QStringLiteral("R"));
        ADD_FAILURE() << "advised twice";
    } catch (const CMyException& error) {
        EXPECT_EQ(error.Error(), E_UNEXPECTED);
    }
    EXPECT_EQ(page.ImageHolder().AdvisedCount(), 1u);
    page.UnadviseImage(std::make_shared<ImageHole>()); // never advised: nothing happens
    EXPECT_EQ(page.ImageHolder().AdvisedCount(), 1u);

    const QImage drawn = draw(page, 0);
    EXPECT_EQ(drawn.pixelColor(20, 10), QColor(Qt::blue)) << "the first entry's image";

    page.UnadviseImage(page.hole);
    EXPECT_EQ(page.ImageHolder().AdvisedCount(), 0u);
    // Emptied by hand because the earlier draw left a blue picture here. After this, white can
    // only mean that the draw loaded nothing.
    page.hole->setImage(nullptr);
    EXPECT_EQ(draw(page, 0).pixelColor(20, 10), QColor(Qt::white)) << "no longer advised: nothing loaded";
}

// The sink is called directly, as a hole would call it. For an unknown hole both image requests
// answer false, but the start of an access answers true, and neither a picture nor a file error is
// left behind.
TEST_F(PageImageHolderTest, NotificationsOnHolesThePageIsNotAdvisedOnDoNothing)
{
    HolePage page(&doc);
    PageImageHolder& sink = page.ImageHolder();
    ImageHole stranger;
    EXPECT_FALSE(sink.imageRequested(stranger));
    EXPECT_FALSE(sink.imageRequestedForPrint(stranger));
    EXPECT_TRUE(sink.imageAccessStarting(stranger));
    sink.graphicRefreshRequested(stranger);
    sink.graphicRefreshRequestedForPrint(stranger);
    sink.imageAccessEnded(stranger);
    EXPECT_FALSE(stranger.image());
    EXPECT_TRUE(sink.TakeFileErrors().empty());
}

TEST_F(PageImageHolderTest, EachLoadModePutsItsBitmapIntoTheHole)
{
    struct Case {
        const char* name;
        int mode;
        bool drafts;
        QString key;
        QColor expected;
    };
    // R has both a file and a draft, so the mode and the drafts flag alone decide the colour. Only
    // the page's choice with drafts off reaches the red file.
    const Case cases[] = {
        {"final", CPage::LoadFinal, false, QStringLiteral("R"), QColor(Qt::green)}, // the cached picture (draft here)
        {"draft", CPage::LoadDraft, false, QStringLiteral("R"), QColor(Qt::green)},
        {"page's choice, full refresh", CPage::LoadPageChoice, false, QStringLiteral("R"), QColor(Qt::red)},
        {"page's choice with drafts", CPage::LoadPageChoice, true, QStringLiteral("R"), QColor(Qt::green)},
        {"empty key: empty hole", CPage::LoadPageChoice, false, QString(), QColor(Qt::white)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is static and so shared by all pages. Each case sets it before its page loads
        // anything.
        CPage::s_bUseDrafts = c.drafts;
        HolePage page(&doc);
        // An empty graphic is put in first, so the case with the empty key has to remove something
        // and not merely leave an empty hole alone.
        page.hole->setImage(std::make_shared<RasterGraphic>()); // something to be emptied
        page.AdviseImage(page.hole, c.mode, c.key);
        // The reload takes the key before the mode, the reverse of AdviseImage.
        page.ReloadPageImage(page.hole, c.key, c.mode);
        EXPECT_EQ(draw(page, 0).pixelColor(20, 10), c.expected);
        if (!c.key.isEmpty()) {
            const ImagePtr graphic = page.hole->image();
            ASSERT_TRUE(graphic);
            EXPECT_EQ(graphic->attribute(QStringLiteral("id")).toString(), c.key);
            // The attribute follows the drafts flag, not the load mode: the "draft" case loads the
            // draft with the flag off and still carries a reference.
            EXPECT_EQ(graphic->hasAttribute(QStringLiteral("reference")), !c.drafts);
        }
    }
    HolePage page(&doc);
    // Mode 3 and a null hole raise an error, unlike the unadvising of an unknown hole, which is
    // silently ignored.
    EXPECT_THROW(page.ReloadPageImage(page.hole, QStringLiteral("R"), 3), CMyException);
    EXPECT_THROW(page.ReloadPageImage(nullptr, QStringLiteral("R"), 0), CMyException);
}

// A print access swaps only the bitmap inside the hole's graphic and puts the screen's bitmap back
// when it ends. The pointers taken after the screen draw prove this by identity, since equal
// pixels could also come from a reload.
TEST_F(PageImageHolderTest, APrintDrawLoadsTheFullPictureAndLetsItGoAfterwards)
{
    HolePage page(&doc);
    page.AdviseImage(page.hole, CPage::LoadPageChoice, QStringLiteral("R"));
    CPage::s_bUseDrafts = true;
    EXPECT_EQ(draw(page, 0).pixelColor(20, 10), QColor(Qt::green)) << "the screen shows the draft";
    const BitmapPtr screen = holeBitmap(*page.hole);
    const ImagePtr graphic = page.hole->image();

    CPage::s_bUseDrafts = false;
    EXPECT_EQ(draw(page, vekImage::DrawPrintTransform).pixelColor(20, 10), QColor(Qt::red))
        << "print: the full picture";
    EXPECT_EQ(page.hole->image(), graphic) << "the graphic and its attributes stay";
    EXPECT_EQ(holeBitmap(*page.hole), screen) << "the full-size pixels went after the print access";
    EXPECT_EQ(graphic->attribute(QStringLiteral("id")).toString(), QStringLiteral("R"));

    // A hole first drawn for print has nothing to go back to: the screen reloads it.
    HolePage printed(&doc);
    // This page has had no screen draw, so its print access ends with no bitmap in the hole. The
    // next screen draw must load again, and gets the red file because drafts are now off.
    printed.AdviseImage(printed.hole, CPage::LoadPageChoice, QStringLiteral("R"));
    EXPECT_EQ(draw(printed, vekImage::DrawPrintTransform).pixelColor(20, 10), QColor(Qt::red));
    EXPECT_FALSE(holeBitmap(*printed.hole));
    EXPECT_EQ(draw(printed, 0).pixelColor(20, 10), QColor(Qt::red));
}

// Within a run, the first print access reads the file and the later ones reuse that picture. A new
// run must read the file again, which is why the file turns from red to blue between the two.
TEST_F(PageImageHolderTest, EveryPrintAccessOfARunShowsThatRunsPicture)
{
    HolePage page(&doc);
    page.AdviseImage(page.hole, CPage::LoadPageChoice, QStringLiteral("R"));
    CPage::s_bUseDrafts = true;
    EXPECT_EQ(draw(page, 0).pixelColor(20, 10), QColor(Qt::green));
    const BitmapPtr screen = holeBitmap(*page.hole);
    CPage::s_bUseDrafts = false;

    // Two runs, the picture's file changed between them; a page that stores its pictures (a
    // print-job file) joins in the middle of the second.
    const QString file = dir.filePath(QStringLiteral("r.png"));
    PrintPictureCache& pictures = GetPrintPictureCache();
    for (const QColor colour : {QColor(Qt::red), QColor(Qt::blue)}) {
        SCOPED_TRACE(colour.name().toStdString());
        ASSERT_TRUE(twoColours(40, 20, colour, colour).save(file, "PNG"));
        {
            QFile stamped(file);
            ASSERT_TRUE(stamped.open(QIODevice::ReadWrite));
            // The times are set explicitly, 60 and 30 seconds back, so the two versions differ in
            // their stamp even if both saves fall within the file system's time resolution.
            ASSERT_TRUE(stamped.setFileTime(QDateTime::currentDateTimeUtc().addSecs(colour == Qt::red ? -60 : -30),
                                            QFileDevice::FileModificationTime));
        }
        // Declared inside the loop, so each run gets its own span, which lasts until the iteration
        // ends.
        FileStampSpan run;
        pictures.Begin(0);
        storage::StoragePtr stored;
        for (int access = 0; access < 4; ++access) {
            SCOPED_TRACE(access);
            if (access == 2 && colour == Qt::blue) {
                // The storage appears only at the third access of the blue run, when the picture
                // is already held. STGM_DELETEONRELEASE removes the file once the storage is
                // released.
                ASSERT_EQ(storage::createDocfile(QString(),
                                                 storage::STGM_CREATE | storage::STGM_READWRITE
                                                     | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_DELETEONRELEASE,
                                                 &stored),
                          S_OK);
                page.SetImageInterface(stored);
            }
            EXPECT_EQ(draw(page, vekImage::DrawPrintTransform).pixelColor(20, 10), colour);
            EXPECT_EQ(holeBitmap(*page.hole), screen) << "the screen's pixels come back after each access";
            // The screen between two print accesses shows its draft.
            EXPECT_EQ(draw(page, 0).pixelColor(20, 10), QColor(Qt::green));
        }
        // Four print accesses make one load. The second run also expects 1, so the count starts
        // afresh with each run, and storing the picture must not cost another read.
        EXPECT_EQ(pictures.GetLoads(), 1u) << "the file is read once in a run";
        if (stored) {
            storage::StreamPtr stream;
            EXPECT_EQ(stored->openStream(QStringLiteral("R"), storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &stream),
                      S_OK)
                << "a page that stores its pictures stores the run's picture";
            // The page outlives this iteration, so it has to let go of the storage before the
            // local pointer goes.
            page.SetImageInterface(nullptr);
        }
        pictures.End();
    }
}

TEST_F(PageImageHolderTest, AMissingFileInADrawIsAskedAboutAfterTheDraw)
{
    struct Case {
        const char* name;
        ui::Answer answer;
        bool fileAppears;
        bool raises;
        QColor hole;
    };
    const Case cases[] = {
        {"abort reaches the caller", ui::Answer::Abort, false, true, QColor()},
        {"retry redraws with the file found", ui::Answer::Retry, true, false, QColor(Qt::red)},
        {"ignore keeps the page, the hole empty", ui::Answer::Ignore, false, false, QColor(Qt::white)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is raised here first, so the cases use the ids M1 to M3 with the numbers 11
        // to 13, apart from those of the fixture's images.
        const QString id = QStringLiteral("M%1").arg(++n);
        const QString fileName = id + QStringLiteral(".png");
        // The null picture stands for an entry whose file does not exist. The draft added next
        // lets the screen draw succeed all the same.
        addFileImage(id, 10 + n, fileName, QImage());
        putDraft(id, draft);
        HolePage page(&doc);
        CPage::s_bUseDrafts = true;
        page.AdviseImage(page.hole, CPage::LoadPageChoice, id);
        // This leaves a green draft in the hole, so a failed print load has a wrong picture at
        // hand that it must not show.
        draw(page, 0); // the draft is on the screen
        CPage::s_bUseDrafts = false;

        WatchingPrompt box(page);
        box.queueAnswer(c.answer);
        // The file is written while the box is open, after the first load has failed, so only the
        // redraw that follows Retry can find it.
        if (c.fileAppears)
            box.onBox = [&] { ASSERT_TRUE(red.save(dir.filePath(fileName), "PNG")); };
        QImage drawn;
        bool raised = false;
        try {
            drawn = draw(page, vekImage::DrawPrintTransform);
        } catch (const CMyException& error) {
            raised = true;
            EXPECT_EQ(error.Error(), E_CANNOT_FIND_IMAGE_FILE);
        }
        EXPECT_EQ(raised, c.raises);
        // One box for each case: the redraw after Retry finds the file, and Ignore does not ask
        // again.
        ASSERT_EQ(box.messages().size(), 1u);
        EXPECT_EQ(box.boxesInsideDrawing, 0) << "no box from inside the engine";
        EXPECT_EQ(box.messages().front().text.section(u'\n', 0, 0),
                  QStringLiteral("Cannot find bitmap image file ") + dir.filePath(fileName));
        // After Abort the draw threw before the assignment, so there is no image to sample.
        if (!c.raises) {
            EXPECT_EQ(drawn.pixelColor(20, 10), c.hole) << "never the draft passed off as the print";
        }
    }
}

TEST_F(PageImageHolderTest, HolesOutliveTheirPageCleanly)
{
    auto page = std::make_unique<HolePage>(&doc);
    const std::shared_ptr<IComposite> composite = page->composite;
    const std::shared_ptr<ImageHole> hole = page->hole;
    page->AdviseImage(hole, CPage::LoadDraft, QStringLiteral("S"));
    // The page goes while the hole is still advised. No UnadviseImage call comes first, so the
    // page's own destruction has to end the link.
    page.reset();

    // Drawn after the page went: nobody is told, nothing is loaded (ASan sees any stale call).
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::gray);
    {
        QPainter painter(&image);
        DrawContext context;
        context.painter = &painter;
        context.mapping = TVekMapping(TVekRect(0, 0, 40, 20));
        context.mapping.ToPixels(TVekFrame(VekUnitInch, 1, 0.5, 2, 1, 0), TVekRect(0, 0, 40, 20));
        IdentityColourCallback colour;
        context.colour = &colour;
        context.flags = vekImage::DrawPrintTransform;
        composite->draw(context, TVekFrame(VekUnitInch, 1, 0.5, 2, 1, 0));
    }
    // S is stored in the job and would have loaded without trouble, so an empty hole shows that no
    // listener answered.
    EXPECT_FALSE(hole->image());
}

// The files a print run may read ahead for a page are those its holes' print accesses load from
// the files, in the order the holes were advised, each once: no draft, no image stored in the
// job or whose file is gone, nothing the run's pictures hold already, and nothing while drafts
// print.
TEST_F(PageImageHolderTest, ThePrintPictureFilesAreTheFilesItsPrintAccessesLoad)
{
    addFileImage(QStringLiteral("T"), 3, QStringLiteral("t.png"), blue);
    addFileImage(QStringLiteral("G"), 4, QStringLiteral("gone.png"), QImage());
    struct Hole {
        int mode;
        const char* key;
    };
    // Traced in order: T adds t.png; R as a draft, S in the job and G without its file add
    // nothing; R as the page's choice adds r.png; the last two T entries add nothing new. The
    // result is t.png, then r.png.
    const Hole holes[] = {{CPage::LoadPageChoice, "T"}, {CPage::LoadDraft, "R"},      {CPage::LoadPageChoice, "S"},
                          {CPage::LoadPageChoice, "G"}, {CPage::LoadPageChoice, "R"}, {CPage::LoadPageChoice, "T"},
                          {CPage::LoadFinal, "T"}};
    HolePage page(&doc);
    std::vector<std::shared_ptr<ImageHole>> made;
    for (const Hole& hole : holes) {
        made.push_back(std::make_shared<ImageHole>());
        page.AdviseImage(made.back(), hole.mode, QString::fromLatin1(hole.key));
    }
    const std::vector<QString> both = {dir.filePath(QStringLiteral("t.png")), dir.filePath(QStringLiteral("r.png"))};
    EXPECT_EQ(page.PrintPictureFiles(), both);

    CPage::s_bUseDrafts = true;
    EXPECT_TRUE(page.PrintPictureFiles().empty()) << "drafts print: no file is loaded";
    CPage::s_bUseDrafts = false;

    PrintPictureCache& pictures = GetPrintPictureCache();
    pictures.Begin(0);
    // Only this hole is part of the composite; those in the list above are merely advised. The
    // draw therefore brings just R's picture into the run, and t.png is still left to read ahead.
    page.AdviseImage(page.hole, CPage::LoadPageChoice, QStringLiteral("R"));
    EXPECT_EQ(draw(page, vekImage::DrawPrintTransform).pixelColor(20, 10), QColor(Qt::red));
    EXPECT_EQ(page.PrintPictureFiles(), std::vector<QString>{both[0]}) << "the run holds R's picture";
    pictures.End();
    // Unadvised while the page and the holes both still exist; as the later local, the vector is
    // destroyed before the page.
    for (const auto& hole : made)
        page.UnadviseImage(hole);
}
