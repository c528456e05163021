// The print run's own cost: a synthetic job (2,000 subjects, 60 composites of 35, 4,000 queue
// entries) printed to a back-end that does nothing, against handing the same pages, built the same
// way, straight to that back-end. Both run alternately in one process; medians are reported. The
// run's resident memory is sampled after 400 and after 4,000 pages. The count pass and the job's
// own share of it (its sort and the subjects' homes) are reported apart.
#include "pages/Page.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintTo.h"
#include "support/ProcessMemory.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <algorithm>
#include <chrono>
#include <unordered_map>

using benchsupport::residentKilobytes;

namespace {

// 60 composites of 35 want 2,100 members from 2,000 subjects, so the last ones wrap round:
// composite 57 begins at index 1995 and takes index 0 as its sixth member. The 4,000 entries go
// through the subjects twice, so E0 and E2000 share one.
constexpr int kSubjects = 2000;
constexpr int kFolders = 50;
constexpr int kComposites = 60;
constexpr int kMembers = 35;
constexpr int kEntries = 4000;

// The job with look-ups in constant time, so that the run's own cost shows.
class SyntheticJob : public IVintrelJob {
public:
    SyntheticJob()
    {
        for (int i = 0; i < kSubjects; ++i) {
            const QString id = QString::number(i + 1);
            subjects.push_back(id);
            const QString folder = QStringLiteral("F%1").arg(i % kFolders);
            home[id] = folder;
            links[folder].push_back(id);
            // Names run against the ids, so the two sorts give different orders.
            namePosition[id] = (i * 7919) % kSubjects;
            // Folder number first, then subject order within it: i = 1 gives 2001 and i = 51 gives
            // 2051, both after 1950, the last of F0. Since i stays below kSubjects, no two
            // positions meet. The name positions are distinct too, as 7919 shares no factor with
            // 2000; there i = 1 gives 1919.
            folderPosition[id] = (i % kFolders) * kSubjects + i;
        }
        for (int c = 0; c < kComposites; ++c) {
            CompositeMembers members;
            for (int m = 0; m < kMembers; ++m)
                members.members.push_back(subjects[std::size_t((c * kMembers + m) % kSubjects)]);
            members.laidOut = true;
            composites.emplace_back(QStringLiteral("C%1").arg(c), members);
        }
        for (int e = 0; e < kEntries; ++e) {
            const QString id = QStringLiteral("E%1").arg(e);
            entries.push_back(id);
            entrySubject[id] = subjects[std::size_t(e % kSubjects)];
        }
    }

    // Chooses the order SortItems gives, which does not look at the sort it is passed. Whoever
    // sets it must give the CVintrel a sort with the matching first key, as the benchmark does, so
    // that both describe one order.
    bool byFolder = true;
    std::vector<QString> subjects;
    std::unordered_map<QString, QString> home;
    std::unordered_map<QString, std::vector<QString>> links;
    std::unordered_map<QString, int> namePosition, folderPosition;
    std::vector<std::pair<QString, CompositeMembers>> composites;
    std::vector<QString> entries;
    std::unordered_map<QString, QString> entrySubject;

