// Arrangement jobs on their worker threads: start, done, result, wait, cancel, restart and
// destruction, and a page's set of jobs. These tests also run under ThreadSanitizer (test.sh).
#include "ArrangementFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

using namespace arrangementtest;
using Failure = CCompositeArrangement::Failure;

namespace {

// A quick design: one block, 12 subjects.
INPUT QuickInput()
{
    INPUT input;
    input.blocks.push_back(MillimetreBlock(0, 0, 300, 200));
    AddDefaultKeySet(input);
    return input;
}

// A pixel design whose search shrinks its cell for a long time: thousands of attempts over
// grids of up to some hundred thousand cells, ending with an arrangement.
INPUT SlowInput()
{
    INPUT input;
    BLOCK block;
    block.area = TVekFrame(VekUnitPixel, 1500, 1500, 3000, 3000);
    block.elements.push_back(TVekFrame(VekUnitPixel, 1500, 1500, 400, 300));
    input.blocks.push_back(block);
    block.area.y += 3100;
    input.blocks.push_back(block);
    AddDefaultKeySet(input);
    return input;
}

constexpr std::int32_t kSlowSubjects = 150000;

TVekSize PixelCell()
{
    return TVekSize(VekUnitPixel, 80, 100);
}

const TVekSize kNoBoard(VekUnitRelative, 1, 1);

// Counts the workers made, and lets a test wait until one has begun.
struct Launches {
    std::atomic<int> made{0};
    std::atomic<int> begun{0};
    CCompositeArrangement::ThreadLauncher launcher()
    {
        return [this](std::function<void()> entry) {
            ++made;
            return std::thread([this, entry = std::move(entry)] {
                ++begun;
                entry();
            });
        };
    }
    void waitBegun(int count) const
    {
        while (begun.load() < count)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
};

bool SameCells(const std::vector<CCompositeArrangement::RESULT>& a, const std::vector<CCompositeArrangement::RESULT>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].cells != b[i].cells || !(a[i].cellSize == b[i].cellSize) || !(a[i].boardFrame == b[i].boardFrame))
            return false;
    return true;
}

} // namespace

TEST(ArrangementJob, AJobNeverStartedIsDoneWithoutAResult)
{
    CCompositeArrangement job;
    EXPECT_TRUE(job.IsArrangementDone());
    EXPECT_FALSE(job.GetArrangementResult());
    EXPECT_FALSE(job.IsArrangementCancelled());
    job.CancelArrangement();
    job.WaitArrangementDone();
    EXPECT_TRUE(job.GetResults().empty());
}

TEST(ArrangementJob, ARunOnItsWorkerGivesTheSameResultsAsTheSearchHere)
{
    CCompositeArrangement job;
    std::atomic<int> notices{0};
    std::atomic<bool> doneWhenNoticed{false};
    job.SetCompletionCallback([&] {
        doneWhenNoticed = job.IsArrangementDone();
        ++notices;
    });
    job.StartArrangementJob(QuickInput(), PortraitCell(), 12, 0, kNoBoard);
    job.WaitArrangementDone();
    ASSERT_TRUE(job.GetArrangementResult());
    EXPECT_EQ(job.GetArrangementFailure(), Failure::None);
    EXPECT_TRUE(SameCells(job.GetResults(), Arrange(QuickInput(), 12).results));
    // The notice follows done, on the worker; the job's destructor waits for it.
    job.CancelArrangement();
    job.StartArrangementJob(QuickInput(), PortraitCell(), -5, 0, kNoBoard);
    job.WaitArrangementDone();
    EXPECT_EQ(job.GetSubjectCount(), 0) << "a negative count is stored as 0";
    job.SetCompletionCallback(nullptr); // waits for the worker that calls the notice
    EXPECT_EQ(notices.load(), 2);
    EXPECT_TRUE(doneWhenNoticed.load());
}

