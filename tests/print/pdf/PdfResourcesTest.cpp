// Pages and resources: photos as their own JPEG bytes (checked with pdfimages), what is refused,
// image dictionaries byte for byte, ICC colour spaces with the profile's exact bytes, soft masks
// shared between pages and read as luminosity by poppler, and the built-in profiles against the
// working-space colorimetry (transicc).
#include "PdfTestSupport.h"

#include "print/pdf/BuiltInProfiles.h"
#include "print/pdf/Pdf.h"
#include "print/pdf/PdfCanvas.h"

#include "imaging/pixels/BitmapCodec.h"

#include "colour/IccUtilities.h"

#include <QDir>
#include <QTemporaryDir>

#include <lcms2.h>

using namespace pdftest;

namespace {

// Python source that the suite runs once, writing the pictures into the directory passed as its
// first argument. The properties of these pictures are what the tests rely on: rgb.jpg and
// grey.jpg share the size 96x64 and differ in channels, progressive.jpg is 80x120 so that swapped
// sides show up, and grey.jpg is a ramp from 0 in its left column to 255 in column 95. mask.jpg is
// black in columns 0 to 31 and white from 32 on. Changing a size or a level here means changing
// the expected values below.
const char* kMakePictures = R"PY(
import sys, os
from PIL import Image
d = sys.argv[1]
def pattern(w, h):
    im = Image.new('RGB', (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = ((x * 255) // (w - 1), (y * 255) // (h - 1), (x * y) % 256)
    return im
photo = pattern(96, 64)
photo.save(os.path.join(d, 'rgb.jpg'), quality=90)
grey = Image.new('L', (96, 64))
grey.putdata([(i % 96) * 255 // 95 for i in range(96 * 64)])
grey.save(os.path.join(d, 'grey.jpg'), quality=90)
pattern(80, 120).save(os.path.join(d, 'progressive.jpg'), quality=90, progressive=True)
photo.convert('CMYK').save(os.path.join(d, 'cmyk.jpg'), quality=90)
photo.save(os.path.join(d, 'photo.png'))
mask = Image.new('L', (64, 64), 0)
mask.paste(255, (32, 0, 64, 64))
mask.save(os.path.join(d, 'mask.jpg'), quality=95)
Image.new('RGB', (16, 16), (255, 0, 0)).save(os.path.join(d, 'red.jpg'), quality=95)
# As a camera or a copy that stopped short of the end marker leaves it.
whole = open(os.path.join(d, 'rgb.jpg'), 'rb').read()
assert whole.endswith(b'\xff\xd9')
open(os.path.join(d, 'unended.jpg'), 'wb').write(whole[:-2])
# As a file another program is writing reads for a moment: its header whole, its picture not.
open(os.path.join(d, 'cut.jpg'), 'wb').write(whole[:len(whole) // 2])
)PY";

// The pictures are made once and shared by the tests of the suite, so a test may read them but
// must not rewrite them. Each test writes its PDF into the same directory under a name of its own.
class PdfResources : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Held by pointer so that the directory lasts exactly from suite setup to teardown, not
        // until static objects are destroyed.
        dir = new QTemporaryDir();
        ASSERT_TRUE(dir->isValid());
        // With -c the script text is itself an argument, so Python sees the directory as
        // sys.argv[1].
        const Process made = python(QString::fromLatin1(kMakePictures), {dir->path()});
        // run() reports -1 when the interpreter does not start, and a failed assert inside the
        // script also gives a non-zero code, so both stop here with Python's message.
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    }
    static void TearDownTestSuite()
    {
        // Deleting the object also removes the directory with its pictures and PDFs.
        delete dir;
        dir = nullptr;
    }
    static QString path(const char* name) { return dir->filePath(QLatin1String(name)); }
    static QTemporaryDir* dir;
};

QTemporaryDir* PdfResources::dir = nullptr;

// One line of pdfimages -list: page, type, size, colour, encoding, object number.
struct Listed {
    int page = 0;
    QByteArray type;
    int width = 0, height = 0;
    QByteArray colour;
    QByteArray encoding;
    int object = 0;
};

// Parses the table by position: the two heading lines are skipped, runs of blanks are collapsed,
// and the columns wanted are picked by index. Rows keep the order of the tool's output, which the
// tests use to match pictures. When the tool fails or prints nothing, the list is empty and the
// caller's size check catches it.
std::vector<Listed> listImages(const QString& pdf)
{
    const Process r = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    std::vector<Listed> out;
    const QList<QByteArray> lines = r.out.split('\n');
    for (int i = 2; i < lines.size(); ++i) {
        const QList<QByteArray> w = lines[i].simplified().split(' ');
        // The output ends with a newline, so the split leaves an empty last line; indexing its
        // columns would run out of range.
        if (w.size() < 12)
            continue;
        // page num type width height color comp bpc enc interp object ID ...
        out.push_back({w[0].toInt(), w[2], w[3].toInt(), w[4].toInt(), w[5], w[8], w[10].toInt()});
    }
    return out;
}

// Returns the text of one object from its "N 0 obj" line through the first "endobj" and its line
// end, stream bytes included, or an empty array when the number is not found.
QByteArray objectText(const QByteArray& file, std::uint32_t number)
{
    // The line end in front keeps a search for object 5 from matching inside "15 0 obj".
    const QByteArray head = "\r\n" + QByteArray::number(number) + " 0 obj\r\n";
    const qsizetype at = file.indexOf(head);
    if (at < 0)
        return {};
    const qsizetype end = file.indexOf("endobj\r\n", at);
    // The 2 drops the line end that was only there for the search; the 8 takes in "endobj" and its
    // CR LF.
    return file.mid(at + 2, end + 8 - at - 2);
}

// The writer lives in an inner block, so it is finished and destroyed before other programs open
// the file. Only the object number of the first photo is carried out, to be compared with what
// pdfimages reports.
TEST_F(PdfResources, PhotosPassThroughAsTheirOwnBytesOnceEach)
{
    const QString pdf = dir->filePath(QStringLiteral("photos.pdf"));
    std::uint32_t shared = 0;
    {
        CPdf writer(pdf, 1.5);
        std::vector<CPdf::IMAGE_INFO> images;
        for (const char* name : {"rgb.jpg", "grey.jpg", "progressive.jpg", "unended.jpg"}) {
            images.push_back(writer.WriteImageXObject(path(name), CPdf::ImageStorage::Embedded, {}));
            // Object number 0 is how the writer reports a refusal.
            ASSERT_NE(images.back().number, 0u) << name;
        }
        // A header the caller has read is taken as read.
        vekImage::JpegInfo header;
        ASSERT_TRUE(vekImage::readJpegFileInfo(path("progressive.jpg"), &header));
        const CPdf::IMAGE_INFO again = writer.WriteImageXObject(path("progressive.jpg"), CPdf::ImageStorage::Embedded, {}, header);
        // Writing the same file a second time makes a new object instead of finding the earlier
        // one; sharing comes from drawing the same number twice. This extra copy is never drawn,
        // which is why the listing below does not count it.
        EXPECT_GT(again.number, images.back().number);
        EXPECT_EQ(again.width, 80u);
        EXPECT_EQ(again.height, 120u);
        EXPECT_EQ(images[0].width, 96u);
        EXPECT_EQ(images[0].height, 64u);
        EXPECT_EQ(images[2].width, 80u);
        EXPECT_EQ(images[2].height, 120u);
        shared = images[0].number;

        // CMYK JPEG and PNG take the engine's raster instead, and so does a picture cut short:
        // nothing written, no number used.
        const std::uint32_t before = writer.NewObjectNumber();
        for (const char* name : {"cmyk.jpg", "photo.png", "missing.jpg", "cut.jpg"}) {
            const CPdf::IMAGE_INFO refused = writer.WriteImageXObject(path(name), CPdf::ImageStorage::Embedded, {});
            EXPECT_EQ(refused.number, 0u) << name;
            EXPECT_EQ(refused.width, 0u) << name;
        }
        // The header of a CMYK file reads successfully, so the refusal has to come from the writer
        // even when the caller supplies that header.
        ASSERT_TRUE(vekImage::readJpegFileInfo(path("cmyk.jpg"), &header));
        EXPECT_EQ(writer.WriteImageXObject(path("cmyk.jpg"), CPdf::ImageStorage::Embedded, {}, header).number, 0u);
        // A file that is no longer the picture its header told of (a colour photo's header, its
        // grey rewrite of the same size on disk) is refused, not described as the other picture.
        ASSERT_TRUE(vekImage::readJpegFileInfo(path("rgb.jpg"), &header));
        EXPECT_EQ(writer.WriteImageXObject(path("grey.jpg"), CPdf::ImageStorage::Embedded, {}, header).number, 0u);
        // Asking for a number uses it up, so if the earlier call gave 20, this one must give 21. A
        // refusal that had reserved a number would leave a gap and show here.
        EXPECT_EQ(writer.NewObjectNumber(), before + 1);

        // Page 1: every photo; page 2: the first again.
        CPdf::PAGE_CANVAS first(400, 200);
        // The photos start at x = 10, 105, 200 and 295, each 90 wide, so the last ends at 385 on
        // the 400 point page and none overlap.
        for (std::size_t i = 0; i < images.size(); ++i)
            first.DrawImage(images[i].number, 10 + 95 * double(i), 10, 90, 60, 0);
        writer.AddPage(first);
        CPdf::PAGE_CANVAS second(300, 200);
        second.DrawImage(shared, 10, 10, 180, 120, 0);
        writer.AddPage(second);
        writer.Finish();
    }
    // A print shop's preflight decodes every stream: the file without its end marker passes too.
    ASSERT_TRUE(qpdfClean(pdf));

    const std::vector<Listed> listed = listImages(pdf);
    // Four uses on page 1, in drawing order, and one on page 2: the tool lists a row for each use,
    // not for each stored object.
    ASSERT_EQ(listed.size(), 5u);
    const struct {
        int page, width, height;
        const char* colour;
    } expected[] = {{1, 96, 64, "rgb"}, {1, 96, 64, "gray"}, {1, 80, 120, "rgb"}, {1, 96, 64, "rgb"}, {2, 96, 64, "rgb"}};
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listed[i].page, expected[i].page);
        EXPECT_EQ(listed[i].type, "image");
        EXPECT_EQ(listed[i].encoding, "jpeg");
        EXPECT_EQ(listed[i].width, expected[i].width);
        EXPECT_EQ(listed[i].height, expected[i].height);
        EXPECT_EQ(listed[i].colour, expected[i].colour);
    }
    EXPECT_EQ(listed[0].object, int(shared));
    EXPECT_EQ(listed[4].object, int(shared)) << "a photo on two pages is stored once";

    // pdfimages -j gives back each file byte for byte; the one that lacked it with its end marker.
    const QString prefix = dir->filePath(QStringLiteral("out"));
    // Only page 1 is extracted, so the numbers in the file names run from 000 to 003 in the order
    // of the photos drawn there.
    ASSERT_EQ(run(QStringLiteral("pdfimages"), {QStringLiteral("-j"), QStringLiteral("-f"), QStringLiteral("1"),
                                                QStringLiteral("-l"), QStringLiteral("1"), pdf, prefix})
                  .exitCode,
              0);
    const char* originals[] = {"rgb.jpg", "grey.jpg", "progressive.jpg", "unended.jpg"};
    for (int i = 0; i < 4; ++i) {
        // The number is padded to three digits, as in out-000.jpg.
        const QString extracted = QStringLiteral("%1-%2.jpg").arg(prefix).arg(i, 3, 10, QLatin1Char('0'));
        // The length is given because these are raw bytes. Only the fourth photo lacked the end
        // marker on disk, so only there must the stored stream be two bytes longer than the file.
        const QByteArray ending = i == 3 ? QByteArray("\xFF\xD9", 2) : QByteArray();
        EXPECT_EQ(readAll(extracted), readAll(path(originals[i])) + ending) << originals[i];
    }

    // The grey photo is rendered as it is, not as a negative: its dark left edge stays dark.
    const QImage shown = render(pdf, 72);
    ASSERT_FALSE(shown.isNull());
    // The grey photo covers x from 105 to 195 and y from 10 to 70. Image rows count from the top,
    // so height 40 on the page is row 160. Pixel 107 lies about 2 columns into the ramp, near
    // level 5, and pixel 193 about 94 columns in, near 250; the limits leave room for JPEG loss
    // and scaling.
    EXPECT_LT(qGray(shown.pixel(107, 200 - 40)), 40);
    EXPECT_GT(qGray(shown.pixel(193, 200 - 40)), 210);
}

TEST_F(PdfResources, ImageDictionariesAreWrittenByteForByte)
{
    const QString pdf = dir->filePath(QStringLiteral("dictionaries.pdf"));
    const QByteArray rgb = readAll(path("rgb.jpg"));
    // The path as the writer puts it into a PDF string, needed to compare the file specification
    // below.
    const QByteArray external = CPdf::ToPdfPath(path("grey.jpg"));
    CPdf::IMAGE_INFO photo, grey, mask, referenced, masked;
    {
        CPdf writer(pdf, 1.5);
        photo = writer.WriteImageXObject(path("rgb.jpg"), CPdf::ImageStorage::Embedded, {});
        grey = writer.WriteImageXObject(path("grey.jpg"), CPdf::ImageStorage::Embedded, {});
        mask = writer.AddImage(path("mask.jpg"));
        referenced = writer.WriteImageXObject(path("grey.jpg"), CPdf::ImageStorage::Referenced, {});
        // The first value in the braces is the colour space and the second the soft mask. With 0
        // for the colour space the picture keeps its device space.
        masked = writer.WriteImageXObject(path("rgb.jpg"), CPdf::ImageStorage::Embedded, {0, mask.number});
        CPdf::PAGE_CANVAS page(100, 100);
        page.DrawImage(photo.number, 0, 0, 50, 50, 0);
        page.DrawImage(masked.number, 50, 50, 50, 50, 0);
        writer.AddPage(page);
        writer.Finish();
    }
    ASSERT_TRUE(qpdfClean(pdf));
    const QByteArray file = readAll(pdf);
    const QByteArray n = QByteArray::number(photo.number);
    // The stream's length is an object of its own, numbered directly after the image: if the photo
    // is object 5, its dictionary says "6 0 R" and object 6 holds the byte count.
    const QByteArray length = QByteArray::number(photo.number + 1);
    EXPECT_EQ(objectText(file, photo.number),
              n + " 0 obj\r\n<<\r\n\t/Type /XObject\r\n\t/Subtype /Image\r\n\t/Width 96\r\n\t/Height 64\r\n"
                  "\t/BitsPerComponent 8\r\n\t/Interpolate true\r\n\t/ColorSpace /DeviceRGB\r\n\t/Filter /DCTDecode\r\n"
                  "\t/Length " + length + " 0 R\r\n>>\r\nstream\r\n" + rgb + "\r\nendstream\r\nendobj\r\n");
    EXPECT_EQ(objectText(file, photo.number + 1), length + " 0 obj\r\n" + QByteArray::number(rgb.size()) + "\r\nendobj\r\n");

    const QByteArray greyText = objectText(file, grey.number);
    EXPECT_TRUE(greyText.contains("\t/ColorSpace /DeviceGray\r\n\t/Filter /DCTDecode\r\n"));
    EXPECT_FALSE(greyText.contains("/Decode")) << "a grey photo is not inverted";
    // The blank matters: without it the search would also hit /Subtype.
    EXPECT_FALSE(greyText.contains("/S "));

    // The same kind of grey JPEG added through AddImage is written as a mask instead, with a
    // Decode array that turns its levels round.
    EXPECT_TRUE(objectText(file, mask.number).contains("\t/ColorSpace /DeviceGray\r\n\t/S /Alpha\r\n\t/Decode [ 1 0 ]\r\n\t/Filter /DCTDecode\r\n"));

    // A referenced photo has an empty stream: the file is named by /F, its encoding by /FFilter
    // instead of /Filter, and no picture bytes are stored.
    EXPECT_TRUE(objectText(file, referenced.number)
                    .endsWith("\t/ColorSpace /DeviceGray\r\n\t/FFilter /DCTDecode\r\n\t/F <<\r\n\t\t/Type /Filespec\r\n\t\t/F (" + external
                              + ")\r\n\t>>\r\n\t/Length 0\r\n>>\r\nstream\r\nendstream\r\nendobj\r\n"))
        << objectText(file, referenced.number).toStdString();
    EXPECT_TRUE(objectText(file, masked.number).contains("\t/ColorSpace /DeviceRGB\r\n\t/SMask " + QByteArray::number(mask.number) + " 0 R\r\n\t/Filter"));
}

// A profile made by Little CMS in a colour space of our choosing.
QByteArray makeProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    // With a null buffer Little CMS only reports the size needed; the second call fills the buffer
    // made to that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

TEST_F(PdfResources, IccColourSpacesHoldTheProfileBytesAndFitTheirImages)
{
    const QByteArray adobe = builtInIccProfile(2);
    // An ICC header alone is 128 bytes, so a usable profile must be longer.
    ASSERT_GT(adobe.size(), 128);
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    const QByteArray grey = makeProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    // The curve can go now, because the profile has already been saved to bytes and closed.
    cmsFreeToneCurve(gamma);
    const QByteArray lab = makeProfile(cmsCreateLab4Profile(nullptr));

    const QString pdf = dir->filePath(QStringLiteral("icc.pdf"));
    std::uint32_t rgbSpace = 0, greySpace = 0;
    CPdf::IMAGE_INFO photo, greyPhoto, greyInGreySpace;
    {
        CPdf writer(pdf, 1.5);
        rgbSpace = writer.WriteIccColourSpaceFromMemory(adobe.constData(), adobe.size());
        greySpace = writer.WriteIccColourSpaceFromMemory(grey.constData(), grey.size());
        EXPECT_EQ(writer.WriteIccColourSpaceFromMemory(lab.constData(), lab.size()), 0u) << "no ICCBased space for Lab";
        // The first 100 bytes of a good profile do not even hold a full header, and the answer is
        // again 0.
        EXPECT_EQ(writer.WriteIccColourSpaceFromMemory(adobe.constData(), 100), 0u);
        EXPECT_EQ(writer.iccComponents(rgbSpace), 3);
        EXPECT_EQ(writer.iccComponents(greySpace), 1);
        photo = writer.WriteImageXObject(path("rgb.jpg"), CPdf::ImageStorage::Embedded, {rgbSpace, 0});
        // The list's RGB profile does not fit a grey photo: it keeps DeviceGray.
        greyPhoto = writer.WriteImageXObject(path("grey.jpg"), CPdf::ImageStorage::Embedded, {rgbSpace, 0});
        greyInGreySpace = writer.WriteImageXObject(path("grey.jpg"), CPdf::ImageStorage::Embedded, {greySpace, 0});
        CPdf::PAGE_CANVAS page(300, 100);
        page.DrawImage(photo.number, 0, 0, 100, 100, 0);
        page.DrawImage(greyPhoto.number, 100, 0, 100, 100, 0);
        page.DrawImage(greyInGreySpace.number, 200, 0, 100, 100, 0);
        writer.AddPage(page);
        writer.Finish();
    }
    ASSERT_TRUE(qpdfClean(pdf));
    const QByteArray file = readAll(pdf);
    // The colour space is an array that points to the profile stream, and that stream takes the
    // next object number.
    const QByteArray a = QByteArray::number(rgbSpace), b = QByteArray::number(rgbSpace + 1);
    EXPECT_EQ(objectText(file, rgbSpace), a + " 0 obj\r\n[ /ICCBased " + b + " 0 R ]\r\nendobj\r\n");
    EXPECT_TRUE(objectText(file, rgbSpace + 1)
                    .startsWith(b + " 0 obj\r\n<<\r\n\t/N 3\r\n\t/Alternate /DeviceRGB\r\n\t/Length " + QByteArray::number(adobe.size())
                                + "\r\n>>\r\nstream\r\n"));
    EXPECT_TRUE(objectText(file, greySpace + 1).contains("\t/N 1\r\n\t/Alternate /DeviceGray\r\n"));
    // The stream is asked for without decoding, so the comparison is with the bytes as stored.
    const Process raw = run(QStringLiteral("qpdf"), {QStringLiteral("--show-object=") + QString::number(rgbSpace + 1),
                                                      QStringLiteral("--raw-stream-data"), pdf});
    EXPECT_EQ(raw.out, adobe) << "the profile's exact bytes";

    EXPECT_TRUE(objectText(file, photo.number).contains("\t/ColorSpace " + a + " 0 R\r\n"));
    EXPECT_TRUE(objectText(file, greyPhoto.number).contains("\t/ColorSpace /DeviceGray\r\n"));
    EXPECT_TRUE(objectText(file, greyInGreySpace.number).contains("\t/ColorSpace " + QByteArray::number(greySpace) + " 0 R\r\n"));
    // Here it only matters that poppler can draw the page with these colour spaces; the colours
    // themselves are not compared.
    EXPECT_FALSE(render(pdf, 36).isNull());
}

TEST_F(PdfResources, SoftMasksAreSharedAndMaskByLuminosity)
{
    const QString pdf = dir->filePath(QStringLiteral("masks.pdf"));
    {
        CPdf writer(pdf, 1.5);
        const CPdf::IMAGE_INFO mask = writer.AddImage(path("mask.jpg"));
        const CPdf::IMAGE_INFO red = writer.WriteImageXObject(path("red.jpg"), CPdf::ImageStorage::Embedded, {});
        ASSERT_NE(mask.number, 0u);
        // Both pages apply the same mask with the same placement, the case in which one graphics
        // state and one form must serve both.
        for (int i = 0; i < 2; ++i) {
            CPdf::PAGE_CANVAS page(200, 100);
            // The mask belongs to the graphics state, so saving and restoring around it limits it
            // to this one drawing.
            page.SaveState();
            page.ApplySoftMask(mask.number, 20, 10, 160, 80, 0);
            page.DrawImage(red.number, 0, 0, 200, 100, 0);
            page.RestoreState();
            writer.AddPage(page);
        }
        writer.Finish();
    }
    ASSERT_TRUE(qpdfClean(pdf));
    const QByteArray file = readAll(pdf);
    EXPECT_EQ(file.count("/Type /ExtGState"), 1) << "one graphics state for both pages";
    EXPECT_EQ(file.count("/Subtype /Form"), 1) << "one soft-mask form";
    // Two pages, two resource entries, both under the name GS1, although the state they lead to is
    // stored once.
    EXPECT_EQ(file.count("\t/ExtGState <<\r\n\t\t\t/GS1 "), 2);
    EXPECT_TRUE(file.contains("\t/SMask <<\r\n\t\t/Type /Mask\r\n\t\t/S /Luminosity\r\n\t\t/G "));

    for (int pageNumber = 1; pageNumber <= 2; ++pageNumber) {
        const QImage shown = render(pdf, 72, pageNumber);
        ASSERT_EQ(shown.size(), QSize(200, 100));
        // Turns a height on the page into an image row: 95 becomes row 5. The height must be from
        // 1 to 100, since 0 would give row 100, just below the image.
        auto at = [&](int x, int pdfY) { return shown.pixel(x, 100 - pdfY); };
        // The mask is black on its left half: read inverted, that half lets the red through;
        // its white right half and everything outside the mask's square hide it.
        EXPECT_GT(qRed(at(50, 50)), 200);
        // Red is high in both the red photo and the white paper, so green tells them apart: low
        // where the photo shows, high where the paper does.
        EXPECT_LT(qGreen(at(50, 50)), 60);
        // The mask covers x from 20 to 180 and y from 10 to 90, with its halves meeting at x =
        // 100. So x = 150 is in the white half, x = 10 is left of the square and y = 95 is above
        // it.
        EXPECT_GT(qGreen(at(150, 50)), 220);
        EXPECT_GT(qGreen(at(10, 50)), 220);
        EXPECT_GT(qGreen(at(50, 95)), 220);
    }
}

TEST(PdfBuiltInProfiles, MapThePrimariesAsTheWorkingSpaceMatrixDoes)
{
    QTemporaryDir dir;
    // Valid codes start at 1; one outside the range gives an empty array, not a default profile.
    EXPECT_TRUE(builtInIccProfile(0).isEmpty());
    EXPECT_TRUE(builtInIccProfile(10).isEmpty());
    for (int code = 1; code <= colour::kWorkingSpaceCount; ++code) {
        SCOPED_TRACE(code);
        const QByteArray profile = builtInIccProfile(code);
        ASSERT_GT(profile.size(), 128);
        // Bytes 16 to 19 of an ICC header name the data colour space, padded with a blank to four
        // characters.
        EXPECT_EQ(profile.mid(16, 4), "RGB ");
        // Sharing means both calls return the same buffer, which equal contents alone would not
        // prove.
        EXPECT_TRUE(builtInIccProfile(code).isSharedWith(profile)) << "made once per process";
        const QString file = dir.filePath(QStringLiteral("p%1.icc").arg(code));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(profile);
        // Closed before transicc runs, so that buffered bytes are on disk when it reads the file.
        out.close();

        // Sends pure red, green and blue through the profile to XYZ with the relative colorimetric
        // intent, in terse output that holds numbers only. This checks the profile with an
        // independent reader.
        const Process r = run(QStringLiteral("transicc"), {QStringLiteral("-i") + file, QStringLiteral("-o*XYZ"),
                                                           QStringLiteral("-t1"), QStringLiteral("-n")},
                              "255 0 0\n0 255 0\n0 0 255\n");
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QList<double> values;
        for (const QByteArray& word : r.out.simplified().split(' '))
            values.push_back(word.toDouble() / 100.0);
        // Three primaries with three components each; a different count would make the indexing
        // below read the wrong values or run past the end.
        ASSERT_EQ(values.size(), 9) << r.out.toStdString();
        const colour::Matrix3 m = colour::workingSpaceToD50(colour::workingSpace(code));
        // The tool prints one primary after another, while the matrix holds a primary in each
        // column, so the indices are swapped. Green's Z, for example, is value 1 * 3 + 2 = 5 and
        // is compared with row 2, column 1. The tool's figures were divided by 100 above, so 43.6
        // stands as 0.436 here.
        for (int primary = 0; primary < 3; ++primary)
            for (int xyz = 0; xyz < 3; ++xyz)
                EXPECT_NEAR(values[primary * 3 + xyz], m[std::size_t(xyz)][std::size_t(primary)], 1e-3)
                    << "primary " << primary << " component " << xyz;
    }
}

} // namespace
