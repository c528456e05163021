// The PDF back-end: pages made in code (photos in holes, turned photos, grey photos, masks, text,
// barcodes, shadows, cut parts) written into a PDF that qpdf accepts, that poppler renders as the
// engine draws the same page, whose photos come back from pdfimages byte for byte and are stored
// once; names never overwrite an earlier file; failed and aborted runs leave nothing behind.
#include "BackEndRunTest.h"

#include "designs/CutMarks.h"
#include "imaging/effects/EffectObjects.h"
#include "imaging/effects/Effects.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/MaskHolder.h"
#include "imaging/model/NamesTable.h"
#include "imaging/model/Placeholders.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "imaging/text/Text.h"
#include "pages/Page.h"
#include "platform/settings/Settings.h"
#include "platform/storage/RegularFile.h"
#include "platform/storage/Storage.h"
#include "print/Cutter.h"
#include "print/PrintToPdf.h"
#include "print/pdf/BuiltInProfiles.h"
#include "print/pdf/PageContent.h"

#include "pdf/PdfTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <set>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "FreshProcess.h"

using namespace printtest;
using namespace vekImage;

namespace {

// One resolution serves both sides of the comparison: engineRender sizes its image with it and
// rendersAsTheEngine passes it to the PDF renderer. The two pictures have to have the same pixel
// size, so a 2 x 2.5 inch page is 600 x 750 pixels on both sides.
constexpr int kDpi = 300;

// The picture is deliberately lopsided: four different quarters and a white block in the top-left
// one. A quarter turn, a half turn or a mirror image therefore looks different from the original,
// and a wrong placement shows in a comparison. At 240 x 160 the quarters are 120 x 80 and the
// white block is 30 x 20 at (30, 20). The subtractions for the right and lower quarters leave no
// unpainted strip when a side is odd.
QImage quarters(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(200, 30, 30));
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(30, 160, 40));
    painter.fillRect(0, height / 2, width / 2, height - height / 2, QColor(30, 40, 200));
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, QColor(230, 210, 40));
    painter.fillRect(width / 8, height / 8, width / 8, height / 8, Qt::white); // marks the top-left
    return image;
}

// The one-channel format matters: a JPEG made from it has a single component, which is what the
// tests look for as "gray 1". Values run from 40 upwards and stay below 220; with a width of 160
// the last column is 40 + 180 * 159 / 160 = 218 in integer arithmetic. No column is pure black or
// white.
QImage greyRamp(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = std::uint8_t(40 + 180 * x / width);
    return image;
}

// Returns the path it was given so that a call can stand where the file name is needed. The check
// uses EXPECT because gtest's ASSERT macros need a function returning void, so a failed encode is
// recorded and the caller goes on. The condition stops at a failed encode, and the file is not
// opened then.
QString writeJpeg(const QString& path, const QImage& image)
{
    const auto bytes = encodeJpeg(image, 92, 300, 300, QByteArray());
    QFile file(path);
    EXPECT_TRUE(bytes.ok() && file.open(QIODevice::WriteOnly));
    file.write(bytes.value);
    return path;
}

// A JPEG whose EXIF orientation tag says how to turn it upright.
QString writeJpegWithOrientation(const QString& path, const QImage& stored, int orientation)
{
    QByteArray jpeg = encodeJpeg(stored, 92, 300, 300, QByteArray()).value;
    // The literal holds NUL bytes, so its length is passed explicitly; without the 18 the array
    // would end at the first NUL. The next lines append the orientation and zero bytes up to 26
    // bytes in all, which the six-byte prefix below turns into a body of 32.
    QByteArray tiff("MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 18);
    tiff += char(0);
    tiff += char(orientation);
    tiff += QByteArray(2, '\0');
    tiff += QByteArray(4, '\0');
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1("\xFF\xE1", 2);
    // The segment length is stored high byte first and counts its own two bytes, hence the + 2. A
    // 32-byte body gives 34, written as 0 and 34.
    app1 += char((body.size() + 2) >> 8);
    app1 += char((body.size() + 2) & 0xFF);
    app1 += body;
    // The segment goes in after the first two bytes, the start-of-image marker with which a JPEG
    // has to begin. The picture data behind it stays as it was encoded.
    jpeg.insert(2, app1);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(jpeg);
    return path;
}

// A failed setPixels is recorded as a test failure, but the bitmap is returned all the same, so
// callers don't check the result.
BitmapPtr bitmapOf(const QImage& image)
{
    auto bitmap = Bitmap::create();
    EXPECT_EQ(bitmap->setPixels(image), S_OK);
    return bitmap;
}

// The picture as the page shows it: the file decoded upright, then turned by the correction.
BitmapPtr pictureOfFile(const QString& path, int rotation)
{
    const DecodeResult decoded = decodeImageFile(path);
    EXPECT_EQ(decoded.status, DecodeStatus::Ok) << path.toStdString();
    BitmapPtr bitmap = bitmapOf(decoded.image.pixels);
    // The correction counts quarter turns while rotate takes a fraction of a full turn: 1 becomes
    // 0.25 and 3 becomes 0.75. With 0 the bitmap stays exactly as decoded.
    if (rotation) {
        EXPECT_EQ(bitmap->rotate(rotation * 0.25f), S_OK);
    }
    return bitmap;
}

// Joins the pixels the engine draws with the attributes that tie them to a file. The "id" is the
// key under which the fake job is asked about the picture, and "file" is where its bytes lie. An
// empty string leaves the attribute out altogether, which is how the tests make drafts that have
// no file behind them and a photo that is known by reference alone.
std::shared_ptr<RasterGraphic> photo(const QString& key, const QString& file, const BitmapPtr& bitmap)
{
    auto graphic = std::make_shared<RasterGraphic>();
    graphic->setBitmap(bitmap);
    if (!key.isEmpty())
        graphic->setAttribute(QStringLiteral("id"), com::Variant(key));
    if (!file.isEmpty())
        graphic->setAttribute(QStringLiteral("file"), com::Variant(file));
    return graphic;
}

// Builds a composite of the given size with a full-page fill in off-white. As the paper is not
// white, a page whose background was lost or misplaced differs from the engine's drawing. Frames
// are given by their centre and then their size, which is why the fill sits at w / 2, h / 2.
std::shared_ptr<Composite> emptyPage(double w, double h)
{
    auto composite = Composite::create();
    composite->setSize(TVekSize(VekUnitInch, w, h, 0));
    auto fill = std::make_shared<Fill>();
    fill->setColors(colorRefFromColour(QColor(250, 245, 225)), colorRefFromColour(QColor(250, 245, 225)));
    composite->Add(com::Variant(), QStringLiteral("paper"), TVekFrame(VekUnitInch, w / 2, h / 2, w, h, 0), {}, fill);
    return composite;
}

// The hole takes its picture and fit mode before it joins the page. Tests that need the hole
// itself afterwards, to add an effect or a listener, build it by hand instead of calling this.
void addInHole(Composite& page, const QString& name, const TVekFrame& frame, const ImagePtr& picture, FitMode mode)
{
    auto hole = std::make_shared<ImageHole>();
    hole->setFitMode(mode);
    hole->setImage(picture);
    page.Add(com::Variant(), name, frame, {}, hole);
}

// A test page whose picture is the composite handed in and whose cut marks are whatever the test
// put into `cuts`. The size is given separately from the composite's own, so callers pass the same
// width and height to emptyPage and to this constructor.
class PdfPage : public testpages::TestPage {
public:
    PdfPage(QString title, ImagePtr composite, double w, double h) : TestPage(nullptr, std::move(title), w, h)
    {
        image = std::move(composite);
    }
    CCutMarks& GetCutMarks(CCutMarks& marks) const override
    {
        // The caller's object is overwritten with a copy of `cuts`. A page whose test sets no
        // marks reports the default-constructed ones, and the tests expect such a page to go out
        // in one piece.
        marks = cuts;
        return marks;
    }
    CCutMarks cuts;
};

// What the job says of its images, as the test sets it.
class FakeImages : public IPdfJobImages {
public:
    PdfImageFacts ImageFacts(const QString& key) override
    {
        // The request is counted before the lookup, so keys without an entry are counted too. An
        // unknown key gets default facts, which the tests treat as a picture with no corrections.
        // The counter lets a test prove that a picture on several pages is asked about once a run.
        ++asked[key];
        const auto found = facts.find(key);
        return found == facts.end() ? PdfImageFacts{} : found->second;
    }
    PdfListProfile ListProfile(std::int32_t list) override
    {
        // A list for which the test registered nothing gets a default PdfListProfile, so tests
        // that don't deal with colour profiles can leave the map empty.
        const auto found = profiles.find(list);
        return found == profiles.end() ? PdfListProfile{} : found->second;
    }
    std::map<QString, PdfImageFacts> facts;
    std::map<std::int32_t, PdfListProfile> profiles;
    std::map<QString, int> asked;
};

// The page as the bitmap output draws it at 300 dpi.
QImage engineRender(CPage& page, const QRectF& part = {})
{
    vekImage::TVekSize size;
    page.GetPageSize(size);
    // A default QRectF is null and stands for the whole page. Otherwise `part` is a rectangle in
    // inches, and the image made below is the size of that part alone.
    const QRectF region = part.isNull() ? QRectF(0, 0, size.width, size.height) : part;
    QImage pixels(int(std::lround(region.width() * kDpi)), int(std::lround(region.height() * kDpi)),
                  QImage::Format_RGB32);
    pixels.fill(Qt::white);
    // The page is drawn at its full size but shifted left and up, so that the wanted part lands at
    // pixel 0, 0 and the rest falls outside the image. For the part from 1.5 to 2.5 inches of a 4
    // inch page, left is -450, the page spans -450 to 750, and the 300 pixel wide image shows the
    // middle.
    const int left = -int(std::lround(region.left() * kDpi));
    const int top = -int(std::lround(region.top() * kDpi));
    const TVekFrame frame = FrameOfSize(size);
    TVekMapping mapping(TVekRect(0, 0, pixels.width(), pixels.height()));
    mapping.ToPixels(frame, TVekRect(left, top, left + int(std::lround(size.width * kDpi)),
                                     top + int(std::lround(size.height * kDpi))));
    QPainter painter(&pixels);
    page.Draw(painter, 2, mapping, frame, TVekRenderRecord{1, frame}, DrawPrintTransform, 0);
    return pixels;
}

::testing::AssertionResult rendersAsTheEngine(const QString& pdf, int pdfPage, const QImage& drawn)
{
    // Page numbers count from 1, as the PDF tools count them. A null image means that the renderer
    // failed, which is reported separately from a page that looks different.
    const QImage shown = pdftest::render(pdf, kDpi, pdfPage);
    if (shown.isNull())
        return ::testing::AssertionFailure() << "pdftoppm failed";
    ::testing::AssertionResult alike = pdftest::showsAlike(shown, drawn);
    if (alike)
        return alike;
    // When the pages differ, both pictures are saved beside the PDF under its name plus a suffix,
    // so that the difference can be looked at. Nothing is written for pages that agree.
    shown.save(pdf + QStringLiteral(".shown.png"));
    drawn.save(pdf + QStringLiteral(".drawn.png"));
    return alike << " in " << pdf.toStdString();
}

// pdfimages -list: one line per image, "type width height colour components".
QStringList imageList(const QString& pdf)
{
    const pdftest::Process r = pdftest::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    QStringList lines;
    // The tool prints two heading lines before its table, hence mid(2). A row such as "1 0 image
    // 240 160 rgb 3 8 jpeg no 12 0" becomes "image 240 160 rgb 3 jpeg": page, number and bits per
    // component are dropped and the encoding is kept. The empty piece after the last line break
    // has too few words and is skipped. A stored picture appears here once for each use on a page.
    for (const QByteArray& line : r.out.split('\n').mid(2)) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() > 9)
            lines << QString::fromLatin1(words[2] + ' ' + words[3] + ' ' + words[4] + ' ' + words[5] + ' ' + words[6]
                                         + ' ' + words[8]);
    }
    return lines;
}

// Fixture for the PDF tests. The input photos go into `files_`, a temporary folder apart from the
// output folder, so that listings of the output folder show what the runs made and not what they
// read. `temporary` keeps the path of the last run's private folder.
class PrintToPdfTest : public BackEndRunTest {
public:
    void SetUp() override
    {
        BackEndRunTest::SetUp();
        ASSERT_TRUE(files_.isValid());
        CPrintSettings& s = GetPrintSettings();
        s.target = CPrintSettings::ToPdf;
        s.SetOutputFolder(out());
    }

