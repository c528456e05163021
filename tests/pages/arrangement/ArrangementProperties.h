// Seeded arrangement inputs shaped like real composite designs, the invariants every finished
// arrangement keeps, and a digest of its results; shared by the property test and the fuzz target.
#pragma once

#include "pages/arrangement/Arrangement.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace arrangementproperties {

using namespace vekImage;
using INPUT = CCompositeArrangement::INPUT;
using RESULT = CCompositeArrangement::RESULT;

// SplitMix64: the same numbers on every platform (the standard distributions are not).
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    // Unsigned arithmetic wraps by definition. The state steps by an odd constant, so it passes
    // through all 2^64 values before it repeats.
    std::uint64_t Next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // [lo, hi]
    std::int32_t Int(std::int32_t lo, std::int32_t hi)
    {
        // The range must not be empty: with hi == lo - 1 the divisor is 0. Int(1, 4) takes the
        // remainder by 4, 0 to 3, and adds 1.
        return lo + std::int32_t(Next() % std::uint64_t(hi - lo + 1));
    }
    // [lo, hi), in steps of 1/1024 so that every value is exact in binary.
    double Real(double lo, double hi)
    {
        // Real(0, 20) picks one of 20480 steps. A range narrower than 1/1024 gives lo, because the
        // divisor is kept at 1 or more, and still uses up one draw.
        const double steps = std::floor((hi - lo) * 1024.0);
        return lo + double(Next() % std::uint64_t(std::max(1.0, steps))) / 1024.0;
    }
    bool Chance(int percent) { return Int(0, 99) < percent; }

private:
    std::uint64_t m_state;
};

// One complete set of arguments for a run. The board size stays at the relative 1 × 1 default when
// no block hosts a board.
struct Case {
    INPUT input;
    TVekSize cellSize;
    TVekSize boardSize{VekUnitRelative, 1.0, 1.0, 0.0};
    std::int32_t subjects = 0;
    std::int32_t flags = 0;
    // The key set the job itself belongs to. CheckInvariants expects one subject fewer in that
    // set; an empty value takes nobody off.
    CompositeKeySet own;
};

// Millimetres in the page's units.
inline double Length(double mm, std::int32_t units)
{
    if (units == VekUnitDevice || units == VekUnitPixel)
        return mm * 4.0; // about 100 dpi
    return ConvertLengthUnits(mm, VekUnitMillimetre, units);
}

