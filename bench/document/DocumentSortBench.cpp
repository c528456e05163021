// Sorting the subjects of a large job: 50,000 subjects in 500 folders, by four keys (a folder
// field, a subject field, the person name and the label), with the name keys cached from an
// earlier sort and with the cache emptied first (as after the subjects were loaded).
#include "BenchJob.h"
#include "document/Document.h"
#include "document/DocumentLookups.h"
#include "joblists/ItemsSort.h"

#include <benchmark/benchmark.h>


#include <memory>

namespace {

constexpr int kFolders = 500;
constexpr int kSubjects = 50000;

std::unique_ptr<CTheDocument> makeJob()
{
    auto doc = std::make_unique<CTheDocument>();
    benchjob::addFoldersAndSubjects(*doc, kFolders, kSubjects);
    return doc;
}

CItemsSort fourKeys()
{
    CItemsSort sort;
    sort.keys[0].kind = CItemsSort::FolderKey;
    sort.keys[0].field = QStringLiteral("Room");
    sort.keys[1].kind = CItemsSort::SubjectKey;
    sort.keys[1].field = QStringLiteral("Grade");
    sort.keys[1].ascending = 0;
    sort.keys[2].kind = CItemsSort::SubjectKey; // the person name
    sort.keys[3].kind = CItemsSort::SubjectKey;
    sort.keys[3].field = QStringLiteral("{label}");
    return sort;
}

CTheDocument& job()
{
    static std::unique_ptr<CTheDocument> doc = makeJob();
    return *doc;
}

void SortFourKeys(benchmark::State& state)
{
    CTheDocument& doc = job();
    const CObjectIDList ids = doc.GetItemIds();
    const CItemsSort sort = fourKeys();
    (void)doc.SortItems(ids, sort, nullptr); // fills the name keys
    for (auto _ : state) {
        const CObjectIDList sorted = doc.SortItems(ids, sort, nullptr);
        benchmark::DoNotOptimize(sorted.size());
    }
    state.SetItemsProcessed(state.iterations() * kSubjects);
}
BENCHMARK(SortFourKeys)->Unit(benchmark::kMillisecond);

void SortFourKeysEmptyCache(benchmark::State& state)
{
    CTheDocument& doc = job();
    const CObjectIDList ids = doc.GetItemIds();
    const CItemsSort sort = fourKeys();
    for (auto _ : state) {
        doc.ClearItemCaches();
        const CObjectIDList sorted = doc.SortItems(ids, sort, nullptr);
        benchmark::DoNotOptimize(sorted.size());
    }
    state.SetItemsProcessed(state.iterations() * kSubjects);
}
BENCHMARK(SortFourKeysEmptyCache)->Unit(benchmark::kMillisecond);

} // namespace
