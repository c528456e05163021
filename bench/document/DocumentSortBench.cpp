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

using benchjob::field;
using benchjob::Sequence;
using benchjob::word;

std::unique_ptr<CTheDocument> makeJob()
{
    auto doc = std::make_unique<CTheDocument>();
    DetailsDefinitions definitions;
    definitions.Items.Add(field("LN", "Lastname", FieldTypeText, SpecialLastName));
    definitions.Items.Add(field("FN", "Firstname", FieldTypeText, SpecialFirstName));
    definitions.Items.Add(field("GR", "Grade", FieldTypeInteger));
    definitions.Folders.Add(field("RM", "Room", FieldTypeInteger));
    doc->SetDetailsDefinitions(definitions);

    Sequence random;
    for (int f = 0; f < kFolders; ++f) {
        FolderRecord folder;
        folder.id = CObjectID(QStringLiteral("F%1").arg(f));
        folder.name = QStringLiteral("Class %1").arg(f);
        folder.values.SetValue("RM", std::int32_t(random.next() % 50));
        doc->Folders().Add(folder);
    }
    for (int s = 0; s < kSubjects; ++s) {
        ItemRecord record;
        record.id = CObjectID(QString::number(s + 1));
        record.label = word(random, 6);
        record.values.SetValue("LN", word(random, 3 + int(random.next() % 5)));
        record.values.SetValue("FN", word(random, 3 + int(random.next() % 4)));
        record.values.SetValue("GR", std::int32_t(random.next() % 12));
        doc->Items().Add(record);
        doc->SubjectsHome().Link(record.id.text(), QStringLiteral("F%1").arg(random.next() % kFolders));
    }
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