    QString file(const QString& name) const { return files_.filePath(name); }
    // A PDF an earlier run left in the output folder, under `name`.
    QString earlierPdf(const QString& name) const
    {
        // The output folder may not exist before the first run, so it is made here. The fixed text
        // lets a test check later that the file was not written over.
        QDir().mkpath(out());
        QFile old(QDir(out()).filePath(name));
        EXPECT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier run's PDF");
        return old.fileName();
    }

    // Open, each page, Close(true), as the run drives a back-end.
    QString write(std::vector<CPage*> pages, std::shared_ptr<IPdfJobImages> images = nullptr,
                  CPrintToPdf::NumberSource names = {})
    {
        // Checks what the tests share about a successful run: the private folder exists after Open
        // and is gone after Close, and the result is a well-formed PDF. The checks are EXPECTs
        // because the function returns the path, so a failing step is recorded and the later ones
        // still run.
        CPrintToPdf pdf(&document);
        if (images)
            pdf.SetJobImages(images);
        pdf.SetNameSource(std::move(names));
        EXPECT_TRUE(pdf.Open());
        // The path has to be read between Open and Close, while the run still has its folder. It
        // is kept in a member so that it can be tested again once Close has removed the folder.
        temporary = pdf.GetTemporaryFolder();
        EXPECT_TRUE(QDir(temporary).exists());
        // Three copies are asked for on purpose. The PDF is expected to hold a page once whatever
        // the number of copies, so the page counts checked in the tests equal the number of pages
        // passed in.
        for (CPage* page : pages)
            EXPECT_TRUE(pdf.RenderPage(nullptr, *page, 3, 0)) << pdf.GetErrorCode();
        EXPECT_TRUE(pdf.Close(true));
        EXPECT_FALSE(QDir(temporary).exists()) << "the private folder goes with the run";
        EXPECT_TRUE(pdftest::qpdfClean(pdf.GetFilePath()));
        return pdf.GetFilePath();
    }

    QTemporaryDir files_;
    QString temporary;
};

// One PDF is made from a row of fixtures, each a page of its own, and the page is then compared
// with the engine's drawing of the same CPage. Afterwards the fonts, the text and the embedded
// photos of that same PDF are inspected, so adding a fixture with text or a photo can change the
// numbers expected at the end.
TEST_F(PrintToPdfTest, FixturePagesRenderInPopplerAsTheEngineDrawsThem)
{
    const double w = 2.0, h = 2.5;
    const QString jpeg = writeJpeg(file(QStringLiteral("photo.jpg")), quarters(240, 160));
    const QString grey = writeJpeg(file(QStringLiteral("grey.jpg")), greyRamp(160, 200));
    auto images = std::make_shared<FakeImages>();

    struct Fixture {
        const char* name;
        // The page is built by a function that runs in the loop further down. The functions that
        // register facts about their picture do so at that moment, which is still before write
        // hands `images` to the back-end.
        std::function<ImagePtr()> make;
    };
    std::vector<Fixture> fixtures;
    fixtures.push_back({"a photo in a rotated hole that clips it", [&] {
                            auto page = emptyPage(w, h);
                            addInHole(*page, QStringLiteral("hole"), TVekFrame(VekUnitInch, 1.0, 1.2, 1.3, 1.0, 1.0 / 12),
                                      photo(QStringLiteral("P1"), jpeg, pictureOfFile(jpeg, 0)), FitModeFill);
                            return ImagePtr(page);
                        }});
    // For r = 1 and 3 the stored file is 160 x 240, for r = 2 it is 240 x 160. The PDF must hold
    // those stored dimensions, because the file goes in byte for byte and the turn has to come
    // from the way the picture is placed on the page.
    for (int r = 1; r <= 3; ++r) {
        // The file is stored turned back, as a camera held sideways stores it.
        const QString turned = writeJpeg(file(QStringLiteral("turned%1.jpg").arg(r)),
                                         quarters(240, 160).transformed(QTransform().rotate(90.0 * r)));
        const QString key = QStringLiteral("R%1").arg(r);
        images->facts[key].corrections.rotation = r;
        // This function captures by value, unlike the others here: r, key and turned belong to one
        // pass of the loop and are gone when the function is called. References to them would
        // dangle.
        fixtures.push_back({r == 1 ? "R = 1" : r == 2 ? "R = 2" : "R = 3", [=] {
                                auto page = emptyPage(w, h);
                                addInHole(*page, QStringLiteral("hole"), TVekFrame(VekUnitInch, 1.0, 1.0, 1.6, 1.2, 0),
                                          photo(key, turned, pictureOfFile(turned, r)), FitModeFit);
                                return ImagePtr(page);
                            }});
    }
    // Two turns from different sources meet here, the orientation tag inside the file and the
    // correction the job reports. Since the file goes in unchanged, tag included, the placement on
    // the page has to account for both.
    fixtures.push_back({"an EXIF quarter turn and R = 1 add up", [&] {
                            const QString exif = writeJpegWithOrientation(
                                file(QStringLiteral("exif.jpg")), quarters(240, 160).transformed(QTransform().rotate(180)), 6);
                            images->facts[QStringLiteral("E")].corrections.rotation = 1;
                            auto page = emptyPage(w, h);
                            addInHole(*page, QStringLiteral("hole"), TVekFrame(VekUnitInch, 1.0, 1.0, 1.6, 1.2, 0),
                                      photo(QStringLiteral("E"), exif, pictureOfFile(exif, 1)), FitModeFit);
                            return ImagePtr(page);
                        }});
    fixtures.push_back({"a grey photo", [&] {
                            auto page = emptyPage(w, h);
                            addInHole(*page, QStringLiteral("hole"), TVekFrame(VekUnitInch, 1.0, 1.25, 1.6, 2.0, 0),
                                      photo(QStringLiteral("G"), grey, pictureOfFile(grey, 0)), FitModeFit);
                            return ImagePtr(page);
                        }});
    fixtures.push_back({"a photo under its own soft mask", [&] {
                            auto page = emptyPage(w, h);
                            // The mask is 120 x 80 while the photo is 240 x 160, so the two must
                            // be stretched over the same area independently of their pixel counts.
                            // Antialiasing gives the ellipse's edge values between 0 and 255,
                            // which makes it a soft mask and not a plain cut-out.
                            QImage mask(120, 80, QImage::Format_Grayscale8);
                            mask.fill(0);
                            QPainter painter(&mask);
                            painter.setRenderHint(QPainter::Antialiasing);
                            painter.setBrush(Qt::white);
                            painter.setPen(Qt::NoPen);
                            painter.drawEllipse(QRectF(10, 5, 100, 70));
                            // Painting has to be finished before bitmapOf reads the image below;
                            // the painter would otherwise still be active on it.
                            painter.end();
                            auto graphic = photo(QStringLiteral("M"), jpeg, pictureOfFile(jpeg, 0));
                            graphic->setMask(bitmapOf(mask));
                            addInHole(*page, QStringLiteral("hole"), TVekFrame(VekUnitInch, 1.0, 1.0, 1.8, 1.2, 0),
                                      graphic, FitModeFit);
                            return ImagePtr(page);
                        }});
    fixtures.push_back({"a fill through a mask holder's soft mask", [&] {
                            auto page = emptyPage(w, h);
                            QImage mask(100, 100, QImage::Format_Grayscale8);
                            // The ramp climbs from 0 on the left to full cover at column 70 and is
                            // capped there: column 35 gives 127, and the last 30 columns stay at
                            // 255. The fill thus fades in and then shows solid, so a mask applied
                            // the wrong way round is visible.
                            for (int y = 0; y < 100; ++y)
                                for (int x = 0; x < 100; ++x)
                                    mask.scanLine(y)[x] = std::uint8_t(std::min(255, x * 255 / 70));
                            auto fill = std::make_shared<Fill>();
                            fill->setColors(0x3070E0, 0x3070E0);
                            auto holder = std::make_shared<MaskHolder>();
                            holder->setContent(fill);
                            holder->setMask(bitmapOf(mask));
                            page->Add(com::Variant(), QStringLiteral("masked"), TVekFrame(VekUnitInch, 1.0, 1.2, 1.6, 1.6, 0),
                                      {}, holder);
                            return ImagePtr(page);
                        }});
    fixtures.push_back({"a photo hole with a drop shadow", [&] {
                            auto page = emptyPage(w, h);
                            auto hole = std::make_shared<ImageHole>();
                            hole->setFitMode(FitModeFit);
                            hole->setImage(photo(QStringLiteral("S"), jpeg, pictureOfFile(jpeg, 0)));
                            DropShadowSettings shadow = DropShadowSettings::defaults(EffectUnitsInch);
                            shadow.opacity = 0.9f;
                            hole->addEffect(createEffect(shadow));
                            page->Add(com::Variant(), QStringLiteral("hole"), TVekFrame(VekUnitInch, 0.9, 1.1, 1.5, 1.0, 0),
                                      {}, hole);
                            return ImagePtr(page);
                        }});
    fixtures.push_back({"text, curved text, a barcode and a fill with a drop shadow", [&] {
                            auto page = emptyPage(w, h);
                            auto text = std::make_shared<TextObject>();
                            text->setFont(0, -1, LogFontRecord{});
                            text->setText(QStringLiteral("Class of 2026"));
                            page->Add(com::Variant(), QStringLiteral("text"), TVekFrame(VekUnitInch, 1.0, 0.35, 1.8, 0.4, 0),
                                      {}, text);
                            auto curved = std::make_shared<CurvedText>();
                            curved->setFont(0, -1, LogFontRecord{});
                            // The curved text receives its words and font from an ordinary text
                            // object through setTextFrom. Both are given the same size of 1.6 x
                            // 0.6 inches, which is also the size of the frame they end up in.
                            auto editor = std::make_shared<TextObject>();
                            editor->setFont(0, -1, LogFontRecord{});
                            editor->setText(QStringLiteral("SUMMER"));
                            editor->setSize(TVekSize(VekUnitInch, 1.6, 0.6));
                            curved->setSize(TVekSize(VekUnitInch, 1.6, 0.6));
                            curved->setTextFrom(*editor);
                            page->Add(com::Variant(), QStringLiteral("curved"), TVekFrame(VekUnitInch, 1.0, 0.95, 1.6, 0.6, 0),
                                      {}, curved);
                            auto barcode = std::make_shared<BarcodeObject>();
                            barcode->setKind(int(BarcodeKind::Code128));
                            barcode->setData(QStringLiteral("SUBJ-0482"));
                            barcode->setCharactersPerInch(12);
                            page->Add(com::Variant(), QStringLiteral("barcode"),
                                      TVekFrame(VekUnitInch, 1.0, 1.55, 1.5, 0.4, 0), {}, barcode);
                            auto shadowed = std::make_shared<Fill>();
                            shadowed->setColors(0x2040C0, 0x2040C0);
                            DropShadowSettings shadow = DropShadowSettings::defaults(EffectUnitsInch);
                            shadow.opacity = 0.8f;
                            shadowed->addEffect(createEffect(shadow));
                            page->Add(com::Variant(), QStringLiteral("shadowed"),
                                      TVekFrame(VekUnitInch, 0.9, 2.1, 1.0, 0.35, 0), {}, shadowed);
                            return ImagePtr(page);
                        }});

    // `pages` owns the pages and `run` holds plain pointers to them. The pointers stay valid while
    // the vector grows because the pages themselves live on the heap. They are needed after the
    // run too, when the engine draws the same pages for the comparison.
    std::vector<std::unique_ptr<PdfPage>> pages;
    std::vector<CPage*> run;
    for (const Fixture& fixture : fixtures) {
        pages.push_back(std::make_unique<PdfPage>(QString::fromLatin1(fixture.name), fixture.make(), w, h));
        run.push_back(pages.back().get());
    }
    const QString pdf = write(run, images);
    const pdftest::Info info = pdftest::pdfInfo(pdf);
    // This one has to stop the test: the loop below reads info.sizes for every fixture and would
    // run past the end of a shorter list.
    ASSERT_EQ(info.pages, int(fixtures.size())) << info.text.toStdString();
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        SCOPED_TRACE(fixtures[i].name);
        // A PDF measures in points, 72 to the inch, so 2.0 x 2.5 inches come out as 144 x 180.
        EXPECT_EQ(info.sizes[i], QSizeF(144, 180));
        EXPECT_TRUE(rendersAsTheEngine(pdf, int(i) + 1, engineRender(*pages[i])));
    }

    // Text shows as outlines; its words are there for a text extractor, in one standard font
    // that nothing embeds and nothing paints.
    const pdftest::Process fonts = pdftest::run(QStringLiteral("pdffonts"), {pdf});
    const QList<QByteArray> fontLines = fonts.out.trimmed().split('\n');
    // Two heading lines and one font make three. A second font anywhere in the PDF, for instance
    // one embedded for painting the text, would add a line.
    ASSERT_EQ(fontLines.size(), 3) << fonts.out.toStdString();
    EXPECT_TRUE(fontLines[2].startsWith("Helvetica")) << fonts.out.toStdString();
    const pdftest::Process text = pdftest::run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    EXPECT_TRUE(text.out.contains("Class of 2026")) << text.out.toStdString();

    // The photos went in as their files, turned ones and the grey one included, each once.
    const QStringList list = imageList(pdf);
    for (const char* expected : {"image 240 160 rgb 3 jpeg", "image 160 240 rgb 3 jpeg", "image 160 200 gray 1 jpeg"})
        EXPECT_TRUE(list.contains(QString::fromLatin1(expected))) << expected << "\n"
                                                                 << list.join(QLatin1Char('\n')).toStdString();
    QTemporaryDir extracted;
    ASSERT_EQ(pdftest::run(QStringLiteral("pdfimages"), {QStringLiteral("-j"), pdf, extracted.filePath(QStringLiteral("i"))})
                  .exitCode,
              0);
    // The extracted files are counted by their contents, so their names don't matter. The count is
    // per use on a page and not per stored object.
    std::map<QByteArray, int> found;
    for (const QString& name : QDir(extracted.path()).entryList(QDir::Files))
        ++found[pdftest::readAll(extracted.filePath(name))];
    // Three fixtures are built from photo.jpg and a count of 2 is expected, so one of them does
    // not carry the file's own bytes. The other photos belong to one fixture each and are expected
    // once.
    for (const QString& name : {QStringLiteral("photo.jpg"), QStringLiteral("turned1.jpg"), QStringLiteral("turned2.jpg"),
                                QStringLiteral("turned3.jpg"), QStringLiteral("exif.jpg"), QStringLiteral("grey.jpg")})
        EXPECT_EQ(found[pdftest::readAll(file(name))], name == QLatin1String("photo.jpg") ? 2 : 1)
            << name.toStdString() << " byte for byte, once per page that shows it";
}

