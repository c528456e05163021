// Raw bytes as an arrangement's inputs: any unit code, zero, huge and non-finite sizes, turned
// frames, overlapping key sets, every flag. The search must end, without a crash, either
// unsuccessful or with every subject placed where its key set says.
#include "pages/arrangement/Arrangement.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

using namespace vekImage;

namespace {

// Turns the input bytes into typed values through one forward cursor, so each value depends on how
// many bytes the earlier calls consumed. Adding, removing or reordering a read changes what every
// later byte of a saved input means. The buffer is borrowed and must outlive the reader.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    // Past the end this yields 0 without advancing, so short or empty input still builds a
    // complete job.
    std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::uint32_t Word()
    {
        std::uint32_t v = 0;
        // Least significant byte first: 01 02 00 00 gives 513. Widening before the shift keeps a
        // high top byte out of a sign bit.
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(Byte()) << (8 * i);
        return v;
    }
    double Raw()
    {
        // The low half is read in its own statement because operands of one expression have no
        // fixed evaluation order.
        const std::uint64_t low = Word();
        const std::uint64_t bits = low | (std::uint64_t(Word()) << 32);
        double v;
        // Copying the bits admits NaN, infinities and denormals without breaking aliasing rules.
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // Mostly ordinary lengths; now and then zero, negative, huge or any bit pattern at all.
    double Number()
    {
        const std::uint8_t kind = Byte();
        switch (kind % 16) {
        case 0:
            return Raw();
        case 1:
            return 0.0;
        case 2:
            return 1e9 * (1 + Byte());
        case 3:
            return -double(Byte());
        default:
            return double(Byte() | (Byte() << 8)) / 16.0;
        }
    }
    double Turns()
    {
        // The eighth turn and 0.3 give frames that are not aligned to the axes.
        const double turns[] = {0.0, 0.25, 0.5, 0.75, 0.125, 1.0, -0.25, 0.3};
        return turns[Byte() % 8];
    }
    TVekFrame Frame()
    {
        // The signed remainder keeps its sign, so codes run from -7 to 7, negative ones included.
        const std::int32_t units = std::int8_t(Byte());
        const double x = Number(), y = Number(), w = Number(), h = Number();
        return TVekFrame(units % 8, x, y, w, h, Turns());
    }
    TVekSize Size()
    {
        const std::int32_t units = std::int8_t(Byte());
        const double w = Number(), h = Number();
        return TVekSize(units % 8, w, h, Turns());
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// Bits 0 to 2 pick the names and higher bits are ignored, so few distinct sets exist and
// collisions between blocks, entries and the own set are frequent.
CompositeKeySet Names(std::uint8_t mask)
{
    CompositeKeySet names;
    const char* all[] = {"Anna", "Ben", "Cleo"};
    for (int i = 0; i < 3; ++i)
        if (mask & (1 << i))
            names.insert(QString::fromLatin1(all[i]));
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    CCompositeArrangement::INPUT input;
    const std::int32_t flags = std::int32_t(in.Word());
    const std::int32_t low = in.Byte();
    // Ranges from -16 to 65519, so negative and zero counts occur too.
    const std::int32_t subjects = (low | (in.Byte() << 8)) - 16;
    const TVekSize cell = in.Size();
    const TVekSize board = in.Size();
    const CompositeKeySet own = Names(in.Byte());
    const int blocks = in.Byte() % 5;
    for (int b = 0; b < blocks; ++b) {
        CCompositeArrangement::BLOCK block;
        block.area = in.Frame();
        block.boardPosition = std::int8_t(in.Byte());
        const std::uint8_t keys = in.Byte();
        // The top bit is independent of the name bits: 0x85 is keyed with Anna and Cleo, 0x80 is
        // keyed with an empty set.
        block.keyed = keys & 0x80;
        block.keySet = Names(keys);
        const int elements = in.Byte() % 6;
        for (int e = 0; e < elements; ++e)
            block.elements.push_back(in.Frame());
        input.blocks.push_back(block);
    }
    const int entries = in.Byte() % 4;
    for (int k = 0; k < entries; ++k) {
        // A repeated mask reaches the same entry again: its number and subjects are overwritten,
        // while its block indices accumulate.
        auto& entry = input.keySets[Names(in.Byte())];
        entry.number = std::int8_t(in.Byte());
        entry.subjects = std::int8_t(in.Byte());
        const std::uint8_t members = in.Byte();
        for (int b = 0; b < 6; ++b)
            if (members & (1 << b))
                entry.blocks.insert(b == 5 ? -1 : b);
    }
    if (in.Byte() & 1)
        input.transform = {in.Number(), in.Number(), in.Number(), in.Number()};

    CCompositeArrangement job;
    // The launcher drops the function it is given and returns an empty thread, so the search runs
    // only in the RunArrangement call below, on this thread, where its exceptions can be caught.
    job.SetThreadLauncher([](std::function<void()>) -> std::thread { return std::thread(); });
    job.StartArrangementJobForKeySet(input, cell, subjects, flags, own, board);
    bool ok = false;
    try {
        ok = RunArrangement(job);
    } catch (const vekimage_exception&) {
        // Frames the library cannot map end the run, as on the worker.
        return 0;
    }
    if (!ok) {
        // An unsuccessful run must leave no partial results and must give a reason.
        if (!job.GetResults().empty() || job.GetArrangementFailure() == CCompositeArrangement::Failure::None)
            __builtin_trap();
        return 0;
    }
    // Every subject has exactly one cell, and every key set's subjects are in its own blocks.
    const auto& results = job.GetResults();
    // Results are matched to blocks by index, which the key set check below relies on.
    if (results.size() != input.blocks.size())
        __builtin_trap();
    std::int64_t total = 0;
    for (const auto& result : results)
        total += std::int64_t(result.cells.size());
    if (total != std::max(0, subjects))
        __builtin_trap();
    for (const auto& [keys, entry] : input.keySets) {
        if (keys.empty())
            continue;
        // The own key set needs one cell fewer: 5 subjects demand 4, and 0 stays 0 through the
        // clamp.
        std::int64_t demand = std::max(0, entry.subjects - (keys == own ? 1 : 0));
        std::int64_t got = 0;
        // Only existing blocks keyed with exactly this set count, so a positive demand without
        // such a block must have ended as unsuccessful above.
        for (std::int32_t b : entry.blocks)
            if (b >= 0 && b < std::int32_t(input.blocks.size()) && input.blocks[std::size_t(b)].keyed
                && input.blocks[std::size_t(b)].keySet == keys)
                got += std::int64_t(results[std::size_t(b)].cells.size());
        if (got != demand)
            __builtin_trap();
    }
    return 0;
}
