// The bitmap-file back-end through the Print command: files read back by Pillow (size,
// resolution, pixels against our own render of the page), numbered copies, turning, abort and
// failures.
#include "BackEndRunTest.h"

#include "designs/CutMarks.h"
#include "imaging/pixels/Corrections.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "pages/PageDrawing.h"
#include "platform/settings/Settings.h"
#include "print/Cutter.h"
#include "print/IndexLine.h"
#include "print/PrinterSettings.h"
#include "print/PrintToBitmap.h"
#include "platform/ui/UserPrompt.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <cstdlib>

using namespace printtest;

namespace {

// Prints "width height dpiX dpiY" (dpi 0 when the file has none) and writes the pixels as RGB.
const char* kReader = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
dpi = im.info.get('dpi', (0, 0))
print(im.format, im.size[0], im.size[1], float(dpi[0]), float(dpi[1]))
open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())
)PY";

// What Pillow makes of a written file. The pixels stay null when the reader's output or its raw
// file is not as expected, so a test that checks the size first stops there.
struct ReadBack {
    QString format;
    QImage pixels; // RGB888
    double dpiX = 0, dpiY = 0;
};

// Runs kReader on the file and reads its two results: the facts line from standard output, and the
// pixels from a raw file written beside the image. Reading through Pillow keeps the check
// independent of Qt's own decoders.
ReadBack readWithPillow(const QString& path)
{
    const QString raw = path + QStringLiteral(".raw");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kReader), path, raw});
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The facts are five words: format, width, height and the two resolutions. simplified() takes
    // off the newline, which would otherwise stick to the last number.
    const QStringList facts = QString::fromUtf8(p.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    ReadBack result;
    if (facts.size() != 5)
        return result;
    result.format = facts[0];
    result.dpiX = facts[3].toDouble();
    result.dpiY = facts[4].toDouble();
    QFile file(raw);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    file.close();
    // The raw file lies in the output folder, so it is removed before a test lists that folder
    // again.
    QFile::remove(raw);
    const int w = facts[1].toInt(), h = facts[2].toInt();
    // tobytes() gives rows packed without padding, so the length must be exactly width * height *
    // 3.
    if (bytes.size() != qsizetype(w) * h * 3)
        return result;
    result.pixels = QImage(w, h, QImage::Format_RGB888);
    // Copied row by row because a QImage row is padded to a multiple of four bytes: at 50 pixels
    // Pillow's row is 150 bytes, QImage's is 152.
    for (int y = 0; y < h; ++y)
        memcpy(result.pixels.scanLine(y), bytes.constData() + qsizetype(y) * w * 3, std::size_t(w) * 3);
    return result;
}

// The page as we draw it ourselves: white bitmap of the page's size at dpi, the page on it.
QImage ourRender(CPage& page, int width, int height, int dpi)
{
    // The caller must give a size that fits dpi: the 4 by 6 inch page is 200 x 300 at 50 dpi and
    // 1200 x 1800 at 300. RGB888 is also what readWithPillow returns, so compare() can go byte by
    // byte.
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    DrawPageOnDevice(painter, image.rect(), page, SheetInches(image.size(), dpi), PageMirror::No, 1);
    return image;
}

// Differences between channel values, from 0 to 255. The maximum shows one wrong pixel; the mean
// judges a lossy file as a whole.
struct Difference {
    int max = 0;
    double mean = 0;
};

// Walks the size of a, so b must be at least as large, and both must be RGB888. Rows are fetched
// with constScanLine so that row padding does not enter the sum.
Difference compare(const QImage& a, const QImage& b)
{
    Difference d;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 3; ++x) {
            const int diff = std::abs(int(p[x]) - int(q[x]));
            d.max = std::max(d.max, diff);
            sum += diff;
        }
    }
    // Divided by the number of channel values, not pixels: 1200 x 1800 gives 6,480,000. An empty a
    // would make this 0 / 0.
    d.mean = sum / (double(a.width()) * a.height() * 3);
    return d;
}