// Whether a photo's file may go in unchanged is decided here by comparing bytes: the images are
// extracted from the PDF and held against the source file. The page has to look right in every
// case, whichever way the picture went in, so the comparison with the engine is made for passing
// and non-passing cases alike.
TEST_F(PrintToPdfTest, PhotosPassThroughOnlyWhenTheFileIsThePicture)
{
    const QString jpeg = writeJpeg(file(QStringLiteral("photo.jpg")), quarters(240, 160));
    const QString png = file(QStringLiteral("photo.png"));
    ASSERT_TRUE(quarters(240, 160).save(png));
    const QString cmyk = file(QStringLiteral("cmyk.jpg"));
    // This file is made with Pillow. It is a flat red picture, while the page's bitmap for this
    // case is the four-coloured one, so the comparison with the engine succeeds only if the bitmap
    // was used and not the file.
    const pdftest::Process made = pdftest::python(
        QStringLiteral("import sys\nfrom PIL import Image\nImage.new('RGB', (240, 160), (200, 30, 30)).convert('CMYK')"
                       ".save(sys.argv[1], quality=92)"),
        {cmyk});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString mirroredExif = writeJpegWithOrientation(file(QStringLiteral("mirrored.jpg")), quarters(240, 160), 2);

    auto images = std::make_shared<FakeImages>();
    // Three facts that each rule out using the file as it is: a mirror correction, a stored LUT
    // and changed pixels. The LUT's record is arbitrary text; for this test it only has to be
    // there.
    images->facts[QStringLiteral("mirrored")].corrections.mirrorB = 1;
    images->facts[QStringLiteral("lut")].corrections.lut.record = QByteArray("any stored LUT");
    images->facts[QStringLiteral("adjusted")].changesPixels = true;
    struct Case {
        const char* name;
        QString key, path;
        QImage shown; // what the page's bitmap holds
        bool passes;
    } cases[] = {
        {"a plain JPEG", QStringLiteral("plain"), jpeg, {}, true},
        {"a PNG", QStringLiteral("png"), png, quarters(240, 160), false},
        {"a CMYK JPEG", QStringLiteral("cmyk"), cmyk, quarters(240, 160), false},
        {"a mirror correction", QStringLiteral("mirrored"), jpeg, quarters(240, 160).mirrored(true, false), false},
        {"a LUT", QStringLiteral("lut"), jpeg, {}, false},
        {"adjustments or keying", QStringLiteral("adjusted"), jpeg, {}, false},
        {"a mirrored EXIF orientation", QStringLiteral("exif"), mirroredExif, quarters(240, 160).mirrored(true, false),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = emptyPage(2, 2);
        // Cases without a picture of their own show the file as decoded. For the LUT and the
        // adjustments the page therefore looks just like the file, and the facts reported under
        // the key are the sole reason for not passing it through.
        const BitmapPtr bitmap = c.shown.isNull() ? pictureOfFile(c.path, 0) : bitmapOf(c.shown);
        addInHole(*page, QStringLiteral("hole"), TVekFrame(VekUnitInch, 1, 1, 1.8, 1.2, 0), photo(c.key, c.path, bitmap),
                  FitModeFit);
        PdfPage printed(QString::fromLatin1(c.name), page, 2, 2);
        const QString pdf = write({&printed}, images);
        EXPECT_TRUE(rendersAsTheEngine(pdf, 1, engineRender(printed)));
        QTemporaryDir extracted;
        ASSERT_EQ(pdftest::run(QStringLiteral("pdfimages"), {QStringLiteral("-j"), pdf, extracted.filePath(QStringLiteral("i"))})
                      .exitCode,
                  0);
        // One extracted file with the same bytes is enough. For the cases that must not pass, none
        // of the extracted images may equal the source.
        bool identical = false;
        for (const QString& name : QDir(extracted.path()).entryList(QDir::Files))
            identical = identical || pdftest::readAll(extracted.filePath(name)) == pdftest::readAll(c.path);
        EXPECT_EQ(identical, c.passes);
        QFile::remove(pdf);
    }
}

// A photo that another program writes over while the run prints it, at the open of its file that
// the test chooses: before the run first looks at it, or after (where the file used to be opened
// again to be copied). The file gets the old photo, the new one, or the picture the page shows,
// each whole and described as what it is: never a colour description over grey bytes, never an
// empty or cut-short picture.
TEST_F(PrintToPdfTest, APhotoWrittenOverWhileItIsPrintedGoesInWholeAndAsWhatItIs)
{
    // Both versions are encoded once, before the loop, so that the bytes found in the PDF can be
    // compared with them exactly. They have the same dimensions and differ in their number of
    // components, so a mix of old description and new data cannot be noticed from width and
    // height.
    const QByteArray colour = encodeJpeg(quarters(240, 160), 92, 300, 300, QByteArray()).value;
    const QByteArray grey = encodeJpeg(greyRamp(240, 160), 92, 300, 300, QByteArray()).value;
    ASSERT_FALSE(colour.isEmpty());
    ASSERT_FALSE(grey.isEmpty());
    enum Expected { TheColourFile, TheGreyFile, ThePageShown };
    const struct {
        const char* name;
        int atOpen; // the open of the photo's file after which it is written over (from 1)
        QByteArray writtenOver;
        Expected expected;
    } cases[] = {
        {"grey of the same size, after the run looked at it", 2, grey, TheColourFile},
        {"emptied, after the run looked at it", 2, QByteArray(), TheColourFile},
        {"caught half written, after the run looked at it", 2, grey.left(grey.size() / 2), TheColourFile},
        {"caught half written, before the run looked at it", 1, grey.left(grey.size() / 2), ThePageShown},
        {"grey of the same size, before the run looked at it", 1, grey, TheGreyFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(QStringLiteral("portrait.jpg"));
        {
            QFile photoFile(path);
            ASSERT_TRUE(photoFile.open(QIODevice::WriteOnly));
            photoFile.write(colour);
        }
        auto page = emptyPage(2, 2);
        // The page's bitmap is decoded before the hook below is installed. That open is therefore
        // not counted, and the page shows the colour picture in every case, whatever happens to
        // the file later.
        addInHole(*page, QStringLiteral("hole"), TVekFrame(VekUnitInch, 1, 1, 1.8, 1.2, 0),
                  photo(QStringLiteral("P"), path, pictureOfFile(path, 0)), FitModeFit);
        PdfPage printed(QString::fromLatin1(c.name), page, 2, 2);

        int opens = 0;
        storage::FileCalls calls;
        calls.opened = [&](const QString& opened, int) {
            // The order of the two tests matters: opens of other files are turned away first and
            // don't raise the count. The file is truncated and rewritten in place, so a run that
            // has just opened it reads the new contents through the handle it already holds.
            if (opened != path || ++opens != c.atOpen)
                return;
            QFile over(path);
            ASSERT_TRUE(over.open(QIODevice::WriteOnly | QIODevice::Truncate));
            over.write(c.writtenOver);
        };
        // The hook is a pointer to a local object and applies to file opens beyond this test, so
        // the previous one is put back straight after the run, before `calls` can go out of scope.
        const storage::FileCalls* previous = storage::setFileCalls(&calls);
        const QString pdf = write({&printed}, std::make_shared<FakeImages>());
        storage::setFileCalls(previous);
        // At least one open is required, not two. A run that opens the file once never reaches the
        // second open, so the cases with atOpen = 2 leave the photo alone and find it in the PDF
        // as it was. If the file were opened again for copying, the changed bytes would show up
        // there.
        ASSERT_GE(opens, 1) << "the run reads the photo's file";
        {
            QFile photoFile(path);
            ASSERT_TRUE(photoFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
            photoFile.write(colour);
        }

        // Each image in the file is a whole picture that its dictionary describes.
        const pdftest::Process listed = pdftest::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
        QTemporaryDir extracted;
        ASSERT_EQ(pdftest::run(QStringLiteral("pdfimages"), {QStringLiteral("-j"), pdf, extracted.filePath(QStringLiteral("i"))})
                      .exitCode,
                  0);
        const QStringList names = QDir(extracted.path()).entryList(QDir::Files, QDir::Name);
        const QList<QByteArray> lines = listed.out.split('\n').mid(2);
        // The page has one photo on a plain fill, so exactly one image is expected. The steps
        // below use names[0] and the first row of the listing and rely on that.
        ASSERT_EQ(names.size(), 1) << listed.out.toStdString();
        const QList<QByteArray> words = lines.value(0).simplified().split(' ');
        ASSERT_GT(words.size(), 8) << listed.out.toStdString();
        const QByteArray bytes = pdftest::readAll(extracted.filePath(names[0]));
        ASSERT_FALSE(bytes.isEmpty()) << "no picture data";
        JpegInfo info;
        ASSERT_TRUE(readJpegInfo(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()), &info));
        // The listing shows what the PDF says about the picture, and readJpegInfo shows what the
        // bytes are. The component count is the telling one: grey data under a colour description
        // would give 3 against 1, though width and height agree.
        EXPECT_EQ(words[3].toInt(), info.width);
        EXPECT_EQ(words[4].toInt(), info.height);
        EXPECT_EQ(words[6].toInt(), info.components) << "described as " << words[5].toStdString();
        const DecodeResult decoded = decodeImageData(bytes);
        EXPECT_EQ(decoded.status, DecodeStatus::Ok) << decoded.error.toStdString();

        switch (c.expected) {
        case TheColourFile:
            EXPECT_TRUE(bytes == colour) << "the photo as it was";
            break;
        case TheGreyFile:
            EXPECT_TRUE(bytes == grey) << "the photo written over it";
            break;
        case ThePageShown:
            // A file cut in half cannot be used, so neither version may appear. The picture has to
            // come from the page's own bitmap, which is still the colour one, and the page must
            // look as the engine draws it.
            EXPECT_TRUE(bytes != colour && bytes != grey) << "the picture the page shows, not the file";
            EXPECT_TRUE(rendersAsTheEngine(pdf, 1, engineRender(printed)));
            break;
        }
        QFile::remove(pdf);
    }
}

// A page as pages print: a hole gets its final picture when it is drawn for print.
class FinalPictures : public IImageAccessEvents {
public:
    // Requests made for the screen are accepted without touching the picture. A page drawn that
    // way keeps its draft, which is what lets the tests tell the two kinds of request apart.
    bool imageRequested(IImageHole&) override { return true; }
    void graphicRefreshRequested(IImageHole&) override {}
    bool imageAccessStarting(IImageHole&) override { return true; }
    void imageAccessEnded(IImageHole&) override {}
    bool imageRequestedForPrint(IImageHole& hole) override
    {
        // The swap happens inside the request, so the picture must be read after the request
        // returns. The counter shows that the request was made at all, even where the picture
        // cannot be found in the PDF as an image of its own.
        ++requests;
        hole.setImage(final);
        return true;
    }
    void graphicRefreshRequestedForPrint(IImageHole&) override {}
    // The word final is a keyword in certain positions only, so it is allowed as a member name
    // here. The picture has to be set before the first request arrives, as it is handed to the
    // hole as it stands.
    ImagePtr final;
    int requests = 0;
};

// The hole starts with a small draft that has no id and no file. The single image of 240 x 160 in
// the PDF proves two things: the final picture replaced the draft, and its file went in as a JPEG.
// A draft that slipped through would be listed as 24 x 16.
TEST_F(PrintToPdfTest, HolesGetTheirFinalPicturesAsForPrint)
{
    const QString jpeg = writeJpeg(file(QStringLiteral("final.jpg")), quarters(240, 160));
    FinalPictures listener;
    listener.final = photo(QStringLiteral("F"), jpeg, pictureOfFile(jpeg, 0));
    auto page = emptyPage(2, 2);
    auto hole = std::make_shared<ImageHole>();
    hole->setFitMode(FitModeFit);
    hole->setImage(photo(QString(), QString(), bitmapOf(quarters(24, 16)))); // the draft
    hole->adviseAccess(&listener);
    page->Add(com::Variant(), QStringLiteral("hole"), TVekFrame(VekUnitInch, 1, 1, 1.8, 1.2, 0), {}, hole);
    PdfPage printed(QStringLiteral("final"), page, 2, 2);
    const QString pdf = write({&printed});
    // The hole was given the address of a local object, so the listener is taken off again before
    // the test ends.
    hole->unadviseAccess(&listener);
    EXPECT_GE(listener.requests, 1);
    EXPECT_EQ(imageList(pdf), QStringList{QStringLiteral("image 240 160 rgb 3 jpeg")});
}

// Wherever a draw reaches a hole (inside another composite, a mask holder, the picture of another
// hole, a placeholder's content), the hole gets its final picture, though the page is never drawn.
TEST_F(PrintToPdfTest, HolesNestedAnywhereADrawReachesGetTheirFinalPictures)
{
    const QString jpeg = writeJpeg(file(QStringLiteral("final.jpg")), quarters(240, 160));
    const TVekFrame frame(VekUnitInch, 1, 1, 1.8, 1.2, 0);
    // Frames name their centre, so 0.9, 0.6 with a size of 1.8 x 1.2 fills a group of that size
    // completely. The hole thus has the same size inside a group as it has directly on the page.
    const TVekFrame whole(VekUnitInch, 0.9, 0.6, 1.8, 1.2, 0);
    // The object the page shows holding the hole. A mask holder goes out as the engine renders it:
    // its photo is not a picture of its own in the file.
    struct Case {
        const char* name;
        std::function<ImagePtr(const ImagePtr&)> around;
        // True unless a case says otherwise; the mask holder is the one that does, since its
        // contents are rendered together into one picture.
        bool ownPicture = true;
    };
    const std::vector<Case> cases = {
        {"on the page", [](const ImagePtr& hole) { return hole; }},
        {"in a composite",
         [&](const ImagePtr& hole) -> ImagePtr {
             auto group = Composite::create();
             group->setSize(TVekSize(VekUnitInch, 1.8, 1.2, 0));
             group->Add(com::Variant(), QStringLiteral("inner"), whole, {}, hole);
             return group;
         }},
        {"in a mask holder",
         [](const ImagePtr& hole) -> ImagePtr {
             auto holder = std::make_shared<MaskHolder>();
             holder->setContent(hole);
             return holder;
         },
         false},
        {"in the picture of another hole",
         [&](const ImagePtr& hole) -> ImagePtr {
             auto plate = Composite::create();
             plate->setSize(TVekSize(VekUnitInch, 1.8, 1.2, 0));
             plate->Add(com::Variant(), QStringLiteral("inner"), whole, {}, hole);
             auto outer = std::make_shared<ImageHole>();
             outer->setFitMode(FitModeFit);
             outer->setImage(plate);
             return outer;
         }},
        {"in a placeholder",
         [&](const ImagePtr& hole) -> ImagePtr {
             auto cell = Composite::create();
             cell->setSize(TVekSize(VekUnitInch, 1.8, 1.2, 0));
             cell->Add(com::Variant(), QStringLiteral("inner"), whole, {}, hole);
             auto area = std::make_shared<BlockArea>();
             area->setContent(cell);
             return area;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinalPictures listener;
        listener.final = photo(QStringLiteral("F"), jpeg, pictureOfFile(jpeg, 0));
        auto hole = std::make_shared<ImageHole>();
        hole->setFitMode(FitModeFit);
        hole->setImage(photo(QString(), QString(), bitmapOf(quarters(24, 16)))); // the draft
        hole->adviseAccess(&listener);
        auto page = emptyPage(2, 2);
        page->Add(com::Variant(), QStringLiteral("shown"), frame, {}, c.around(hole));
        PdfPage printed(QString::fromLatin1(c.name), page, 2, 2);
        const QString pdf = write({&printed});
        hole->unadviseAccess(&listener);
        // For the mask holder this is the main evidence: the photo cannot be seen in the listing,
        // but the request shows that the hole inside was reached.
        EXPECT_GE(listener.requests, 1);
        const QStringList images = imageList(pdf);
        EXPECT_EQ(images.contains(QStringLiteral("image 240 160 rgb 3 jpeg")), c.ownPicture)
            << images.join(QLatin1Char('|')).toStdString();
        // This holds for all the cases, the mask holder included: whatever form the contents take,
        // the small draft must not be listed as a picture of its own.
        EXPECT_FALSE(images.contains(QStringLiteral("image 24 16 rgb 3 jpeg"))) << "the draft went out";
        QFile::remove(pdf);
    }
}

// Sharing is checked from three sides: how often the job is asked about the photo, which object
// numbers the pages refer to, and how many image objects the file contains. The pages use
// different fit modes, so the shared photo is placed differently on each and still has to be one
// object.
TEST_F(PrintToPdfTest, APhotoOnTwoPagesIsStoredOnceAndCopiesAreWrittenOnce)
{
    const QString jpeg = writeJpeg(file(QStringLiteral("photo.jpg")), quarters(240, 160));
    const BitmapPtr bitmap = pictureOfFile(jpeg, 0);
    std::vector<std::unique_ptr<PdfPage>> pages;
    for (int i = 0; i < 2; ++i) {
        auto page = emptyPage(2, 2);
        addInHole(*page, QStringLiteral("hole"), TVekFrame(VekUnitInch, 1, 1, 1.8, 1.2, 0),
                  photo(QStringLiteral("shared"), jpeg, bitmap), i == 0 ? FitModeFit : FitModeFill);
        // A picture the engine renders, the same on both pages.
        auto shadowed = std::make_shared<Fill>();
        // The shadowed fill has the same colour, size and place on both pages. A picture rendered
        // for the first page can therefore serve the second, which is what the object numbers
        // below test.
        shadowed->setColors(0x2040C0, 0x2040C0);
        shadowed->addEffect(createEffect(DropShadowSettings::defaults(EffectUnitsInch)));
        page->Add(com::Variant(), QStringLiteral("shadowed"), TVekFrame(VekUnitInch, 1, 0.3, 1, 0.3, 0), {}, shadowed);
        pages.push_back(std::make_unique<PdfPage>(QStringLiteral("page"), page, 2, 2));
    }
    auto images = std::make_shared<FakeImages>();
    const QString pdf = write({pages[0].get(), pages[1].get()}, images);
    EXPECT_EQ(pdftest::pdfInfo(pdf).pages, 2) << "three copies of each page are two pages";
    EXPECT_EQ(images->asked[QStringLiteral("shared")], 1) << "the job is asked once a run";
    const QStringList list = imageList(pdf);
    EXPECT_EQ(list.count(QStringLiteral("image 240 160 rgb 3 jpeg")), 2) << "drawn twice";
    const pdftest::Process r = pdftest::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    // Object numbers: the photo's and the shadow's are the same on both pages.
    std::map<QByteArray, std::set<int>> objects;
    // Word 10 of a row is the object number. Rows are grouped by type and size, for example "image
    // 240x160", and a set that ends up with more than one number means the same picture was stored
    // twice.
    for (const QByteArray& line : r.out.split('\n').mid(2)) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() > 11)
            objects[words[2] + ' ' + words[3] + 'x' + words[4]].insert(words[10].toInt());
    }
    for (const auto& [kind, numbers] : objects)
        EXPECT_EQ(numbers.size(), 1u) << kind.toStdString() << " written once";
    // This counts image dictionaries in the raw bytes of the PDF, which works because they stand
    // there as plain text. Two copies of the photo, or of the raster and its mask, would raise the
    // number above 3.
    EXPECT_EQ(pdftest::readAll(pdf).count("/Subtype /Image"), 3) << "the photo, the shadow's raster and its mask";
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_TRUE(rendersAsTheEngine(pdf, int(i) + 1, engineRender(*pages[i])));
}

TEST_F(PrintToPdfTest, ACaptionOnManyPagesIsOneFormAndEachPageShowsItsOwn)
{
    // Composites repeat their captions page after page: each distinct caption is written once
    // and named by every page that shows it, and two captions of one size stay apart.
    const QString names[] = {QStringLiteral("Ada Lovelace"), QStringLiteral("Alan Turing"),
                             QStringLiteral("Ada Lovelace")};
    // Three pages with two different names: the first and the third are separate objects with
    // equal text. Sharing therefore has to go by what the caption contains and not by which object
    // it is.
    std::vector<std::unique_ptr<PdfPage>> pages;
    for (const QString& name : names) {
        auto page = emptyPage(2, 1);
        auto caption = std::make_shared<TextObject>();
        caption->setFont(0, -1, LogFontRecord{});
        caption->setText(name);
        page->Add(com::Variant(), QStringLiteral("caption"), TVekFrame(VekUnitInch, 1, 0.5, 1.8, 0.4, 0), {}, caption);
        pages.push_back(std::make_unique<PdfPage>(QStringLiteral("page"), page, 2, 1));
    }
    const QString pdf = write({pages[0].get(), pages[1].get(), pages[2].get()}, std::make_shared<FakeImages>());
    ASSERT_EQ(pdftest::pdfInfo(pdf).pages, 3);
    EXPECT_TRUE(pdftest::qpdfClean(pdf));
    // Two captions of one size and font differ in their words alone. A count of 1 would mean that
    // they were taken for the same one, and 3 that the repeated name was written again.
    EXPECT_EQ(pdftest::readAll(pdf).count("/Subtype /Form"), 2) << "one form per distinct caption";
    for (int i = 0; i < 3; ++i) {
        const QString number = QString::number(i + 1);
        const pdftest::Process text = pdftest::run(
            QStringLiteral("pdftotext"), {QStringLiteral("-f"), number, QStringLiteral("-l"), number, pdf, QStringLiteral("-")});
        // The text is compared whole, so a name left over from another page would be noticed.
        // Trimming also removes the form feed that pdftotext puts at the end of a page.
        EXPECT_EQ(text.out.trimmed(), names[i].toUtf8()) << "page " << i + 1;
        EXPECT_TRUE(rendersAsTheEngine(pdf, i + 1, engineRender(*pages[std::size_t(i)]))) << "page " << i + 1;
    }
}

TEST_F(PrintToPdfTest, ACaptionChangedBetweenPagesShowsItsTextOfTheMoment)
{
    // A composite's cells keep their caption objects from page to page and change them: each
    // page shows the caption as it is when the page goes out, not as it was first seen.
    const std::function<void(TextObject&)> edits[] = {
        [](TextObject&) {},
        [](TextObject& c) { c.setText(QStringLiteral("Alan Turing")); },
        [](TextObject&) {},
        [](TextObject& c) { c.setText(QStringLiteral("Ada Lovelace")); },
        [](TextObject& c) { c.setAttribute(QStringLiteral("note"), com::Variant(QStringLiteral("x"))); },
        [](TextObject& c) { c.setText(QStringLiteral("Grace Hopper")); },
    };
    // The text expected after the edit at the same position. Pages 3 and 5 change nothing in the
    // wording: the first of them leaves the caption alone, the second sets an attribute.
    const char* shown[] = {"Ada Lovelace", "Alan Turing", "Alan Turing", "Ada Lovelace", "Ada Lovelace", "Grace Hopper"};
    auto image = emptyPage(2, 1);
    auto caption = std::make_shared<TextObject>();
    caption->setFont(0, -1, LogFontRecord{});
    caption->setText(QStringLiteral("Ada Lovelace"));
    image->Add(com::Variant(), QStringLiteral("caption"), TVekFrame(VekUnitInch, 1, 0.5, 1.8, 0.4, 0), {}, caption);
    PdfPage page(QStringLiteral("page"), image, 2, 1);

    // The steps of write are done by hand here because the caption has to change between one
    // RenderPage and the next. The same page and caption objects serve all six pages, so a
    // back-end that put off reading them until Close would show the last name everywhere.
    CPrintToPdf pdf(&document);
    pdf.SetJobImages(std::make_shared<FakeImages>());
    ASSERT_TRUE(pdf.Open());
    for (const auto& edit : edits) {
        edit(*caption);
        EXPECT_TRUE(pdf.RenderPage(nullptr, page, 3, 0)) << pdf.GetErrorCode();
    }
    ASSERT_TRUE(pdf.Close(true));
    const QString path = pdf.GetFilePath();
    ASSERT_EQ(pdftest::pdfInfo(path).pages, int(std::size(shown)));
    EXPECT_TRUE(pdftest::qpdfClean(path));
    // Ada Lovelace and Alan Turing, then both with the attribute (stored with the caption).
    EXPECT_EQ(pdftest::readAll(path).count("/Subtype /Form"), 4) << "one form per distinct stored caption";
    for (int i = 0; i < int(std::size(shown)); ++i) {
        const QString number = QString::number(i + 1);
        const pdftest::Process text = pdftest::run(
            QStringLiteral("pdftotext"), {QStringLiteral("-f"), number, QStringLiteral("-l"), number, path, QStringLiteral("-")});
        EXPECT_EQ(text.out.trimmed(), QByteArray(shown[i])) << "page " << i + 1;
    }
}

TEST_F(PrintToPdfTest, AnObjectDrawnAsPixelsIsOneImageWhereverItsFormAndPlaceAreTheSame)
{
    // A half-transparent fill is drawn as pixels: the same fill in the same place is drawn once
    // and named by every page that shows it; another fill, or the same one in another place, is
    // drawn for itself.
    struct Shown {
        std::uint32_t colour;
        double y; // inches
    };
    // Pages 1 and 3 are equal. Page 2 differs in colour alone, and page 4 is page 1 moved down
    // from 0.3 to 0.7 inches. One change at a time shows which property sets two pictures apart.
    const Shown shown[] = {{0x2040C0, 0.3}, {0xC04020, 0.3}, {0x2040C0, 0.3}, {0x2040C0, 0.7}};
    std::vector<std::unique_ptr<PdfPage>> pages;
    for (const Shown& page : shown) {
        auto composite = emptyPage(2, 1);
        auto seeThrough = std::make_shared<Fill>();
        seeThrough->setColors(page.colour, page.colour);
        seeThrough->setOpacity(0.5f);
        composite->Add(com::Variant(), QStringLiteral("see-through"), TVekFrame(VekUnitInch, 1.0, page.y, 1.8, 0.3, 0),
                       {}, seeThrough);
        pages.push_back(std::make_unique<PdfPage>(QStringLiteral("page"), composite, 2, 1));
    }
    std::vector<CPage*> printed;
    for (const auto& page : pages)
        printed.push_back(page.get());
    const QString pdf = write(printed, std::make_shared<FakeImages>());
    ASSERT_EQ(pdftest::pdfInfo(pdf).pages, 4);
    // Two fills and the one mask of their same transparency: the one moved down keeps its pixels,
    // in its own place.
    EXPECT_EQ(pdftest::readAll(pdf).count("/Subtype /Image"), 3);
    const QImage first = pdftest::render(pdf, 150, 1);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(pdftest::render(pdf, 150, 3), first) << "the same fill in the same place";
    EXPECT_NE(pdftest::render(pdf, 150, 2), first) << "another fill";
    // Moved down by 0.4 inch, 60 rows at 150 ppi: the same pixels, lower on the page.
    const QImage moved = pdftest::render(pdf, 150, 4);
    ASSERT_EQ(moved.size(), first.size());
    // At 150 ppi the fill on page 1 starts at 0.15 inches, row 22.5, and on page 4 at 0.55 inches,
    // row 82.5. Rows 0 to 59 of the one are held against rows 60 to 119 of the other, so the
    // fill's upper edge lies inside both strips and a shift by a single row would be seen.
    EXPECT_EQ(moved.copy(0, 60, moved.width(), 60), first.copy(0, 0, first.width(), 60));
}

TEST_F(PrintToPdfTest, AGroupPagesNamesTableIsTextThatReadersFind)
{
    // Its rows go out as outlines with their words over them, as a caption does: no picture of
    // the table, and search and copy find the names.
    auto composite = emptyPage(4, 1);
    auto table = std::make_shared<NamesTable>();
    // addRow returns the number under which names are added to the row. For the second row that
    // number is used directly in the call below.
    const int front = table->addRow(QStringLiteral("Front row"));
    table->addName(front, QStringLiteral("Ada Quinn"));
    table->addName(front, QStringLiteral("Noah Brooks"));
    table->addName(table->addRow(QStringLiteral("Back row")), QStringLiteral("Mia Turner"));
    composite->Add(com::Variant(), QStringLiteral("names"), TVekFrame(VekUnitInch, 2.0, 0.5, 3.6, 0.8, 0), {}, table);
    PdfPage page(QStringLiteral("group"), composite, 4, 1);
    const QString pdf = write({&page}, std::make_shared<FakeImages>());
    ASSERT_EQ(pdftest::pdfInfo(pdf).pages, 1);
    EXPECT_TRUE(pdftest::qpdfClean(pdf));
    // No image at all may be in the file. Had the table been drawn as pixels it would still look
    // right, but it would be counted here.
    EXPECT_EQ(pdftest::readAll(pdf).count("/Subtype /Image"), 0);
    const pdftest::Process text = pdftest::run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    EXPECT_TRUE(text.out.contains("Front row: Ada Quinn, Noah Brooks")) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("Back row: Mia Turner")) << text.out.toStdString();
    // Poppler sets the glyphs a pixel or so apart from the raster's whole pixels: every row shows,
    // none is missing or moved.
    const QImage shown = pdftest::render(pdf, kDpi, 1).convertToFormat(QImage::Format_Grayscale8);
    // Both pictures are turned to grey and compared by where there is ink, which tolerates small
    // shifts of glyph edges. An empty list means that no square of the page has ink on one side
    // and lacks it on the other.
    const std::vector<pdftest::InkSquare> differing =
        pdftest::inkDifferences(shown, engineRender(page).convertToFormat(QImage::Format_Grayscale8));
    EXPECT_TRUE(differing.empty()) << pdftest::describe(differing);
}

// An uncut page and one cut into three parts go into the same PDF, which therefore has 1 + 3 = 4
// pages. The cut parts must come out in order from left to right, each with its own size and its
// own photo.
TEST_F(PrintToPdfTest, PagesHaveTheirExactSizeAndCutPartsAPageEach)
{
    // A4: 8.27 × 11.69 inches is 595.44 × 841.68 points, not whole points.
    auto a4 = emptyPage(8.27, 11.69);
    PdfPage whole(QStringLiteral("a4"), a4, 8.27, 11.69);
    // These are the stretches left by the marks at 1.5 and 2.5 inches set further down. The two
    // have to be kept in step, as the sizes and the expected pictures are worked out from this
    // list.
    const std::vector<std::pair<double, double>> parts = {{0, 1.5}, {1.5, 2.5}, {2.5, 4}};
    const QString jpeg = writeJpeg(file(QStringLiteral("photo.jpg")), quarters(240, 160));
    auto strip = emptyPage(4, 2);
    for (int i = 0; i < 3; ++i)
        addInHole(*strip, QStringLiteral("hole%1").arg(i),
                  TVekFrame(VekUnitInch, (parts[i].first + parts[i].second) / 2, 1, parts[i].second - parts[i].first - 0.2,
                            1.6, 0),
                  photo(QStringLiteral("P%1").arg(i), jpeg, pictureOfFile(jpeg, 0)), FitModeFill);
    PdfPage cut(QStringLiteral("cut"), strip, 4, 2);
    cut.cuts.setUnits(VekUnitInch);
    cut.cuts.setAlongX(true);
    cut.cuts.setMarks({CutMark{1.5, true, false}, CutMark{2.5, true, false}});

    const QString pdf = write({&whole, &cut});
    const pdftest::Info info = pdftest::pdfInfo(pdf);
    ASSERT_EQ(info.pages, 4) << info.text.toStdString();
    EXPECT_NEAR(info.sizes[0].width(), 595.44, 0.01);
    EXPECT_NEAR(info.sizes[0].height(), 841.68, 0.01);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The three widths are 1.5, 1 and 1.5 inches, or 108, 72 and 108 points. The page index is
        // one higher because the A4 page comes first.
        EXPECT_NEAR(info.sizes[i + 1].width(), (parts[i].second - parts[i].first) * 72, 0.01);
        EXPECT_NEAR(info.sizes[i + 1].height(), 144, 0.01);
        EXPECT_TRUE(rendersAsTheEngine(pdf, i + 2, engineRender(cut, QRectF(parts[i].first, 0, parts[i].second - parts[i].first, 2))));
    }
    // Each part shows only its own photo.
    EXPECT_EQ(imageList(pdf).count(QStringLiteral("image 240 160 rgb 3 jpeg")), 3);
}

