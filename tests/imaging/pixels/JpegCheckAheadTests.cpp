// Files read and checked ahead of their loads: a load takes what was read and ends as the load
// without it does, a file changed since its read is read again, and files no load takes are
// dropped until the look-ahead stops reading.
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "imaging/pixels/JpegCheckAhead.h"
#include "BitmapTestSupport.h"
#include "OwnTime.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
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

// The reader threads are the process's: look-aheads made one after another read on the same
// threads, and each is told of its files as they become read, on those threads.
TEST_F(JpegCheckAheadTest, LookAheadsReadOnTheSameThreads)
{
    std::vector<QString> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(dir.filePath(QStringLiteral("r%1.jpg").arg(i)));
        ASSERT_TRUE(writeJpeg(files.back(), gradient(40 + i, 30)));
    }
    std::mutex lock;
    std::set<std::thread::id> readers;
    int started = -1;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::pair<int, int>> told; // held, to read
        // The first asks for the most threads any look-ahead of these tests asks for.
        JpegCheckAhead ahead(round == 0 ? 4 : round, 8);
        ahead.setOnFileRead([&](int held, int toRead) {
            std::lock_guard hold(lock);
            readers.insert(std::this_thread::get_id());
            told.emplace_back(held, toRead);
        });
        ahead.readAhead(files);
        ASSERT_TRUE(holds(ahead, int(files.size())));
        if (round == 0) {
            // The first thread starts the rest.
            const QDeadlineTimer deadline(10000);
            while (JpegCheckAhead::readerThreads() < 4 && !deadline.hasExpired())
                std::this_thread::yield();
            started = JpegCheckAhead::readerThreads();
        }
        EXPECT_EQ(JpegCheckAhead::readerThreads(), started);
        // The owner is told just after the file is held.
        const auto toldOfAll = [&] {
            std::lock_guard hold(lock);
            return told.size() == files.size();
        };
        const QDeadlineTimer deadline(10000);
        while (!toldOfAll() && !deadline.hasExpired())
            std::this_thread::yield();
        std::lock_guard hold(lock);
        ASSERT_EQ(told.size(), files.size());
        // Told after each file: the last read leaves none to read, whichever thread read it.
        std::sort(told.begin(), told.end());
        for (std::size_t i = 0; i < told.size(); ++i)
            EXPECT_EQ(told[i].first, int(i) + 1);
        EXPECT_EQ(told.back().second, 0);
        EXPECT_FALSE(readers.count(std::this_thread::get_id()));
    }
    EXPECT_GE(started, 4);
    EXPECT_LE(int(readers.size()), started);
}

// A look-ahead destroyed while its files are being read leaves nothing behind: no reader tells
// its owner of a file afterwards (the owner's state is gone), its loads read for themselves, and
// the readers go on serving the next look-ahead.
TEST_F(JpegCheckAheadTest, DestroyedWhileReadingItIsLetGoAtOnce)
{
    std::vector<QString> files;
    for (int i = 0; i < 10; ++i) {
        files.push_back(dir.filePath(QStringLiteral("d%1.jpg").arg(i)));
        ASSERT_TRUE(writeJpeg(files.back(), gradient(300, 200)));
    }
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        auto told = std::make_unique<std::atomic<int>>(0);
        auto ahead = std::make_unique<JpegCheckAhead>(4, 6);
        ahead->setOnFileRead([count = told.get()](int, int) { count->fetch_add(1); });
        ahead->readAhead(files);
        // Some rounds let a few reads end first; the others drop it as the reads begin.
        const QDeadlineTimer deadline(10000);
        while (*told < round % 3 && !deadline.hasExpired())
            std::this_thread::yield();
        ahead.reset();
        told.reset();
        for (const QString& name : files) {
            QFile file(name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_FALSE(JpegCheckAhead::take(file).has_value());
        }
    }
    JpegCheckAhead next(4, 16);
    next.readAhead(files);
    EXPECT_TRUE(holds(next, int(files.size())));
}

// An owner that lets go while a large photo is being read (the user's Abort) goes on at once: the
// reader drops the photo when its read ends, and the next look-ahead reads it again.
TEST_F(JpegCheckAheadTest, AnOwnerLettingGoDoesNotWaitForAReadToEnd)
{
    // Noise: a file the size of a camera's, slow to check.
    QImage noise(3000, 2000, QImage::Format_RGB32);
    std::uint32_t seed = 1;
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            line[x] = (seed = seed * 1664525u + 1013904223u) >> 8;
    }
    const QString large = path("large.jpg");
    ASSERT_TRUE(writeJpeg(large, noise));
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Both on this thread's own clock: a loaded machine keeping it off the processors stretches
    // neither.
    double start = owntime::nowMs();
    ASSERT_EQ(checkJpegData(bytes, large).status, DecodeStatus::Ok);
    const double oneRead = owntime::nowMs() - start;

    auto ahead = std::make_unique<JpegCheckAhead>(1, 1);
    ahead->readAhead({large});
    const QDeadlineTimer deadline(10000);
    while (ahead->beingRead() == 0 && ahead->held() == 0 && !deadline.hasExpired())
        std::this_thread::yield();
    ASSERT_EQ(ahead->beingRead(), 1) << "the read ended before the owner let go";
    start = owntime::nowMs();
    ahead.reset();
    const double lettingGo = owntime::nowMs() - start;
    EXPECT_LT(lettingGo * 4, oneRead) << "letting go took " << lettingGo << " ms; a read takes " << oneRead << " ms";
    file.seek(0);
    EXPECT_FALSE(JpegCheckAhead::take(file).has_value());

    JpegCheckAhead next(1, 1);
    next.readAhead({large});
    EXPECT_TRUE(holds(next, 1));
    EXPECT_TRUE(JpegCheckAhead::take(file).has_value());
}

// One look-ahead at a time: another made meanwhile is given nothing, and loads take only from the
// one in use; once that one is gone, the next one made is used, not the one given nothing.
TEST_F(JpegCheckAheadTest, OneIsInUseAtATime)
{
    const std::vector<QString> files = {path("o1.jpg"), path("o2.jpg")};
    for (const QString& name : files)
        ASSERT_TRUE(writeJpeg(name, gradient(24, 24)));
    QFile first(files[0]);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));

    auto inUse = std::make_unique<JpegCheckAhead>();
    JpegCheckAhead meanwhile;
    meanwhile.readAhead(files);
    inUse->readAhead(files);
    ASSERT_TRUE(holds(*inUse, 2));
    EXPECT_EQ(meanwhile.held(), 0);
    EXPECT_TRUE(JpegCheckAhead::take(first).has_value());
    EXPECT_EQ(inUse->taken(), 1);
    EXPECT_EQ(meanwhile.taken(), 0);

    inUse.reset();
    meanwhile.readAhead(files);
    JpegCheckAhead next;
    next.readAhead(files);
    ASSERT_TRUE(holds(next, 2));
    EXPECT_EQ(meanwhile.held(), 0);
    EXPECT_TRUE(JpegCheckAhead::take(first).has_value());
    EXPECT_EQ(next.taken(), 1);
}

} // namespace