// A page cut across by one hard mark two inches from its left edge.
class CutPage : public testpages::TestPage {
public:
    using TestPage::TestPage;
    CCutMarks& GetCutMarks(CCutMarks& marks) const override
    {
        marks.setUnits(vekImage::VekUnitInch);
        marks.setAlongX(true);
        // The mark's position is in inches along x: 1.5 puts the cut at pixel 150 of a page 400
        // pixels wide at 100 dpi, leaving pieces of 150 and 250.
        marks.setMarks({CutMark{1.5, true, false}});
        return marks;
    }
};

// Sets up a bitmap print of one page named by its title. Tests either go through the whole print
// run with print(), or drive a CPrintToBitmap directly when they need a page class of their own.
class PrintToBitmapTest : public BackEndRunTest {
public:
    void SetUp() override
    {
        BackEndRunTest::SetUp();
        RegisterBitmapBackEnd();
        CPrintSettings& s = GetPrintSettings();
        s.target = CPrintSettings::ToBitmapFiles;
        s.SetOutputFolder(out());
        s.filenameUse = 3; // the page's title: "pack:E1" gives "pack_E1"
        // A low resolution keeps the files small: the page is 200 x 300 pixels. Tests that need
        // finer output raise it themselves.
        s.bitmapDPI = 50;
    }

    // The format number and the extension are separate settings, and the tests expect file names
    // that end in the extension given here, so the two must be set as a pair.
    void format(int type, const char* ext)
    {
        GetPrintSettings().bitmapFormat = type;
        GetPrintSettings().filenameExt = QString::fromLatin1(ext);
    }
    // Adds an entry to the job on each call, so a test that prints again clears job->queues first,
    // or the earlier entry would still be there. The copies count appears in the file name: 3
    // gives "pack_E1#1(3)".
    bool print(int copies = 1)
    {
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"), copies);
        return runPrint(pages);
    }

    PageFactory pages;
    // Built with the same arguments PageFactory uses for entry E1, so that ourRender(reference,
    // ...) is what the printed file should hold.
    testpages::TestPage reference{nullptr, QStringLiteral("pack:E1")};
};

// Prints the same page once per format and compares it with a single render made beforehand.
// Lossless formats must match to the last bit; JPEG is held to a small mean and a bounded maximum.
TEST_F(PrintToBitmapTest, EveryFormatReadsBackWithItsSizeResolutionAndOurPixels)
{
    struct Case {
        int type;
        const char* ext;
        const char* pillowFormat;
        bool lossless;
        bool storesDpi;
    } cases[] = {
        {10, "jpg", "JPEG", false, true}, {3, "tif", "TIFF", true, true}, {4, "tga", "TGA", true, false},
        {75, "png", "PNG", true, true},  {6, "bmp", "BMP", true, true},
    };
    GetPrintSettings().bitmapDPI = 300;
    const QImage ours = ourRender(reference, 1200, 1800, 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        // The last format's file must go before the next run, because the folder is expected to
        // hold exactly one file.
        QDir(out()).removeRecursively();
        format(c.type, c.ext);
        job->queues.clear();
        ASSERT_TRUE(print());
        const QString name = QStringLiteral("pack_E1#1(1).") + QString::fromLatin1(c.ext);
        ASSERT_EQ(files(), QStringList{name});
        const ReadBack file = readWithPillow(QDir(out()).filePath(name));
        EXPECT_EQ(file.format, QString::fromLatin1(c.pillowFormat));
        ASSERT_EQ(file.pixels.size(), QSize(1200, 1800));
        // The tolerance allows for rounding in the file: PNG and BMP store whole pixels per metre,
        // so 300 dpi becomes 11811, which reads back as 299.9994. TGA is marked as storing none,
        // and the check is skipped.
        if (c.storesDpi) {
            EXPECT_NEAR(file.dpiX, 300, 0.5);
            EXPECT_NEAR(file.dpiY, 300, 0.5);
        }
        const Difference d = compare(file.pixels, ours);
        if (c.lossless) {
            EXPECT_EQ(d.max, 0);
        } else {
            EXPECT_LT(d.mean, 2.0);
            EXPECT_LT(d.max, 100);
        }
    }
    EXPECT_TRUE(prompt->messages().empty());
}