TEST_F(PrintToPdfTest, ANetworkPhotoIsReferencedWhenAskedAndAListProfileIsStoredOnce)
{
    const QString jpeg = writeJpeg(file(QStringLiteral("photo.jpg")), quarters(240, 160));
    // Two slashes start a network path; this system reads it as the local file.
    const QString network = QStringLiteral("/") + jpeg;
    auto images = std::make_shared<FakeImages>();
    // The two photos belong to different lists, and both lists return the same profile bytes. That
    // sets up the check that the profile is stored once although two lists use it.
    images->facts[QStringLiteral("N")].list = -2;
    images->facts[QStringLiteral("L")].list = -1;
    const QByteArray profile = builtInIccProfile(3);
    ASSERT_FALSE(profile.isEmpty());
    images->profiles[-2] = PdfListProfile{-2, profile};
    images->profiles[-1] = PdfListProfile{-2, profile};
    for (const bool references : {true, false}) {
        SCOPED_TRACE(references);
        GetPrintSettings().pdfReferences = references;
        auto page = emptyPage(2, 2);
        // This photo has no "file" attribute and is known by its network path alone. The other
        // photo on the page has a plain local file, so one page holds both kinds in both passes of
        // the loop.
        auto referenced = photo(QStringLiteral("N"), QString(), pictureOfFile(jpeg, 0));
        referenced->setAttribute(QStringLiteral("reference"), com::Variant(network));
        addInHole(*page, QStringLiteral("a"), TVekFrame(VekUnitInch, 1, 0.5, 1.8, 0.9, 0), referenced, FitModeFit);
        addInHole(*page, QStringLiteral("b"), TVekFrame(VekUnitInch, 1, 1.5, 1.8, 0.9, 0),
                  photo(QStringLiteral("L"), jpeg, pictureOfFile(jpeg, 0)), FitModeFit);
        PdfPage printed(QStringLiteral("refs"), page, 2, 2);
        const QString pdf = write({&printed}, images);
        const QByteArray bytes = pdftest::readAll(pdf);
        // /FFilter marks a stream whose data lies in an outside file. It must be there when
        // references are switched on and absent when they are off, for the same page.
        EXPECT_EQ(bytes.contains("/FFilter /DCTDecode"), references);
        EXPECT_EQ(bytes.count("/ICCBased"), 1) << "both lists share the one profile";
        // The profile's own bytes, exactly.
        const QRegularExpression space(QStringLiteral("\\[ /ICCBased (\\d+) 0 R \\]"));
        // The expression captures the object number of the profile's stream, which qpdf then
        // prints. The bytes are read without undoing a filter, so the comparison also requires the
        // profile to be stored uncompressed.
        const auto match = space.match(QString::fromLatin1(bytes));
        ASSERT_TRUE(match.hasMatch());
        const pdftest::Process raw = pdftest::run(
            QStringLiteral("qpdf"), {QStringLiteral("--show-object=") + match.captured(1), QStringLiteral("--raw-stream-data"), pdf});
        EXPECT_EQ(raw.out, profile);
        QFile::remove(pdf);
    }
}

