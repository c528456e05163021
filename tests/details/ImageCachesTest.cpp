#include "details/ImageCaches.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

vekImage::BitmapPtr bitmap(int w, int h, QRgb colour = qRgb(30, 190, 30))
{
    auto b = vekImage::Bitmap::create();
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    EXPECT_EQ(b->setPixels(image), S_OK);
    return b;
}

QString key(int i) { return QStringLiteral("IMG%1").arg(i); }

// A JPEG photo of w × h written into dir, and a loader of it that leaves its decoding waiting, as
// a print run loads a photo it may place as it is.
QString writePhoto(const QTemporaryDir& dir, int w, int h)
{
    QImage photo(w, h, QImage::Format_RGB32);
    photo.fill(qRgb(200, 120, 60));
    const QString file = dir.filePath(QStringLiteral("photo.jpg"));
    EXPECT_TRUE(photo.save(file, "JPG", 90));
    return file;
}

vekImage::BitmapPtr waitingPhoto(const QString& file)
{
    auto b = vekImage::Bitmap::create();
    b->setDecodeWhenNeeded(true);
    EXPECT_EQ(b->loadFile(file), S_OK);
    EXPECT_TRUE(b->pixelsPending());
    return b;
}

} // namespace

TEST(ImageObjectCache, EvictsTheLeastRecentlyUsedByCountAndBytes)
{
    ImageObjectCache cache(16);
    std::weak_ptr<vekImage::IBitmap> first;
    for (int i = 0; i < 16; ++i) {
        auto b = bitmap(8, 8);
        if (i == 0)
            first = b;
        cache.Put(key(i), b, {}, {}, 0);
    }
    // A use of the first keeps it; the second is now the oldest and goes for the 17th.
    EXPECT_TRUE(cache.GetVariant(key(0), true));
    cache.Put(key(16), bitmap(8, 8), {}, {}, 0);
    EXPECT_EQ(cache.GetCount(), 16u);
    EXPECT_TRUE(cache.Contains(key(0)));
    EXPECT_FALSE(cache.Contains(key(1)));
    // GetObject is no use: key 2, untouched since, goes next although it was just read.
    EXPECT_TRUE(cache.GetObject(key(2)));
    cache.Put(key(17), bitmap(8, 8), {}, {}, 0);
    EXPECT_FALSE(cache.Contains(key(2)));

    // One picture above the whole budget is kept alone, and goes when the next comes.
    cache.Clear();
    EXPECT_TRUE(first.expired()); // evicted and cleared objects are released
    auto huge = bitmap(4000, 3000); // 36 MB at 3 bytes a pixel
    std::weak_ptr<vekImage::IBitmap> hugeSeen = huge;
    cache.Put(key(1), bitmap(8, 8), {}, {}, 0);
    cache.Put(key(2), huge, {}, {}, 0);
    huge.reset();
    EXPECT_EQ(cache.GetCount(), 1u);
    EXPECT_TRUE(cache.Contains(key(2)));
    cache.Put(key(3), bitmap(8, 8), {}, {}, 0);
    EXPECT_FALSE(cache.Contains(key(2)));
    EXPECT_TRUE(hugeSeen.expired());
    EXPECT_LE(cache.GetTotalBytes(), ImageObjectCache::kByteLimit);
}

