#include "print/PrintWarmUp.h"

#include "foundation/MemoryPages.h"
#include "imaging/model/NamesTable.h"
#include "imaging/model/PdfOperators.h"
#include "imaging/model/Render.h"
#include "imaging/pixels/BitmapCodec.h"
#include "imaging/pixels/PixelWorkers.h"
#include "imaging/text/Text.h"
#include "print/pdf/BuiltInProfiles.h"

#include <QImage>
#include <QPainter>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace vekImage;

// A caption and a names table in their default faces, recorded as a PDF takes them and drawn as
// the Printing dialog's preview does: the fonts found, opened and shaped once. Qt keeps its fonts
// for each thread: this runs on the thread that prints.
void prepareText()
{
    auto caption = std::make_shared<TextObject>();
    caption->setFont(0, -1, LogFontRecord{});
    caption->setText(QStringLiteral("Ada Quinn"));
    caption->setSize(TVekSize(VekUnitInch, 1.0, 0.25));
    auto names = std::make_shared<NamesTable>();
    names->addName(names->addRow(QStringLiteral("Front row")), QStringLiteral("Ada Quinn"));
    const QSize size(300, 75);
    const TVekFrame frame(VekUnitInch, 0.5, 0.125, 1.0, 0.25, 0.0);
    const TVekRect pixels(0, 0, size.width(), size.height());
    TVekMapping mapping(pixels);
    mapping.ToPixels(frame, pixels);
    for (const ImagePtr& object : {ImagePtr(caption), ImagePtr(names)}) {
        recordPdfOperators(*object, size, 300.0);
        QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        DrawImage(*object, painter, mapping, frame, TVekRenderRecord{1, frame}, 0);
    }
}

// A small photo written and read back as a run's JPEG pictures are, whole and at a reduced scale:
// the codec's code and tables are in memory before the first page waits for them.
void preparePictures()
{
    QImage photo(64, 64, QImage::Format_RGB32);
    photo.fill(QColor(200, 150, 120));
    const PixelResult<QByteArray> jpeg = encodeJpeg(photo, 90, 300, 300, QByteArray());
    if (!jpeg.ok())
        return;
    decodeImageData(jpeg.value);
    decodeJpegScaled(reinterpret_cast<const std::uint8_t*>(jpeg.value.constData()), std::size_t(jpeg.value.size()), 1, 4);
}

// Whether the run's memory is mapped; never destroyed, as the thread that maps it may outlive
// the statics at exit.
struct Mapping {
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;
    bool mapped = false;
};
Mapping& mapping()
{
    static auto* state = new Mapping;
    return *state;
}

// The heap grown to the run's size once, here, so that it is this thread's heap; its pages
// written on a thread of their own, so that their faults (some thousands) do not hold up the
// window just shown, and then freed to be the run's. Pieces of a megabyte: below the threshold,
// so from the heap. Without the memory or the thread the first run maps its own, as it always
// did: nothing the user needs to hear of.
void mapRunMemory()
{
    constexpr std::size_t kPiece = std::size_t(1) << 20, kPage = 4096;
    Mapping& state = mapping();
    {
        std::lock_guard lock(state.mutex);
        state.started = true;
        state.mapped = false;
    }
    try {
        auto pieces = std::make_shared<std::vector<std::unique_ptr<char[]>>>();
        pieces->reserve(kPrintRunMemory / kPiece);
        for (std::size_t made = 0; made < kPrintRunMemory; made += kPiece)
            pieces->emplace_back(new char[kPiece]);
        std::thread([pieces, &state] {
            for (const auto& piece : *pieces) {
                volatile char* bytes = piece.get();
                for (std::size_t at = 0; at < kPiece; at += kPage)
                    bytes[at] = 0;
            }
            pieces->clear();
            {
                std::lock_guard lock(state.mutex);
                state.mapped = true;
            }
            state.done.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard lock(state.mutex);
        state.mapped = true;
    }
}

std::atomic<bool> g_prepared{false};

} // namespace

void PrepareForPrinting()
{
    if (g_prepared.exchange(true))
        return;
    UseRunHeapThresholds();
    mapRunMemory();
    // What fails here fails again in the first run, which tells the user; the start of the
    // program goes on.
    try {
        prepareText();
        preparePictures();
        // The threads that share a picture's resampling: the Printing dialog's first preview
        // would start them.
        KeepPixelWorkers();
        // The sRGB colour space every PDF names, made once per process.
        builtInIccProfile(1);
    } catch (...) {
    }
}

void UseRunHeapThresholds()
{
#if defined(__GLIBC__)
    // glibc maps every block over 128 KB on its own and unmaps it when freed until freed blocks
    // teach it otherwise, and gives back the top of its heap beyond 128 KB: the first run's
    // pictures, layers and buffers each came as fresh pages, thousands of page faults the later
    // runs no longer paid. Blocks below the run's memory come from the heap, which keeps twice
    // as much free before giving any back.
    mallopt(M_MMAP_THRESHOLD, int(kPrintRunMemory));
    mallopt(M_TRIM_THRESHOLD, int(2 * kPrintRunMemory));
#endif
}

void WaitUntilPreparedForPrinting()
{
    std::unique_lock lock(mapping().mutex);
    mapping().done.wait(lock, [] { return !mapping().started || mapping().mapped; });
}

#if defined(__GLIBC__)
namespace {

// The heap's blocks in use, whether in its pages or mapped on their own.
std::size_t heapInUse()
{
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

struct FreedMemory {
    std::mutex mutex;
    // What the process held in memory besides the heap's blocks in use as the last trim ended:
    // code, libraries, stacks, and the free pages the trim could not give back. Unknown before
    // the first trim.
    std::optional<std::size_t> besidesBlocks;
};
FreedMemory& freedMemory()
{
    static auto* state = new FreedMemory;
    return *state;
}

} // namespace
#endif

void GiveBackFreedMemory()
{
#if defined(__GLIBC__)
    {
        // The heap's free pages in memory, told from the process's memory less its blocks in use
        // and what it held besides them after the last trim; the print run's among them once
        // mapped again.
        FreedMemory& freed = freedMemory();
        std::lock_guard lock(freed.mutex);
        const std::size_t blocks = heapInUse();
        const std::size_t resident = ResidentBytes();
        const std::size_t runMemory = g_prepared.load() ? kPrintRunMemory : 0;
        if (freed.besidesBlocks && resident && resident < blocks + *freed.besidesBlocks + runMemory + kFreedMemoryKept)
            return;
        malloc_trim(0);
        if (const std::size_t trimmed = ResidentBytes())
            freed.besidesBlocks = trimmed > blocks ? trimmed - blocks : 0;
    }
    if (!g_prepared.load())
        return;
    // A mapping still under way keeps its pieces until it has written them; another is not needed.
    {
        std::lock_guard lock(mapping().mutex);
        if (mapping().started && !mapping().mapped)
            return;
    }
    mapRunMemory();
#endif
}
