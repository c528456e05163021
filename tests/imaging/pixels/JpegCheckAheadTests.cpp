// Files read and checked ahead of their loads: a load takes what was read and ends as the load
// without it does, a file changed since its read is read again, and files no load takes are
// dropped until the look-ahead stops reading.
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "imaging/pixels/JpegCheckAhead.h"
#include "BitmapTestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace vekImage;
using bitmaptest::gradient;

namespace {

bool writeJpeg(const QString& path, const QImage& image)
{
    const PixelResult<QByteArray> jpeg = encodeJpeg(image, 90, 150, 150, QByteArray());
    QFile file(path);
    return jpeg.ok() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(jpeg.value) == jpeg.value.size();
}

// Waits until the look-ahead holds `count` files read, within a deadline.
bool holds(const JpegCheckAhead& ahead, int count)
{
    const QDeadlineTimer deadline(10000);
    while (ahead.held() < count && !deadline.hasExpired())
        std::this_thread::yield();
    return ahead.held() == count;
}

BitmapPtr loadWhenNeeded(const QString& path)
{
    auto bitmap = Bitmap::create();
    bitmap->setDecodeWhenNeeded(true);
    return bitmap->loadFile(path) == S_OK ? bitmap : nullptr;
}

class JpegCheckAheadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

TEST_F(JpegCheckAheadTest, ALoadTakesWhatWasReadAndEndsAsWithoutIt)
{
    struct File {
        const char* name;
        bool waits; // decoded when needed: a JPEG
    };
    const File files[] = {{"a.jpg", true}, {"b.jpg", true}, {"c.png", false}};
    ASSERT_TRUE(writeJpeg(path("a.jpg"), gradient(64, 48)));
    ASSERT_TRUE(writeJpeg(path("b.jpg"), gradient(33, 70)));
    ASSERT_TRUE(gradient(20, 10).save(path("c.png")));
    std::vector<BitmapPtr> without;
    for (const File& file : files)
        without.push_back(loadWhenNeeded(path(file.name)));

    JpegCheckAhead ahead;
    ahead.readAhead({path("a.jpg"), path("b.jpg"), path("c.png")});
    ASSERT_TRUE(holds(ahead, 3));
    for (std::size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(files[i].name);
        const BitmapPtr with = loadWhenNeeded(path(files[i].name));
        ASSERT_TRUE(with && without[i]);
        EXPECT_EQ(with->pixelsPending(), files[i].waits);
        EXPECT_EQ(with->width(), without[i]->width());
        EXPECT_EQ(with->height(), without[i]->height());
        EXPECT_EQ(with->dotsPerInchX(), without[i]->dotsPerInchX());
        EXPECT_EQ(with->pixels(), without[i]->pixels());
    }
    EXPECT_EQ(ahead.taken(), 3);
    EXPECT_EQ(ahead.held(), 0);
    EXPECT_EQ(ahead.dropped(), 0);
    // Taken once: the next load reads the file itself.
    QFile again(path("a.jpg"));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_FALSE(JpegCheckAhead::take(again).has_value());
}

// A file written again after the look-ahead read it is read again by its load, at another size
// or at the same size and a later time: the load never decodes bytes the file no longer holds.
TEST_F(JpegCheckAheadTest, AFileChangedSinceItsReadIsReadAgain)
{
    struct Change {
        const char* what;
        QSize picture;
        qsizetype fileSize; // the file padded after its end to this size; 0: as encoded
    };
    const Change changes[] = {{"another size", QSize(90, 40), 0}, {"the same size", QSize(48, 64), 30000}};
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const QString name = path("changes.jpg");
        const auto write = [&](const QImage& image) {
            const PixelResult<QByteArray> jpeg = encodeJpeg(image, 90, 150, 150, QByteArray());
            QByteArray bytes = jpeg.value;
            if (change.fileSize > bytes.size())
                bytes.append(change.fileSize - bytes.size(), '\0');
            QFile file(name);
            return jpeg.ok() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
        };
        ASSERT_TRUE(write(gradient(64, 48)));
        const qint64 before = QFileInfo(name).size();
        JpegCheckAhead ahead;
        ahead.readAhead({name});
        ASSERT_TRUE(holds(ahead, 1));
        ASSERT_TRUE(write(gradient(change.picture.width(), change.picture.height())));
        EXPECT_EQ(QFileInfo(name).size() == before, change.fileSize != 0);
        QFile touched(name);
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
        ASSERT_TRUE(touched.setFileTime(touched.fileTime(QFileDevice::FileModificationTime).addSecs(5),
                                        QFileDevice::FileModificationTime));
        touched.close();
        const BitmapPtr loaded = loadWhenNeeded(name);
        ASSERT_TRUE(loaded);
        const BitmapPtr plain = Bitmap::create();
        ASSERT_EQ(plain->loadFile(name), S_OK);
        EXPECT_EQ(loaded->width(), change.picture.width());
        EXPECT_EQ(loaded->pixels(), plain->pixels());
    }
}

// Each list drops what the one before gave and no load took; the look-ahead stops reading once
// twice as many files as it holds went that way in a row, and a load taking one in between
// keeps it reading.
TEST_F(JpegCheckAheadTest, FilesNoLoadTakesAreDroppedUntilItStops)
{
    constexpr int kHeld = 2;
    const auto file = [&](int i) { return dir.filePath(QStringLiteral("f%1.jpg").arg(i)); };
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(writeJpeg(file(i), gradient(16 + i, 16)));
    JpegCheckAhead ahead(1, kHeld);
    int given = 0;
    for (; given < 2 * kHeld; ++given) {
        if (given == kHeld) {
            // One taken: the count of untaken files in a row starts again.
            ahead.readAhead({file(5)});
            ASSERT_TRUE(holds(ahead, 1));
            ASSERT_TRUE(loadWhenNeeded(file(5)));
            EXPECT_EQ(ahead.taken(), 1);
        }
        ahead.readAhead({file(given % 5)});
        ASSERT_TRUE(holds(ahead, 1));
    }
    EXPECT_TRUE(ahead.isReading());
    ahead.readAhead({});
    EXPECT_EQ(ahead.dropped(), 2 * kHeld);
    EXPECT_TRUE(ahead.isReading()) << "a load took one after the first drops";
    for (int i = 0; i < kHeld; ++i) {
        ahead.readAhead({file(i)});
        ASSERT_TRUE(holds(ahead, 1));
    }
    ahead.readAhead({});
    EXPECT_FALSE(ahead.isReading());
    ahead.readAhead({file(4)});
    EXPECT_EQ(ahead.held(), 0);
    QFile last(file(4));
    ASSERT_TRUE(last.open(QIODevice::ReadOnly));
    EXPECT_FALSE(JpegCheckAhead::take(last).has_value());
}

// A look-ahead dropped with files given and not yet read stops at once; loads read for
// themselves again.
TEST_F(JpegCheckAheadTest, DroppedWithFilesGivenItLeavesTheLoadsToThemselves)
{
    std::vector<QString> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(dir.filePath(QStringLiteral("g%1.jpg").arg(i)));
        ASSERT_TRUE(writeJpeg(files.back(), gradient(200, 150)));
    }
    {
        JpegCheckAhead ahead(2, 3);
        ahead.readAhead(files);
    }
    for (const QString& name : files) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(JpegCheckAhead::take(file).has_value());
        EXPECT_TRUE(loadWhenNeeded(name));
    }
}

} // namespace