TEST_F(PrintToPdfTest, ANameThatIsTakenKeepsTheOldFileAndTheNextNumberIsUsed)
{
    // The QFile object serves as a holder for the name; the helper has already written and closed
    // the file.
    const QFile old(earlierPdf(QStringLiteral("_untitled__0007.pdf")));
    QFile last(QDir(out()).filePath(QStringLiteral("_untitled__9999.pdf")));
    ASSERT_TRUE(last.open(QIODevice::WriteOnly));
    last.close();

    auto page = emptyPage(1, 1);
    PdfPage printed(QStringLiteral("p"), page, 1, 1);
    // The number source asks for 7, whose file exists, so the run moves on to 8. Titles give
    // four-digit numbers, and the characters of the untitled document's name that cannot stand in
    // a file name become underscores.
    const QString pdf = write({&printed}, nullptr, [] { return 7; });
    EXPECT_EQ(QFileInfo(pdf).fileName(), QStringLiteral("_untitled__0008.pdf"));
    EXPECT_EQ(pdftest::readAll(old.fileName()), QByteArray("an earlier run's PDF"));
    // After 9999 the numbers start again at 0.
    const QString wrapped = write({&printed}, nullptr, [] { return 9999; });
    EXPECT_EQ(QFileInfo(wrapped).fileName(), QStringLiteral("_untitled__0000.pdf"));
    // With every name taken, each is tried once, nothing is overwritten, and Open fails.
    for (int n = 0; n < 10000; ++n) {
        QFile taken(QDir(out()).filePath(PdfFileName(QStringLiteral("<untitled>"), n)));
        // Opening for writing would empty a file that is already there, so existing ones are
        // skipped. This keeps the earlier runs' PDFs intact for the checks after the loop.
        if (!taken.exists()) {
            ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        }
    }
    {
        CPrintToPdf full(&document);
        full.SetNameSource([] { return 42; });
        // With all 10,000 names in use the search has to end by itself after one round. The
        // failure leaves the back-end in a state where Close(false) still succeeds.
        EXPECT_FALSE(full.Open());
        EXPECT_TRUE(full.HasFailed());
        EXPECT_TRUE(full.Close(false));
    }
    EXPECT_EQ(pdftest::readAll(old.fileName()), QByteArray("an earlier run's PDF"));
    EXPECT_GT(QFileInfo(pdf).size(), 0) << "the earlier runs' PDFs are as they were";
    // The part of the title after the dot is dropped, the number is padded to four digits, and a
    // colon or slash turns into an underscore.
    EXPECT_EQ(PdfFileName(QStringLiteral("class.a"), 12), QStringLiteral("class_0012.pdf"));
    EXPECT_EQ(PdfFileName(QStringLiteral("a:b/c"), 3), QStringLiteral("a_b_c_0003.pdf"));
}

