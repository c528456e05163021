// Re-binding the designer's selection after a rebuild: Rebind of 500 items over the layout of a
// 2,000-object composite against 500 findEquivalent calls on the same layout, turn about in each
// iteration ("x_findEquivalent": Rebind's time over the calls'). Figures taken on a shared
// machine are noisy: the medians of the repetitions count.
#include "details/ParseItemArray.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace vekImage;
using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// 40 groups of 49 fills under one page, with the groups themselves: 2,000 objects and more.
std::shared_ptr<Composite> bigDesign()
{
    auto page = Composite::create();
    for (int g = 0; g < 40; ++g) {
        auto group = Composite::create();
        for (int i = 0; i < 49; ++i)
            group->Add(com::Variant(), QString(), TVekFrame(VekUnitInch, 0.1 + i * 0.1, 0.2, 0.08, 0.1, 0), {},
                       std::make_shared<Fill>());
        page->Add(com::Variant(), QString(), TVekFrame(VekUnitInch, 5, 0.5 + g * 0.6, 6, 0.5, 0), {}, group);
    }
    return page;
}

void BM_Rebind(benchmark::State& state)
{
    const auto page = bigDesign();
    const LayoutPtr first = LayoutItemInRect(page, TVekRect(0, 0, 2000, 3000));
    ParseItemArray selection;
    for (int i = 0; i < 500; ++i)
        selection.Add(first->item(1 + (i * 4) % (first->count() - 1)));
    // The rebuilt composite's layout: the same objects, new items.
    const LayoutPtr rebuilt = LayoutItemInRect(page, TVekRect(0, 0, 2000, 3000));
    std::vector<ParseItemPtr> held(selection.begin(), selection.end());
    std::vector<ParseItemPtr> found;
    found.reserve(held.size());

    double rebind = 0;
    double reference = 0;
    for (auto _ : state) {
        ParseItemArray copy = selection;
        auto t0 = Clock::now();
        copy.Rebind(rebuilt.get());
        rebind += seconds(t0);
        benchmark::DoNotOptimize(copy.GetCount());

        found.clear();
        t0 = Clock::now();
        for (const ParseItemPtr& item : held)
            found.push_back(rebuilt->findEquivalent(item));
        reference += seconds(t0);
        benchmark::DoNotOptimize(found.data());
        if (copy.GetCount() != 500)
            state.SkipWithError("items were lost");
    }
    state.counters["objects"] = double(first->count());
    state.counters["rebind_ms"] = 1000 * rebind / double(state.iterations());
    state.counters["findEquivalent_ms"] = 1000 * reference / double(state.iterations());
    state.counters["x_findEquivalent"] = rebind / reference;
}
BENCHMARK(BM_Rebind)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);

} // namespace
