// The drafts of a class decoded on several threads while the page's thread reads their records.
#include "pages/DraftPrefetch.h"

#include "imaging/model/ObjectStream.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>

using namespace vekImage;

namespace {

// A draft's stored record as the job holds it: JPEG pixels of its own colour.
QByteArray StoredDraft(int width, int height, QColor colour)
{
    QImage pixels(width, height, QImage::Format_RGB32);
    pixels.fill(colour);
    const auto bitmap = Bitmap::create();
    bitmap->setPixels(pixels);
    bitmap->setSaveFormat(2, 85);
    ByteArrayStream stream{QByteArray()};
    EXPECT_EQ(bitmap->saveToStream(stream), S_OK);
    return stream.data();
}

// Every cell gets the copy its own record decodes to, at its own budget, whichever thread
// decoded it; a cell with no record (or a record that is not one) gets none.
TEST(DecodeDraftsWhileReading, EachCellGetsItsOwnRecordsCopyOnAnyNumberOfThreads)
{
    constexpr std::size_t kCells = 150; // more than the records held ahead at once
    std::vector<QByteArray> records;
    std::vector<std::int64_t> budgets;
    std::vector<DraftBox> boxes;
    for (std::size_t i = 0; i < kCells; ++i) {
        if (i % 17 == 5)
            records.emplace_back(); // read nothing: left to the loads
        else if (i % 17 == 9)
            records.push_back(QByteArray("not a record"));
        else
            records.push_back(StoredDraft(60, 80, QColor::fromHsv(int(i * 4) % 360, 200, 200)));
        // Some cells smaller than their draft, some larger; some with the box their picture is
        // drawn in.
        budgets.push_back(i % 2 ? 30 * 40 * 3 : 100 * 100 * 3);
        boxes.push_back(i % 3 == 0 ? DraftBox{25.0, 25.0} : DraftBox{});
    }
    for (const int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> readElsewhere{false};
        std::atomic<std::size_t> reads{0};
        int ownWorkRuns = 0;
        bool ownWorkElsewhere = false;
        const std::vector<BitmapPtr> copies = DecodeDraftsWhileReading(
            budgets, threads,
            [&](std::size_t i) {
                if (std::this_thread::get_id() != caller)
                    readElsewhere = true;
                ++reads;
                return records[i];
            },
            [&] {
                ownWorkElsewhere = std::this_thread::get_id() != caller;
                // Never before the decoders have about a hundred records to go on, or all of them.
                EXPECT_GE(reads.load(), std::min<std::size_t>(kCells, 96));
                ++ownWorkRuns;
            },
            boxes);
        EXPECT_FALSE(readElsewhere) << "the job is read on the calling thread alone";
        EXPECT_FALSE(ownWorkElsewhere) << "the caller's own work runs on the calling thread";
        EXPECT_EQ(ownWorkRuns, 1);
        ASSERT_EQ(copies.size(), kCells);
        for (std::size_t i = 0; i < kCells; ++i) {
            SCOPED_TRACE(i);
            const BitmapPtr alone =
                records[i].isEmpty() ? nullptr : DecodeReducedDraft(records[i], budgets[i], boxes[i]);
            ASSERT_EQ(bool(copies[i]), bool(alone));
            if (alone) {
                EXPECT_EQ(copies[i]->pixels(), alone->pixels());
            }
        }
    }
}

// With the box its picture is drawn in, a copy comes at the size the picture fits inside it (as
// the hole lays it out, so that it is drawn without a resample), never larger than the draft;
// without one, at its byte budget. The colours stay the draft's.
TEST(DecodeReducedDraft, ACopyWithABoxHasTheSizeItsPictureIsDrawnAt)
{
    const QColor colour(40, 160, 90);
    const QByteArray record = StoredDraft(120, 160, colour);
    const struct {
        const char* name;
        std::int64_t bytes;
        DraftBox box;
        QSize size;
    } cases[] = {
        {"a square frame: the height decides", 90 * 90 * 3, {90.0, 90.0}, {68, 90}},
        {"a tall frame: the width decides", 100 * 200 * 3, {100.0, 200.0}, {100, 133}},
        {"a frame at a halving scale", 30 * 40 * 3, {30.0, 40.0}, {30, 40}},
        {"a frame larger than the draft", 300 * 400 * 3, {300.0, 400.0}, {120, 160}},
        {"a frame of a pixel or two", 4096, {1.0, 2.0}, {1, 1}},
        {"no box: the byte budget", 60 * 80 * 3, {}, {60, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BitmapPtr copy = DecodeReducedDraft(record, c.bytes, c.box);
        ASSERT_TRUE(copy);
        EXPECT_EQ(QSize(copy->width(), copy->height()), c.size);
        const QColor centre = copy->pixels().pixelColor(copy->width() / 2, copy->height() / 2);
        EXPECT_LE(std::abs(centre.red() - colour.red()) + std::abs(centre.green() - colour.green())
                      + std::abs(centre.blue() - colour.blue()),
                  12);
    }
    EXPECT_FALSE(DecodeReducedDraft(QByteArray("not a record"), 4096, DraftBox{10.0, 10.0}));
}

// A read that fails ends the work: the helpers finish what they hold and the failure reaches the
// caller, with nothing left waiting.
TEST(DecodeDraftsWhileReading, AFailedReadReachesTheCaller)
{
    const QByteArray record = StoredDraft(40, 40, Qt::red);
    const std::vector<std::int64_t> budgets(50, 20 * 20 * 3);
    for (const std::size_t failing : {std::size_t(0), std::size_t(20), std::size_t(49)}) {
        SCOPED_TRACE(failing);
        EXPECT_THROW(DecodeDraftsWhileReading(budgets, 4,
                                              [&](std::size_t i) {
                                                  if (i == failing)
                                                      throw std::runtime_error("the job cannot be read");
                                                  return record;
                                              }),
                     std::runtime_error);
    }
}

// The caller's own work beside the decoders is only a head start: when it fails, every cell still
// gets its copy and nothing reaches the caller; a single cell has no one to work beside, so it is
// not run; a read that fails before it ran skips it.
TEST(DecodeDraftsWhileReading, TheCallersOwnWorkNeverCostsACopy)
{
    const QByteArray record = StoredDraft(40, 40, Qt::green);
    struct Case {
        std::size_t cells;
        bool readFails;
        int expectedRuns;
    };
    for (const Case& c : {Case{12, false, 1}, Case{1, false, 0}, Case{12, true, 0}}) {
        SCOPED_TRACE(c.cells);
        SCOPED_TRACE(c.readFails);
        const std::vector<std::int64_t> budgets(c.cells, 20 * 20 * 3);
        int runs = 0;
        std::vector<BitmapPtr> copies;
        const auto decode = [&] {
            copies = DecodeDraftsWhileReading(
                budgets, 4,
                [&](std::size_t i) {
                    if (c.readFails && i == 5)
                        throw std::runtime_error("the job cannot be read");
                    return record;
                },
                [&] {
                    ++runs;
                    throw std::runtime_error("the fonts cannot be loaded");
                });
        };
        if (c.readFails) {
            EXPECT_THROW(decode(), std::runtime_error);
        } else {
            EXPECT_NO_THROW(decode());
            ASSERT_EQ(copies.size(), c.cells);
            for (const BitmapPtr& copy : copies)
                EXPECT_TRUE(copy);
        }
        EXPECT_EQ(runs, c.expectedRuns);
    }
}

// A prefetch decodes what it is handed as it comes, is done only once closed with everything
// decoded, and answers each image's copy; an item past its room is left out.
TEST(DraftPrefetch, DecodesItemsAsTheyAreHandedOverAndIsDoneOnceClosed)
{
    constexpr std::size_t kRoom = 12;
    // Every other item with the box its picture is drawn in.
    const auto boxOf = [](std::size_t i) { return i % 2 ? DraftBox{20.0, 20.0} : DraftBox{}; };
    DraftPrefetch prefetch(kRoom, 3);
    std::vector<QByteArray> records;
    for (std::size_t i = 0; i < kRoom; ++i) {
        records.push_back(StoredDraft(50, 70, QColor::fromHsv(int(i * 29) % 360, 180, 220)));
        prefetch.add({QStringLiteral("I%1").arg(i), 20 * 30 * 3, records.back(), boxOf(i)});
    }
    prefetch.add({QStringLiteral("past the room"), 20 * 30 * 3, records.front(), {}});
    EXPECT_EQ(prefetch.size(), kRoom);
    // Not done while more may come, however far the threads got.
    EXPECT_FALSE(prefetch.isDone());
    prefetch.close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!prefetch.isDone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(prefetch.isDone());
    const std::map<QString, DraftPrefetch::Copy> copies = prefetch.finish();
    ASSERT_EQ(copies.size(), kRoom);
    for (std::size_t i = 0; i < kRoom; ++i) {
        SCOPED_TRACE(i);
        const DraftPrefetch::Copy& copy = copies.at(QStringLiteral("I%1").arg(i));
        ASSERT_TRUE(copy.reduced);
        EXPECT_EQ(copy.bytes, 20 * 30 * 3);
        EXPECT_EQ(copy.box, boxOf(i));
        EXPECT_EQ(copy.reduced->pixels(), DecodeReducedDraft(records[i], 20 * 30 * 3, boxOf(i))->pixels());
    }
    EXPECT_EQ(prefetch.decodedByFinish(), 0) << "the threads had decoded everything";
}

// Finished while its threads still decode, a prefetch takes what no thread has begun and waits for
// the decodes in hand: every item's copy is there, whoever decoded it.
TEST(DraftPrefetch, FinishedAtOnceWaitsForTheDecodesInHand)
{
    constexpr int kItems = 64;
    const QByteArray record = StoredDraft(160, 120, Qt::darkCyan);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        DraftPrefetch prefetch(kItems, threads);
        for (int i = 0; i < kItems; ++i)
            prefetch.add({QStringLiteral("I%1").arg(i), 40 * 30 * 3, record, {}});
        const std::map<QString, DraftPrefetch::Copy> copies = prefetch.finish();
        ASSERT_EQ(copies.size(), std::size_t(kItems));
        for (const auto& [key, copy] : copies)
            EXPECT_TRUE(copy.reduced) << key.toStdString();
        EXPECT_TRUE(prefetch.isDone());
    }
}

// Not closed, a prefetch is never done; one that goes with its work under way stops its threads.
TEST(DraftPrefetch, IsNotDoneWhileOpenAndStopsWhenItGoes)
{
    const QByteArray record = StoredDraft(40, 40, Qt::blue);
    {
        DraftPrefetch prefetch(4, 2);
        prefetch.add({QStringLiteral("A"), 100, record, {}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < deadline)
            ASSERT_FALSE(prefetch.isDone());
    }
    {
        DraftPrefetch prefetch(200, 4);
        for (int i = 0; i < 200; ++i)
            prefetch.add({QStringLiteral("I%1").arg(i), 100, record, {}});
    } // joined here, whatever is left undecoded
}

} // namespace
