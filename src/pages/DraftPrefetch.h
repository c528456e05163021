// Printing a class photo from drafts: the cells' copies of the class's drafts, decoded and reduced
// ahead on threads of their own while the run prints the page before, from record bytes read on
// the page's thread. The threads touch no job object; the draw takes what is ready and decodes
// the rest itself.
#pragma once

#include "imaging/pixels/Bitmap.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Where a cell draws its copy, when the page knows it: the frame its picture fits inside, in
// device pixels. A copy reduced to the size the draw gives it is drawn pixel for pixel, without a
// resample of its own at every draw, and holds no pixels the cell leaves unused.
struct DraftBox {
    double width = 0.0;
    double height = 0.0;
    bool known() const { return width >= 1.0 && height >= 1.0; }
    bool operator==(const DraftBox&) const = default;
};

// A copy of a draft reduced to about `bytes` (3 a pixel), or with a known box to the size it is
// drawn at there, by a box average: what the print draws anyway, and quicker than the cubic
// filter. The draft itself when it is no larger; null when the engine fails.
vekImage::BitmapPtr ReducedDraftCopy(const vekImage::BitmapPtr& draft, std::int64_t bytes, const DraftBox& box = {});

// Decodes a draft's stored record (as the job holds it) and reduces it to `bytes`, or with a known
// box to the size it is drawn at there (never enlarged; `bytes` then only chooses the decode's
// scale, and must hold the box); null when the record cannot be read.
vekImage::BitmapPtr DecodeReducedDraft(QByteArray stored, std::int64_t bytes, const DraftBox& box = {});

// Decodes the drafts of `budgets.size()` cells, each reduced to its byte budget, on up to `threads`
// threads (this one among them) while this thread reads their records: read(i) runs on this
// thread alone and answers cell i's stored record, empty when it has none to decode here. The
// decoders start on the first record read rather than after the last, and the records in hand
// stay a few dozen (about a hundred before ownWork has run). With more than one cell, ownWork (when
// given) runs once on this thread while the others decode: the first time the records read are
// about a hundred ahead of the decoders (where this thread would otherwise decode one), or else
// after the last record unless a read failed; what it throws is dropped. Answers the copies by
// cell; null where nothing was read or the decode failed. boxes[i], when given, is cell i's box.
std::vector<vekImage::BitmapPtr> DecodeDraftsWhileReading(const std::vector<std::int64_t>& budgets, int threads,
                                                          const std::function<QByteArray(std::size_t)>& read,
                                                          const std::function<void()>& ownWork = {},
                                                          const std::vector<DraftBox>& boxes = {});

class DraftPrefetch {
public:
    struct Item {
        QString imageKey;
        std::int64_t bytes = 0;
        QByteArray stored;
        DraftBox box;
    };
    struct Copy {
        std::int64_t bytes = 0;
        DraftBox box;
        vekImage::BitmapPtr reduced; // null: the record could not be decoded
    };

    // Room for `capacity` items, decoded in the order add() hands them over by up to `threads`
    // threads (at least one), started with the first item: they decode while the page's thread
    // reads the next records.
    DraftPrefetch(std::size_t capacity, int threads);
    // The threads finish the item in hand, take no other and are joined.
    ~DraftPrefetch();
    DraftPrefetch(const DraftPrefetch&) = delete;
    DraftPrefetch& operator=(const DraftPrefetch&) = delete;

    // Hands one more item over; ignored past the capacity. On the thread that made the prefetch.
    void add(Item item);
    // No more items come: a thread that finds none left goes.
    void close();
    std::size_t size() const;

    // Ends the prefetch: the calling thread decodes every item no thread has begun, then waits for
    // those in hand. Answers each image key's copy.
    std::map<QString, Copy> finish();
    // How many items the calling thread of finish() decoded itself.
    int decodedByFinish() const { return m_byFinish; }
    // Whether no more items come and every one is decoded.
    bool isDone() const;

private:
    void work();
    // Decodes the next item handed over, waiting for one (or the close) when asked; false when
    // there is none to take.
    bool decodeNext(bool wait);

    struct Slot {
        Item item;
        Copy copy;
    };
    std::vector<Slot> m_slots; // reserved at the capacity: the threads index it while it grows
    const int m_threadCount;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::size_t m_added = 0;    // under m_lock
    std::size_t m_next = 0;     // the next item to decode; under m_lock
    std::size_t m_finished = 0; // under m_lock
    bool m_closed = false;      // under m_lock
    bool m_stop = false;        // under m_lock
    int m_byFinish = 0;
    std::vector<std::thread> m_threads;
};