// Named by sequential number: the text before it (cleaned of what cannot stand in a file name),
// the next number, passing over numbers whose file exists; the number after it is stored at once.
TEST_F(PrintToPdfTest, SequentialNamesTakeTheNextFreeNumberAndStoreTheOneAfter)
{
    // The slash in the prefix becomes an underscore and the space at its end is kept, so number 7
    // gives exactly this name. As the file is there already, the run has to take 8.
    const QFile old(earlierPdf(QStringLiteral("Class_5A 7.pdf")));
    CPrintSettings& s = GetPrintSettings();
    s.pdfNaming = CPrintSettings::PdfBySequentialNumber;
    s.pdfPrefix = QStringLiteral("Class/5A ");
    s.filenameNextNo = 7;

    auto page = emptyPage(1, 1);
    PdfPage printed(QStringLiteral("p"), page, 1, 1);
    const QString pdf = write({&printed});
    EXPECT_EQ(QFileInfo(pdf).fileName(), QStringLiteral("Class_5A 8.pdf"));
    EXPECT_EQ(QFileInfo(pdf).absolutePath(), QFileInfo(out()).absoluteFilePath()) << "inside the chosen folder";
    EXPECT_EQ(pdftest::readAll(old.fileName()), QByteArray("an earlier run's PDF"));
    // Number 8 was used, so 9 is stored, and the next run starts there without searching.
    EXPECT_EQ(GetPrintSettings().filenameNextNo, 9);
    EXPECT_EQ(QFileInfo(write({&printed})).fileName(), QStringLiteral("Class_5A 9.pdf"));
    EXPECT_EQ(PdfSequentialFileName(QStringLiteral("../a:b"), 12), QStringLiteral(".._a_b12.pdf"));

    // Past the largest number the Print dialog takes, the numbers run round to 0, never past it.
    const QFile top(earlierPdf(QStringLiteral("Class_5A 2147483647.pdf")));
    // The file with the largest number exists, so the run has to step past it. One more would not
    // fit the int, and the numbering starts again at 0; the number stored afterwards is 1.
    s.filenameNextNo = CPrintSettings::kLargestNextNumber;
    EXPECT_EQ(QFileInfo(write({&printed})).fileName(), QStringLiteral("Class_5A 0.pdf"));
    EXPECT_EQ(GetPrintSettings().filenameNextNo, 1);
}

namespace {

// Everything in a folder, hidden names too.
QStringList everythingIn(const QString& where)
{
    // Hidden names have to be included, because a run's marks and unfinished files start with a
    // dot. The list is sorted by name so that it can be compared with a written-out one.
    return QDir(where).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The system's temporary folder, for the length of a test, a folder of its own: other tests
// running beside it make theirs.
class PrivateTemporaryFolder {
public:
    // The old value is saved before the variable is changed. The environment belongs to the whole
    // process, so an object of this class has to live as long as the runs that are meant to use
    // the folder.
    explicit PrivateTemporaryFolder(const QString& path) : m_path(path), m_old(qgetenv("TMPDIR"))
    {
        QDir().mkpath(path);
        qputenv("TMPDIR", path.toLocal8Bit());
    }
    ~PrivateTemporaryFolder()
    {
        // qgetenv returns a null array for a variable that was not set, as opposed to one that was
        // set to nothing. The two are restored differently, so that later tests find the
        // environment as it was.
        if (m_old.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_old);
    }
    const QString& path() const { return m_path; }

private:
    QString m_path;
    QByteArray m_old;
};

} // namespace

// Two stations printing into one shared folder at once both start at the same number; a third
// file takes the next number meanwhile. The run that finishes first keeps the number; the other
// takes the next free one as it names its whole file, and stores the one after it. Nothing is
// written over and no run is lost, where the file system has unnamed files and where it has not.
TEST_F(PrintToPdfTest, TwoRunsThatTookOneNumberKeepBothFilesTheSecondUnderTheNextFreeNumber)
{
    // `first` and `second` are the names the two runs end up with, and `taken` is a file that
    // appears between their opening and their closing. The cases cover both ways of naming, each
    // with and without unnamed files.
    const struct {
        const char* name;
        bool unnamedRefused;
        bool sequential;
        QString first, taken, second;
    } cases[] = {
        {"by sequential number", false, true, "T5.pdf", "T6.pdf", "T7.pdf"},
        {"by sequential number, no unnamed files", true, true, "T5.pdf", "T6.pdf", "T7.pdf"},
        {"by title", false, false, "_untitled__0005.pdf", "_untitled__0006.pdf", "_untitled__0007.pdf"},
        {"by title, no unnamed files", true, false, "_untitled__0005.pdf", "_untitled__0006.pdf",
         "_untitled__0007.pdf"},
    };
    const PrivateTemporaryFolder system(folder.filePath(QStringLiteral("tmp")));
    // The refusal is a global switch. The guard resets it even when an ASSERT leaves the test
    // early; otherwise later tests would run with it still on.
    const auto restore = qScopeGuard([] { SetPdfUnnamedFilesRefused(false); });
    auto page = emptyPage(1, 1);
    PdfPage printed(QStringLiteral("p"), page, 1, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out()).removeRecursively();
        SetPdfUnnamedFilesRefused(c.unnamedRefused);
        CPrintSettings& s = GetPrintSettings();
        s.pdfNaming = c.sequential ? CPrintSettings::PdfBySequentialNumber : CPrintSettings::PdfByJobTitle;
        s.pdfPrefix = QStringLiteral("T");
        s.filenameNextNo = 5;
        CPrintToPdf first(&document);
        CPrintToPdf second(&document);
        first.SetNameSource([] { return 5; });
        second.SetNameSource([] { return 5; });
        ASSERT_TRUE(first.Open());
        // Opening the first run has already stored the next number. Setting it back to 5 makes the
        // second run start from the same number, as a station with settings of its own would.
        s.filenameNextNo = 5; // the other station's own settings
        ASSERT_TRUE(second.Open());
        // This file is made after both runs have opened, so neither could have seen it when
        // choosing a number. It has to be discovered when the second run names its finished file.
        const QString taken = earlierPdf(c.taken);
        ASSERT_TRUE(first.RenderPage(nullptr, printed, 1, 0));
        ASSERT_TRUE(second.RenderPage(nullptr, printed, 1, 0));
        // The second run gets two pages and the first one. The page counts below therefore tell
        // whose contents ended up under which name.
        ASSERT_TRUE(second.RenderPage(nullptr, printed, 1, 0));
        // The order of closing decides who keeps the number. The first run takes 5; the second
        // finds 5 used and 6 used and takes 7, which makes 8 the next number stored. The path is
        // read after Close because the name may have changed there.
        EXPECT_TRUE(first.Close(true));
        EXPECT_TRUE(second.Close(true));
        EXPECT_FALSE(first.HasFailed());
        EXPECT_FALSE(second.HasFailed()) << CPrintTo::ErrorText(second.GetErrorCode()).toStdString();
        EXPECT_EQ(QFileInfo(first.GetFilePath()).fileName(), c.first);
        EXPECT_EQ(QFileInfo(second.GetFilePath()).fileName(), c.second);
        EXPECT_EQ(pdftest::pdfInfo(first.GetFilePath()).pages, 1);
        EXPECT_EQ(pdftest::pdfInfo(second.GetFilePath()).pages, 2);
        EXPECT_TRUE(pdftest::qpdfClean(second.GetFilePath()));
        EXPECT_EQ(pdftest::readAll(taken), QByteArray("an earlier run's PDF"));
        if (c.sequential) {
            EXPECT_EQ(GetPrintSettings().filenameNextNo, 8);
        }
        // Comparing the full listing also proves that no marks or unfinished files stay behind in
        // the output folder.
        EXPECT_EQ(everythingIn(out()), (QStringList{c.first, c.taken, c.second}));
        EXPECT_TRUE(everythingIn(system.path()).isEmpty());
    }
}

