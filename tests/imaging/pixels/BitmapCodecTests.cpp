// Decoding and encoding picture files, checked against independent decoders: djpeg for JPEG,
// Pillow for PNG, TIFF and BMP (and for EXIF orientation and profiles).
#include "BitmapTestSupport.h"

#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "imaging/pixels/Resample.h"

#include <QColorSpace>
#include <QDir>
#include <functional>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace vekImage;
using namespace bitmaptest;

namespace {

// Makes the test pictures with Pillow and writes Pillow's own reading of each beside it
// (<name>.rgba: RGBA bytes, upright; <name>.u16: 16-bit grey values, little-endian).
const char* kMakePictures = R"PY(
import sys, os, random, struct
from PIL import Image, ImageOps
d = sys.argv[1]
random.seed(7)
def pattern(w, h, mode):
    im = Image.new(mode, (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            r = (x * 255) // max(w - 1, 1)
            g = (y * 255) // max(h - 1, 1)
            b = (x * y + random.randint(0, 40)) % 256
            if mode == 'RGB': px[x, y] = (r, g, b)
            else: px[x, y] = (r, g, b, (x * 7 + y * 3) % 256)
    return im
rgb = pattern(97, 61, 'RGB')
rgba = pattern(53, 41, 'RGBA')
rgb.save(os.path.join(d, 'rgb.png'))
rgba.save(os.path.join(d, 'rgba.png'))
rgb.save(os.path.join(d, 'rgb.tif'))
rgba.save(os.path.join(d, 'rgba.tif'))
rgb.save(os.path.join(d, 'rgb.bmp'))
g16 = Image.new('I;16', (67, 45))
for y in range(45):
    for x in range(67):
        g16.putpixel((x, y), (x * 977 + y * 1301 + 17) % 65536)
g16.save(os.path.join(d, 'grey16.png'))
g16.save(os.path.join(d, 'grey16.tif'))
photo = pattern(203, 157, 'RGB')
photo.save(os.path.join(d, 'photo.jpg'), quality=90)
photo.save(os.path.join(d, 'photo444.jpg'), quality=95, subsampling=0)
icc = open('/usr/share/color/icc/sRGB.icc', 'rb').read() if os.path.exists('/usr/share/color/icc/sRGB.icc') else None
if icc:
    photo.save(os.path.join(d, 'icc.jpg'), quality=90, icc_profile=icc)
    rgb.save(os.path.join(d, 'icc.png'), icc_profile=icc)
    open(os.path.join(d, 'icc.icc'), 'wb').write(icc)
small = pattern(37, 23, 'RGB')
for o in range(1, 9):
    exif = Image.Exif()
    exif[0x0112] = o
    small.save(os.path.join(d, 'orient%d.jpg' % o), quality=92, exif=exif.tobytes())
g = Image.linear_gradient('L')
big = Image.merge('RGB', (g.resize((1600, 1200)), g.rotate(90).resize((1600, 1200)), Image.effect_noise((1600, 1200), 40).convert('L')))
big.save(os.path.join(d, 'big.jpg'), quality=85)
photo.convert('L').save(os.path.join(d, 'grey.jpg'), quality=90)
photo.save(os.path.join(d, 'progressive.jpg'), quality=90, progressive=True)
photo.convert('CMYK').save(os.path.join(d, 'cmyk.jpg'), quality=90)
for name in ['rgb.png', 'rgba.png', 'rgb.tif', 'rgba.tif', 'rgb.bmp'] + ['orient%d.jpg' % o for o in range(1, 9)]:
    im = Image.open(os.path.join(d, name))
    im = ImageOps.exif_transpose(im).convert('RGBA')
    open(os.path.join(d, name + '.rgba'), 'wb').write(struct.pack('<ii', *im.size) + im.tobytes())
for name in ['grey16.png', 'grey16.tif']:
    im = Image.open(os.path.join(d, name))
    vals = [im.getpixel((x, y)) for y in range(im.size[1]) for x in range(im.size[0])]
    open(os.path.join(d, name + '.u16'), 'wb').write(struct.pack('<ii', *im.size) + struct.pack('<%dH' % len(vals), *vals))
from PIL import PngImagePlugin
rgb.convert('P', palette=Image.ADAPTIVE, colors=60).save(os.path.join(d, 'palette.png'))
rgba.convert('LA').save(os.path.join(d, 'greyalpha.png'))
rgb.convert('L').save(os.path.join(d, 'grey.png'))
gamma = PngImagePlugin.PngInfo()
gamma.add(b'gAMA', struct.pack('>I', 45455))
rgb.save(os.path.join(d, 'gamma.png'), pnginfo=gamma)
with open(os.path.join(d, 'notes.txt'), 'w') as f: f.write('not a picture\n')
with open(os.path.join(d, 'drawing.svg'), 'w') as f: f.write('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>')
)PY";

// Reads four bytes, lowest first, so 61 00 00 00 gives 97. The casts to uchar stop a byte above
// 0x7F from being sign-extended over the others, and the top byte is widened to unsigned before
// its shift by 24. The caller must make sure that four bytes follow `at`.
int le32(const QByteArray& b, int at)
{
    return int(uchar(b[at]) | (uchar(b[at + 1]) << 8) | (uchar(b[at + 2]) << 16) | (uint(uchar(b[at + 3])) << 24));
}

// The pictures are made once for the whole suite and shared by its tests through one static
// directory. Several tests also write there (out.png, damaged.*, headers.bmp,
// waiting-damaged.jpg), so a new test must not write to the name of a picture that another one
// reads.
class BitmapCodecTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Held by pointer so that the directory is made when the suite starts and removed with its
        // contents when TearDownTestSuite deletes it, not at some point during static destruction.
        dir = new QTemporaryDir();
        ASSERT_TRUE(dir->isValid());
        ASSERT_EQ(runPython(QString::fromLatin1(kMakePictures), {dir->path()}), 0) << "Pillow could not make the test pictures";
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    // Needs the directory made by SetUpTestSuite: `dir` is null before that and again after
    // TearDownTestSuite, so this cannot be used to initialise a static.
    static QString path(const QString& name) { return dir->filePath(name); }

    // Reads the .rgba file that the Python script left beside a picture: width and height as two
    // 32-bit values, then the RGBA bytes row by row. For rgb.png the first eight bytes hold 97 and
    // 61. A missing or too short file gives a null image, which fails the size check or the null
    // check of the test that asked.
    static QImage pillowReading(const QString& name)
    {
        const QByteArray raw = readAll(path(name + QStringLiteral(".rgba")));
        if (raw.size() < 8)
            return {};
        int w = 0, h = 0;
        w = le32(raw, 0);
        h = le32(raw, 4);
        return fromRgbaBytes(raw.mid(8), w, h);
    }

    // Decodes with the external djpeg program, which writes its picture to standard output where
    // `run` collects it. An empty scale leaves the -scale option out, so djpeg decodes at full
    // size. A nonzero exit gives a null image.
    static QImage djpeg(const QString& file, const QString& scale = {})
    {
        QStringList args{QStringLiteral("-pnm")};
        if (!scale.isEmpty())
            args << QStringLiteral("-scale") << scale;
        args << file;
        QByteArray out;
        if (run(QStringLiteral("djpeg"), args, &out) != 0)
            return {};
        return readPpm(out);
    }

    static QTemporaryDir* dir;
};

QTemporaryDir* BitmapCodecTest::dir = nullptr;

// Pillow's reading is the reference for four lossless formats with and without alpha. The files
// hold the same two patterns, so a fault in one reader shows up under that file's name only.
TEST_F(BitmapCodecTest, PngTiffBmpAgreeWithPillow)
{
    for (const char* name : {"rgb.png", "rgba.png", "rgb.tif", "rgba.tif", "rgb.bmp"}) {
        SCOPED_TRACE(name);
        const DecodeResult ours = decodeImageFile(path(QLatin1String(name)));
        ASSERT_EQ(ours.status, DecodeStatus::Ok) << ours.error.toStdString();
        const QImage reference = pillowReading(QLatin1String(name));
        ASSERT_FALSE(reference.isNull());
        // Qt's TIFF reader hands over unassociated alpha premultiplied: compare it that way.
        const bool premultiplied = QString::fromLatin1(name) == QLatin1String("rgba.tif");
        // Both sides go to the same format before they are compared, so the comparison sees values
        // and not differences in channel order or storage.
        const QImage::Format f = premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
        const Difference d = compare(ours.image.pixels.convertToFormat(f), reference.convertToFormat(f));
        ASSERT_TRUE(d.sameSize);
        // Lossless files must agree exactly. Premultiplying rounds, and two implementations may
        // round differently: a colour of 200 under an alpha of 10 becomes 7.84, stored as 7 or 8.
        // Hence the tolerance of 2 for that one file.
        EXPECT_LE(d.max, premultiplied ? 2 : 0);
        // The expectation comes from the file name: "rgba.png" and "rgba.tif" start with rgba,
        // "rgb.png" does not. A picture without an alpha channel must not claim one, even though
        // both are compared here in a format that has alpha.
        EXPECT_EQ(ours.image.ownAlpha, QString::fromLatin1(name).startsWith(QLatin1String("rgba")));
        EXPECT_EQ(ours.image.bitsPerChannel, 8);
    }
}

// The script's grey values use the low byte as well, so a decode that passes through 8 bits cannot
// get by. The pixel at (1, 0) is 977 + 17 = 994; squeezed to 8 bits and widened again it would
// become 771 or 1028.
TEST_F(BitmapCodecTest, SixteenBitGreyKeepsEveryBit)
{
    for (const char* name : {"grey16.png", "grey16.tif"}) {
        SCOPED_TRACE(name);
        const DecodeResult ours = decodeImageFile(path(QLatin1String(name)));
        ASSERT_EQ(ours.status, DecodeStatus::Ok) << ours.error.toStdString();
        EXPECT_EQ(ours.image.bitsPerChannel, 16);
        const QImage& px = ours.image.pixels;
        // The cast to QRgba64 below is valid only for a format of four 16-bit channels, so the
        // format is asserted before a scan line is read.
        ASSERT_EQ(px.format(), QImage::Format_RGBX64);
        const QByteArray raw = readAll(path(QLatin1String(name) + QStringLiteral(".u16")));
        ASSERT_GE(raw.size(), 8);
        int w = 0, h = 0;
        w = le32(raw, 0);
        h = le32(raw, 4);
        ASSERT_EQ(px.size(), QSize(w, h));
        int mismatches = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint16_t v;
                // The values follow the 8-byte size header, two bytes each. For this 67-pixel-wide
                // picture, (2, 1) lies at 8 + 2 * (67 + 2) = 146. Copying with memcpy avoids
                // reading a 16-bit value through a char pointer.
                std::memcpy(&v, raw.constData() + 8 + 2 * (y * w + x), 2);
                const QRgba64 p = reinterpret_cast<const QRgba64*>(px.constScanLine(y))[x];
                // The comparison yields 0 or 1, so a pixel counts once however many of its
                // channels differ. The count is checked after the loops, which gives one failure
                // instead of up to 3,015. Grey must arrive equal in all three colour channels.
                mismatches += p.red() != v || p.green() != v || p.blue() != v;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// Our scaled decode and djpeg's are compared at the same fractions, so both the rounding of the
// reduced size and the pixel values are checked.
TEST_F(BitmapCodecTest, JpegAgreesWithDjpegAtEveryDraftScale)
{
    const QByteArray file = readAll(path(QStringLiteral("photo.jpg")));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.constData());
    struct Scale { int num, denom; const char* arg; };
    // The empty text for 1/1 makes djpeg() leave out its -scale option. The sides of 203 x 157
    // divide evenly by none of the denominators: libjpeg rounds up, giving 102 x 79 at a half, 26
    // x 20 at an eighth and 77 x 59 at three eighths. A decoder that rounded down would fail on
    // the size.
    for (const Scale s : {Scale{1, 1, ""}, Scale{1, 2, "1/2"}, Scale{1, 4, "1/4"}, Scale{1, 8, "1/8"}, Scale{3, 8, "3/8"}}) {
        SCOPED_TRACE(s.arg);
        const PixelResult<QImage> decoded = decodeJpegScaled(bytes, std::size_t(file.size()), s.num, s.denom);
        ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
        const QImage ours = decoded.value;
        const QImage reference = djpeg(path(QStringLiteral("photo.jpg")), QLatin1String(s.arg));
        ASSERT_FALSE(reference.isNull()) << "djpeg failed";
        const Difference d = compare(ours, reference);
        ASSERT_TRUE(d.sameSize) << ours.width() << "x" << ours.height() << " vs " << reference.width() << "x" << reference.height();
        EXPECT_LE(d.max, 1);
    }
    // 4:4:4 through the file loader as well.
    const DecodeResult full = decodeImageFile(path(QStringLiteral("photo444.jpg")));
    ASSERT_EQ(full.status, DecodeStatus::Ok);
    EXPECT_LE(compare(full.image.pixels, djpeg(path(QStringLiteral("photo444.jpg")))).max, 1);
}

// The reference was turned upright by Pillow before it was written. The picture is 37 x 23, not
// square, so orientations 5 to 8, which swap the sides, must give 23 x 37; a forgotten turn fails
// on the size, a wrong mirror on the pixels.
TEST_F(BitmapCodecTest, ExifOrientationMatchesPillow)
{
    for (int o = 1; o <= 8; ++o) {
        const QString name = QStringLiteral("orient%1.jpg").arg(o);
        SCOPED_TRACE(name.toStdString());
        const DecodeResult ours = decodeImageFile(path(name));
        ASSERT_EQ(ours.status, DecodeStatus::Ok);
        const QImage reference = pillowReading(name);
        const Difference d = compare(ours.image.pixels, reference);
        ASSERT_TRUE(d.sameSize) << ours.image.pixels.width() << "x" << ours.image.pixels.height();
        // The files are lossy, and Pillow's decoder and ours may round differently, so small
        // differences are accepted here where the PNG test accepts none.
        EXPECT_LE(d.max, 2);
        // The file size that a decode reports is the upright one: 23 x 37 for orient6.jpg. The
        // header reader tested below works differently and gives the stored 37 x 23 for the same
        // file.
        EXPECT_EQ(ours.image.fileSize, reference.size());
    }
}

// The profile must come back byte for byte, from JPEG and from PNG. The script makes these files
// only where it finds a system sRGB profile, so without one the test is skipped rather than
// failed.
TEST_F(BitmapCodecTest, EmbeddedProfileIsKept)
{
    const QByteArray icc = readAll(path(QStringLiteral("icc.icc")));
    if (icc.isEmpty())
        GTEST_SKIP() << "no sRGB profile installed";
    for (const char* name : {"icc.jpg", "icc.png"}) {
        SCOPED_TRACE(name);
        const DecodeResult ours = decodeImageFile(path(QLatin1String(name)));
        ASSERT_EQ(ours.status, DecodeStatus::Ok);
        EXPECT_EQ(ours.image.iccProfile, icc);
    }
    // The other direction: a file saved without a profile must report none, not a default such as
    // sRGB.
    EXPECT_TRUE(decodeImageFile(path(QStringLiteral("photo.jpg"))).image.iccProfile.isEmpty());
}

// A JPEG header in code: SOI, one frame header of the given marker, precision and components,
// a scan header, EOI.
QByteArray jpegHeader(int marker, int precision, int components, int width, int height)
{
    QByteArray b("\xFF\xD8", 2);
    // A JPEG segment length counts its own two bytes but not the marker before it: 2 for the
    // length, 1 for the precision, 4 for the two sides and 1 for the component count make 8, then
    // 3 for each component. Three components give 17.
    const int length = 8 + 3 * components;
    b += char(0xFF);
    b += char(marker);
    b += char(length >> 8);
    b += char(length & 0xFF);
    b += char(precision);
    // The frame header holds the height before the width, the reverse of this function's
    // parameters. Swapping them would go unnoticed in a square picture.
    b += char(height >> 8);
    b += char(height & 0xFF);
    b += char(width >> 8);
    b += char(width & 0xFF);
    b += char(components);
    for (int c = 0; c < components; ++c) {
        b += char(c + 1);
        b += char(0x11);
        b += char(0);
    }
    // The explicit lengths are needed because the data contains zero bytes; a QByteArray made from
    // the literal alone would stop at the first one.
    b += QByteArray("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    // Two bytes stand in for the scan's data, then the end marker follows. That suffices for a
    // reader of headers, which is all these bytes are passed to; they are no picture to decode.
    b += QByteArray("\x12\x34\xFF\xD9", 4);
    return b;
}

// Two readers of the same facts are held against each other: readJpegInfo is given bytes in
// memory, readJpegFileInfo a path. Real files cover the usual frame types, headers built in code
// cover those Pillow does not write here, and cut files cover refusal.
TEST_F(BitmapCodecTest, JpegHeaderTellsFrameTypePrecisionAndComponents)
{
    struct Case {
        const char* name;
        int marker, precision, components, width, height;
        bool baseline, progressive;
    };
    // Width and height are those stored in the frame, before any EXIF turn, so orient6.jpg is
    // expected as 37 x 23. Baseline and progressive are separate flags because a frame can be
    // neither, as the made cases below show.
    const Case files[] = {
        {"photo.jpg", 0xC0, 8, 3, 203, 157, true, false},
        {"grey.jpg", 0xC0, 8, 1, 203, 157, true, false},
        {"progressive.jpg", 0xC2, 8, 3, 203, 157, false, true},
        {"cmyk.jpg", 0xC0, 8, 4, 203, 157, true, false},
        {"orient6.jpg", 0xC0, 8, 3, 37, 23, true, false},
    };
    for (const Case& c : files) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = readAll(path(QLatin1String(c.name)));
        JpegInfo whole, header;
        ASSERT_TRUE(readJpegInfo(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()), &whole));
        ASSERT_TRUE(readJpegFileInfo(path(QLatin1String(c.name)), &header));
        // Both results go through the same checks, so a failure in either reader is caught; the
        // orientation has no expected value in the table and is only compared between the two.
        for (const JpegInfo& info : {whole, header}) {
            EXPECT_EQ(info.frameMarker, c.marker);
            EXPECT_EQ(info.precision, c.precision);
            EXPECT_EQ(info.components, c.components);
            EXPECT_EQ(info.width, c.width);
            EXPECT_EQ(info.height, c.height);
            EXPECT_EQ(info.isBaseline(), c.baseline);
            EXPECT_EQ(info.isProgressive(), c.progressive);
        }
        EXPECT_EQ(header.orientation, whole.orientation);
    }
    JpegInfo icc;
    if (QFile::exists(path(QStringLiteral("icc.jpg")))) {
        ASSERT_TRUE(readJpegFileInfo(path(QStringLiteral("icc.jpg")), &icc));
        EXPECT_EQ(icc.iccProfile, readAll(path(QStringLiteral("icc.icc"))));
    }

    // Frames no camera writes but files may hold: 12-bit, lossless, arithmetic coding.
    const Case made[] = {
        {"12-bit", 0xC1, 12, 3, 40, 30, false, false},
        {"lossless", 0xC3, 16, 1, 5, 7, false, false},
        {"arithmetic", 0xC9, 8, 3, 64, 64, false, false},
        {"progressive grey", 0xC2, 8, 1, 9, 11, false, true},
    };
    // A directory of its own for the cut file, which also makes sure that "missing.jpg" does not
    // exist in it.
    QTemporaryDir scratch;
    for (const Case& c : made) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = jpegHeader(c.marker, c.precision, c.components, c.width, c.height);
        JpegInfo info;
        ASSERT_TRUE(readJpegInfo(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()), &info));
        EXPECT_EQ(info.frameMarker, c.marker);
        EXPECT_EQ(info.precision, c.precision);
        EXPECT_EQ(info.components, c.components);
        EXPECT_EQ(info.isBaseline(), c.baseline);
        EXPECT_EQ(info.isProgressive(), c.progressive);
        // A frame header shorter than its component list is damage, not a frame.
        QByteArray cut = bytes;
        // Index 5 is the low byte of the frame header's length, after two bytes of start marker,
        // two of frame marker and the high length byte. For three components the length drops from
        // 17 to 16, and the last header byte, at index 20, is removed. The next marker then still
        // stands where the length leads, so the short component list is the only thing wrong.
        cut[5] = char(8 + 3 * c.components - 1);
        cut.remove(4 + 8 + 3 * c.components - 1, 1);
        EXPECT_FALSE(readJpegInfo(reinterpret_cast<const std::uint8_t*>(cut.constData()), std::size_t(cut.size()), &info));
    }

    // Files cut short before the scan, or no JPEG at all, are refused.
    const QByteArray photo = readAll(path(QStringLiteral("photo.jpg")));
    const QString cutPath = scratch.filePath(QStringLiteral("cut.jpg"));
    // The lengths run from an empty file, through half of the two-byte start marker and one byte
    // beyond it, to files that break off later but still before the scan.
    for (const int keep : {0, 1, 3, 20, 150}) {
        QFile out(cutPath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(photo.left(keep));
        // Closing writes out what is buffered; without it the reader could see a shorter file than
        // the one meant.
        out.close();
        JpegInfo info;
        EXPECT_FALSE(readJpegFileInfo(cutPath, &info)) << keep;
    }
    JpegInfo none;
    // A sound picture of another kind and a file that does not exist are both plain refusals here:
    // this reader returns a bool and does not tell them apart.
    EXPECT_FALSE(readJpegFileInfo(path(QStringLiteral("rgb.png")), &none));
    EXPECT_FALSE(readJpegFileInfo(scratch.filePath(QStringLiteral("missing.jpg")), &none));
}

