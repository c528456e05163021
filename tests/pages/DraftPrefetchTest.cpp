// The drafts of a class decoded on several threads while the page's thread reads their records.
#include "pages/DraftPrefetch.h"

#include "imaging/model/ObjectStream.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <atomic>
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
    constexpr std::size_t kCells = 90; // more than the records held ahead at once
    std::vector<QByteArray> records;
    std::vector<std::int64_t> budgets;
    for (std::size_t i = 0; i < kCells; ++i) {
        if (i % 17 == 5)
            records.emplace_back(); // read nothing: left to the loads
        else if (i % 17 == 9)
            records.push_back(QByteArray("not a record"));
        else
            records.push_back(StoredDraft(60, 80, QColor::fromHsv(int(i * 4) % 360, 200, 200)));
        // Some cells smaller than their draft, some larger.
        budgets.push_back(i % 2 ? 30 * 40 * 3 : 100 * 100 * 3);
    }
    for (const int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> readElsewhere{false};
        const std::vector<BitmapPtr> copies = DecodeDraftsWhileReading(budgets, threads, [&](std::size_t i) {
            if (std::this_thread::get_id() != caller)
                readElsewhere = true;
            return records[i];
        });
        EXPECT_FALSE(readElsewhere) << "the job is read on the calling thread alone";
        ASSERT_EQ(copies.size(), kCells);
        for (std::size_t i = 0; i < kCells; ++i) {
            SCOPED_TRACE(i);
            const BitmapPtr alone = records[i].isEmpty() ? nullptr : DecodeReducedDraft(records[i], budgets[i]);
            ASSERT_EQ(bool(copies[i]), bool(alone));
            if (alone) {
                EXPECT_EQ(copies[i]->pixels(), alone->pixels());
            }
        }
    }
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

} // namespace