// A page with 1 to 4 blocks side by side or stacked, design elements over it (some turned),
// perhaps a board, up to three key sets, and a subject count that mostly fits.
inline Case MakeCase(std::uint64_t seed)
{
    // The odd multiplier gives different seeds different states. All draws below come from this
    // one stream, so adding, dropping or reordering one changes every later value of the design
    // and with it the checked-in digests. Draws behind a short-circuited condition count too.
    Random r(seed * 7919 + 17);
    Case c;
    const std::int32_t unitChoices[] = {VekUnitMillimetre, VekUnitInch, VekUnitTwips, VekUnitPixel};
    const std::int32_t units = unitChoices[r.Int(0, 3)];
    const double pageW = r.Real(150, 520);
    const double pageH = r.Real(150, 620);
    const std::int32_t blockCount = r.Int(1, 4);
    const bool stacked = r.Chance(50);
    const double gap = r.Real(0, 20);
    for (std::int32_t b = 0; b < blockCount; ++b) {
        // A 300 mm page with 3 blocks and a gap of 15 gives strips of (300 - 30) / 3 = 90,
        // starting at 0, 105 and 210.
        const double along = ((stacked ? pageH : pageW) - gap * (blockCount - 1)) / blockCount;
        const double start = b * (along + gap);
        double left = stacked ? 0 : start, top = stacked ? start : 0;
        double w = stacked ? pageW : along, h = stacked ? along : pageH;
        // Blocks need not fill their strip.
        const double shrinkW = r.Real(0, w * 0.3), shrinkH = r.Real(0, h * 0.3);
        // Half of the shrinkage goes before the block, so it stays centred in its strip and never
        // reaches into a neighbour's.
        left += shrinkW / 2;
        top += shrinkH / 2;
        w -= shrinkW;
        h -= shrinkH;
        CCompositeArrangement::BLOCK block;
        // A frame is given by its centre and its size, hence the added halves.
        block.area = TVekFrame(units, Length(left + w / 2, units), Length(top + h / 2, units), Length(w, units),
                               Length(h, units), 0.0);
        c.input.blocks.push_back(block);
    }
    // Design elements go to every block, as the content build does.
    const std::int32_t elementCount = r.Chance(40) ? 0 : r.Int(1, 8);
    std::vector<TVekFrame> elements;
    for (std::int32_t e = 0; e < elementCount; ++e) {
        const double w = r.Real(5, pageW * 0.6), h = r.Real(5, pageH * 0.3);
        // This is the element's centre, so an element may hang over the page's edge or lie across
        // several blocks.
        const double x = r.Real(0, pageW), y = r.Real(0, pageH);
        // Fractions of a full turn, with 0.25 a quarter. Three of the eight entries are 0, and
        // 0.125 and 0.9 give slanted elements whose bounding frame is larger than they are.
        const double turns[] = {0.0, 0.0, 0.0, 0.25, 0.5, 0.75, 0.125, 0.9};
        TVekFrame frame(units, Length(x, units), Length(y, units), Length(w, units), Length(h, units),
                        turns[r.Int(0, 7)]);
        // Some elements come in millimetres, like a caption measured apart.
        if (units != VekUnitDevice && units != VekUnitPixel && r.Chance(20))
            frame = ConvertFrameUnits(frame, VekUnitMillimetre);
        elements.push_back(frame);
    }
    for (auto& block : c.input.blocks)
        block.elements = elements;
    if (r.Chance(30)) {
        const std::int32_t host = r.Int(0, blockCount - 1);
        c.input.blocks[std::size_t(host)].boardPosition = r.Int(1, 6);
        const double w = r.Real(40, 160);
        const double h = r.Real(10, 40);
        c.boardSize = TVekSize(units, Length(w, units), Length(h, units), 0.0);
    }
    const double aspects[][2] = {{4, 5}, {3, 4}, {1, 1}, {5, 4}, {2, 3}};
    const auto& aspect = aspects[r.Int(0, 4)];
    c.cellSize = TVekSize(units, Length(aspect[0] * 10, units), Length(aspect[1] * 10, units), 0.0);

    // The empty key set is the entry for subjects without a set of their own. Its number is -1
    // because the named sets count from 0.
    c.input.keySets[CompositeKeySet()].number = -1;
    c.input.keySetNumbers[CompositeKeySet()] = -1;
    std::int32_t keyed = 0;
    // There are always fewer key sets than blocks, so the last block stays open for subjects
    // outside every set. The test for more than one block must come first: with a single block the
    // draw would be Int(1, 0), a division by zero.
    const std::int32_t keySetCount = blockCount > 1 && r.Chance(50) ? r.Int(1, std::min(3, blockCount - 1)) : 0;
    for (std::int32_t k = 0; k < keySetCount; ++k) {
        CompositeKeySet names{QStringLiteral("class %1").arg(k)};
        auto& entry = c.input.keySets[names];
        entry.number = k;
        entry.subjects = r.Int(1, 40);
        keyed += entry.subjects;
        c.input.keySetNumbers[names] = k;
        // Block k takes key set k; block k + keySetCount sometimes too.
        for (std::int32_t b : {k, k + keySetCount}) {
            // The last block is skipped, and a second block is taken about half the time. With 4
            // blocks and 2 sets, set 0 gets block 0 and perhaps block 2, while set 1 gets only
            // block 1, since block 3 is the last.
            if (b >= blockCount - 1 || (b != k && r.Chance(50)))
                continue;
            auto& block = c.input.blocks[std::size_t(b)];
            // The block's own fields, the entry's block list and blockKeySets describe the same
            // assignment and have to agree.
            block.keyed = true;
            block.keySet = names;
            entry.blocks.insert(b);
            c.input.blockKeySets[b] = k;
        }
    }
    // A keyed block whose names matched nobody, now and then.
    if (blockCount > 1 && r.Chance(10))
        c.input.blocks.back().keyed = true;
    // Never fewer than the keyed subjects, so the remainder for the open blocks cannot be
    // negative. The wide range up to 300 brings in designs that may not fit.
    c.subjects = keyed + r.Int(0, r.Chance(80) ? 60 : 300);
    if (keySetCount > 0 && r.Chance(30)) {
        // Set 0 exists whenever there is a key set, and it has at least one subject, so the total
        // stays at 0 or more.
        c.own = CompositeKeySet{QStringLiteral("class 0")};
        c.subjects -= 1;
    }
    // One draw per statement: the order in which a call's arguments are evaluated differs
    // between compilers.
    c.flags = r.Int(0, 3);
    c.flags |= r.Int(0, 3) << 8;
    c.flags |= r.Chance(15) ? 0x1000 : 0;
    // Both scales are positive, so sizes stay positive, but they differ between the axes. Four
    // draws may share this statement because a braced list is evaluated from left to right.
    if (r.Chance(20))
        c.input.transform = {r.Real(0.5, 2), r.Real(0.5, 2), r.Real(-50, 50), r.Real(-50, 50)};
    return c;
}

