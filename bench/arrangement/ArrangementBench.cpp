// The composite arrangement search and its jobs: the search over class sizes and designs, the
// time a cancel takes on the slowest search, and many composites' jobs at once.
//   arrangement_bench --benchmark_filter=Search   (RunArrangement, target: N = 1,000 within 100 ms)
//   arrangement_bench --benchmark_filter=PreviewPaint (N = 1,000: the search against one engine
//                                                      paint of the arranged page at 96 dpi)
//   arrangement_bench --benchmark_filter=Cancel   (target: at most 10 ms and 1/20 of the run;
//                                                  CancelTail: the 95th percentile at most 10 ms)
//   arrangement_bench --benchmark_filter=Composites
#include "support/PairedRuns.h"

#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/text/Text.h"
#include "pages/arrangement/Arrangement.h"

#include <QPainter>
#include <QString>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using namespace vekImage;

namespace {

enum Units { Millimetres = 0, Pixels = 1 };
enum Page { A4 = 0, Large = 1 }; // A4 portrait; 20 × 24 in

// A design of the given page, blocks stacked down the page, elements spread over it, a board in
// the first block, and key sets on all blocks but the last.
struct Design {
    CCompositeArrangement::INPUT input;
    TVekSize cell;
    TVekSize board{VekUnitRelative, 1.0, 1.0, 0.0};
};

Design MakeDesign(int blocks, int elements, bool board, int keySets, int subjects, Page page, Units units)
{
    Design d;
    // Pixel designs at 300 dpi.
    const double perMm = units == Pixels ? 300.0 / 25.4 : 1.0;
    const std::int32_t code = units == Pixels ? VekUnitPixel : VekUnitMillimetre;
    const double pageW = (page == A4 ? 210.0 : 508.0) * perMm;
    const double pageH = (page == A4 ? 297.0 : 609.6) * perMm;
    const double margin = 10 * perMm, gap = 8 * perMm;
    const double blockH = (pageH - 2 * margin - gap * (blocks - 1)) / blocks;
    std::vector<TVekFrame> items;
    for (int e = 0; e < elements; ++e) {
        // Captions and logos: a few across the page, in a fixed pattern.
        const double x = margin + (pageW - 2 * margin) * ((e * 37) % 100) / 100.0;
        const double y = margin + (pageH - 2 * margin) * ((e * 61) % 100) / 100.0;
        items.push_back(
            TVekFrame(code, x, y, (12 + e % 5 * 6) * perMm, (6 + e % 3 * 4) * perMm, e % 7 == 3 ? 0.25 : 0.0));
    }
    for (int b = 0; b < blocks; ++b) {
        CCompositeArrangement::BLOCK block;
        block.area = TVekFrame(code, pageW / 2, margin + b * (blockH + gap) + blockH / 2, pageW - 2 * margin, blockH);
        block.elements = items;
        d.input.blocks.push_back(block);
    }
    if (board) {
        d.input.blocks[0].boardPosition = 4;
        d.board = TVekSize(code, 80 * perMm, 20 * perMm);
    }
    d.input.keySets[CompositeKeySet()].number = -1;
    const int keyed = std::min(keySets, blocks - 1);
    for (int k = 0; k < keyed; ++k) {
        const CompositeKeySet names{QStringLiteral("class %1").arg(k)};
        auto& entry = d.input.keySets[names];
        entry.number = k;
        entry.subjects = subjects / (blocks + 1);
        entry.blocks.insert(k);
        d.input.blocks[std::size_t(k)].keyed = true;
        d.input.blocks[std::size_t(k)].keySet = names;
    }
    d.cell = TVekSize(code, 32 * perMm, 40 * perMm);
    return d;
}

// A job that never starts a worker: the search runs here.
std::unique_ptr<CCompositeArrangement> MakeJob(const Design& d, int subjects)
{
    auto job = std::make_unique<CCompositeArrangement>();
    job->SetThreadLauncher([](std::function<void()>) -> std::thread { return std::thread(); });
    job->StartArrangementJob(d.input, d.cell, subjects, 0, d.board);
    return job;
}

// Args: subjects, blocks, elements, board, key sets, page, units.
void Search(benchmark::State& state)
{
    const int subjects = int(state.range(0));
    const Design d = MakeDesign(int(state.range(1)), int(state.range(2)), state.range(3) != 0, int(state.range(4)),
                                subjects, Page(state.range(5)), Units(state.range(6)));
    auto job = MakeJob(d, subjects);
    std::vector<double> times;
    bool ok = false;
    for (auto _ : state) {
        times.push_back(benchsupport::millisecondsOf([&] { ok = RunArrangement(*job); }));
    }
    const auto& stats = job->GetStatistics();
    state.counters["median_ms"] = benchsupport::median(times);
    state.counters["arranged"] = ok;
    state.counters["attempts"] = double(stats.attempts);
    state.counters["fitgrid_calls"] = double(stats.fitGridCalls);
    state.counters["cells_scanned"] = double(stats.cellsScanned);
}

void SearchArgs(benchmark::internal::Benchmark* b)
{
    for (int n : {30, 100, 300, 1000, 3000})
        for (int blocks : {1, 4})
            for (int elements : {0, 20})
                for (int board : {0, 1})
                    for (int keySets : {0, 3})
                        for (int page : {A4, Large})
                            for (int units : {Millimetres, Pixels})
                                // Every dimension at each class size would be 320 cases: the
                                // base and each dimension apart, then all together.
                                if ((blocks == 1) + (elements == 0) + (board == 0) + (keySets == 0) >= 3
                                    || (blocks == 4 && elements == 20 && board == 1 && keySets == 3))
                                    b->Args({n, blocks, elements, board, keySets, page, units});
    b->ArgNames({"N", "blocks", "elements", "board", "keysets", "page", "pixels"});
}
BENCHMARK(Search)->Apply(SearchArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.05);

// The page as the preview shows it once arranged: the design's elements, the board, and in every
// cell the subject's picture (shrunk as the preview holds it for a class this size) over the
// subject's name. Frames in the design's units; the page frame is the whole page.
struct ArrangedPage {
    std::shared_ptr<Composite> image;
    TVekFrame frame;
};

ArrangedPage MakeArrangedPage(const Design& d, const CCompositeArrangement& job, Page page, Units units)
{
    const double perMm = units == Pixels ? 300.0 / 25.4 : 1.0;
    const std::int32_t code = units == Pixels ? VekUnitPixel : VekUnitMillimetre;
    const double pageW = (page == A4 ? 210.0 : 508.0) * perMm;
    const double pageH = (page == A4 ? 297.0 : 609.6) * perMm;
    ArrangedPage arranged;
    arranged.frame = TVekFrame(code, pageW / 2, pageH / 2, pageW, pageH);
    arranged.image = Composite::create();
    arranged.image->setSize(TVekSize(code, pageW, pageH));
    const auto fill = [](QColor colour) {
        auto object = std::make_shared<Fill>();
        object->setColors(colorRefFromColour(colour), colorRefFromColour(colour));
        return object;
    };
    arranged.image->Add(com::Variant(), QStringLiteral("backdrop"), arranged.frame, {}, fill(QColor(240, 236, 228)));
    int n = 0;
    if (!d.input.blocks.empty())
        for (const TVekFrame& element : d.input.blocks.front().elements)
            arranged.image->Add(com::Variant(), QStringLiteral("element/%1").arg(n++), element, {},
                                fill(QColor(90, 60, 40)));
    int k = 0;
    for (const CCompositeArrangement::RESULT& result : job.GetResults()) {
        if (result.hasBoard)
            arranged.image->Add(com::Variant(), QStringLiteral("board/%1").arg(k), result.boardFrame, {},
                                fill(QColor(30, 50, 90)));
        for (const TVekFrame& cell : result.cells) {
            QImage pixels(32, 40, QImage::Format_RGB32);
            pixels.fill(QColor::fromHsv((k * 37) % 360, 160, 200));
            auto bitmap = Bitmap::create();
            bitmap->setPixels(pixels);
            auto graphic = std::make_shared<RasterGraphic>();
            graphic->setBitmap(bitmap);
            auto hole = std::make_shared<ImageHole>();
            hole->setFitMode(FitModeFill);
            hole->setImage(graphic);
            auto name = std::make_shared<TextObject>();
            name->setText(QStringLiteral("Subject %1").arg(k));
            auto picture = Composite::create();
            picture->setSize(d.cell);
            const double w = d.cell.width, h = d.cell.height;
            picture->Add(com::Variant(), QStringLiteral("picture"), TVekFrame(code, w / 2, w / 2, w, w), {}, hole);
            picture->Add(com::Variant(), QStringLiteral("name"), TVekFrame(code, w / 2, (w + h) / 2, w, h - w), {},
                         name);
            arranged.image->Add(com::Variant(), QStringLiteral("block/%1").arg(k++), cell, {}, picture);
        }
    }
    return arranged;
}

// Args as for Search. One search against one preview paint of the page it arranged (the
// engine's DrawImage at 96 dpi), turn about; the claim: the search within 100 ms and below one
// paint ("ratio" under 1).
void SearchAgainstPreviewPaint(benchmark::State& state)
{
    const int subjects = int(state.range(0));
    const Page page = Page(state.range(5));
    const Units units = Units(state.range(6));
    const Design d = MakeDesign(int(state.range(1)), int(state.range(2)), state.range(3) != 0, int(state.range(4)),
                                subjects, page, units);
    auto job = MakeJob(d, subjects);
    if (!RunArrangement(*job)) {
        state.SkipWithError("no arrangement");
        return;
    }
    const ArrangedPage arranged = MakeArrangedPage(d, *job, page, units);
    // 96 dpi over the page's size in inches.
    const double inchW = page == A4 ? 210.0 / 25.4 : 20.0, inchH = page == A4 ? 297.0 / 25.4 : 24.0;
    const TVekRect device(0, 0, int(std::lround(inchW * 96)), int(std::lround(inchH * 96)));
    TVekMapping mapping(device);
    mapping.ToPixels(arranged.frame, device);
    QImage preview(device.right - device.left, device.bottom - device.top, QImage::Format_RGB32);
    bool ok = false;
    benchsupport::runPaired(
        state, [&] { ok = RunArrangement(*job); },
        [&] {
            preview.fill(Qt::white);
            QPainter painter(&preview);
            DrawImage(*arranged.image, painter, mapping, arranged.frame, TVekRenderRecord{1, arranged.frame}, 0);
        });
    state.counters["arranged"] = ok;
    state.counters["cells"] = double(subjects);
    if (qEnvironmentVariableIsSet("ARRANGEMENT_BENCH_SAVE"))
        preview.save(QStringLiteral("/tmp/arranged-preview-%1-%2.png").arg(int(page)).arg(int(units)));
}
BENCHMARK(SearchAgainstPreviewPaint)
    ->ArgNames({"N", "blocks", "elements", "board", "keysets", "page", "pixels"})
    ->Args({1000, 1, 0, 0, 0, A4, Millimetres})
    ->Args({1000, 1, 0, 0, 0, Large, Pixels})
    ->Args({1000, 4, 20, 1, 3, A4, Millimetres})
    ->Args({1000, 4, 20, 1, 3, Large, Pixels})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);