// Where the file system has no unnamed files (FAT, exFAT, some shares), a run killed half way
// leaves nothing a user could take for a finished PDF; the next run into the folder clears what
// it left (its file under way, its temporary folder), but nothing of a run still at work.
TEST_F(PrintToPdfTest, AKilledRunLeavesNoPdfWhereThereAreNoUnnamedFilesAndTheNextRunClearsWhatItLeft)
{
    RUN_IN_A_FRESH_PROCESS();
    const PrivateTemporaryFolder system(folder.filePath(QStringLiteral("tmp")));
    SetPdfUnnamedFilesRefused(true);
    const auto restore = qScopeGuard([] { SetPdfUnnamedFilesRefused(false); });
    auto page = emptyPage(2, 2);
    PdfPage printed(QStringLiteral("p"), page, 2, 2);

    // The child inherits the changed temporary folder and the refusal of unnamed files, so it
    // works under the same conditions as the runs that follow in the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child makes no gtest checks; a step that fails ends it with a code of its own, which
        // the parent sees as an exit and not as a kill. It leaves through _exit so that the
        // destructors of objects shared with the parent, such as the one deleting the test's
        // folder, don't run in the child.
        CPrintToPdf pdf(&document);
        if (!pdf.Open())
            ::_exit(2);
        for (int i = 0; i < 3; ++i)
            if (!pdf.RenderPage(nullptr, printed, 1, 0))
                ::_exit(3);
        // Killed with its pages written, before its file is whole.
        ::kill(::getpid(), SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died by SIGKILL. That signal cannot be caught, so no clean-up code had a
    // chance to run, and what is left in the folders is what a killed run really leaves. The codes
    // 2, 3 and 4 all fail here.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const QStringList left = everythingIn(out());
    ASSERT_FALSE(left.isEmpty()) << "the run was killed with its file under way";
    bool partial = false;
    // Whatever remains must have a hidden name and must not end in .pdf. At least one name has to
    // end in .partial, or the run was killed too early to prove anything about an unfinished file.
    for (const QString& name : left) {
        EXPECT_TRUE(name.startsWith(QLatin1String(".brackmoor-"))) << name.toStdString();
        EXPECT_FALSE(name.endsWith(QLatin1String(".pdf"))) << name.toStdString();
        partial = partial || name.endsWith(QLatin1String(".partial"));
    }
    EXPECT_TRUE(partial) << "the file was under way";
    const QStringList leftTemporary = everythingIn(system.path());
    EXPECT_FALSE(leftTemporary.isEmpty()) << "the killed run had its temporary folder";

    // The next run into the folder: what the killed run left goes.
    CPrintToPdf live(&document);
    ASSERT_TRUE(live.Open());
    ASSERT_TRUE(live.RenderPage(nullptr, printed, 1, 0));
    for (const QString& name : left)
        EXPECT_FALSE(QFileInfo::exists(QDir(out()).filePath(name))) << name.toStdString();
    for (const QString& name : leftTemporary)
        EXPECT_FALSE(QFileInfo::exists(QDir(system.path()).filePath(name))) << name.toStdString();
    const QStringList liveOut = everythingIn(out());
    const QStringList liveTemporary = everythingIn(system.path());
    // The live run has one entry for its mark and one for its work in each folder. The lists are
    // kept, because the next step checks that another run leaves exactly these in place.
    EXPECT_EQ(liveOut.size(), 2) << liveOut.join(QLatin1Char(' ')).toStdString(); // its mark and its file under way
    EXPECT_EQ(liveTemporary.size(), 2) << liveTemporary.join(QLatin1Char(' ')).toStdString(); // its mark and its folder

    // Another run beside the live one leaves the live one's files alone.
    const QString next = write({&printed});
    EXPECT_EQ(pdftest::pdfInfo(next).pages, 1);
    for (const QString& name : liveOut)
        EXPECT_TRUE(QFileInfo::exists(QDir(out()).filePath(name))) << name.toStdString();
    EXPECT_EQ(everythingIn(system.path()), liveTemporary);

    ASSERT_TRUE(live.RenderPage(nullptr, printed, 1, 0));
    EXPECT_TRUE(live.Close(true));
    EXPECT_FALSE(live.HasFailed());
    EXPECT_EQ(pdftest::pdfInfo(live.GetFilePath()).pages, 2);
    EXPECT_TRUE(pdftest::qpdfClean(live.GetFilePath()));
    QStringList finished{QFileInfo(next).fileName(), QFileInfo(live.GetFilePath()).fileName()};
    // The two names are sorted because everythingIn returns its list in order of name, and which
    // of the two PDFs has the lower number is not fixed here.
    finished.sort();
    EXPECT_EQ(everythingIn(out()), finished);
    EXPECT_TRUE(everythingIn(system.path()).isEmpty());
}

// Through the Print command: the factory makes the back-end from the settings.
class PdfPages : public IPrintPageFactory {
public:
    // Every kind of page the command can ask for comes from the same helper: a 2 x 3 inch test
    // page titled with the id, folder or subject.
    std::unique_ptr<CPage> MakePackItem(const QString& id) override { return make(id); }
    std::shared_ptr<CPage> MakeComposite(const QString& id) override { return make(id); }
    std::shared_ptr<CPage> MakeGroup(const QString& id) override { return make(id); }
    std::unique_ptr<CPage> MakeFolderHeader(const QString& folder, const QString&) override { return make(folder); }
    std::unique_ptr<CPage> MakeSubjectStrip(const QString& subject, const QString&) override { return make(subject); }
    // Optional. When set, it is applied to each new page before the page is handed over, which is
    // how a test makes one particular entry fail.
    std::function<void(testpages::TestPage&)> configure;

private:
    std::unique_ptr<testpages::TestPage> make(const QString& title)
    {
        auto page = std::make_unique<testpages::TestPage>(nullptr, title, 2.0, 3.0);
        if (configure)
            configure(*page);
        return page;
    }
};

// One successful run comes first, to show that the job prints at all and that it cleans up. The
// same job is then printed with a page that fails and with an abort on the second page; in both,
// the first page has already gone out and must not leave a PDF behind.
TEST_F(PrintToPdfTest, RunsThatFailOrAreAbortedLeaveNoPdfAndNoTemporaryFolder)
{
    RegisterPdfBackEnd();
    // A system temporary folder of this test's own: other tests running beside it make theirs.
    const QString system = folder.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(system));
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", system.toLocal8Bit());
    // Restores the variable however the test ends, including through a failed ASSERT. An unset
    // variable is unset again instead of being set to nothing.
    const auto restore = qScopeGuard([&] {
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
    });
    const auto temporaries = [&] { return QDir(system).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); };
    const QStringList before = temporaries();
    ASSERT_TRUE(before.isEmpty());
    PdfPages pages;
    const auto print = [&] {
        job->queues.clear();
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"), 2);
        job->AddEntry(QStringLiteral("E2"), QStringLiteral("1"), 1);
        job->AddEntry(QStringLiteral("E3"), QStringLiteral("1"), 1);
        return runPrint(pages);
    };

    ASSERT_TRUE(print());
    ASSERT_EQ(files().size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^_untitled__\\d{4}\\.pdf$")).match(files()[0]).hasMatch());
    // The first entry asks for two copies and the others for one each. Copies are not repeated in
    // a PDF, so three entries give three pages.
    EXPECT_EQ(pdftest::pdfInfo(QDir(out()).filePath(files()[0])).pages, 3);
    EXPECT_TRUE(pdftest::qpdfClean(QDir(out()).filePath(files()[0])));
    EXPECT_EQ(temporaries(), before);

    struct Case {
        const char* name;
        std::function<void(testpages::TestPage&)> configure;
        bool reported;
    } cases[] = {
        {"a page without its image", [](testpages::TestPage& p) { p.noImage = p.title.endsWith(QLatin1String("E2")); },
         true},
        {"aborted on the second page",
         [](testpages::TestPage& p) {
             if (p.title.endsWith(QLatin1String("E2")))
                 p.onPrepare = [] { SetPrintAborted(true); };
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out()).removeRecursively();
        // The abort flag outlasts a run, so it is cleared before each case. Left set by an earlier
        // case, it would stop the run for the wrong reason.
        SetPrintAborted(false);
        prompt = std::make_unique<ui::ScriptedPrompt>();
        pages.configure = c.configure;
        EXPECT_FALSE(print());
        EXPECT_TRUE(files().isEmpty()) << files().join(QLatin1Char(' ')).toStdString();
        // A page that cannot be had is reported once. An abort was asked for by the user and
        // brings no message, though print returns false in both cases.
        EXPECT_EQ(prompt->messages().size(), c.reported ? 1u : 0u);
        EXPECT_EQ(temporaries(), before);
    }
}

// A plain file stands where a folder would be needed, so the output folder below it cannot be
// made. Unlike the failures in the tests that follow, this one is reported by Open itself, and the
// run must know this so as not to report it again.
TEST_F(PrintToPdfTest, AFolderThatCannotBeMadeIsReportedOnceAndNothingIsCreated)
{
    QFile blocker(folder.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    GetPrintSettings().SetOutputFolder(folder.filePath(QStringLiteral("file/out")));
    CPrintToPdf pdf(&document);
    EXPECT_FALSE(pdf.Open());
    EXPECT_TRUE(pdf.IsReported());
    EXPECT_EQ(prompt->messages().size(), 1u);
    EXPECT_TRUE(pdf.GetTemporaryFolder().isEmpty());
    EXPECT_TRUE(pdf.Close(false));
}

TEST_F(PrintToPdfTest, AFullDiskFailsTheRunOnceNamingTheFileAndItsCauseAndLeavesNoFile)
{
    // A photo larger than the space left: the process may write no file past 64 KiB.
    QImage noise(1200, 900, QImage::Format_RGB32);
    std::uint32_t seed = 11;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            noise.setPixel(x, y, seed >> 8);
        }
    const QString jpeg = writeJpeg(file(QStringLiteral("big.jpg")), noise);
    ASSERT_GT(QFileInfo(jpeg).size(), 100 * 1024);
    // The limits are chosen by the stage at which they bite: 64 KiB lets the small objects through
    // and stops inside the photo, 200 bytes stops among the page's first objects, and 100 bytes,
    // with no photo, is met as the file is finished.
    struct Case {
        const char* name;
        bool photo;
        rlim_t limit;
    } cases[] = {
        // The disk takes part of a write, and nothing of the rest: of the photo's bytes, or of
        // the small pieces before it.
        {"full while a photo goes in", true, 64 * 1024},
        {"full while a page's first objects go in", true, 200},
        // The last bytes go out only as the file is finished.
        {"full as the file is finished", false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = emptyPage(2, 2);
        if (c.photo)
            addInHole(*page, QStringLiteral("hole"), TVekFrame(VekUnitInch, 1, 1, 1.8, 1.2, 0),
                      photo(QStringLiteral("big"), jpeg, pictureOfFile(jpeg, 0)), FitModeFit);
        PdfPage printed(QStringLiteral("big"), page, 2, 2);

        prompt->clearRecords();
        CPrintToPdf pdf(&document);
        ASSERT_TRUE(pdf.Open());
        // Name and private folder are read before the failure, so that their absence can be
        // checked afterwards.
        const QString path = pdf.GetFilePath();
        const QString temporary = pdf.GetTemporaryFolder();
        bool rendered = false, closed = false;
        {
            // The limit applies to the whole process, so it is confined to this block. Open has
            // already succeeded by then, and the checks and messages after the block can write
            // files again.
            printtest::FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.set());
            rendered = pdf.RenderPage(nullptr, printed, 1, 0);
            closed = pdf.Close(rendered);
        }

        // The failure may show up in either step. Small pieces can still be waiting when
        // RenderPage returns true, and then it is Close that has to return false.
        EXPECT_FALSE(rendered && closed) << "the failure is not taken for success";
        EXPECT_TRUE(pdf.HasFailed());
        EXPECT_EQ(pdf.GetErrorCode(), STG_E_WRITEFAULT);
        EXPECT_FALSE(pdf.IsReported()) << "the run reports it, once, at its end";
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_FALSE(QDir(temporary).exists());
        // Reporting is a separate step, left to the run. The message has to name the file and give
        // the system's reason, both of which must have been kept from the moment of the failure.
        pdf.ReportError();
        ASSERT_EQ(prompt->messages().size(), 1u);
        const QString text = prompt->messages()[0].text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("Print Error: "))) << text.toStdString();
        EXPECT_TRUE(text.contains(QDir::toNativeSeparators(path))) << text.toStdString();
        // The system's words for what the limit stands for: as a full disk, a write refused.
        EXPECT_TRUE(text.contains(QStringLiteral("File too large"))) << text.toStdString();
    }
}