// Bytes are taken by shifting, lowest first, so the digest does not depend on the machine's byte
// order. Callers cast integers to 64 bits first, as a plain int would be ambiguous between this
// overload and the one for double.
inline void Mix(std::uint64_t& h, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) {
        h ^= (v >> (8 * i)) & 0xFF;
        h *= 0x100000001B3ull;
    }
}

inline void Mix(std::uint64_t& h, double v)
{
    // The bit pattern is hashed, not the value: a difference in the last bit changes the digest,
    // and so does 0.0 against -0.0.
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Mix(h, bits);
}

inline void Mix(std::uint64_t& h, const TVekFrame& f)
{
    Mix(h, std::uint64_t(std::uint32_t(f.units)));
    for (double v : {f.x, f.y, f.width, f.height, f.rotation})
        Mix(h, v);
}

// FNV-1a over every bit of the results.
inline std::uint64_t Digest(bool ok, const std::vector<RESULT>& results)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    Mix(h, std::uint64_t(ok));
    for (const RESULT& result : results) {
        Mix(h, std::uint64_t(std::uint32_t(result.cellSize.units)));
        for (double v : {result.cellSize.width, result.cellSize.height, result.cellSize.rotation})
            Mix(h, v);
        // The count goes in before the cells, so that a cell moved from the end of one result to
        // the start of the next changes the digest.
        Mix(h, std::uint64_t(result.cells.size()));
        for (const TVekFrame& cell : result.cells)
            Mix(h, cell);
        Mix(h, std::uint64_t(result.hasBoard));
        // Mixed in even without a board, so this frame has to be reproducible in that case too.
        Mix(h, result.boardFrame);
    }
    return h;
}

struct Edges {
    double left, top, right, bottom;
};

// Rotation is ignored, so a turned frame must be replaced by its bounding frame first.
inline Edges EdgesOf(const TVekFrame& f)
{
    return {f.x - f.width / 2, f.y - f.height / 2, f.x + f.width / 2, f.y + f.height / 2};
}

// The offset is added in the frame's own units, so a frame has to be in its block's units
// beforehand. With scale 2 and offset 10, a centre at 50 goes to 110 and a width of 20 to 40.
inline TVekFrame ToPage(const INPUT& input, const TVekFrame& f)
{
    const auto& t = input.transform;
    return TVekFrame(f.units, f.x * t.scaleX + t.offsetX, f.y * t.scaleY + t.offsetY, f.width * t.scaleX,
                     f.height * t.scaleY, f.rotation);
}

// Overlap with more than a rounding error's area.
inline bool Overlap(const TVekFrame& a, const TVekFrame& b, double tolerance)
{
    const Edges p = EdgesOf(a), q = EdgesOf(ConvertFrameUnits(b, a.units));
    // Both axes must overlap by more than the tolerance, a length in a's units. Frames from 0 to
    // 50 and from 50 to 100 only touch: 50 - 50 = 0.
    return std::min(p.right, q.right) - std::max(p.left, q.left) > tolerance
        && std::min(p.bottom, q.bottom) - std::max(p.top, q.top) > tolerance;
}

