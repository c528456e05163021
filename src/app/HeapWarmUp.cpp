#include "app/HeapWarmUp.h"

#include "print/PrintWarmUp.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>


namespace {

// Below glibc's least threshold for mapping a block on its own (128 KB): the pieces come from
// the heap, next to each other, and freed they join into free memory that later blocks split.
// Making a piece writes its first page here: the fewer the pieces, the fewer of those.
constexpr std::size_t kPiece = std::size_t(120) << 10;
constexpr std::size_t kPage = 4096;

// A piece's way: waiting for the thread, being written by it, written, or given back (by the
// release, or by the thread where the release came while it wrote the piece).
enum PieceState : int { Waiting, Writing, Written, Released };

} // namespace

struct HeapWarmUp::State {
    std::vector<char*> pieces;
    std::unique_ptr<std::atomic<int>[]> states;
    std::atomic<std::size_t> written{0};
};

HeapWarmUp::~HeapWarmUp() { Release(); }

void HeapWarmUp::Start(std::size_t bytes)
{
    Release();
    const std::size_t count = bytes / kPiece;
    if (count == 0)
        return;
    auto state = std::make_shared<State>();
    try {
        state->pieces.reserve(count);
        state->states = std::make_unique<std::atomic<int>[]>(count);
        for (std::size_t i = 0; i < count; ++i) {
            char* piece = static_cast<char*>(std::malloc(kPiece));
            if (!piece)
                break;
            state->pieces.push_back(piece);
        }
        for (std::size_t i = 0; i < state->pieces.size(); ++i)
            state->states[i].store(Waiting, std::memory_order_relaxed);
        std::thread([state] {
            for (std::size_t i = 0; i < state->pieces.size(); ++i) {
                int expected = Waiting;
                if (!state->states[i].compare_exchange_strong(expected, Writing, std::memory_order_acq_rel))
                    return; // released: the rest are the release's
                volatile char* bytes = state->pieces[i];
                for (std::size_t at = 0; at < kPiece; at += kPage)
                    bytes[at] = 0;
                expected = Writing;
                if (!state->states[i].compare_exchange_strong(expected, Written, std::memory_order_acq_rel))
                    std::free(state->pieces[i]);
                state->written.fetch_add(1, std::memory_order_release);
            }
        }).detach();
    } catch (const std::exception&) {
        // No memory for the bookkeeping or no thread: nothing to warm.
        for (char* piece : state->pieces)
            std::free(piece);
        return;
    }
    m_state = std::move(state);
}

bool HeapWarmUp::IsWritten() const
{
    return m_state && m_state->written.load(std::memory_order_acquire) == m_state->pieces.size();
}

void HeapWarmUp::Release()
{
    if (!m_state)
        return;
    UseRunHeapThresholds();
    const std::shared_ptr<State> state = std::move(m_state);
    for (std::size_t i = 0; i < state->pieces.size(); ++i)
        if (state->states[i].exchange(Released, std::memory_order_acq_rel) != Writing)
            std::free(state->pieces[i]);
}
