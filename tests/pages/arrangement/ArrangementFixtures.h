// Small arrangement inputs made in code, shared by the search, property and job tests.
#pragma once

#include "pages/arrangement/Arrangement.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace arrangementtest {

using namespace vekImage;
using BLOCK = CCompositeArrangement::BLOCK;
using INPUT = CCompositeArrangement::INPUT;
using GRID = CCompositeArrangement::GRID;

// A block of w × h millimetres with its top-left corner at (left, top).
inline BLOCK MillimetreBlock(double left, double top, double w, double h, std::vector<TVekFrame> elements = {},
                             std::int32_t board = 0)
{
    BLOCK block;
    block.area = TVekFrame(VekUnitMillimetre, left + w / 2, top + h / 2, w, h, 0.0);
    block.elements = std::move(elements);
    block.boardPosition = board;
    return block;
}

// A frame given by its edges, in millimetres.
inline TVekFrame Box(double left, double top, double right, double bottom, std::int32_t units = VekUnitMillimetre)
{
    return TVekFrame(units, (left + right) / 2, (top + bottom) / 2, right - left, bottom - top, 0.0);
}

inline CompositeKeySet Keys(std::initializer_list<const char*> names)
{
    CompositeKeySet keys;
    for (const char* name : names)
        keys.insert(QString::fromUtf8(name));
    return keys;
}

// Adds a key-set entry with its subjects and marks its blocks keyed with it.
inline void AddKeySet(INPUT& input, const CompositeKeySet& keys, std::int32_t number, std::int32_t subjects,
                      std::initializer_list<std::int32_t> blocks)
{
    auto& entry = input.keySets[keys];
    entry.number = number;
    entry.subjects = subjects;
    for (std::int32_t b : blocks) {
        entry.blocks.insert(b);
        input.blocks[std::size_t(b)].keyed = true;
        input.blocks[std::size_t(b)].keySet = keys;
        input.blockKeySets[b] = number;
    }
    input.keySetNumbers[keys] = number;
}

// The default entry that the content build always makes.
inline void AddDefaultKeySet(INPUT& input)
{
    input.keySets[CompositeKeySet()].number = -1;
    input.keySetNumbers[CompositeKeySet()] = -1;
}

// A portrait subject cell of 4:5.
inline TVekSize PortraitCell()
{
    return TVekSize(VekUnitMillimetre, 40.0, 50.0, 0.0);
}

struct Outcome {
    bool ok = false;
    CCompositeArrangement::Failure failure = CCompositeArrangement::Failure::None;
    std::vector<CCompositeArrangement::RESULT> results;
    CCompositeArrangement::STATISTICS statistics;
};

// Runs the search on this thread through a job that never starts a worker.
inline Outcome Arrange(const INPUT& input, std::int32_t subjects, std::int32_t flags = 0,
                       TVekSize cell = PortraitCell(), TVekSize board = TVekSize(VekUnitRelative, 1.0, 1.0, 0.0),
                       const CompositeKeySet& own = CompositeKeySet())
{
    CCompositeArrangement job;
    // The worker is never made: the job copies the inputs, reports done at once, and the
    // search then runs here.
    job.SetThreadLauncher([](std::function<void()>) -> std::thread { return std::thread(); });
    job.StartArrangementJobForKeySet(input, cell, subjects, flags, own, board);
    Outcome run;
    run.ok = RunArrangement(job);
    run.failure = job.GetArrangementFailure();
    run.results = job.GetResults();
    run.statistics = job.GetStatistics();
    return run;
}

} // namespace arrangementtest