TEST(ImageObjectCache, VariantsAreTheBaseUntilSomethingIsAsked)
{
    ImageObjectCache cache(32);
    auto base = bitmap(30, 20);
    {
        // A red subject on the right of a green screen.
        QImage picture = base->pixels();
        for (int y = 0; y < 20; ++y)
            for (int x = 20; x < 30; ++x)
                picture.setPixel(x, y, qRgb(200, 40, 50));
        ASSERT_EQ(base->setPixels(picture), S_OK);
    }
    cache.Put(key(1), base, {}, {}, 0);
    const std::size_t before = cache.GetTotalBytes();
    EXPECT_EQ(cache.GetVariant(key(1), true), base);
    EXPECT_EQ(cache.GetVariant(key(1), false), base);
    EXPECT_EQ(cache.GetTotalBytes(), before);
    EXPECT_EQ(cache.GetVariant(key(9), true), nullptr);

    // A rotation makes a turned copy; the keyed variant falls back to it without a key.
    cache.Put(key(1), base, {}, {}, 900);
    const auto turned = cache.GetVariant(key(1), true);
    ASSERT_TRUE(turned);
    EXPECT_NE(turned, base);
    EXPECT_EQ(turned->width(), 20);
    EXPECT_EQ(cache.GetVariant(key(1), false), turned);
    EXPECT_EQ(cache.GetVariant(key(1), true), turned); // built once
    EXPECT_GT(cache.GetTotalBytes(), before);
    EXPECT_EQ(base->width(), 30); // the base is never changed

    // Put again with a key: the old variants go, new ones are built, keyed apart from plain.
    ChromaKey green;
    green.on = 1;
    green.keyColour = 1;
    cache.Put(key(1), base, {}, green, 0);
    const auto plain = cache.GetVariant(key(1), true);
    const auto keyed = cache.GetVariant(key(1), false);
    ASSERT_TRUE(plain && keyed);
    EXPECT_NE(plain, turned);
    EXPECT_NE(keyed, plain);
    EXPECT_EQ(plain->width(), 30);
    EXPECT_FALSE(plain->hasAlpha());
    EXPECT_TRUE(keyed->hasAlpha());
    EXPECT_LT(qAlpha(keyed->pixels().pixel(2, 10)), 128);  // the green screen went
    EXPECT_GT(qAlpha(keyed->pixels().pixel(27, 10)), 200); // the subject stayed

    ImageAdjustments brighter;
    brighter.values = {30, -20, 0, 15, 0, 0};
    cache.Put(key(1), base, brighter, {}, 0);
    const auto adjusted = cache.GetVariant(key(1), true);
    ASSERT_TRUE(adjusted);
    EXPECT_NE(adjusted->pixels().pixel(25, 10), base->pixels().pixel(25, 10));
}

TEST(PageImageCache, EightEntriesLeastRecentlyUsedFirst)
{
    PageImageCache cache(8);
    std::vector<std::weak_ptr<vekImage::IBitmap>> seen;
    for (int i = 0; i < 8; ++i) {
        auto b = bitmap(2, 2);
        seen.push_back(b);
        cache.Insert(key(i), b);
    }
    // Find counts as a use, Contains does not.
    EXPECT_TRUE(cache.Find(key(0)));
    EXPECT_TRUE(cache.Contains(key(1)));
    cache.Insert(key(8), bitmap(2, 2));
    EXPECT_EQ(cache.GetCount(), 8u); // never past its size, however fast the inserts come
    EXPECT_TRUE(cache.Contains(key(0)));
    EXPECT_FALSE(cache.Contains(key(1)));
    EXPECT_TRUE(seen[1].expired());
    // Replacing keeps the count and releases the old object.
    cache.Insert(key(0), bitmap(2, 2));
    EXPECT_EQ(cache.GetCount(), 8u);
    EXPECT_TRUE(seen[0].expired());
    EXPECT_EQ(cache.Find(key(42)), nullptr);
    cache.Clear();
    cache.Clear();
    EXPECT_EQ(cache.GetCount(), 0u);
}

TEST(PrintPictureCache, ARunKeepsItsPicturesWithinItsBudgetLeastRecentlyUsedFirst)
{
    PrintPictureCache cache;
    const std::size_t one = PrintPictureCache::BytesOf(*bitmap(100, 100));
    EXPECT_EQ(one, 100u * 100u * 4u);

    // Outside a run nothing is kept: a picture changed between runs is read anew.
    cache.Put(key(0), bitmap(100, 100));
    EXPECT_EQ(cache.Find(key(0)), nullptr);

    // Room for two and a half pictures.
    cache.Begin(one * 5 / 2);
    EXPECT_TRUE(cache.IsActive());
    std::vector<std::weak_ptr<vekImage::IBitmap>> seen;
    for (int i = 0; i < 3; ++i) {
        auto b = bitmap(100, 100);
        seen.push_back(b);
        cache.Put(key(i), b);
        if (i == 1) {
            EXPECT_TRUE(cache.Find(key(0))); // 0 used again: 1 is now the oldest
        }
    }
    EXPECT_EQ(cache.GetCount(), 2u);
    EXPECT_TRUE(cache.Find(key(0)));
    EXPECT_EQ(cache.Find(key(1)), nullptr);
    EXPECT_TRUE(seen[1].expired());
    EXPECT_TRUE(cache.Find(key(2)));
    EXPECT_LE(cache.GetPeakBytes(), cache.GetBudget());
    EXPECT_EQ(cache.GetLoads(), 3u);

    // A picture above the whole budget is used and let go; the others stay.
    auto huge = bitmap(200, 200);
    std::weak_ptr<vekImage::IBitmap> hugeSeen = huge;
    cache.Put(key(9), std::move(huge));
    EXPECT_TRUE(hugeSeen.expired());
    EXPECT_EQ(cache.GetCount(), 2u);
    EXPECT_LE(cache.GetPeakBytes(), cache.GetBudget());

    // The end of the run lets every picture go.
    cache.End();
    EXPECT_FALSE(cache.IsActive());
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_TRUE(seen[0].expired() && seen[2].expired());
    EXPECT_EQ(cache.Find(key(0)), nullptr);

    // Without a budget of its own a run takes the machine's.
    cache.Begin(0);
    EXPECT_EQ(cache.GetBudget(), PrintPictureCache::DefaultBudget());
    EXPECT_GE(cache.GetBudget(), std::size_t(128) << 20);
    cache.End();
}