    QString GetCurrentQueueId() override { return QStringLiteral("Q"); }
    CObjectIDList GetItemIds() override { return CObjectIDList(subjects); }
    CObjectIDList GetSubjectLinks(const QString& folder) override { return CObjectIDList(links[folder]); }
    QString FindSubjectHome(const QString& subject) override { return home[subject]; }
    // Each id's position is looked up once and sorted along with it, not on every comparison,
    // which keeps hashing out of the n log n part. Positions are distinct, so the unstable
    // std::sort still has one possible result. An id the job does not know would get position 0.
    CObjectIDList SortItems(const CObjectIDList& ids, const CItemsSort&) override
    {
        auto& position = byFolder ? folderPosition : namePosition;
        std::vector<std::pair<int, QString>> keyed;
        keyed.reserve(ids.size());
        for (const QString& id : ids)
            keyed.emplace_back(position[id], id);
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<QString> sorted;
        sorted.reserve(keyed.size());
        for (auto& [key, id] : keyed)
            sorted.push_back(std::move(id));
        return CObjectIDList(sorted);
    }
    bool HasItem(const QString& subject) override { return home.count(subject) != 0; }
    std::vector<QString> GetCompositeIds() override
    {
        std::vector<QString> ids;
        for (const auto& [id, members] : composites)
            ids.push_back(id);
        return ids;
    }
    CompositeCopies GetCompositeCopies(const QString&) override { return {}; }
    // The id must be one of those GetCompositeIds gives: the search result is dereferenced as it
    // is.
    CompositeMembers GetCompositeMembers(const QString& id) override
    {
        return std::find_if(composites.begin(), composites.end(), [&](const auto& c) { return c.first == id; })->second;
    }
    std::int32_t GetOrderedQuantity(const QString&) override { return 1; }
    CObjectIDList GetGroupIds() override { return {}; }
    GroupMembers CollectGroupMembers(const QString&) override { return {}; }
    std::vector<QString> GetQueueEntries(const QString&) override { return entries; }
    bool IsQueueEntryFlag0(const QString&) override { return false; }
    QueueEntry GetQueueEntry(const QString& id) override { return {entrySubject[id], 1}; }
    // Ids are E and a number without leading zeros, so a longer id is the later one: E10 against
    // E9 gives 1, where a plain string comparison would put E10 first. Strings are compared only
    // between ids of equal length.
    int CompareQueueEntries(const QString& a, const QString& b) override
    {
        return a.size() != b.size() ? (a.size() > b.size() ? 1 : -1) : QString::compare(a, b) > 0 ? 1 : 0;
    }
    QString GetQueueEntryPackName(const QString&) override { return {}; }
    QString GetCompositeName(const QString&) override { return {}; }
    QString GetGroupFolderName(const QString&) override { return {}; }
};

// A page with a title and a size but no picture, so that page work does not hide the run's own
// bookkeeping.
class LightPage : public CPage {
public:
    explicit LightPage(QString title) : CPage(nullptr), m_title(std::move(title)) {}
    QString GetTitle() const override { return m_title; }
    vekImage::TVekSize& GetPageSize(vekImage::TVekSize& size) const override
    {
        return size = vekImage::TVekSize(vekImage::VekUnitInch, 4, 6, 0);
    }
    vekImage::ImagePtr GetPageImage(int) override { return nullptr; }
    int GetVariant() const override { return m_variant; }
    int SetVariant(int variant) override { return std::exchange(m_variant, variant); }

private:
    QString m_title;
    int m_variant = 0;
};

// Counts the composites it makes. A fresh factory serves each half of each pass, so
// composite_builds and direct_composite_builds are counts for a single print and show whether both
// halves reuse cached composites alike.
class Factory : public IPrintPageFactory {
public:
    std::unique_ptr<CPage> MakePackItem(const QString& id) override { return std::make_unique<LightPage>(id); }
    std::shared_ptr<CPage> MakeComposite(const QString& id) override
    {
        ++compositeBuilds;
        return std::make_shared<LightPage>(id);
    }
    std::shared_ptr<CPage> MakeGroup(const QString& id) override { return std::make_shared<LightPage>(id); }
    std::unique_ptr<CPage> MakeFolderHeader(const QString& id, const QString&) override
    {
        return std::make_unique<LightPage>(id);
    }
    std::unique_ptr<CPage> MakeSubjectStrip(const QString& id, const QString&) override
    {
        return std::make_unique<LightPage>(id);
    }
    int compositeBuilds = 0;
};

class NullTarget : public CPrintTo {
public:
    NullTarget() : CPrintTo(nullptr) {}
    // The index counts from 0, so 399 is the 400th page and 3999 the 4,000th. The samples are
    // taken in the middle of the print, with whatever the run holds then; a print that ends sooner
    // leaves its sample at 0. Both halves use this target, so both bear the cost of sampling.
    bool RenderPage(IPrintProgress*, CPage& page, int, int index) override
    {
        benchmark::DoNotOptimize(page.GetTitle());
        if (index == 399)
            rssAt400 = residentKilobytes();
        if (index == 3999)
            rssAt4000 = residentKilobytes();
        ++pages;
        return true;
    }
    long rssAt400 = 0, rssAt4000 = 0;
    int pages = 0;
};

// What the walk hands over, recorded once: the reference hands the same pages straight over.
struct Step {
    std::int32_t kind;
    QString key;
    std::int32_t copies;
};
// StreamSubjects calls Subject, which passes the recorder on as the package stream, so the
// packages land in steps in the order of the walk. The CVintrel is held by reference and must
// outlive the recorder.
class Recorder : public CVintrel::SUBJECT_STREAM, public CVintrel::PACKAGE_STREAM {
public:
    explicit Recorder(const CVintrel& vintrel) : m_vintrel(vintrel) {}
    bool FolderChange(const QString&) override { return true; }
    bool Subject(const QString& subject) override { return m_vintrel.StreamSubjectPages(subject, *this); }
    bool Package(std::int32_t kind, const QString& key, std::int32_t copies, std::int32_t) override
    {
        steps.push_back({kind, key, copies});
        return true;
    }
    std::vector<Step> steps;

private:
    const CVintrel& m_vintrel;
};

// Needs at least one value. Of 15 samples it gives the 8th smallest, so a single slow pass does
// not decide the result.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_PrintRunOverhead(benchmark::State& state)
{
    auto job = std::make_shared<SyntheticJob>();
    job->byFolder = state.range(0) == 0;
    CVintrel vintrel(nullptr, job);
    FileOpenEvent opened;
    vintrel.OnEvent(nullptr, &opened);
    vintrel.SelectAllFolders();
    CItemsSort sort;
    sort.keys[0].kind = job->byFolder ? CItemsSort::FolderKey : CItemsSort::SubjectKey;
    // The open event, the selection and the sort have to be in place before the recorder walks the
    // subjects. The timed run uses the same vintrel, so its pages follow the recorded order.
    vintrel.SetSubjectsSort(sort);
    GetPrintSettings().printWhat = 0;
    Recorder recorder(vintrel);
    vintrel.StreamSubjects(recorder);

    std::vector<double> runMs, directMs, countMs, jobOrderMs;
    int pages = 0, builds = 0, directBuilds = 0;
    long rss400 = 0, rss4000 = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        {
            Factory factory;
            NullTarget target;
            const auto start = Clock::now();
            CVintrelPrint run(nullptr, vintrel, nullptr, nullptr, target, factory);
            const int count = run.CountPages();
            // Covers making the CVintrelPrint as well as counting. run_ms starts from the same
            // moment, so overhead_ratio includes the count pass, which the direct half does not
            // have.
            countMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            // PrintPages is skipped if the job cannot be opened, but FinishPrintJob is called
            // either way with the outcome.
            bool ok = RunPrintJob(target, nullptr, count) && run.PrintPages();
            FinishPrintJob(target, ok);
            runMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            pages = target.pages;
            builds = factory.compositeBuilds;
            rss400 = target.rssAt400;
            rss4000 = target.rssAt4000;
        }
        {
            Factory factory;
            NullTarget target;
            const auto start = Clock::now();
            // The limit is the run's own default, so that the reference drops and rebuilds
            // composites as a run with that cache would, and the ratio is not skewed by extra
            // builds on one side.
            LruCache<QString, CPagePtr> cache(CVintrelPrint::kDefaultCacheLimit);
            int index = 0;
            for (const Step& step : recorder.steps) {
                CPagePtr page;
                // Pack items are made anew each time. Any other kind is taken for a composite and
                // looked up by key alone, which fits this job because it has no groups.
                if (step.kind == CVintrel::PackItemKind) {
                    page = factory.MakePackItem(step.key);
                } else if (CPagePtr* cached = cache.find(step.key)) {
                    page = *cached;
                } else {
                    page = factory.MakeComposite(step.key);
                    cache.put(step.key, page);
                }
                page->PrepareForOutput();
                target.PrintPage(*page, step.copies, index++);
            }
            directMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            directBuilds = factory.compositeBuilds;
        }
        {
            // The job's own share of the count, which no walk can do without: its subjects
            // sorted by its sort, and each one's home for the folder changes.
            const auto start = Clock::now();
            const CObjectIDList sorted = job->SortItems(job->GetItemIds(), sort);
            std::vector<QString> homes;
            // With the name sort no homes are looked up, so job_order_ms is then the sort alone.
            if (job->byFolder) {
                homes.reserve(sorted.size());
                for (const QString& subject : sorted)
                    homes.push_back(job->FindSubjectHome(subject));
            }
            benchmark::DoNotOptimize(homes.data());
            jobOrderMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    state.counters["count_ms"] = median(countMs);
    state.counters["job_order_ms"] = median(jobOrderMs);
    state.counters["pages"] = pages;
    state.counters["composite_builds"] = builds;
    state.counters["direct_composite_builds"] = directBuilds;
    state.counters["run_ms"] = median(runMs);
    state.counters["direct_ms"] = median(directMs);
    state.counters["overhead_ratio"] = median(runMs) / median(directMs);
    state.counters["rss_kb_400"] = double(rss400);
    state.counters["rss_kb_4000"] = double(rss4000);
    // Near 1 means that memory did not grow with the pages printed between the two samples. Both
    // come from the last pass; without a first sample the ratio is 0.
    state.counters["rss_ratio"] = rss400 ? double(rss4000) / double(rss400) : 0.0;
}

} // namespace

// Argument 0 sorts by folder and 1 by name.
BENCHMARK(BM_PrintRunOverhead)->Arg(0)->Arg(1)->ArgNames({"name_sort"})->Iterations(15)->Unit(benchmark::kMillisecond);