// A draft is a decode limited to a number of bytes, counted at three per pixel. The full picture
// needs 1600 * 1200 * 3 = 5,760,000, so all three budgets force a reduction.
TEST_F(BitmapCodecTest, DraftStaysWithinItsBudgetAndLooksLikeThePicture)
{
    const QString file = path(QStringLiteral("big.jpg"));
    const DecodeResult full = decodeImageFile(file);
    ASSERT_EQ(full.status, DecodeStatus::Ok);
    for (std::int64_t budget : {524288LL, 60000LL, 3000LL}) {
        SCOPED_TRACE(budget);
        DecodeOptions options;
        options.draftBytes = budget;
        const DecodeResult draft = decodeImageFile(file, options);
        ASSERT_EQ(draft.status, DecodeStatus::Ok);
        const QSize size = draft.image.pixels.size();
        EXPECT_LE(std::int64_t(size.width()) * size.height() * 3, budget);
        // The draft must also use at least nine tenths of its budget. JPEG scales in eighths alone
        // cannot do that: for 524,288 bytes, 2/8 gives 400 x 300, or 360,000 bytes, and 3/8 gives
        // 810,000. A size near 482 x 362, or 523,452 bytes, meets both bounds.
        EXPECT_GE(std::int64_t(size.width()) * size.height() * 3, budget * 9 / 10);
        EXPECT_NEAR(double(size.width()) / size.height(), 1600.0 / 1200.0, 0.02);
        // A draft still reports the size of the picture in the file, so a caller can tell the
        // reduced pixels from the real dimensions.
        EXPECT_EQ(draft.image.fileSize, QSize(1600, 1200));
        const QImage shrunk = resampleImage(full.image.pixels, size, ResampleFilter::HighQuality).value;
        // The mean is used, not the maximum, because a reduced decode and a full decode shrunk
        // afterwards filter differently, and single pixels of the noisy channel may lie well
        // apart.
        EXPECT_LT(compare(draft.image.pixels, shrunk).mean, 3.0);
    }
}

