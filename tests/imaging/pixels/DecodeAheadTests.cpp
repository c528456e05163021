// Pictures decoded ahead of their loads on a thread: a load with the same options takes the
// pixels once and ends as the load without it does; a file changed since, or a load with other
// options, decodes itself; a decode no load takes is dropped, also while it runs.
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "imaging/pixels/DecodeAhead.h"
#include "imaging/pixels/JpegCheckAhead.h"
#include "BitmapTestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vekImage;
using bitmaptest::gradient;

namespace {

bool decoded(const DecodeAhead& ahead)
{
    const QDeadlineTimer deadline(20000);
    while (!ahead.isDecoded() && !deadline.hasExpired())
        std::this_thread::yield();
    return ahead.isDecoded();
}

BitmapPtr load(const QString& path, std::int64_t draftLimit = 0)
{
    auto bitmap = Bitmap::create();
    bitmap->setDraftLimit(draftLimit);
    return bitmap->loadFile(path) == S_OK ? bitmap : nullptr;
}

// Noise does not compress: a PNG that takes a while to decode.
QImage noise(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

class DecodeAheadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

TEST_F(DecodeAheadTest, ALoadTakesTheDecodeOnceAndEndsAsWithoutIt)
{
    ASSERT_TRUE(gradient(64, 48).save(path("a.png")));
    const BitmapPtr without = load(path("a.png"));
    ASSERT_TRUE(without);

    DecodeAhead ahead;
    std::atomic<int> told{0};
    ahead.setOnDecoded([&] { ++told; });
    ahead.decode(path("a.png"), DecodeAhead::loadOptions(0));
    ASSERT_TRUE(decoded(ahead));
    // Told just after the hand-over says decoded, outside its lock.
    const QDeadlineTimer deadline(20000);
    while (told.load() == 0 && !deadline.hasExpired())
        std::this_thread::yield();
    EXPECT_EQ(told.load(), 1);
    const BitmapPtr with = load(path("a.png"));
    ASSERT_TRUE(with);
    EXPECT_EQ(ahead.taken(), 1);
    EXPECT_EQ(with->width(), without->width());
    EXPECT_EQ(with->dotsPerInchX(), without->dotsPerInchX());
    EXPECT_EQ(with->pixels(), without->pixels());
    // Taken once: the next load decodes the file itself.
    EXPECT_FALSE(DecodeAhead::take(path("a.png"), DecodeAhead::loadOptions(0)).has_value());
    EXPECT_EQ(ahead.dropped(), 0);
}

// The load decodes again where the decode ahead is not what it would decode: the file written
// again, or only touched, or other options asked for.
TEST_F(DecodeAheadTest, ALoadRefusesADecodeOfAChangedFileOrOtherOptions)
{
    struct Case {
        const char* what;
        QSize rewritten;       // the file written again at this picture size; empty: left
        int touchSeconds;      // its time moved on by this much
        std::int64_t draftLimit; // the load's
    };
    const Case cases[] = {
        {"another size", QSize(90, 40), 0, 0},
        {"the same file at a later time", QSize(), 5, 0},
        {"a draft asked for", QSize(), 0, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = path("changes.png");
        ASSERT_TRUE(gradient(64, 48).save(name));
        DecodeAhead ahead;
        ahead.decode(name, DecodeAhead::loadOptions(0));
        ASSERT_TRUE(decoded(ahead));
        if (!c.rewritten.isEmpty()) {
            QImage again = gradient(c.rewritten.width(), c.rewritten.height());
            again.invertPixels();
            ASSERT_TRUE(again.save(name));
        }
        if (c.touchSeconds) {
            QFile touched(name);
            ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
            ASSERT_TRUE(touched.setFileTime(touched.fileTime(QFileDevice::FileModificationTime).addSecs(c.touchSeconds),
                                            QFileDevice::FileModificationTime));
        }
        const BitmapPtr loaded = load(name, c.draftLimit);
        ASSERT_TRUE(loaded);
        const BitmapPtr plain = Bitmap::create();
        plain->setDraftLimit(c.draftLimit);
        ASSERT_EQ(plain->loadFile(name), S_OK);
        EXPECT_EQ(loaded->width(), plain->width());
        EXPECT_EQ(loaded->height(), plain->height());
        EXPECT_EQ(loaded->pixels(), plain->pixels());
        EXPECT_EQ(ahead.taken(), 0);
        // A load of other options leaves the decode to the load it was made for.
        const bool otherOptions = c.draftLimit != 0;
        EXPECT_EQ(ahead.dropped(), otherOptions ? 0 : 1);
        EXPECT_EQ(DecodeAhead::take(name, DecodeAhead::loadOptions(0)).has_value(), otherOptions);
    }
}

// A decode no load took goes when the next is given, and when the hand-over goes, also while it
// is decoding: the decode ends on its thread and its pixels are let go (the leak check sees
// them). The threads then serve the next hand-over.
TEST_F(DecodeAheadTest, ADecodeNoLoadTakesIsDropped)
{
    ASSERT_TRUE(gradient(40, 30).save(path("a.png")));
    ASSERT_TRUE(gradient(30, 40).save(path("b.png")));
    ASSERT_TRUE(noise(2500, 2000).save(path("big.png")));
    {
        DecodeAhead ahead;
        ahead.decode(path("a.png"), DecodeAhead::loadOptions(0));
        ASSERT_TRUE(decoded(ahead));
        ahead.decode(path("b.png"), DecodeAhead::loadOptions(0));
        EXPECT_EQ(ahead.dropped(), 1);
        ASSERT_TRUE(decoded(ahead));
        // Another file's load takes nothing of it.
        EXPECT_FALSE(DecodeAhead::take(path("a.png"), DecodeAhead::loadOptions(0)).has_value());
        EXPECT_EQ(ahead.dropped(), 1);
        // Gone while decoding a large picture, its owner telling it nothing any more.
        ahead.setOnDecoded([] { ADD_FAILURE() << "told after its hand-over went"; });
        ahead.decode(path("big.png"), DecodeAhead::loadOptions(0));
        EXPECT_FALSE(ahead.isDecoded());
    }
    EXPECT_FALSE(DecodeAhead::take(path("big.png"), DecodeAhead::loadOptions(0)).has_value());
    DecodeAhead next;
    next.decode(path("a.png"), DecodeAhead::loadOptions(0));
    ASSERT_TRUE(decoded(next));
    ASSERT_TRUE(load(path("a.png")));
    EXPECT_EQ(next.taken(), 1);
}

// One hand-over at a time: another made while one is in use decodes for nobody.
TEST_F(DecodeAheadTest, OnlyTheHandOverInUseHandsOver)
{
    ASSERT_TRUE(gradient(40, 30).save(path("a.png")));
    DecodeAhead first;
    DecodeAhead second;
    second.decode(path("a.png"), DecodeAhead::loadOptions(0));
    EXPECT_TRUE(second.isDecoded());
    EXPECT_FALSE(DecodeAhead::take(path("a.png"), DecodeAhead::loadOptions(0)).has_value());
}

// The files a check-ahead read whose loads decode them whole: what a run decodes ahead.
TEST_F(DecodeAheadTest, TheCheckAheadTellsWhichFilesItsLoadsDecodeWhole)
{
    const PixelResult<QByteArray> jpeg = encodeJpeg(gradient(64, 48), 90, 150, 150, QByteArray());
    ASSERT_TRUE(jpeg.ok());
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write("plain.jpg", jpeg.value));
    ASSERT_TRUE(write("cut.jpg", jpeg.value.left(jpeg.value.size() / 2)));
    ASSERT_TRUE(gradient(20, 10).save(path("c.png")));
    ASSERT_TRUE(gradient(20, 10).save(path("unread.png")));
    // A CMYK JPEG (libjpeg-turbo turns it into no RGB) and one stored turned, as cameras write them.
    ASSERT_EQ(bitmaptest::runPython(QStringLiteral(
                  "import sys\nfrom PIL import Image\nim = Image.linear_gradient('L').resize((40, 30)).convert('RGB')\n"
                  "im.convert('CMYK').save(sys.argv[1], quality=90)\nexif = Image.Exif()\nexif[0x0112] = 6\n"
                  "im.save(sys.argv[2], quality=90, exif=exif.tobytes())\n"),
                                      {path("cmyk.jpg"), path("turned.jpg")}),
              0);
    struct Row {
        const char* name;
        bool decodedWhole;
    };
    const Row rows[] = {{"plain.jpg", false}, {"turned.jpg", false}, {"cut.jpg", true},
                        {"cmyk.jpg", true},   {"c.png", true},       {"unread.png", false}};
    JpegCheckAhead ahead;
    ahead.readAhead({path("plain.jpg"), path("turned.jpg"), path("cut.jpg"), path("cmyk.jpg"), path("c.png")});
    const QDeadlineTimer deadline(10000);
    while (ahead.held() < 5 && !deadline.hasExpired())
        std::this_thread::yield();
    ASSERT_EQ(ahead.held(), 5);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ahead.holdsToDecode(path(row.name)), row.decodedWhole);
    }
}

} // namespace