// The slowest search: a large pixel design with more subjects than fit above the 20 mm² floor,
// so that every start shrinks its cell to the floor. A cancel is given halfway through the run
// (wall time) and the time until CancelArrangement returns is measured.
void CancelLatency(benchmark::State& state)
{
    const int subjects = 5000000;
    const Design d = MakeDesign(4, 20, true, 3, subjects, Large, Pixels);
    auto sync = MakeJob(d, subjects);
    const double full = benchsupport::millisecondsOf([&] { RunArrangement(*sync); });
    std::vector<double> latencies, fulls{full};
    CCompositeArrangement job;
    int cancelled = 0;
    for (auto _ : state) {
        job.StartArrangementJob(d.input, d.cell, subjects, 0, d.board);
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(full / 2));
        latencies.push_back(benchsupport::millisecondsOf([&] { job.CancelArrangement(); }));
        // Only runs that the cancel stopped count.
        if (job.GetArrangementFailure() == CCompositeArrangement::Failure::Cancelled)
            ++cancelled;
        else
            latencies.pop_back();
        fulls.push_back(benchsupport::millisecondsOf([&] { RunArrangement(*sync); }));
    }
    state.counters["cancelled_runs"] = cancelled;
    if (latencies.empty())
        latencies.push_back(0.0);
    const double latency = benchsupport::median(latencies), run = benchsupport::median(fulls);
    state.counters["cancel_ms"] = latency;
    state.counters["max_cancel_ms"] = *std::max_element(latencies.begin(), latencies.end());
    state.counters["uncancelled_ms"] = run;
    state.counters["ratio"] = run > 0 ? latency / run : 0;
    state.counters["attempts"] = double(sync->GetStatistics().attempts);
    state.counters["cells_scanned"] = double(sync->GetStatistics().cellsScanned);
}
BENCHMARK(CancelLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

// The tail of the time a cancel takes on a class of a million subjects, where one grid holds a
// million cells: cancels spread evenly over the whole run (the search, the distribution, the
// placing and the results), each timed from CancelArrangement's call to its return. Reports
// the median, the 95th percentile and the worst, against the run left to finish.
void CancelTail(benchmark::State& state)
{
    const int subjects = 1000000;
    const Design d = MakeDesign(1, 20, true, 0, subjects, Large, Pixels);
    auto sync = MakeJob(d, subjects);
    std::vector<double> fulls;
    for (int i = 0; i < 3; ++i)
        fulls.push_back(benchsupport::millisecondsOf([&] { RunArrangement(*sync); }));
    const double full = benchsupport::median(fulls);
    std::vector<double> latencies;
    const int points = 40;
    CCompositeArrangement job;
    int step = 0, cancelled = 0;
    for (auto _ : state) {
        // Each cancel at its own share of the run, so that every part of it is hit.
        const double at = full * (0.5 + step++ % points) / points;
        job.StartArrangementJob(d.input, d.cell, subjects, 0, d.board);
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(at));
        const double latency = benchsupport::millisecondsOf([&] { job.CancelArrangement(); });
        // Only runs that the cancel stopped count.
        if (job.GetArrangementFailure() == CCompositeArrangement::Failure::Cancelled) {
            latencies.push_back(latency);
            ++cancelled;
        }
    }
    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double share) {
        return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, std::size_t(share * latencies.size()))];
    };
    state.counters["cancelled_runs"] = cancelled;
    state.counters["median_cancel_ms"] = percentile(0.5);
    state.counters["p95_cancel_ms"] = percentile(0.95);
    state.counters["max_cancel_ms"] = latencies.empty() ? 0.0 : latencies.back();
    state.counters["uncancelled_ms"] = full;
    state.counters["cells"] = double(sync->GetResults().empty() ? 0 : sync->GetResults()[0].cells.size());
    // What a cancel would wait for if it freed the run's cells itself.
    auto copy = sync->GetResults();
    state.counters["free_cells_ms"] = benchsupport::millisecondsOf([&] { copy = {}; });
}
BENCHMARK(CancelTail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(120);

// 200 class photos, each with a second arrangement and three key-set entries: five jobs each,
// all started at once as the print road does. Time until every job is done, and the most
// workers running at one time, against the machine's cores.
void Composites(benchmark::State& state)
{
    const int composites = 200, subjects = 30;
    const Design plain = MakeDesign(3, 6, true, 0, subjects, A4, Millimetres);
    const Design perSubject = MakeDesign(3, 6, true, 2, subjects, A4, Millimetres);
    std::atomic<int> running{0}, peak{0};
    const auto launcher = [&](std::function<void()> entry) {
        return std::thread([&, entry = std::move(entry)] {
            const int now = ++running;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            entry();
            --running;
        });
    };
    std::vector<double> times;
    for (auto _ : state) {
        std::vector<std::unique_ptr<CCompositeArrangementJobs>> pages;
        for (int i = 0; i < composites; ++i) {
            pages.push_back(std::make_unique<CCompositeArrangementJobs>());
            pages.back()->SetThreadLauncher(launcher);
        }
        CCompositeArrangementJobs::START start;
        start.cellSize = plain.cell;
        start.boardSize = plain.board;
        start.subjectCount = subjects;
        start.perSubject = true;
        times.push_back(benchsupport::millisecondsOf([&] {
            for (auto& page : pages)
                page->StartArrangements(plain.input, perSubject.input, start);
            for (auto& page : pages)
                page->WaitForArrangements();
        }));
    }
    state.counters["all_done_ms"] = benchsupport::median(times);
    state.counters["jobs"] = composites * 5;
    state.counters["peak_threads"] = peak.load();
    state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(Composites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