// Three outcomes are told apart: S_OK, S_FALSE for a file that is no picture of a kind read here,
// and a failure code. S_FALSE counts as a success to SUCCEEDED, so a caller who wants to know
// whether a picture was loaded must compare with S_OK.
TEST_F(BitmapCodecTest, LoadResultsTellPictureNotAPictureAndError)
{
    auto bitmap = Bitmap::create();
    EXPECT_EQ(bitmap->loadFile(path(QStringLiteral("rgb.png"))), S_OK);
    EXPECT_EQ(bitmap->width(), 97);
    EXPECT_EQ(bitmap->loadFile(path(QStringLiteral("notes.txt"))), S_FALSE);
    EXPECT_EQ(bitmap->loadFile(path(QStringLiteral("drawing.svg"))), S_FALSE);
    EXPECT_EQ(bitmap->width(), 97) << "a file of another kind leaves the bitmap as it was";

    const QString missing = path(QStringLiteral("missing.jpg"));
    EXPECT_EQ(bitmap->loadFile(missing), STG_E_FILENOTFOUND);
    // The message must name the file, since a user who loads many pictures has no other way to
    // tell which one failed.
    EXPECT_TRUE(bitmap->errorText().contains(missing));
}

// One bitmap is used for all the loads, so each one also runs on an object that has just failed or
// been filled by an earlier file.
TEST_F(BitmapCodecTest, DamagedAndTruncatedFilesAreErrorsNeverCrashes)
{
    auto bitmap = Bitmap::create();
    for (const char* name : {"rgb.png", "rgba.png", "rgb.tif", "rgb.bmp", "photo.jpg", "grey16.png", "icc.jpg"}) {
        const QByteArray whole = readAll(path(QLatin1String(name)));
        if (whole.isEmpty())
            continue;
        const QString suffix = QFileInfo(QLatin1String(name)).suffix();
        struct Damage { const char* what; QByteArray bytes; };
        QByteArray flipped = whole;
        // The changes begin a third of the way into the file, to leave its beginning as it was,
        // and touch every seventh byte from there. XOR with a nonzero value makes sure that each
        // touched byte really differs.
        for (qsizetype i = whole.size() / 3; i < whole.size(); i += 7)
            flipped[i] = char(flipped[i] ^ 0x5A);
        const Damage damages[] = {
            {"half", whole.left(whole.size() / 2)},
            {"header only", whole.left(12)},
            {"empty", QByteArray()},
            {"garbage", QByteArray(300, '\x7f')},
        };
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(name) + ": " + damage.what);
            // The damaged file keeps its picture suffix, which matters for the empty and garbage
            // cases: nothing in their bytes says picture, yet they must fail, whereas notes.txt
            // above gives S_FALSE.
            const QString file = path(QStringLiteral("damaged.") + suffix);
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(damage.bytes);
            f.close();
            const HRESULT hr = bitmap->loadFile(file);
            // FAILED rejects S_FALSE as well as S_OK, so damage may not be passed off as a file of
            // another kind.
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
            EXPECT_TRUE(bitmap->errorText().contains(file)) << bitmap->errorText().toStdString();
        }
        // Flipped bits in the data may still decode (with wrong pixels); they must not crash.
        const QString file = path(QStringLiteral("flipped.") + suffix);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(flipped);
        f.close();
        (void)bitmap->loadFile(file);
    }
}