// A photo whose decoding waits counts its file's bytes, not the pixels it will have: a run keeps a
// whole class of them within a budget that holds only a few decoded. One decoded after it was
// taken counts its pixels from the next look-up on, and pushes the oldest out as a decoded one
// would; one that alone passes the budget then goes, while its user keeps it.
TEST(PrintPictureCache, APictureCountsItsFileWhileItWaitsAndItsPixelsOnceDecoded)
{
    QTemporaryDir dir;
    const QString file = writePhoto(dir, 400, 500);
    const auto waiting = [&] { return waitingPhoto(file); };
    const std::size_t decoded = PrintPictureCache::BytesOf(*bitmap(400, 500));
    const std::size_t held = PrintPictureCache::BytesOf(*waiting());
    ASSERT_LT(held * 20, decoded);

    PrintPictureCache cache;
    cache.Begin(2 * decoded + 10 * held); // two decoded photos and ten waiting
    std::vector<vekImage::BitmapPtr> used;
    for (int i = 0; i < 20; ++i) {
        used.push_back(waiting());
        cache.Put(key(i), used.back());
    }
    EXPECT_EQ(cache.GetCount(), 20u);
    EXPECT_EQ(cache.GetTotalBytes(), 20 * held);
    EXPECT_EQ(cache.GetLoads(), 20u);

    // A page takes a picture, then decodes it.
    for (int i : {5, 6}) {
        ASSERT_EQ(cache.Find(key(i)), used[size_t(i)]);
        EXPECT_FALSE(used[size_t(i)]->pixels().isNull());
    }
    EXPECT_EQ(cache.Find(key(19)), used[19]);
    EXPECT_EQ(cache.GetTotalBytes(), 2 * decoded + 10 * held);
    EXPECT_EQ(cache.GetCount(), 12u);
    EXPECT_EQ(cache.Find(key(0)), nullptr) << "the oldest made room";
    EXPECT_EQ(cache.Find(key(9)), nullptr);
    EXPECT_EQ(cache.Find(key(10)), used[10]);
    EXPECT_EQ(cache.Find(key(5)), used[5]);
    EXPECT_EQ(cache.Find(key(6)), used[6]);
    EXPECT_LE(cache.GetPeakBytes(), cache.GetBudget());

    // A third decoded: the oldest go, the least recently used decoded one among them.
    ASSERT_EQ(cache.Find(key(19)), used[19]);
    EXPECT_FALSE(used[19]->pixels().isNull());
    EXPECT_EQ(cache.Find(key(6)), used[6]);
    EXPECT_EQ(cache.Find(key(19)), used[19]);
    EXPECT_EQ(cache.Find(key(5)), nullptr);
    EXPECT_EQ(cache.GetTotalBytes(), 2 * decoded);
    EXPECT_LE(cache.GetPeakBytes(), cache.GetBudget());
    EXPECT_EQ(cache.GetLoads(), 20u);
    cache.End();

    // Above the whole budget once decoded: let go, its user still has it.
    cache.Begin(decoded / 2);
    auto big = waiting();
    cache.Put(key(1), big);
    EXPECT_EQ(cache.GetCount(), 1u);
    EXPECT_FALSE(big->pixels().isNull());
    EXPECT_EQ(cache.Find(key(1)), nullptr);
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_EQ(big->width(), 400);
    cache.End();
}