TEST_F(PrintToPdfTest, AFileNameTheSystemRefusesNamesTheFileAndTheCause)
{
    CPrintSettings& settings = GetPrintSettings();
    settings.pdfNaming = CPrintSettings::PdfBySequentialNumber;
    // Three hundred characters exceed the 255 bytes that common file systems allow for one name.
    // The folder is fine and the file alone is refused, so the message must speak of the file and
    // carry the system's words for this cause.
    settings.pdfPrefix = QString(300, u'x');
    CPrintToPdf pdf(&document);
    EXPECT_FALSE(pdf.Open());
    EXPECT_TRUE(pdf.HasFailed());
    // Open has failed but has shown nothing yet; the message appears with ReportError below. This
    // differs from an output folder that cannot be made, which Open reports at once.
    EXPECT_FALSE(pdf.IsReported());
    EXPECT_TRUE(pdf.GetTemporaryFolder().isEmpty()) << "the run's folder goes with the failure";
    EXPECT_TRUE(pdf.Close(false));
    EXPECT_TRUE(files().isEmpty());
    pdf.ReportError();
    ASSERT_EQ(prompt->messages().size(), 1u);
    const QString text = prompt->messages()[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Print Error: The PDF file "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(out()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString(300, u'x'))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("File name too long"))) << text.toStdString();
}

TEST_F(PrintToPdfTest, ATemporaryFolderThatCannotBeMadeFailsOpenWithoutThrowing)
{
    QFile plain(folder.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QByteArray old = qgetenv("TMPDIR");
    // Two ways in which the setting can be unusable: a folder that does not exist, and a path that
    // is a plain file.
    for (const QString& tmp : {folder.filePath(QStringLiteral("missing/folder")), plain.fileName()}) {
        SCOPED_TRACE(tmp.toStdString());
        qputenv("TMPDIR", tmp.toLocal8Bit());
        CPrintToPdf pdf(&document);
        // Starts as true so that an exception, which would skip the assignment, also fails the
        // check on `opened` below.
        bool opened = true;
        EXPECT_NO_THROW(opened = pdf.Open());
        // The variable is put back before the checks and at the end of each pass, so a failing
        // check cannot leave the bad value in place for other tests.
        if (old.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", old);
        EXPECT_FALSE(opened);
        EXPECT_TRUE(pdf.HasFailed());
        EXPECT_TRUE(files().isEmpty()) << "no PDF was created";
        // A failed attempt must not fall back to making its folder in the current directory.
        EXPECT_TRUE(QDir::current().entryList({QStringLiteral("brackmoor-pdf-*")}, QDir::Dirs).isEmpty());
        EXPECT_TRUE(pdf.Close(false));
    }
}

// A print run from a job: each list's profile as the job stores it becomes the list's ICC colour
// space, the same bytes written once however many lists carry them.
// With "PrintCutter" ticked the cutter's batch header page comes first on every target, naming the
// batch the next cut file takes; with the box clear the run is its pages alone.
TEST_F(PrintToPdfTest, TheCuttersBatchHeaderPageComesFirstOnlyWhenAskedFor)
{
    RegisterPdfBackEnd();
    // A number set by the test, so that the text "Batch 40001" on the header page can only have
    // come from the settings.
    settings::writeProfileInt(ScrCutterSection(), QStringLiteral("Batch Next"), 40001);
    PdfPages pages;
    for (const bool cutter : {false, true}) {
        SCOPED_TRACE(cutter ? "with the cutter" : "without");
        for (const QString& old : files())
            QFile::remove(QDir(out()).filePath(old));
        GetPrintSettings().printCutter = cutter;
        job->queues.clear();
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"), 1);
        job->AddEntry(QStringLiteral("E2"), QStringLiteral("1"), 1);
        ASSERT_TRUE(runPrint(pages));
        ASSERT_EQ(files().size(), 1);
        const QString path = QDir(out()).filePath(files()[0]);
        EXPECT_TRUE(pdftest::qpdfClean(path));
        const pdftest::Info info = pdftest::pdfInfo(path);
        // Two entries of one copy each give two pages, and the header page makes a third when the
        // cutter is on.
        ASSERT_EQ(info.pages, cutter ? 3 : 2);
        const pdftest::Process first =
            pdftest::run(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                      QStringLiteral("1"), path, QStringLiteral("-")});
        EXPECT_EQ(first.out.simplified().contains("Batch 40001"), cutter) << first.out.toStdString();
        // "Header Width" (5 in) by 3.5 in, before the 2 x 3 in pages.
        EXPECT_EQ(info.sizes[0], cutter ? QSizeF(360, 252) : QSizeF(144, 216));
    }
    // The header page names the batch without using it up. The PDF runs write no cut file, so the
    // number in the settings is the same after both passes.
    EXPECT_EQ(LoadScrCutterSettings().batchNext, 40001u) << "no cut file took the batch";
}

// The job's own storage supplies the profiles here, not a fake. Each case stores a value for both
// lists, prints the same entry and collects the distinct ICC streams of the PDF, among which the
// embedded profile must occur exactly once.
TEST_F(PrintToPdfTest, AJobsEmbeddedListProfileBecomesOneIccStreamWithItsExactBytes)
{
    RegisterPdfBackEnd();
    ASSERT_TRUE(document.NewJob());
    // A real profile, made larger than one block of the job's reader, so it arrives in pieces.
    QByteArray icc = builtInIccProfile(2);
    ASSERT_FALSE(icc.isEmpty());
    icc.append(QByteArray(200'000 - icc.size(), '\x5a'));
    // The list's "@ICM" stream as the job stores it: the value, then the bytes of an embedded one.
    const auto store = [&](std::int32_t listId, std::int32_t value) {
        const storage::StoragePtr list = document.OpenImagesStorage(listId);
        // The checks in this lambda end the lambda and not the test. A failure here is recorded,
        // and the case goes on with whatever was stored.
        ASSERT_TRUE(list);
        storage::StreamPtr stream;
        // The create flag replaces a stream left by the previous case, so a list that had embedded
        // bytes does not keep them when a plain number is stored next.
        constexpr std::uint32_t mode = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_CREATE;
        ASSERT_EQ(list->createStream(QStringLiteral("@ICM"), mode, &stream), S_OK);
        std::uint32_t done = 0;
        ASSERT_EQ(stream->write(&value, 4, &done), S_OK);
        // The bytes follow the value only when it is -2. For the other values used here, 3 and 0,
        // the stream consists of its four-byte number.
        if (value == -2) {
            ASSERT_EQ(stream->write(icc.constData(), std::uint32_t(icc.size()), &done), S_OK);
        }
    };
    const auto iccObjects = [](const QString& pdf) {
        QStringList numbers;
        const QRegularExpression space(QStringLiteral("\\[ /ICCBased (\\d+) 0 R \\]"));
        for (auto it = space.globalMatch(QString::fromLatin1(pdftest::readAll(pdf))); it.hasNext();)
            numbers << it.next().captured(1);
        // Several pages or pictures can refer to one profile, so a number may be found repeatedly.
        // What counts below is how many different streams there are.
        numbers.removeDuplicates();
        return numbers;
    };
    PdfPages pages;
    struct Case {
        const char* name;
        std::int32_t group; // the group list's stored value: -2 the same embedded bytes, 3 built-in, 0 none
    } cases[] = {
        {"both lists embed the same profile", -2},
        {"the group list names built-in profile 3", 3},
        {"the group list has none", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out()).removeRecursively();
        store(CTheDocument::kIndividualImages, -2);
        store(CTheDocument::kGroupImages, c.group);
        // Profiles already read from the job would otherwise be used again, and the case would
        // print with the values stored for the one before.
        document.ReleaseColorProfileFiles(); // read again, from the lists' streams
        job->queues.clear();
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"), 1);
        ASSERT_TRUE(runPrint(pages));
        ASSERT_EQ(files().size(), 1);
        const QString pdf = QDir(out()).filePath(files()[0]);
        EXPECT_TRUE(pdftest::qpdfClean(pdf));
        const QStringList objects = iccObjects(pdf);
        QList<QByteArray> streams;
        for (const QString& object : objects)
            streams << pdftest::run(QStringLiteral("qpdf"), {QStringLiteral("--show-object=") + object,
                                                             QStringLiteral("--raw-stream-data"), pdf})
                           .out;
        // The pages' own working space may stand beside it; the job's profile is there once.
        EXPECT_EQ(streams.count(icc), 1) << "the job's profile, byte for byte, once";
        if (c.group > 0) {
            EXPECT_EQ(streams.count(builtInIccProfile(c.group)), 1);
        }
    }
    document.CloseJob();
}

// A cutter that remembers what it was told at the end of each print.
class RecordingCutter : public CCutter {
public:
    float GetCodeCellSize() override { return 0.05f; }
    bool IsOtherSide() override { return false; }
    void DrawCode(QPainter&, const QRect&, const QSizeF&, int) override {}
    // The outcome is recorded and nothing else happens. The list shows how often the cutter was
    // told of an end and with what result, which the test compares as a whole.
    void EndPage(bool ok) override { ends.push_back(ok); }
    std::vector<bool> ends;
};

class PdfWithCutter : public CPrintToPdf {
public:
    using CPrintToPdf::CPrintToPdf;
    // The setting is read at each call, so the test can switch the cutter on or off per case. With
    // it off the back-end gets no cutter at all, and the record stays empty.
    CCutter* GetCutter() override { return GetPrintSettings().printCutter ? &cutter : nullptr; }
    RecordingCutter cutter;
};

// A page whose picture cannot be had from its n-th request on: that cut part fails.
class FailingPart : public PdfPage {
public:
    using PdfPage::PdfPage;
    // The count goes up before it is compared: with failFrom = 2 the first request gets the
    // picture and the second gets nothing. A number larger than the parts, such as 9 for three
    // parts, makes the page succeed.
    ImagePtr GetPageImage(int index) override { return ++asked >= failFrom ? nullptr : PdfPage::GetPageImage(index); }
    int asked = 0;
    int failFrom = 2;
};

// Marks at 1.5 and 2.5 inches cut the page into three parts, each asking for the page's picture
// once. The cutter must hear of the end once per page and not per part, and as failed even when
// the first part went out well.
TEST_F(PrintToPdfTest, ACutPartThatFailsEndsTheCuttersPrintAsFailedAndStopsThePage)
{
    GetPrintSettings().cutMarksOn = true;
    struct Case {
        const char* name;
        bool cutter;
        int failFrom;
        bool rendered;
        // What the cutter should have recorded: one false for a failed page, one true for a
        // complete one, and nothing when the cutter is off.
        std::vector<bool> ends;
        int asked;
    } cases[] = {
        {"second part fails, cutter on", true, 2, false, {false}, 2},
        {"first part fails, cutter on", true, 1, false, {false}, 1},
        {"second part fails, cutter off", false, 2, false, {}, 2},
        {"every part goes out", true, 9, true, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GetPrintSettings().printCutter = c.cutter;
        FailingPart page(QStringLiteral("cut"), emptyPage(4, 2), 4, 2);
        page.failFrom = c.failFrom;
        page.cuts.setUnits(VekUnitInch);
        page.cuts.setAlongX(true);
        page.cuts.setMarks({CutMark{1.5, true, false}, CutMark{2.5, true, false}});
        PdfWithCutter pdf(&document);
        ASSERT_TRUE(pdf.Open());
        const QString path = pdf.GetFilePath();
        EXPECT_EQ(pdf.RenderPage(nullptr, page, 1, 0), c.rendered);
        EXPECT_EQ(pdf.cutter.ends, c.ends);
        // The number of requests shows where the page stopped: 2 when the second part fails, 1
        // when the first does, and 3 when the parts all go out.
        EXPECT_EQ(page.asked, c.asked) << "no part is written after the one that failed";
        // Closing succeeds for the failed page as well, because discarding the file is then what
        // is asked for. The next check confirms that the file is there after a good page and gone
        // after a failed one.
        EXPECT_TRUE(pdf.Close(c.rendered));
        EXPECT_EQ(QFileInfo::exists(path), c.rendered);
        if (c.rendered) {
            EXPECT_EQ(pdftest::pdfInfo(path).pages, 3);
        }
        QFile::remove(path);
    }
}

} // namespace