TEST(ArrangementJob, ACancelMidSearchKeepsTheEarlierResults)
{
    CCompositeArrangement job;
    Launches launches;
    job.SetThreadLauncher(launches.launcher());
    job.StartArrangementJob(QuickInput(), PortraitCell(), 12, 0, kNoBoard);
    job.WaitArrangementDone();
    ASSERT_TRUE(job.GetArrangementResult());
    const auto earlier = job.GetResults();

    job.StartArrangementJob(SlowInput(), PixelCell(), kSlowSubjects, 0, kNoBoard);
    launches.waitBegun(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(job.IsArrangementDone());
    job.CancelArrangement();
    EXPECT_TRUE(job.IsArrangementDone());
    EXPECT_TRUE(job.IsArrangementCancelled());
    EXPECT_FALSE(job.GetArrangementResult());
    EXPECT_EQ(job.GetArrangementFailure(), Failure::Cancelled);
    EXPECT_TRUE(SameCells(job.GetResults(), earlier));
}

TEST(ArrangementJob, ARestartStopsTheRunningSearchAndRunsTheNewInputs)
{
    CCompositeArrangement job;
    Launches launches;
    job.SetThreadLauncher(launches.launcher());
    job.StartArrangementJob(SlowInput(), PixelCell(), kSlowSubjects, 0, kNoBoard);
    launches.waitBegun(1);
    job.StartArrangementJob(QuickInput(), PortraitCell(), 12, 0, kNoBoard);
    EXPECT_FALSE(job.IsArrangementCancelled());
    job.WaitArrangementDone();
    EXPECT_TRUE(job.GetArrangementResult());
    EXPECT_EQ(launches.made.load(), 2);
    EXPECT_TRUE(SameCells(job.GetResults(), Arrange(QuickInput(), 12).results));
}

TEST(ArrangementJob, DestroyingARunningJobStopsItsWorkerFirst)
{
    Launches launches;
    std::atomic<int> notices{0};
    {
        auto job = std::make_unique<CCompositeArrangement>();
        job->SetThreadLauncher(launches.launcher());
        job->SetCompletionCallback([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++notices;
        });
        job->StartArrangementJob(SlowInput(), PixelCell(), kSlowSubjects, 0, kNoBoard);
        launches.waitBegun(1);
        job.reset();
    }
    EXPECT_EQ(notices.load(), 1) << "the worker ended, notice included, before the job was freed";
}

TEST(ArrangementJob, AWorkerThatCannotStartLeavesTheJobDoneWithoutAResult)
{
    CCompositeArrangement job;
    job.StartArrangementJob(QuickInput(), PortraitCell(), 12, 0, kNoBoard);
    job.WaitArrangementDone();
    const auto earlier = job.GetResults();
    int notices = 0;
    job.SetCompletionCallback([&] { ++notices; });
    job.SetThreadLauncher([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    job.StartArrangementJob(QuickInput(), PortraitCell(), 8, 0, kNoBoard);
    EXPECT_TRUE(job.IsArrangementDone());
    job.WaitArrangementDone();
    EXPECT_FALSE(job.GetArrangementResult());
    EXPECT_EQ(job.GetArrangementFailure(), Failure::NoWorker);
    EXPECT_TRUE(SameCells(job.GetResults(), earlier));
    EXPECT_EQ(notices, 1);
}

// Block areas in relative units cannot take cells: the frame library throws while the cells are
// placed. The worker still ends the job.
TEST(ArrangementJob, ASearchThatThrowsLeavesTheJobDoneWithoutAResult)
{
    CCompositeArrangement job;
    job.StartArrangementJob(QuickInput(), PortraitCell(), 12, 0, kNoBoard);
    job.WaitArrangementDone();
    const auto earlier = job.GetResults();

    INPUT relative;
    BLOCK block;
    block.area = TVekFrame(VekUnitRelative, 200, 150, 400, 300);
    relative.blocks.push_back(block);
    job.StartArrangementJob(relative, TVekSize(VekUnitRelative, 40, 50), 12, 0, kNoBoard);
    job.WaitArrangementDone();
    EXPECT_FALSE(job.GetArrangementResult());
    EXPECT_EQ(job.GetArrangementFailure(), Failure::Exception);
    EXPECT_TRUE(SameCells(job.GetResults(), earlier));
    EXPECT_THROW(Arrange(relative, 12, 0, TVekSize(VekUnitRelative, 40, 50)), IllegalParentFrameUnits);
}

// A per-subject page with three key-set entries (the default one and two named ones) runs five
// jobs: main, second, and one per entry. A second start reuses the same per-key-set jobs.
TEST(ArrangementJob, APageRunsTwoJobsAndOnePerKeySetEntry)
{
    INPUT plain;
    plain.blocks.push_back(MillimetreBlock(0, 0, 300, 200));
    plain.blocks.push_back(MillimetreBlock(0, 250, 300, 200));
    plain.blocks.push_back(MillimetreBlock(0, 500, 300, 200));
    AddDefaultKeySet(plain);
    INPUT perSubject = plain;
    AddKeySet(perSubject, Keys({"Blue"}), 0, 5, {0});
    AddKeySet(perSubject, Keys({"Red"}), 1, 6, {1});

    CCompositeArrangementJobs jobs;
    Launches launches;
    jobs.SetThreadLauncher(launches.launcher());
    CCompositeArrangementJobs::START start;
    start.cellSize = PortraitCell();
    start.subjectCount = 20;
    start.perSubject = true;
    jobs.StartArrangements(plain, perSubject, start);
    jobs.WaitForArrangements();
    EXPECT_EQ(launches.made.load(), 5);
    ASSERT_EQ(jobs.keySetJobs().size(), 3u);
    EXPECT_TRUE(jobs.AreArrangementsDone(true));
    EXPECT_EQ(jobs.mainJob().GetSubjectCount(), 20);
    // Without the all-subjects flag the featured subject leaves the blocks.
    EXPECT_EQ(jobs.secondJob().GetSubjectCount(), 19);
    const auto* blue = jobs.keySetJobs().at(0).get();
    EXPECT_EQ(blue->GetOwnKeySet(), Keys({"Blue"}));
    EXPECT_TRUE(jobs.keySetJobs().at(-1)->GetOwnKeySet().empty());
    // Blue's job places one Blue subject fewer: 4 in block 0, Red's 6 in block 1, the other 9.
    EXPECT_EQ(blue->GetResults()[0].cells.size(), 4u);
    EXPECT_EQ(blue->GetResults()[1].cells.size(), 6u);
    EXPECT_EQ(blue->GetResults()[2].cells.size(), 9u);

    start.allSubjects = true;
    jobs.StartArrangements(plain, perSubject, start);
    jobs.WaitForArrangements();
    EXPECT_EQ(launches.made.load(), 10);
    EXPECT_EQ(jobs.keySetJobs().at(0).get(), blue) << "the entry's job is reused";
    EXPECT_EQ(jobs.secondJob().GetSubjectCount(), 20);

    // No subjects: every job is stopped and none starts again; results stay.
    start.subjectCount = 0;
    jobs.StartArrangements(plain, perSubject, start);
    EXPECT_EQ(launches.made.load(), 10);
    EXPECT_TRUE(jobs.AreArrangementsDone(true));
    EXPECT_EQ(blue->GetResults()[1].cells.size(), 6u);
}

TEST(ArrangementJob, APageCancelsEveryJobBeforeItStartsThemAgain)
{
    CCompositeArrangementJobs jobs;
    Launches launches;
    jobs.SetThreadLauncher(launches.launcher());
    CCompositeArrangementJobs::START start;
    start.cellSize = PixelCell();
    start.subjectCount = kSlowSubjects;
    start.perSubject = true;
    const INPUT slow = SlowInput();
    jobs.StartArrangements(slow, slow, start);
    launches.waitBegun(3);
    EXPECT_FALSE(jobs.AreArrangementsDone(false));
    start.cellSize = PortraitCell();
    start.subjectCount = 12;
    jobs.StartArrangements(QuickInput(), QuickInput(), start);
    jobs.WaitForArrangements();
    EXPECT_TRUE(jobs.AreArrangementsDone(true));
    EXPECT_EQ(launches.made.load(), 6);
}

// A cancel seen anywhere in the search, in the grid fitting or in the distribution ends the run
// unsuccessful and leaves the results of the last run as they were.
TEST(ArrangementJob, ACancelledRunChangesNoResult)
{
    CCompositeArrangement job;
    job.SetThreadLauncher([](std::function<void()>) -> std::thread { return std::thread(); });
    INPUT input = QuickInput();
    input.blocks[0].elements.push_back(Box(100, 50, 150, 100));
    job.StartArrangementJob(input, PortraitCell(), 12, 0, kNoBoard);
    ASSERT_TRUE(RunArrangement(job));
    const auto earlier = job.GetResults();
    job.CancelArrangement();
    EXPECT_FALSE(RunArrangement(job));
    EXPECT_EQ(job.GetArrangementFailure(), Failure::Cancelled);
    EXPECT_TRUE(SameCells(job.GetResults(), earlier));

    // Inside the grid fitting: a cancelled fit has no capacity.
    const std::vector<TVekFrame> elements{Box(100, 50, 150, 100)};
    const TVekSize board;
    GRID grid(Box(0, 0, 300, 200), elements, 0, board, &job);
    EXPECT_EQ(grid.FitFixedCell(TVekSize(VekUnitMillimetre, 50, 50)), 0);
    GRID free(Box(0, 0, 300, 200), elements, 0, board);
    EXPECT_EQ(free.FitFixedCell(TVekSize(VekUnitMillimetre, 50, 50)), 23);

    // In the spreading of the subjects over the runs, looked at row by row before any surplus
    // is given up (a grid of a million cells takes milliseconds to walk): a cancelled spread
    // has no fill, even where every free cell takes a subject.
    for (bool cancel : {false, true}) {
        CCompositeArrangement spreading;
        GRID spread(Box(0, 0, 300, 200), elements, 0, board, &spreading);
        ASSERT_EQ(spread.FitFixedCell(TVekSize(VekUnitMillimetre, 50, 50)), 23);
        if (cancel)
            spreading.CancelArrangement();
        EXPECT_EQ(spread.BuildGridParts(23, 0, false) < 0.0, cancel);
    }

    // In the placing of the cells, checked row by row (a class of millions takes a while): a
    // cancelled placement leaves no cells. Unless the fit and the distribution run through.
    for (bool cancel : {false, true}) {
        CCompositeArrangement placing;
        GRID placed(Box(0, 0, 300, 200), elements, 0, board, &placing);
        ASSERT_EQ(placed.FitFixedCell(TVekSize(VekUnitMillimetre, 50, 50)), 23);
        const double fill = placed.BuildGridParts(23, 0, false);
        if (cancel)
            placing.CancelArrangement();
        placed.PlaceGridCells(fill, 0);
        EXPECT_EQ(placed.cells().size(), cancel ? 0u : 23u);
    }
}