// A run that never decodes its photos (a PDF takes each JPEG as it is) keeps thousands of them
// waiting within its budget. Only the ones a page still holds can be decoded: the bookkeeping of
// those watched for their decoding stays within the pictures in use however long the run, and a
// photo a page decodes after the others let theirs go is still counted at its pixels.
TEST(PrintPictureCache, ALongRunWatchesOnlyThePicturesInUseForTheirDecoding)
{
    QTemporaryDir dir;
    const QString file = writePhoto(dir, 40, 50);
    const auto waiting = [&] { return waitingPhoto(file); };
    const std::size_t held = PrintPictureCache::BytesOf(*waiting());
    const std::size_t decoded = PrintPictureCache::BytesOf(*bitmap(40, 50));

    constexpr int kPictures = 300, kInUse = 30;
    PrintPictureCache cache;
    cache.Begin(std::size_t(kPictures) * held + 4 * decoded);
    // Pages of a class of 30: each loads its photo, the class's composite takes all of them
    // again; a page lets its photos go when it is written.
    std::vector<vekImage::BitmapPtr> page;
    std::size_t mostWatched = 0;
    for (int i = 0; i < kPictures; ++i) {
        if (i % kInUse == 0)
            page.clear();
        page.push_back(waiting());
        cache.Put(key(i), page.back());
        ASSERT_EQ(cache.Find(key(i - i % kInUse)), page.front());
        mostWatched = std::max(mostWatched, cache.GetWatchedCount());
    }
    EXPECT_EQ(cache.GetCount(), std::size_t(kPictures));
    EXPECT_EQ(cache.GetTotalBytes(), std::size_t(kPictures) * held);
    EXPECT_LE(mostWatched, std::size_t(kInUse));
    page.clear();
    EXPECT_EQ(cache.Find(key(0))->pixelsPending(), true);
    EXPECT_LE(cache.GetWatchedCount(), 1u);

    // Taken again and decoded: counted at its pixels from the next look-up, as before; one
    // decoded by a holder that let it go at once is counted when it is next looked up.
    vekImage::BitmapPtr again = cache.Find(key(7));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->pixels().isNull());
    EXPECT_TRUE(cache.Find(key(8)));
    EXPECT_EQ(cache.GetTotalBytes(), std::size_t(kPictures - 1) * held + decoded);
    cache.Find(key(9))->pixels();
    EXPECT_EQ(cache.GetTotalBytes(), std::size_t(kPictures - 1) * held + decoded);
    EXPECT_TRUE(cache.Find(key(9)));
    EXPECT_EQ(cache.GetTotalBytes(), std::size_t(kPictures - 2) * held + 2 * decoded);
    EXPECT_LE(cache.GetPeakBytes(), cache.GetBudget());
    cache.End();
    EXPECT_EQ(cache.GetWatchedCount(), 0u);
}

// A run goes class after class: the pictures its recent pages used stay (a class's photos are
// read once for all its pages), those no page has used for a while go whatever the budget has
// left, so that a school's run holds what its last pages used, not everything it printed.
TEST(PrintPictureCache, ARunLetsGoOfThePicturesItsRecentPagesLeftUnused)
{
    PrintPictureCache cache;
    const std::size_t one = PrintPictureCache::BytesOf(*bitmap(10, 10));
    constexpr int kClass = 5, kClasses = 40;
    cache.Begin(std::size_t(kClass * kClasses + 1) * one);
    const auto idle = PrintPictureCache::kIdlePages;
    // Each class: a page per pupil showing its own photo, then the class's composite showing all
    // of them, for long enough that the oldest class lies idle past the horizon.
    std::size_t most = 0;
    int pages = 0;
    for (int c = 0; c < kClasses; ++c) {
        for (int rounds = 0; rounds < int(idle) / 4; ++rounds) {
            for (int p = 0; p < kClass; ++p) {
                const QString pupil = key(c * kClass + p);
                if (!cache.Find(pupil))
                    cache.Put(pupil, bitmap(10, 10));
                cache.PageDone();
                ++pages;
            }
            for (int p = 0; p < kClass; ++p)
                ASSERT_TRUE(cache.Find(key(c * kClass + p)));
            cache.PageDone();
            ++pages;
        }
        most = std::max(most, cache.GetCount());
    }
    EXPECT_EQ(cache.GetLoads(), std::size_t(kClass * kClasses)) << "each photo read once";
    const std::size_t classesWithin = std::size_t(idle) / (std::size_t(idle) / 4 * (kClass + 1)) + 2;
    EXPECT_LE(most, classesWithin * kClass);
    EXPECT_LT(most, std::size_t(kClass * kClasses) / 4);
    EXPECT_TRUE(cache.Find(key(kClass * kClasses - 1)));
    EXPECT_FALSE(cache.Find(key(0)));

    // Outside a run the count of pages stays still, and a new run starts it again.
    cache.End();
    cache.PageDone();
    cache.Begin(one * 4);
    cache.Put(key(0), bitmap(10, 10));
    for (std::uint64_t page = 0; page < idle; ++page)
        cache.PageDone();
    EXPECT_TRUE(cache.Find(key(0))) << "used within the horizon";
    for (std::uint64_t page = 0; page <= idle; ++page)
        cache.PageDone();
    EXPECT_FALSE(cache.Find(key(0)));
    EXPECT_EQ(cache.GetCount(), 0u);
    cache.End();
}