// BMP files of every header form, whole and cut short: the same bytes give the same answer
// from a file and from memory, and a file cut short is damaged however small its header.
TEST_F(BitmapCodecTest, BmpHeadersAreCheckedAlikeFromFileAndMemory)
{
    // Writes the low byte first: 511, which is 0x01FF, becomes FF 01. The 32-bit form below is
    // built from two of these and takes a 64-bit value because the size of a QByteArray is 64 bits
    // wide on 64-bit platforms.
    auto le16 = [](int v) { return QByteArray().append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto le32v = [&](std::int64_t v) { return le16(int(v & 0xFFFF)) + le16(int((v >> 16) & 0xFFFF)); };
    // A 24-bit picture with the given info header, `rows` rows of pixel data actually present.
    auto bmp = [&](int headerSize, int width, int height, int rows) {
        QByteArray info;
        // The 12-byte header holds its width and height in 16 bits, the longer ones in 32, so the
        // two need different layouts. The fields written for a longer header take 20 bytes and
        // zeros fill the rest: 20 of them for a header of 40, 44 for one of 64.
        if (headerSize == 12) {
            info = le32v(12) + le16(width) + le16(height) + le16(1) + le16(24);
        } else {
            info = le32v(headerSize) + le32v(width) + le32v(height) + le16(1) + le16(24) + le32v(0);
            info += QByteArray(headerSize - info.size(), '\0');
        }
        // BMP rows are padded to a multiple of four bytes. A width of 3 needs 9 bytes and gets (72
        // + 31) / 32 * 4 = 12; a width of 511 needs 1,533 and gets 1,536.
        const int row = ((width * 24 + 31) / 32) * 4;
        QByteArray pixels(qsizetype(row) * rows, '\x40');
        const int offset = 14 + int(info.size());
        // The file size field gives the bytes really made, not those the picture would need. A
        // file with too few rows is thus consistent in itself, and its damage shows only when the
        // height is set against the data: 511 x 16896 needs 25,952,256 bytes of pixels, and the
        // file with one row has 1,536.
        return QByteArray("BM") + le32v(offset + pixels.size()) + le32v(0) + le32v(offset) + info + pixels;
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        DecodeStatus status;
        QSize size;
    };
    const Case cases[] = {
        {"core header, whole", bmp(12, 3, 2, 2), DecodeStatus::Ok, QSize(3, 2)},
        {"core header, 64 bytes of a 511 x 16896 picture", bmp(12, 511, 16896, 0).leftJustified(64, '\0'), DecodeStatus::Error, QSize(0, 0)},
        {"core header, one row of two", bmp(12, 3, 2, 1), DecodeStatus::Error, QSize(0, 0)},
        {"Windows header, whole", bmp(40, 5, 4, 4), DecodeStatus::Ok, QSize(5, 4)},
        {"Windows header, cut short", bmp(40, 511, 16896, 1), DecodeStatus::Error, QSize(0, 0)},
        {"OS/2 header, cut short", bmp(64, 511, 16896, 0), DecodeStatus::Error, QSize(0, 0)},
        {"header cut in the middle", bmp(40, 5, 4, 4).left(30), DecodeStatus::Error, QSize(0, 0)},
        {"empty", QByteArray(), DecodeStatus::Error, QSize(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = path(QStringLiteral("headers.bmp"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        const DecodeResult fromFile = decodeImageFile(file);
        const DecodeResult fromMemory = decodeImageData(c.bytes, {}, file);
        EXPECT_EQ(fromFile.status, c.status) << fromFile.error.toStdString();
        EXPECT_EQ(fromMemory.status, c.status) << fromMemory.error.toStdString();
        EXPECT_EQ(fromFile.image.pixels.size(), c.size);
        // In the damaged cases both images are null and compare equal, so neither path may hand
        // out partly read pixels with its error.
        EXPECT_EQ(fromMemory.image.pixels, fromFile.image.pixels);
    }
}

// One bitmap is saved in each format, read back into a new one and compared. The JPEG, PNG and
// TIFF files are kept in the directory for djpeg and Pillow to read afterwards, so a mistake
// shared by our writer and reader is still noticed.
TEST_F(BitmapCodecTest, EveryFileFormatRoundTripsWithResolutionAndProfile)
{
    auto source = Bitmap::create();
    ASSERT_EQ(source->loadFile(path(QStringLiteral("photo444.jpg"))), S_OK);
    // The resolution and profile are set after the load, so what comes back must have been written
    // from the bitmap and cannot be left over from photo444.jpg. Without an installed profile
    // `icc` is empty and the profile checks are passed over.
    source->setDotsPerInch(300, 300);
    const QByteArray icc = readAll(path(QStringLiteral("icc.icc")));
    source->setIccProfile(icc);
    struct Case { const char* file; int tolerance; bool keepsProfile; };
    // The lossless formats must give the same pixels; JPEG at quality 95 may be off by up to 24 in
    // a channel. For BMP the profile is simply not checked, so nothing is promised about it.
    for (const Case c : {Case{"out.png", 0, true}, Case{"out.tif", 0, true}, Case{"out.bmp", 0, false}, Case{"out.jpg", 24, true}}) {
        SCOPED_TRACE(c.file);
        const QString file = path(QLatin1String(c.file));
        ASSERT_EQ(source->saveFile(file, FileSaveOptions{FileFormat::ByExtension, 95}), S_OK) << source->errorText().toStdString();
        auto back = Bitmap::create();
        ASSERT_EQ(back->loadFile(file), S_OK) << back->errorText().toStdString();
        const Difference d = compare(back->pixels(), source->pixels());
        ASSERT_TRUE(d.sameSize);
        EXPECT_LE(d.max, c.tolerance);
        // PNG and BMP store whole pixels per metre. 300 per inch is 11,811.02, stored as 11,811,
        // which reads back as 299.9994, so an exact comparison would fail.
        EXPECT_NEAR(back->dotsPerInchX(), 300, 0.5);
        EXPECT_NEAR(back->dotsPerInchY(), 300, 0.5);
        if (c.keepsProfile && !icc.isEmpty()) {
            EXPECT_EQ(back->iccProfile(), icc);
        }
    }
    // Our JPEG as an independent decoder reads it.
    const Difference d = compare(djpeg(path(QStringLiteral("out.jpg"))), source->pixels());
    ASSERT_TRUE(d.sameSize);
    EXPECT_LT(d.mean, 2.0);
    // And the resolution as Pillow reads it.
    QByteArray dpi;
    // The script prints the rounded horizontal resolution of each file on its own line;
    // simplified() then turns the line breaks into single spaces for the comparison.
    ASSERT_EQ(runPython(QStringLiteral("import sys\nfrom PIL import Image\nfor f in sys.argv[1:]: print(round(Image.open(f).info['dpi'][0]))"),
                        {path(QStringLiteral("out.jpg")), path(QStringLiteral("out.png")), path(QStringLiteral("out.tif"))}, &dpi),
              0);
    EXPECT_EQ(dpi.simplified(), QByteArray("300 300 300"));
}

TEST_F(BitmapCodecTest, SixteenBitSurvivesPngAndTiffSaves)
{
    auto source = Bitmap::create();
    ASSERT_EQ(source->loadFile(path(QStringLiteral("grey16.png"))), S_OK);
    for (const char* name : {"out16.png", "out16.tif"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(source->saveFile(path(QLatin1String(name)), {}), S_OK);
        auto back = Bitmap::create();
        ASSERT_EQ(back->loadFile(path(QLatin1String(name))), S_OK);
        EXPECT_EQ(back->bitsPerChannel(), 16);
        // QImage treats images of different formats as unequal, so the reloaded pixels are brought
        // to the 64-bit format the source already has. Going up to 16 bits hides no loss: values
        // cut to 8 bits on the way would still differ.
        EXPECT_EQ(back->pixels().convertToFormat(QImage::Format_RGBX64), source->pixels());
    }
}

} // namespace

namespace {

// A picture decoded from a JPEG or PNG file at full size keeps the file's bytes as its stored
// form, a JPEG turned or mirrored by its EXIF orientation with that turn: stored again it is not
// encoded anew (no loss, no time; a PNG of large flat art stays as small as its file, where the
// fast lossless form would store it raw), and it reads back to the same pixels. Pixels that are
// not the file's plain decode (a draft, the fallback reader's CMYK, any later change) are encoded
// as before.
TEST_F(BitmapCodecTest, APictureFileStoresItsOwnBytesUntilItsPixelsChange)
{
    // `draft` is the byte limit, with 0 for a full decode; an empty `change` leaves the loaded
    // picture alone; `keeps` says whether the file's bytes must appear in the stored form.
    struct Case {
        const char* file;
        std::int64_t draft;
        std::function<void(Bitmap&)> change;
        bool keeps;
    };
    // The helpers return void, as the ASSERT macros need. A failed assertion leaves only the
    // helper, not the test, so the checks after it still run.
    const auto mirror = [](Bitmap& b) { ASSERT_EQ(b.mirror(MirrorAxis::LeftRight), S_OK); };
    const auto paint = [](Bitmap& b) {
        QImage* pixels = b.beginPaint();
        ASSERT_TRUE(pixels);
        pixels->setPixel(3, 3, qRgb(1, 2, 3));
        b.endPaint();
    };
    // The picture goes to a second bitmap and back, so the file's bytes must survive two copies,
    // not just one.
    const auto copy = [](Bitmap& b) {
        auto other = Bitmap::create();
        ASSERT_EQ(other->copyFrom(b), S_OK);
        ASSERT_EQ(b.copyFrom(*other), S_OK);
    };
    // orient6.jpg appears both untouched and mirrored: the turn recorded in the file keeps its
    // bytes, a mirror applied afterwards does not. The draft limits lie below the full sizes, for
    // example 300 against 37 * 23 * 3 = 2,553 bytes, so those pictures really are reduced. The
    // TIFF shows that a lossless file alone is not enough.
    const Case cases[] = {
        {"photo.jpg", 0, {}, true},        {"progressive.jpg", 0, {}, true}, {"grey.jpg", 0, {}, true},
        {"orient1.jpg", 0, {}, true},      {"photo.jpg", 0, copy, true},    {"orient6.jpg", 0, {}, true},
        {"orient3.jpg", 0, {}, true},      {"orient5.jpg", 0, {}, true},    {"orient6.jpg", 0, mirror, false},
        {"orient8.jpg", 300, {}, false},
        {"photo.jpg", 3000, {}, false},    {"cmyk.jpg", 0, {}, false},      {"photo.jpg", 0, mirror, false},
        {"photo.jpg", 0, paint, false},
        {"rgb.png", 0, {}, true},          {"rgba.png", 0, {}, true},       {"grey16.png", 0, {}, true},
        {"icc.png", 0, {}, true},          {"palette.png", 0, {}, true},    {"greyalpha.png", 0, {}, true},
        {"grey.png", 0, {}, true},         {"gamma.png", 0, {}, true},      {"rgba.png", 0, copy, true},
        {"rgb.png", 0, paint, false},      {"rgba.png", 0, mirror, false},  {"rgb.png", 3000, {}, false},
        {"rgb.tif", 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " draft " + std::to_string(c.draft) + (c.change ? " changed" : ""));
        if (!QFile::exists(path(QString::fromLatin1(c.file))))
            continue;   // no profile installed to embed
        const QByteArray file = readAll(path(QString::fromLatin1(c.file)));
        auto bitmap = Bitmap::create();
        // Must be set before the load, which is when the limit decides how the file is decoded.
        bitmap->setDraftLimit(c.draft);
        ASSERT_EQ(bitmap->loadFile(path(QString::fromLatin1(c.file))), S_OK) << bitmap->errorText().toStdString();
        if (c.change)
            c.change(*bitmap);
        bitmap->setSaveFormat(1, 2); // lossless and smallest: what a print run asks for
        MemoryStream stream;
        ASSERT_EQ(bitmap->saveToStream(stream), S_OK);
        // The whole file has to occur in the stream as one unbroken run. Where it must not occur,
        // the same test proves that the picture was encoded anew.
        EXPECT_EQ(stream.data.contains(file), c.keeps);
        MemoryStream fast;   // the fast form a template's pictures are stored in
        bitmap->setSaveFormat(0, 0);
        ASSERT_EQ(bitmap->saveToStream(fast), S_OK);
        EXPECT_EQ(fast.data.contains(file), c.keeps);
        // The stream is rewound so that loading starts at the beginning of what was saved.
        stream.pos = 0;
        auto back = Bitmap::create();
        ASSERT_EQ(back->loadFromStream(stream), S_OK) << back->errorText().toStdString();
        // The values; a file's colour space travels as its profile, not with the pixels.
        const auto values = [](QImage image) {
            image.setColorSpace(QColorSpace());
            return image;
        };
        EXPECT_EQ(values(back->pixels()), values(bitmap->pixels())) << "stored either way without loss";
        EXPECT_EQ(back->iccProfile(), bitmap->iccProfile());
        // Read back, it keeps them still.
        MemoryStream again;
        // No save format is set on the reloaded bitmap, so the bytes must be kept, or stay
        // dropped, through a second generation without being asked for.
        ASSERT_EQ(back->saveToStream(again), S_OK);
        EXPECT_EQ(again.data.contains(file), c.keeps);
    }
}

// A JPEG loaded to be decoded when needed: before any use it answers its size, profile and
// resolution as a picture decoded at once does, and holds no pixels; every operation then gives
// what it gives on the picture decoded at once. Files that need another decoder (CMYK) or are
// no JPEG are decoded at once, as without the setting.
TEST_F(BitmapCodecTest, APictureDecodedWhenNeededIsThePictureDecodedAtOnce)
{
    struct Operation {
        const char* what;
        std::function<void(Bitmap&)> apply;
    };
    // Tables 0, 1 and 3 map each value to itself and table 2 reverses it, so that 40 becomes 215.
    // Changing one table alone shows a mix-up of the tables, which four equal ones would hide.
    std::array<std::array<std::uint8_t, 256>, 4> tones{};
    for (int i = 0; i < 256; ++i)
        tones[0][i] = tones[1][i] = tones[3][i] = std::uint8_t(i), tones[2][i] = std::uint8_t(255 - i);
    // Each operation is applied to both bitmaps, so it must give the same result each time for the
    // same input. "read" does nothing: there the call of pixels() in the loop below is the first
    // use.
    const Operation operations[] = {
        {"read", [](Bitmap&) {}},
        {"mirrored", [](Bitmap& b) { ASSERT_EQ(b.mirror(MirrorAxis::TopBottom), S_OK); }},
        {"turned", [](Bitmap& b) { ASSERT_EQ(b.rotate(0.25f), S_OK); }},
        {"cropped", [](Bitmap& b) { ASSERT_EQ(b.crop(QRect(3, 2, 17, 11)), S_OK); }},
        {"toned", [&tones](Bitmap& b) { ASSERT_EQ(b.applyToneTables(tones), S_OK); }},
        {"adjusted", [](Bitmap& b) { ASSERT_EQ(b.setAdjustments({12, -8, 5, 10, 15, 0}), S_OK); }},
        {"resampled", [](Bitmap& b) { ASSERT_EQ(b.resample(29, 13, ResampleFilter::HighQuality), S_OK); }},
        {"transparent colour", [](Bitmap& b) { ASSERT_EQ(b.setTransparentColour(int(b.pixel(1, 1) & 0xFFFFFF)), S_OK); }},
        {"painted",
         [](Bitmap& b) {
             QImage* pixels = b.beginPaint();
             ASSERT_TRUE(pixels);
             pixels->setPixel(2, 2, qRgb(9, 8, 7));
             b.endPaint();
         }},
        {"copied back",
         [](Bitmap& b) {
             auto copy = Bitmap::create();
             ASSERT_EQ(copy->copyFrom(b), S_OK);
             ASSERT_EQ(b.copyFrom(*copy), S_OK);
         }},
        {"stored and read back",
         [](Bitmap& b) {
             b.setSaveFormat(1, 2);
             MemoryStream stream;
             ASSERT_EQ(b.saveToStream(stream), S_OK);
             stream.pos = 0;
             ASSERT_EQ(b.loadFromStream(stream), S_OK);
         }},
    };
    // `waits` is the expected state after the load with the setting on. It is false for files that
    // are decoded at once all the same, and these must still pass every comparison.
    struct File {
        const char* name;
        bool waits;
    };
    const File files[] = {{"photo.jpg", true},  {"progressive.jpg", true}, {"grey.jpg", true}, {"icc.jpg", true},
                          {"orient6.jpg", true}, {"orient3.jpg", true},     {"big.jpg", true},  {"cmyk.jpg", false},
                          {"rgb.png", false}};
    for (const File& file : files) {
        const QString name = path(QString::fromLatin1(file.name));
        if (!QFile::exists(name))
            continue;
        for (const Operation& operation : operations) {
            SCOPED_TRACE(std::string(file.name) + ", " + operation.what);
            auto atOnce = Bitmap::create();
            ASSERT_EQ(atOnce->loadFile(name), S_OK) << atOnce->errorText().toStdString();
            auto later = Bitmap::create();
            // Set before loadFile, since the load is what either decodes or puts the decoding off.
            later->setDecodeWhenNeeded(true);
            ASSERT_EQ(later->loadFile(name), S_OK) << later->errorText().toStdString();
            EXPECT_EQ(later->pixelsPending(), file.waits);
            EXPECT_EQ(later->width(), atOnce->width());
            EXPECT_EQ(later->height(), atOnce->height());
            EXPECT_FALSE(later->isNull());
            EXPECT_EQ(later->hasAlpha(), atOnce->hasAlpha());
            EXPECT_EQ(later->iccProfile(), atOnce->iccProfile());
            EXPECT_EQ(later->dotsPerInchX(), atOnce->dotsPerInchX());
            EXPECT_EQ(later->bitsPerChannel(), atOnce->bitsPerChannel());
            EXPECT_EQ(later->transparency().kind, atOnce->transparency().kind);
            // Asked again after all the queries above: a getter that decoded behind the scenes
            // would give the right answer and still fail here.
            EXPECT_EQ(later->pixelsPending(), file.waits) << "asking its size decodes nothing";

            operation.apply(*atOnce);
            operation.apply(*later);
            // Calling pixels() forces any decode still outstanding, so it has to come before the
            // check that nothing is pending.
            EXPECT_EQ(later->pixels(), atOnce->pixels());
            EXPECT_FALSE(later->pixelsPending());
            EXPECT_EQ(later->image(), atOnce->image());
            EXPECT_EQ(later->width(), atOnce->width());
            EXPECT_EQ(later->height(), atOnce->height());
        }
    }
}

// A copy of a picture that waits for its decoding waits too, and each decodes on its own into
// the same pixels; stored, it keeps the file's own bytes as the picture decoded at once does.
TEST_F(BitmapCodecTest, ACopyOfAWaitingPictureWaitsAndBothKeepTheFilesBytes)
{
    const QString name = path(QStringLiteral("photo.jpg"));
    const QByteArray file = readAll(name);
    auto later = Bitmap::create();
    later->setDecodeWhenNeeded(true);
    ASSERT_EQ(later->loadFile(name), S_OK);
    auto copy = Bitmap::create();
    ASSERT_EQ(copy->copyFrom(*later), S_OK);
    EXPECT_TRUE(copy->pixelsPending());
    EXPECT_EQ(copy->width(), later->width());
    // Taken before anything reads the pixels of `later`. The check that follows it would say
    // nothing if `later` had been decoded first.
    const QImage copied = copy->pixels();
    EXPECT_TRUE(later->pixelsPending()) << "the copy decoded on its own";
    auto atOnce = Bitmap::create();
    ASSERT_EQ(atOnce->loadFile(name), S_OK);
    EXPECT_EQ(copied, atOnce->pixels());
    EXPECT_EQ(later->pixels(), atOnce->pixels());
    // Both bitmaps have been decoded by now. Reading the pixels is no change, so the file's bytes
    // must still be there to store.
    for (const auto& bitmap : {later, copy}) {
        bitmap->setSaveFormat(1, 2);
        MemoryStream stream;
        ASSERT_EQ(bitmap->saveToStream(stream), S_OK);
        EXPECT_TRUE(stream.data.contains(file));
    }
}

// A copy keys as its original (content key) until one of the two changes anything it stores,
// whether the picture waits for its decoding, was decoded since, or keeps no file's bytes; equal
// keys store as equal bytes.
TEST_F(BitmapCodecTest, ACopyKeysAsItsOriginalUntilEitherChanges)
{
    // `sameKey` tells whether original and copy must still share a key after `apply`. Wherever it
    // is false, only the copy is changed.
    struct Change {
        const char* what;
        std::function<void(Bitmap& original, Bitmap& copy)> apply;
        bool sameKey;
    };
    const auto paint = [](Bitmap& b) {
        QImage* pixels = b.beginPaint();
        ASSERT_TRUE(pixels);
        // Writes back the colour that is already there. The key must change all the same: opening
        // the pixels for painting counts as a change, and no comparison of values takes place.
        pixels->setPixel(1, 1, pixels->pixel(1, 1));
        b.endPaint();
    };
    const Change changes[] = {
        {"none", [](Bitmap&, Bitmap&) {}, true},
        {"original decoded", [](Bitmap& o, Bitmap&) { (void)o.pixels(); }, true},
        {"both decoded", [](Bitmap& o, Bitmap& c) { (void)o.pixels(), (void)c.pixels(); }, true},
        {"copied again", [](Bitmap& o, Bitmap& c) { ASSERT_EQ(c.copyFrom(o), S_OK); }, true},
        {"painted", [&paint](Bitmap&, Bitmap& c) { paint(c); }, false},
        {"mirrored", [](Bitmap&, Bitmap& c) { ASSERT_EQ(c.mirror(MirrorAxis::TopBottom), S_OK); }, false},
        {"transparent colour", [](Bitmap&, Bitmap& c) { ASSERT_EQ(c.setTransparentColour(0x102030), S_OK); }, false},
        {"resolution", [](Bitmap&, Bitmap& c) { c.setDotsPerInch(301, 300); }, false},
        {"profile", [](Bitmap&, Bitmap& c) { c.setIccProfile("other"); }, false},
        {"mask",
         [](Bitmap&, Bitmap& c) {
             auto mask = Bitmap::create();
             ASSERT_EQ(mask->create(4, 4, 24), S_OK);
             ASSERT_EQ(c.setMaskBitmap(mask), S_OK);
         },
         false},
    };
    struct File {
        const char* name;
        bool waits;
    };
    // The files cover a picture still waiting, the same one decoded at the load, one with an EXIF
    // turn, a PNG that keeps its bytes and a TIFF that keeps none, so the key cannot depend on
    // stored file bytes alone.
    for (const File& file : {File{"photo.jpg", true}, File{"photo.jpg", false}, File{"orient6.jpg", true},
                             File{"rgba.png", false}, File{"rgb.tif", false}}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(file.name) + (file.waits ? " waiting, " : ", ") + change.what);
            auto original = Bitmap::create();
            original->setDecodeWhenNeeded(file.waits);
            ASSERT_EQ(original->loadFile(path(QString::fromLatin1(file.name))), S_OK);
            auto copy = Bitmap::create();
            ASSERT_EQ(copy->copyFrom(*original), S_OK);
            // Taken after the copy but before the change, so the later comparison shows two
            // things: decoding leaves the original's key alone, and so does any change made to the
            // copy.
            const QString before = original->contentKey();
            change.apply(*original, *copy);
            // Two empty keys would be equal and would satisfy the sameKey cases without meaning
            // anything.
            ASSERT_FALSE(original->contentKey().isEmpty());
            EXPECT_EQ(copy->contentKey() == original->contentKey(), change.sameKey);
            EXPECT_EQ(original->contentKey(), before) << "decoding changes nothing it stores";
            MemoryStream first, second;
            ASSERT_EQ(original->saveToStream(first), S_OK);
            ASSERT_EQ(copy->saveToStream(second), S_OK);
            // Equal keys promise equal stored bytes. Nothing is claimed the other way round, since
            // different keys may well belong to pictures that look the same.
            if (change.sameKey) {
                EXPECT_EQ(first.data, second.data);
            }
        }
    }
}

// A picture that waits for its decoding is stored as the picture decoded at once is, record for
// record, and looked at small from a reduced decode: neither decodes its full pixels. A turned
// file is stored as its bytes with their turn too, and its reduced picture is upright. Once
// decoded, or asked for its whole size, it has no reduced picture.
TEST_F(BitmapCodecTest, AWaitingPictureIsStoredAndLookedAtWithoutItsFullDecode)
{
    struct File {
        const char* name;
        bool staysWaiting; // after being stored
    };
    for (const File& file : {File{"photo.jpg", true}, File{"progressive.jpg", true}, File{"grey.jpg", true},
                             File{"big.jpg", true}, File{"orient6.jpg", true}, File{"orient7.jpg", true}}) {
        const QString name = path(QString::fromLatin1(file.name));
        SCOPED_TRACE(file.name);
        auto atOnce = Bitmap::create();
        ASSERT_EQ(atOnce->loadFile(name), S_OK);
        auto later = Bitmap::create();
        later->setDecodeWhenNeeded(true);
        ASSERT_EQ(later->loadFile(name), S_OK);
        ASSERT_TRUE(later->pixelsPending());
        // Meanwhile it holds the file's bytes and the check's small decode, far less than its
        // pixels will; the copy decoded at once holds nothing waiting.
        const std::size_t fileBytes = std::size_t(QFileInfo(name).size());
        const std::size_t decodedBytes = std::size_t(atOnce->pixels().sizeInBytes());
        EXPECT_GE(later->pendingBytes(), fileBytes);
        // The allowance beyond the file is an eighth of the decoded size. At four bytes a pixel,
        // photo.jpg decodes to 203 * 157 * 4 = 127,484 bytes, so it may hold less than 15,936 on
        // top of its file.
        EXPECT_LT(later->pendingBytes(), fileBytes + decodedBytes / 8);
        EXPECT_EQ(atOnce->pendingBytes(), 0u);
        // Its pixels are known by a key of their own until decoded, the same one each time.
        const qint64 waitingKey = later->pixelsKey();
        EXPECT_EQ(later->pixelsKey(), waitingKey);
        // This key names one set of pixels, not their content: the two bitmaps show the same
        // picture and still differ. Use contentKey() to find equal pictures.
        EXPECT_NE(waitingKey, atOnce->pixelsKey());

        const QSize whole = atOnce->pixels().size();
        // The sizes asked for run from the smallest to a half. QSize rounds when divided, so half
        // of 203 x 157 is 102 x 79, just what a half-scale JPEG decode gives; one rounded down
        // would be too small for the checks below.
        for (const QSize asked : {QSize(1, 1), QSize(whole.width() / 5, whole.height() / 7), whole / 2}) {
            SCOPED_TRACE(std::to_string(asked.width()) + " x " + std::to_string(asked.height()));
            const QImage reduced = later->reducedImage(asked);
            ASSERT_FALSE(reduced.isNull());
            EXPECT_GE(reduced.width(), asked.width());
            EXPECT_GE(reduced.height(), asked.height());
            EXPECT_LT(reduced.width(), whole.width());
            // The tolerance is wide because rounding weighs heavily on small pictures: an eighth
            // of the upright 23 x 37 would be 3 x 5, a ratio of 0.6 against 0.62. It still catches
            // a missing turn, which would give about 1.6.
            EXPECT_NEAR(double(reduced.width()) / reduced.height(), double(whole.width()) / whole.height(), 0.25);
            // The same picture: shrunk from the full decode, it differs by little.
            const QImage shrunk = resampleImage(atOnce->pixels(), reduced.size(), ResampleFilter::HighQuality).value;
            qint64 difference = 0;
            for (int y = 0; y < reduced.height(); ++y)
                for (int x = 0; x < reduced.width(); ++x) {
                    const QRgb a = reduced.pixel(x, y), b = shrunk.pixel(x, y);
                    difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
                }
            // The sum over three channels is divided by three times the pixel count, giving the
            // mean difference per channel. It is looser than for drafts, as these pictures can be
            // only a few pixels wide.
            EXPECT_LT(double(difference) / (3.0 * reduced.width() * reduced.height()), 12.0);
        }
        // Null means that the caller must use pixels() instead. The refusal itself must not start
        // the full decode, as the next line checks.
        EXPECT_TRUE(later->reducedImage(whole).isNull()) << "only the full decode gives it all";
        EXPECT_TRUE(later->pixelsPending());

        // Both get the same save format, since the comparison below is byte for byte and a
        // different setting could change the stored form.
        atOnce->setSaveFormat(1, 2);
        later->setSaveFormat(1, 2);
        MemoryStream stored, storedAtOnce;
        ASSERT_EQ(later->saveToStream(stored), S_OK);
        ASSERT_EQ(atOnce->saveToStream(storedAtOnce), S_OK);
        EXPECT_EQ(stored.data, storedAtOnce.data);
        // Has to stand before the next call of pixels(), which ends the waiting.
        EXPECT_EQ(later->pixelsPending(), file.staysWaiting);

        EXPECT_EQ(later->pixels(), atOnce->pixels());
        // After the decode the key is that of the QImage itself, so it changes once in the life of
        // a waiting picture. Anything cached under the waiting key is not found under the new one.
        EXPECT_EQ(later->pixelsKey(), later->pixels().cacheKey());
        EXPECT_NE(later->pixelsKey(), waitingKey);
        EXPECT_TRUE(later->reducedImage(QSize(1, 1)).isNull()) << "decoded, it is drawn from its pixels";
        EXPECT_EQ(later->pendingBytes(), 0u) << "decoded, it holds its pixels instead";
    }
}

// Damaged JPEG files loaded to be decoded when needed fail as they fail decoded at once, with
// the same code and text, however the damage lies: a file cut inside its scan or ending it
// early with a marker has a sound header, and is still refused at the load, never later.
TEST_F(BitmapCodecTest, ADamagedJpegFailsTheSameWhenItsDecodingWaits)
{
    for (const char* source : {"photo.jpg", "progressive.jpg", "icc.jpg", "big.jpg"}) {
        const QByteArray whole = readAll(path(QLatin1String(source)));
        if (whole.isEmpty())
            continue;
        // The first scan marker divides the headers from the picture data. The damage below is
        // placed relative to it, so that it hits what is meant whatever the file's header length.
        const qsizetype scan = whole.indexOf(QByteArray("\xFF\xDA", 2));
        ASSERT_GT(scan, 0);
        QByteArray ended = whole;
        const qsizetype middle = scan + (whole.size() - scan) / 2;
        // Plants an end marker halfway through the scan data while the file keeps its full length,
        // so a check of the length, or of the last two bytes, would find nothing wrong.
        ended[middle] = char(0xFF);
        ended[middle + 1] = char(0xD9);
        QByteArray flipped = whole;
        // Starts 40 bytes in, to spare the scan header, and stops before the last two bytes, so
        // the file's real end marker stays whole.
        for (qsizetype i = scan + 40; i < whole.size() - 2; i += 97)
            flipped[i] = char(flipped[i] ^ 0x24);
        QByteArray badMarker = whole;
        // Sets the scan header's length to 1, less than the two bytes that the length field itself
        // takes up.
        badMarker[scan + 2] = char(0x00);
        badMarker[scan + 3] = char(0x01);
        struct Damage {
            const char* what;
            QByteArray bytes;
            bool fails;
            bool likeWhole = false; // loads with the whole file's pixels
        };
        // Only the end marker missing: every row of a sequential picture decodes, as any reader
        // gives it; a progressive one may lack whole scans, and is refused.
        const bool sequential = std::strcmp(source, "progressive.jpg") != 0;
        // Bits flipped in the first scan (a warning), then a table of a kind that does not exist
        // before the next: libjpeg-turbo calls the whole a warning, with rows left undecoded.
        QByteArray warnedThenBroken;
        // Looks for a Huffman table after the first scan, as progressive files have between their
        // scans. In entropy-coded data a byte FF is followed by a stuffed zero or a restart
        // marker, so the pair cannot turn up there by chance. Where no table follows, the bytes
        // stay empty and the loop below passes over the case.
        if (const qsizetype table = whole.indexOf(QByteArray("\xFF\xC4", 2), scan); table > 0) {
            warnedThenBroken = whole;
            // Two bytes of marker and two of length come first, so offset 4 is the byte that gives
            // the table's class and number.
            warnedThenBroken[table + 4] = char(0x55);
            for (qsizetype i = scan + 40; i < table - 4; i += 37)
                warnedThenBroken[i] = char(warnedThenBroken[i] ^ 0x24);
        }
        // `fails` set to false demands no success, only that both ways of loading agree.
        // `likeWhole` is the stronger demand, for files that lose nothing but the end marker: they
        // must load with the pixels of the undamaged file.
        const Damage damages[] = {
            {"a warning, then a broken table", warnedThenBroken, true},
            {"cut near its end", whole.left(whole.size() - 50), true},
            {"cut inside its scan", whole.left(middle), true},
            {"cut after its scan header", whole.left(scan + 20), true},
            {"header only", whole.left(scan), true},
            {"an end marker inside its scan", ended, true},
            {"a scan header of bad length", badMarker, true},
            {"flipped bits in its scan", flipped, false},
            {"without its end marker", whole.left(whole.size() - 2), !sequential, sequential},
            {"without its end marker's last byte", whole.left(whole.size() - 1), !sequential, sequential},
            {"cut before its end marker", whole.left(whole.size() - 3), true},
        };
        for (const Damage& damage : damages) {
            if (damage.bytes.isEmpty())
                continue;
            SCOPED_TRACE(std::string(source) + ": " + damage.what);
            const QString file = path(QStringLiteral("waiting-damaged.jpg"));
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(damage.bytes);
            f.close();
            auto atOnce = Bitmap::create();
            auto later = Bitmap::create();
            later->setDecodeWhenNeeded(true);
            // The immediate decode sets the standard, and the waiting load must return the same
            // code. Since this is compared right after loadFile, an error that came up only at the
            // first use of the pixels would be caught.
            const HRESULT expected = atOnce->loadFile(file);
            EXPECT_EQ(later->loadFile(file), expected) << later->errorText().toStdString();
            EXPECT_EQ(later->errorText(), atOnce->errorText());
            if (damage.fails) {
                EXPECT_TRUE(FAILED(expected)) << atOnce->errorText().toStdString();
            }
            if (SUCCEEDED(expected)) {
                // For flawed data that still loads, both ways must also give the same wrong
                // pixels, so that the setting never changes what is shown.
                EXPECT_EQ(later->pixels(), atOnce->pixels());
            }
            if (damage.likeWhole) {
                ASSERT_EQ(expected, S_OK) << atOnce->errorText().toStdString();
                auto original = Bitmap::create();
                ASSERT_EQ(original->loadFile(path(QLatin1String(source))), S_OK);
                EXPECT_EQ(atOnce->pixels(), original->pixels());
            }
        }
    }
}

} // namespace

// A thread's record of its whole decodes: every pixel read (a PNG, TIFF or BMP; a JPEG at full
// scale, a CMYK one through Qt's reader), never a JPEG's reduced scale nor the check of a JPEG,
// and only the decodes of the thread that watches.
TEST_F(BitmapCodecTest, AThreadsWholeDecodesAreRecordedAndItsReducedOnesAreNot)
{
    DecodeOptions draft;
    draft.draftBytes = 60000;
    struct Row {
        const char* file;
        DecodeOptions options;
        // A default QSize is -1 x -1 and so invalid, which sets it apart from any real size;
        // QSize(0, 0) would count as valid.
        QSize whole; // invalid: no whole decode
    };
    const Row rows[] = {
        {"rgb.png", {}, QSize(97, 61)},
        {"rgb.tif", {}, QSize(97, 61)},
        {"rgb.png", draft, QSize(97, 61)},      // a draft of a PNG reads it whole first
        {"big.jpg", {}, QSize(1600, 1200)},
        {"big.jpg", draft, QSize()},            // libjpeg-turbo's reduced scale
        {"cmyk.jpg", {}, QSize(203, 157)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        SCOPED_TRACE(row.options.draftBytes);
        // Made anew for each row, so every record starts empty and the count of one refers to that
        // row's decode alone.
        WholeDecodesOnThisThread watch;
        ASSERT_EQ(decodeImageFile(path(QString::fromLatin1(row.file)), row.options).status, DecodeStatus::Ok);
        if (row.whole.isValid()) {
            ASSERT_EQ(watch.sizes().size(), 1u);
            EXPECT_EQ(watch.sizes().front(), row.whole);
            // atLeast counts the decodes with that many pixels or more, the limit included:
            // rgb.png has 97 * 61 = 5,917, so it is counted at 5,917 and no longer at 5,918.
            EXPECT_EQ(watch.atLeast(std::int64_t(row.whole.width()) * row.whole.height()), 1);
            EXPECT_EQ(watch.atLeast(std::int64_t(row.whole.width()) * row.whole.height() + 1), 0);
        } else {
            EXPECT_TRUE(watch.sizes().empty());
        }
    }

    // Stays alive to the end of the test and is checked after each step, so its record must remain
    // empty until the very last decode.
    WholeDecodesOnThisThread outer;
    const QByteArray jpeg = readAll(path(QStringLiteral("big.jpg")));
    EXPECT_EQ(checkJpegData(jpeg).status, DecodeStatus::Ok);
    EXPECT_FALSE(decodeJpegReduced(jpeg, QSize(400, 300)).isNull());
    EXPECT_TRUE(outer.sizes().empty()) << "a check and a reduced decode read no whole picture";
    std::thread other([&] { decodeImageFile(path(QStringLiteral("rgb.png"))); });
    // Joined before the check; otherwise an empty record might only mean that the other thread had
    // not decoded yet.
    other.join();
    EXPECT_TRUE(outer.sizes().empty()) << "another thread's decode";
    {
        // While an inner watch lives, it takes the thread's decodes in place of the outer one, and
        // it does not pass them on when it ends. Code that nests watches must therefore add up the
        // counts itself.
        WholeDecodesOnThisThread inner;
        decodeImageFile(path(QStringLiteral("rgb.png")));
        EXPECT_EQ(inner.sizes().size(), 1u);
    }
    EXPECT_TRUE(outer.sizes().empty()) << "the inner watch's decode";
    // With the inner watch gone, the outer one records again. This also shows that its empty
    // record above was not due to a watch that had stopped working.
    decodeImageFile(path(QStringLiteral("rgb.png")));
    EXPECT_EQ(outer.sizes().size(), 1u);
}