// Compares with an upright, unmirrored render by working out, for each output pixel, which page
// pixel it came from. PNG is used because it is lossless, so a single differing pixel counts.
TEST_F(PrintToBitmapTest, RotationAndMirrorAreExactOnPng)
{
    format(75, "png");
    const QImage ours = ourRender(reference, 200, 300, 50);
    struct Case {
        bool mirror;
        int rotate;
    } cases[] = {{false, 1}, {false, 2}, {false, 3}, {true, 0}, {true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mirror << " " << c.rotate);
        QDir(out()).removeRecursively();
        job->queues.clear();
        GetPrintSettings().mirror = c.mirror;
        GetPrintSettings().bitmapRotate = c.rotate;
        ASSERT_TRUE(print());
        const ReadBack file = readWithPillow(QDir(out()).filePath(QStringLiteral("pack_E1#1(1).png")));
        // An odd number of quarter turns swaps width and height.
        const bool turned = c.rotate % 2 == 1;
        ASSERT_EQ(file.pixels.size(), turned ? QSize(300, 200) : QSize(200, 300));
        // Each output pixel traced back by hand: mirror first, then clockwise quarter turns.
        int mismatches = 0;
        for (int y = 0; y < file.pixels.height(); ++y)
            for (int x = 0; x < file.pixels.width(); ++x) {
                // w and h are the size of the image at the current stage of undoing, starting from
                // the file's size, and are swapped with each turn.
                int u = x, v = y, w = file.pixels.width(), h = file.pixels.height();
                for (int t = 0; t < c.rotate; ++t) { // undo one clockwise turn
                    // For one turn of the 200 x 300 page the file is 300 x 200: its top right
                    // pixel (299, 0) gives pu = 0 and pv = 300 - 1 - 299 = 0, the page's top left
                    // corner.
                    const int pu = v, pv = w - 1 - u;
                    u = pu, v = pv;
                    std::swap(w, h);
                }
                // The mirror was applied first, so it is undone last, when w is the page's own
                // width again: column 0 comes from column 199.
                if (c.mirror)
                    u = w - 1 - u;
                mismatches += file.pixels.pixel(x, y) != ours.pixel(u, v);
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(PrintToBitmapTest, ThePrintLutAndSharpeningReachTheFile)
{
    format(75, "png");
    const QImage ours = ourRender(reference, 200, 300, 50);
    const QPoint background(100, 5); // above the picture and the text
    // Fixes the colour of the sampled point first, since the value expected after the LUT is
    // worked out from its red of 240.
    ASSERT_EQ(QColor(ours.pixel(background)), QColor(240, 240, 200));

    colour::LutEntry entry;
    entry.setName(QStringLiteral("negative"));
    // A straight line from (0, 1) to (1, 0) inverts the channel, so red 240 becomes 255 - 240 =
    // 15, the value checked below.
    entry.GetObject()->curve(0).setPoints({QPointF(0, 1), QPointF(1, 0)});
    GetPrintSettings().lutList.Append(entry);
    GetPrintSettings().lut = QStringLiteral("negative");
    ASSERT_TRUE(print());
    const ReadBack negative = readWithPillow(QDir(out()).filePath(QStringLiteral("pack_E1#1(1).png")));
    EXPECT_EQ(qRed(negative.pixels.pixel(background)), 15);

    QDir(out()).removeRecursively();
    job->queues.clear();
    // The LUT is switched off again so that sharpening alone accounts for the difference in the
    // second file.
    GetPrintSettings().lut.clear();
    GetPrintSettings().sharpen = SharpenValues{true, 3, 100};
    ASSERT_TRUE(print());
    const ReadBack sharpened = readWithPillow(QDir(out()).filePath(QStringLiteral("pack_E1#1(1).png")));
    // The same 3 and 100 as in the setting. The result goes back to RGB888 because compare() reads
    // three bytes a pixel.
    const QImage want = vekImage::sharpenImage(ours.convertToFormat(QImage::Format_RGB32), 3, 100)
                            .convertToFormat(QImage::Format_RGB888);
    // Guards the next check: if sharpenImage changed nothing, the file would equal "want" even
    // without being sharpened.
    EXPECT_GT(compare(sharpened.pixels, ours).max, 0);
    EXPECT_EQ(compare(sharpened.pixels, want).max, 0);
}

TEST_F(PrintToBitmapTest, IndexLinePositionTwoTurnsThePageBesideItsStrip)
{
    format(75, "png");
    GetPrintSettings().bitmapDPI = 300;
    GetPrintSettings().indexLineOn = true;
    GetIndexLineSettings().position = 2;
    GetPrintSettings().align = 2; // against an edge: one strip of (12 + 6) points, a quarter inch
    ASSERT_TRUE(print());
    const ReadBack file = readWithPillow(QDir(out()).filePath(QStringLiteral("pack_E1#1(1).png")));
    // The turned page is 1800 wide and 1200 high; the quarter inch strip adds 75 pixels at 300 dpi
    // to the width.
    ASSERT_EQ(file.pixels.size(), QSize(1800 + 75, 1200));
    EXPECT_NEAR(file.dpiX, 300, 0.5);
    // The page turned a quarter clockwise after the strip: its top-left corner is at the top right.
    const QImage ours = ourRender(reference, 1200, 1800, 300);
    int mismatches = 0;
    // Every seventh pixel in both directions is enough to show a wrong turn or offset: 172 x 258
    // samples instead of over two million.
    for (int y = 0; y < 1200; y += 7)
        for (int x = 0; x < 1800; x += 7)
            mismatches += file.pixels.pixel(75 + x, y) != ours.pixel(y, 1799 - x);
    EXPECT_EQ(mismatches, 0);
    // The line is written in the strip: not all of it is white.
    bool inked = false;
    for (int y = 0; y < 1200 && !inked; ++y)
        for (int x = 0; x < 75 && !inked; ++x)
            inked = QColor(file.pixels.pixel(x, y)).lightness() < 128;
    EXPECT_TRUE(inked);
}

TEST_F(PrintToBitmapTest, IndexLinePositionOneRunsUpTheStripBesideTheUpturnedPage)
{
    format(75, "png");
    GetPrintSettings().bitmapDPI = 100;
    GetPrintSettings().indexLineOn = true;
    GetIndexLineSettings().position = 1;
    GetPrintSettings().align = 2; // top left: the strip of a quarter inch on the right
    ASSERT_TRUE(print());
    const ReadBack file = readWithPillow(QDir(out()).filePath(QStringLiteral("pack_E1#1(1).png")));
    // Here the page stays upright, 400 x 600 at 100 dpi, with a strip of 25 pixels added on the
    // right.
    ASSERT_EQ(file.pixels.size(), QSize(400 + 25, 600));
    const QImage ours = ourRender(reference, 400, 600, 100);
    // The strip is cut away before comparing, as compare() needs images of matching size.
    EXPECT_EQ(compare(file.pixels.copy(0, 0, 400, 600), ours).max, 0);
    // The line lies in the strip, turned: taller than it is wide, from the page's bottom up.
    QRect ink;
    // Gathers the box around the dark pixels of the strip. It starts as a null rectangle, and
    // uniting that with the first pixel gives just that pixel.
    for (int y = 0; y < 600; ++y)
        for (int x = 400; x < 425; ++x)
            if (QColor(file.pixels.pixel(x, y)).lightness() < 128)
                ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GT(ink.height(), ink.width());
    // The last row is 599, so the ink must reach into the lowest ten rows, a tenth of an inch.
    EXPECT_GE(ink.bottom(), 590);
}

TEST(PrintToBitmapLayout, ThePageIsTurnedExactlyWhereTheBitmapSizeIsTurned)
{
    // A turned page must fill the height the output size gives it, or it would be cut off.
    for (int position = 0; position <= 2; ++position)
        for (int align = 0; align <= 9; ++align)
            for (const QSizeF page : {QSizeF(4, 6), QSizeF(6, 4)}) {
                IndexLineSettings line;
                line.position = position;
                const QSizeF output = IndexLineOutputSize(page.width(), page.height(), line, align);
                const bool turned = IndexLineTurnsPage(page.width(), page.height(), position, align);
                // The strip may widen the output but must not add to its height, so the height is
                // one side of the page: for 4 x 6 it is 4 when turned and 6 when upright. Running
                // 6 x 4 as well covers both shapes.
                EXPECT_EQ(output.height(), turned ? page.width() : page.height())
                    << position << " " << align << " " << page.width();
            }
}

TEST_F(PrintToBitmapTest, CopiesBecomeNumberedFilesReplacingOlderOnes)
{
    format(75, "png");
    GetPrintSettings().toFileCopies = true;
    // The folder has to exist before the older file can be put in it; the run has not made it yet.
    QDir().mkpath(out());
    const QString first = QDir(out()).filePath(QStringLiteral("pack_E1#1(3)[1].png"));
    {
        // The block closes the file, and so flushes it, before the run. Were the old text left in
        // place, Pillow could not read the first copy.
        QFile old(first);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older run");
    }
    ASSERT_TRUE(print(3));
    EXPECT_EQ(files(), (QStringList{"pack_E1#1(3)[1].png", "pack_E1#1(3)[2].png", "pack_E1#1(3)[3].png"}));
    const QImage ours = ourRender(reference, 200, 300, 50);
    for (const QString& name : files())
        EXPECT_EQ(compare(readWithPillow(QDir(out()).filePath(name)).pixels, ours).max, 0) << name.toStdString();

    // Copies off: the one file under its own name.
    QDir(out()).removeRecursively();
    job->queues.clear();
    GetPrintSettings().toFileCopies = false;
    ASSERT_TRUE(print(3));
    // The copies count stays in the name although one file is written; the number in square
    // brackets is gone.
    EXPECT_EQ(files(), QStringList{"pack_E1#1(3).png"});
}

// The number runs round to 0 after the largest the Print dialog takes: no file is named with a
// negative number.
TEST_F(PrintToBitmapTest, SequentialNumbersNameTheFilesAndMoveOnPerPage)
{
    format(75, "png");
    GetPrintSettings().filenameUse = 2;
    const struct {
        // The job has two pages, E0 here and E1 from print(), so the run takes two numbers. From
        // 2147483647 the pages get 2147483647 and 0, and the next is 1; the names are listed in
        // name order, not in the order written.
        std::int32_t from;
        QStringList named;
        std::int32_t next;
    } cases[] = {
        {7, {"7(1).png", "8(1).png"}, 9},
        {2147483647, {"0(1).png", "2147483647(1).png"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        QDir(out()).removeRecursively();
        job->queues.clear();
        GetPrintSettings().filenameNextNo = c.from;
        job->AddEntry(QStringLiteral("E0"), QStringLiteral("1"));
        ASSERT_TRUE(print());
        EXPECT_EQ(files(), c.named);
        EXPECT_EQ(GetPrintSettings().filenameNextNo, c.next);
    }
}

// By sequential number, a number some file of an earlier series has is a used one: passed over,
// as a PDF's is, never written over; also once the number has run round to 0, and when the file
// is one of a page's numbered copies.
TEST_F(PrintToBitmapTest, SequentialNumbersPassOverNumbersWhoseFilesExist)
{
    format(75, "png");
    CPrintSettings& s = GetPrintSettings();
    s.filenameUse = 2;
    const struct {
        const char* name;
        std::int32_t from;
        bool numberedCopies;
        int copies;
        // In the second case the second copy of number 8 exists, which makes the whole number
        // used: E0 takes 7 for both copies, E1 takes 9 for both, and the next is 10. In the first,
        // 0 is taken, so the page after 2147483647 gets 1.
        QString earlier;
        QStringList named;
        std::int32_t next;
    } cases[] = {
        {"run round to 0", 2147483647, false, 1, "0(1).png", {"1(1).png", "2147483647(1).png"}, 2},
        {"a numbered copy", 7, true, 2, "8(2)[2].png", {"7(2)[1].png", "7(2)[2].png", "9(2)[1].png", "9(2)[2].png"},
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        const QString earlier = QDir(out()).filePath(c.earlier);
        {
            QFile old(earlier);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("an earlier series");
        }
        job->queues.clear();
        s.filenameNextNo = c.from;
        s.toFileCopies = c.numberedCopies;
        job->AddEntry(QStringLiteral("E0"), QStringLiteral("1"), c.copies);
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"), c.copies);
        ASSERT_TRUE(runPrint(pages));
        QStringList expected = c.named;
        expected << c.earlier;
        expected.sort();
        // Hidden entries are listed too, so that a temporary file left behind would fail the test.
        // The listing is in name order, hence the sort of the expected names.
        EXPECT_EQ(QDir(out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expected);
        QFile old(earlier);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("an earlier series"));
        EXPECT_EQ(GetPrintSettings().filenameNextNo, c.next);
    }
}

// A file that comes under the page's number while the page is drawn (another station on a shared
// folder) is kept: the page's file takes the next free number.
TEST_F(PrintToBitmapTest, AFileThatTakesThePagesNumberWhileItIsDrawnIsKept)
{
    format(75, "png");
    CPrintSettings& s = GetPrintSettings();
    s.filenameUse = 2;
    s.filenameNextNo = 7;
    QDir().mkpath(out());
    class RacedPage : public testpages::TestPage {
    public:
        using TestPage::TestPage;
        vekImage::ImagePtr GetPageImage(int index) override
        {
            // exchange() empties the path as it is used, so the other file is made once however
            // often the image is asked for.
            if (!other.isEmpty()) {
                QFile file(std::exchange(other, QString()));
                // NewOnly refuses a name that is already there, so this cannot overwrite a file
                // the back-end has made.
                if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                    file.write("another station's");
            }
            return TestPage::GetPageImage(index);
        }
        QString other;
    };
    // A page of 1 by 1.5 inches, which at 50 dpi is the 50 x 75 pixels checked below.
    RacedPage page(nullptr, QStringLiteral("pack:E1"), 1.0, 1.5);
    page.other = QDir(out()).filePath(QStringLiteral("7(1).png"));
    // The back-end is driven by hand in the order Open, RenderPage, EndPage, with no print run
    // around it.
    CPrintToBitmap bitmap(&document);
    ASSERT_TRUE(bitmap.Open());
    ASSERT_TRUE(bitmap.RenderPage(nullptr, page, 1, 0)) << bitmap.GetErrorCode();
    ASSERT_TRUE(bitmap.EndPage(nullptr, true));
    EXPECT_EQ(QDir(out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"7(1).png", "8(1).png"}));
    QFile other(QDir(out()).filePath(QStringLiteral("7(1).png")));
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("another station's"));
    EXPECT_EQ(readWithPillow(QDir(out()).filePath(QStringLiteral("8(1).png"))).pixels.size(), QSize(50, 75));
    // Number 7 was lost to the other file and 8 was used, so the series goes on at 9.
    EXPECT_EQ(GetPrintSettings().filenameNextNo, 9);
}

// With "PrintCutter" ticked the cutter's batch header page is the run's first file, of the
// cutter's "Header Width" by 3.5 inches; with the box clear there is none.
TEST_F(PrintToBitmapTest, TheCuttersBatchHeaderPageIsTheFirstFileOnlyWhenAskedFor)
{
    format(75, "png");
    GetPrintSettings().filenameUse = 2;
    for (const bool cutter : {false, true}) {
        SCOPED_TRACE(cutter ? "with the cutter" : "without");
        for (const QString& old : files())
            QFile::remove(QDir(out()).filePath(old));
        job->queues.clear();
        GetPrintSettings().printCutter = cutter;
        // Set back to 1 for each run, so that the numbers show the order: with the cutter the
        // header is 1 and the page 2.
        GetPrintSettings().filenameNextNo = 1;
        ASSERT_TRUE(print());
        ASSERT_EQ(files(), cutter ? (QStringList{"1(1).png", "2(1).png"}) : QStringList{"1(1).png"});
        const QSize firstSize = QImage(QDir(out()).filePath(files().front())).size();
        const QSize pageSize = QImage(QDir(out()).filePath(files().back())).size();
        // The page itself is 200 x 300; this makes sure that the last file is the page and not a
        // header.
        EXPECT_NE(pageSize, QSize(250, 175));
        if (cutter) {
            // At 50 dpi this is 5 inches wide, the width when the test stores no setting, by 3.5
            // inches high.
            EXPECT_EQ(firstSize, QSize(250, 175));
        }
    }
}

// The cutter's "Header Width" gives the header page its width from 1 to 129 inches; out of that
// range the run stops before any file is made, with a box that names the setting and its range.
TEST_F(PrintToBitmapTest, ACutterHeaderWidthOutOfRangeIsNamedWithItsRange)
{
    format(75, "png");
    GetPrintSettings().filenameUse = 2;
    GetPrintSettings().printCutter = true;
    const QString section = ScrCutterSection();
    // Runs on leaving the test by whatever way, including a failed ASSERT, so the stored width
    // does not reach later tests.
    const auto restore = qScopeGuard([&] { deleteProfileValue(section, QStringLiteral("Header Width")); });
    const struct {
        const char* stored;
        // At the fixture's 50 dpi: 1 inch is 50 pixels and 129 inches are 6450. The cases take
        // both ends of the range and the values just past them.
        int widthPixels; // 0: refused
        // The number as the message writes it, which can differ from the stored text: "1e308" is
        // shown as "1e+308". "nan" is a case of its own because comparisons with it are false, so
        // it would slip past a plain "too small or too large" test.
        const char* shown;
    } cases[] = {
        {"1", 50, nullptr},
        {"129", 6450, nullptr},
        {"1e308", 0, "1e+308"},
        {"0", 0, "0"},
        {"-2", 0, "-2"},
        {"130", 0, "130"},
        {"nan", 0, "nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        QDir(out()).removeRecursively();
        job->queues.clear();
        prompt->clearRecords();
        settings::writeProfileString(section, QStringLiteral("Header Width"), QString::fromLatin1(c.stored));
        const bool printed = print();
        if (c.widthPixels > 0) {
            ASSERT_TRUE(printed);
            // The header page and the printed page.
            ASSERT_EQ(files().size(), 2);
            EXPECT_EQ(QImage(QDir(out()).filePath(files().front())).size(), QSize(c.widthPixels, 175));
            continue;
        }
        EXPECT_FALSE(printed);
        // The refusal must come before the first file, not after a header or page has been
        // written.
        EXPECT_EQ(files(), QStringList());
        ASSERT_EQ(prompt->messages().size(), 1u);
        EXPECT_EQ(prompt->messages().front().text.toStdString(),
                  QStringLiteral("Print Error: The cutter's setting \"Print\\Cutter\\SCR\\Header Width\" is %1: the header "
                                 "page's width must be from 1 to 129 inches")
                      .arg(QString::fromLatin1(c.shown))
                      .toStdString());
    }
}

TEST_F(PrintToBitmapTest, CutPiecesAreFilesOfTheirOwn)
{
    format(75, "png");
    // At 100 dpi every edge of the page's objects falls on a whole pixel, wherever a piece starts.
    GetPrintSettings().bitmapDPI = 100;
    CutPage page(nullptr, QStringLiteral("cut"));
    CPrintToBitmap target(nullptr);
    ASSERT_TRUE(target.Open());
    // The files are checked straight after RenderPage, without EndPage: the pieces are written by
    // then. The number after "^" in the name is the piece.
    ASSERT_TRUE(target.RenderPage(nullptr, page, 1, 0));
    EXPECT_EQ(files(), (QStringList{"cut#1^1(1).png", "cut#1^2(1).png"}));
    const QImage whole = ourRender(page, 400, 600, 100);
    const ReadBack left = readWithPillow(QDir(out()).filePath(QStringLiteral("cut#1^1(1).png")));
    const ReadBack right = readWithPillow(QDir(out()).filePath(QStringLiteral("cut#1^2(1).png")));
    ASSERT_EQ(left.pixels.size(), QSize(150, 600));
    ASSERT_EQ(right.pixels.size(), QSize(250, 600));
    // Each piece must equal the matching part of the uncut page: columns 0 to 149 on the left, 150
    // to 399 on the right.
    EXPECT_EQ(compare(left.pixels, whole.copy(0, 0, 150, 600)).max, 0);
    EXPECT_EQ(compare(right.pixels, whole.copy(150, 0, 250, 600)).max, 0);
}

TEST_F(PrintToBitmapTest, AnAbortedPageWritesNothing)
{
    format(75, "png");
    // The abort comes while the page is being drawn.
    CPrintToBitmap target(nullptr);
    ASSERT_TRUE(target.Open());
    struct AbortingPage : testpages::TestPage {
        using TestPage::TestPage;
        vekImage::ImagePtr GetPageImage(int index) override
        {
            // Set from inside the drawing, so the page has already been started when the abort
            // arrives.
            SetPrintAborted(true);
            return TestPage::GetPageImage(index);
        }
    } page(nullptr, QStringLiteral("p"));
    EXPECT_FALSE(target.WritePage(page, 1, 0));
    EXPECT_TRUE(files().isEmpty());
    // WritePage answers false, yet this is no failure: an abort must not be taken for an error.
    EXPECT_FALSE(target.HasFailed());
}

// Each case breaks the run in its own way through arrange, then expects print() to answer false,
// one message box with the cause, and no file left behind.
TEST_F(PrintToBitmapTest, AFailureIsReportedOnce)
{
    format(75, "png");
    struct Case {
        const char* name;
        std::function<void(PrintToBitmapTest&)> arrange;
        const char* message;
        bool namesFolder = false; // the box names the output folder, and why the file failed
        rlim_t fileLimit = 0;     // the bytes a file may have during the run (0: no limit)
    } cases[] = {
        {"folder cannot be made",
         [](PrintToBitmapTest& t) {
             // A plain file where the output folder should be, so the folder cannot be made.
             QFile blocker(t.out());
             blocker.open(QIODevice::WriteOnly);
         },
         "Unable to create directory"},
        {"file cannot be written",
         [](PrintToBitmapTest& t) { QDir().mkpath(QDir(t.out()).filePath(QStringLiteral("pack_E1#1(1).png"))); },
         "pack_E1#1(1).png cannot be written: ", true},
        {"name over the file system's limit", [](PrintToBitmapTest&) { GetPrintSettings().filenamePre = QString(300, u'x'); },
         "File name too long", true},
        // As a full disk: the write fails part way.
        {"disk full", [](PrintToBitmapTest&) {}, "File too large", true, 64},
        {"resolution out of range", [](PrintToBitmapTest&) { GetPrintSettings().bitmapDPI = 5000; }, "5000 dpi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left: first out() as a plain file, which removeRecursively
        // would not delete, then out() as a folder. The settings that cases change are put back
        // below.
        QFile::remove(out());
        QDir(out()).removeRecursively();
        job->queues.clear();
        GetPrintSettings().bitmapDPI = 50;
        GetPrintSettings().filenamePre.clear();
        prompt->clearRecords();
        c.arrange(*this);
        {
            // Held in a block of its own so that the limit is lifted before the checks, and covers
            // nothing but the run. Of the cases here, just "disk full" sets one: 64 bytes, too few
            // for the page's PNG.
            std::optional<printtest::FileSizeLimit> limit;
            if (c.fileLimit) {
                ASSERT_TRUE(limit.emplace(c.fileLimit).set());
            }
            EXPECT_FALSE(print());
        }
        ASSERT_EQ(prompt->messages().size(), 1u);
        const QString text = prompt->messages()[0].text;
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.message))) << text.toStdString();
        if (c.namesFolder) {
            EXPECT_TRUE(text.startsWith(QStringLiteral("Print Error: "))) << text.toStdString();
            EXPECT_TRUE(text.contains(out())) << text.toStdString();
        }
        EXPECT_TRUE(files().isEmpty());
    }
}

} // namespace