// The invariants of a finished arrangement; an empty text when all hold.
inline std::string CheckInvariants(const Case& c, const std::vector<RESULT>& results)
{
    const INPUT& input = c.input;
    // Checked first, because the code below uses block indices to look up results. Each returned
    // text names the rule that was broken, and only the first one is reported.
    if (results.size() != input.blocks.size())
        return "one result per block";
    // Subjects per block kind.
    std::int64_t total = 0;
    for (const RESULT& result : results)
        total += std::int64_t(result.cells.size());
    if (total != c.subjects)
        return "as many cells as subjects";
    std::int64_t keyedDemand = 0;
    for (const auto& [keys, entry] : input.keySets) {
        if (keys.empty())
            continue;
        // The job's own subject is left out here just as MakeCase left it out of the total.
        std::int64_t demand = entry.subjects - (keys == c.own ? 1 : 0);
        demand = std::max<std::int64_t>(demand, 0);
        keyedDemand += demand;
        std::int64_t got = 0;
        for (std::int32_t b : entry.blocks)
            if (input.blocks[std::size_t(b)].keyed && input.blocks[std::size_t(b)].keySet == keys)
                got += std::int64_t(results[std::size_t(b)].cells.size());
        if (got != demand)
            return "a key set's subjects in its own blocks";
    }
    // Openness is judged by the empty key set, not by the keyed flag, so a keyed block whose names
    // matched nobody is counted here.
    std::int64_t open = 0;
    for (std::size_t b = 0; b < input.blocks.size(); ++b)
        if (input.blocks[b].keySet.empty())
            open += std::int64_t(results[b].cells.size());
    if (open != c.subjects - keyedDemand)
        return "the other subjects in the open blocks";

    // Geometry, in page coordinates.
    std::vector<TVekFrame> cells;
    // Points into results, which does not change here; a pointer into the growing cells vector
    // could be left dangling.
    const TVekFrame* first = nullptr;
    for (std::size_t b = 0; b < results.size(); ++b) {
        const TVekFrame area = ToPage(input, input.blocks[b].area);
        const double scale = std::max(area.width, area.height);
        // The tolerance grows with the block: 300 units give about 3e-7. The constant part keeps
        // it above zero for tiny areas.
        const double eps = scale * 1e-9 + 1e-9;
        const Edges a = EdgesOf(area);
        std::vector<TVekFrame> covers;
        // The order matters: the bounding frame takes in the turn, the conversion brings it to the
        // block's units, and only then does the page transform apply.
        for (const TVekFrame& e : input.blocks[b].elements)
            covers.push_back(ToPage(input, ConvertFrameUnits(GetBoundingFrame(e), input.blocks[b].area.units)));
        for (const TVekFrame& cell : results[b].cells) {
            const Edges e = EdgesOf(cell);
            if (e.left < a.left - eps || e.right > a.right + eps || e.top < a.top - eps || e.bottom > a.bottom + eps)
                return "a cell inside its block's area";
            // Cells and board frame are already in page coordinates, so neither goes through
            // ToPage.
            if (results[b].hasBoard && Overlap(cell, results[b].boardFrame, eps))
                return "a cell off the board";
            for (const TVekFrame& cover : covers)
                if (Overlap(cell, cover, eps))
                    return "a cell off every element";
            if (!first)
                first = &results[b].cells.front();
            const TVekFrame same = ConvertFrameUnits(cell, first->units);
            if (std::fabs(same.width - first->width) > first->width * 1e-9
                || std::fabs(same.height - first->height) > first->height * 1e-9)
                return "one cell size on the page";
            cells.push_back(cell);
        }
    }
    // Sorting by centre lets the inner loop stop early. Cells have one size by now, so centres a
    // full width apart cannot overlap; at a width of 40 the loop looks on to a distance of 80,
    // which leaves a margin.
    std::sort(cells.begin(), cells.end(), [](const TVekFrame& p, const TVekFrame& q) { return p.x < q.x; });
    for (std::size_t i = 0; i < cells.size(); ++i)
        for (std::size_t j = i + 1; j < cells.size() && cells[j].x - cells[i].x < cells[i].width * 2; ++j)
            if (Overlap(cells[i], cells[j], cells[i].width * 1e-9))
                return "cells apart from each other";
    return std::string();
}

} // namespace arrangementproperties
