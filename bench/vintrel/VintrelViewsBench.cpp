// The main mode's views beside plain Qt doing the same work, each pair in one process (the
// machine is shared: read the ratios of the medians):
//  - the folders tree, 2,000 folders: filled, ticked, painted and emptied, against a plain
//    QTreeWidget of the same items, sorted and painted;
//  - the preview, 12 pages: from the selection until every page is drawn, against drawing the
//    same pages back to back into one QImage;
//  - the preview's longest event-loop turn (a fetch, the layout, one whole draw or one composite
//    step, with the paint that shows it) against the costliest single draw or step, both in
//    this thread's processor time;
//  - a composite's fill through its steps (one per idle notification) beside its steps drawn
//    back to back;
//  - memory after 1,000 subjects in 30 classes against after the first 30.
#include "FakeVintrelJob.h"
#include "TestPages.h"
#include "support/PairedRuns.h"
#include "support/ProcessMemory.h"

#include "document/DocumentEvents.h"
#include "foundation/ApplicationEvents.h"
#include "pages/PageDrawing.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelPreview.h"
#include "vintrel/ui/VintrelFoldersView.h"
#include "vintrel/ui/VintrelPreviewView.h"

#include <QApplication>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include <map>

#include <time.h>

namespace {

void benchSettle()
{
    QApplication::processEvents();
}

// This thread's processor time of one call, in milliseconds: the longest of many short turns on
// a shared machine would otherwise be whichever one another process pre-empted.
template <typename Work>
double benchCpuMillisecondsOf(const Work& work)
{
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    work();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_nsec - start.tv_nsec) / 1e6;
}

// ---- folders ----

struct BenchFolders {
    std::map<QString, std::vector<QString>> children;
    std::map<QString, QString> names;
};

// 40 folders under the root, 49 under each: 2,000, linked in reverse name order.
const BenchFolders& benchFolders()
{
    static const BenchFolders folders = [] {
        BenchFolders f;
        for (int i = 39; i >= 0; --i) {
            const QString top = QStringLiteral("T%1").arg(i);
            f.children[QString()].push_back(top);
            f.names[top] = QStringLiteral("Class %1").arg(i, 2, 10, QLatin1Char('0'));
            for (int j = 48; j >= 0; --j) {
                const QString sub = QStringLiteral("T%1-%2").arg(i).arg(j);
                f.children[top].push_back(sub);
                f.names[sub] = QStringLiteral("group %1").arg(j, 2, 10, QLatin1Char('0'));
            }
        }
        return f;
    }();
    return folders;
}

void BM_FoldersTree2000(benchmark::State& state)
{
    const BenchFolders& folders = benchFolders();
    VintrelFolderSource source;
    source.children = [&](const QString& folder) {
        const auto found = folders.children.find(folder);
        return found == folders.children.end() ? std::vector<QString>{} : found->second;
    };
    source.name = [&](const QString& folder) { return folders.names.at(folder); };
    EventSource documentEvents;
    CVintrel vintrel(&documentEvents, std::make_shared<FakeVintrelJob>());
    CVintrelFoldersView view(vintrel, documentEvents, source);
    view.resize(300, 700);
    view.show();
    QTreeWidget plain;
    plain.setHeaderHidden(true);
    plain.resize(300, 700);
    plain.show();
    benchSettle();

    const auto ours = [&] {
        view.Fill();
        view.Tree()->viewport()->repaint();
        view.Empty();
    };
    const auto reference = [&] {
        auto* root = new QTreeWidgetItem(&plain, QStringList(QStringLiteral("All")));
        std::vector<std::pair<QString, QTreeWidgetItem*>> work{{QString(), root}};
        while (!work.empty()) {
            const auto [folder, item] = work.back();
            work.pop_back();
            const auto found = folders.children.find(folder);
            if (found == folders.children.end())
                continue;
            for (const QString& child : found->second) {
                auto* childItem = new QTreeWidgetItem(item, QStringList(folders.names.at(child)));
                childItem->setCheckState(0, Qt::Checked);
                work.emplace_back(child, childItem);
            }
        }
        plain.sortItems(0, Qt::AscendingOrder);
        root->setExpanded(true);
        plain.viewport()->repaint();
        plain.clear();
    };
    benchsupport::runPaired(state, ours, reference);
    state.SetLabel("2,000 folders: ours vs a plain QTreeWidget");
}
BENCHMARK(BM_FoldersTree2000)->Iterations(30)->Unit(benchmark::kMillisecond);

// ---- the preview ----

class BenchPreviewPages : public IPreviewPageFactory {
public:
    CPagePtr MakePage(std::int32_t kind, const QString& key) override
    {
        if (kind == CVintrel::CompositeKind)
            return std::make_shared<testpages::StepPage>(key, compositeItems, 0, 10.0, 8.0);
        return std::make_shared<testpages::TestPage>(nullptr, key, 4.0, 6.0);
    }
    int compositeItems = 30;
};

const QSize kBenchPreviewSize(1400, 360);

// A job made in code, its controller started, and a preview shown over it.
struct BenchPreviewJob {
    EventSource documentEvents;
    std::shared_ptr<FakeVintrelJob> job = std::make_shared<FakeVintrelJob>();
    std::unique_ptr<CVintrel> vintrel;
    BenchPreviewPages pages;
    std::unique_ptr<CVintrelPreviewView> view;

    CVintrelPreviewView& start(int compositeItems = 30)
    {
        vintrel = std::make_unique<CVintrel>(&documentEvents, job);
        FileOpenEvent open;
        documentEvents.Fire(&open);
        pages.compositeItems = compositeItems;
        view = std::make_unique<CVintrelPreviewView>(*vintrel, pages);
        view->resize(kBenchPreviewSize);
        view->show();
        benchSettle();
        return *view;
    }
};

void benchRunPreview(CVintrelPreviewView& view)
{
    while (view.IsWorkScheduled() || view.Pages().HasStepsPending()) {
        QApplication::processEvents();
        if (view.Pages().HasStepsPending()) {
            IdleTimeEvent idle;
            GetApplicationEventSource().Fire(&idle);
        }
    }
}

void BM_PreviewTwelvePages(benchmark::State& state)
{
    BenchPreviewJob fixture;
    fixture.job->AddSubject(QStringLiteral("S"), QStringLiteral("F"));
    for (int i = 0; i < 12; ++i)
        fixture.job->AddEntry(QStringLiteral("E%1").arg(i), QStringLiteral("S"));
    CVintrelPreviewView& view = fixture.start();
    BenchPreviewPages& pages = fixture.pages;

    const auto ours = [&] {
        fixture.vintrel->SelectSubjects({});
        fixture.vintrel->SelectSubjects({QStringLiteral("S")});
        benchRunPreview(view);
    };
    const auto reference = [&] {
        std::vector<CPagePtr> made;
        std::vector<QSizeF> sizes;
        for (int i = 0; i < 12; ++i) {
            made.push_back(pages.MakePage(CVintrel::PackItemKind, QStringLiteral("E%1").arg(i)));
            sizes.emplace_back(4.0, 6.0);
        }
        const auto rects = LayoutPreviewRow(sizes, kBenchPreviewSize, 11.0);
        QImage image(kBenchPreviewSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(192, 192, 192));
        QPainter painter(&image);
        for (int i = 0; i < 12; ++i)
            RenderPagePreview(painter, (*rects)[std::size_t(i)], *made[std::size_t(i)],
                              vekImage::TVekSize(vekImage::VekUnitInch, 4.0, 6.0), 0, FoldedCorner::Yes, 0);
    };
    benchsupport::runPaired(state, ours, reference);
    state.SetLabel("12 pages until drawn vs drawn back to back into one QImage");
}
BENCHMARK(BM_PreviewTwelvePages)->Iterations(60)->Unit(benchmark::kMillisecond);

// The longest turn and, on the same pages, the costliest single draw or step.
void BM_PreviewLongestTurn(benchmark::State& state)
{
    BenchPreviewJob fixture;
    fixture.job->AddSubject(QStringLiteral("S"), QStringLiteral("F"));
    for (int i = 0; i < 10; ++i)
        fixture.job->AddEntry(QStringLiteral("E%1").arg(i), QStringLiteral("S"));
    for (int c = 0; c < 2; ++c)
        fixture.job->composites.push_back({QStringLiteral("C%1").arg(c), {{false, 0}, {{QStringLiteral("S")}, true}, {}}});
    CVintrelPreviewView& view = fixture.start();
    BenchPreviewPages& pages = fixture.pages;

    std::vector<double> turns, costliest;
    for (auto _ : state) {
        fixture.vintrel->SelectSubjects({});
        fixture.vintrel->SelectSubjects({QStringLiteral("S")});
        double longest = 0;
        while (view.IsWorkScheduled() || view.Pages().HasStepsPending()) {
            longest = std::max(longest, benchCpuMillisecondsOf([] { QApplication::processEvents(); }));
            if (view.Pages().HasStepsPending()) {
                IdleTimeEvent idle;
                longest = std::max(longest, benchCpuMillisecondsOf([&] { GetApplicationEventSource().Fire(&idle); }));
            }
        }
        turns.push_back(longest);

        // The same work, one call at a time.
        const std::vector<CPreviewPages::Entry>& entries = view.Pages().Entries();
        double most = 0;
        QImage image(kBenchPreviewSize, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        for (const CPreviewPages::Entry& entry : entries) {
            CPagePtr page = pages.MakePage(entry.kind, entry.key);
            most = std::max(most, benchCpuMillisecondsOf([&] {
                RenderPagePreview(painter, entry.rect, *page, entry.frame, 0, FoldedCorner::Yes, 0);
            }));
            int item = 0;
            while (page->DoNextStep(&item))
                if (item > 0)
                    most = std::max(most, benchCpuMillisecondsOf([&] {
                        RenderPagePreview(painter, entry.rect, *page, entry.frame, 0, FoldedCorner::No, item);
                    }));
        }
        costliest.push_back(most);
    }
    const double ours = benchsupport::median(turns), reference = benchsupport::median(costliest);
    state.counters["longest_turn_ms"] = ours;
    state.counters["costliest_call_ms"] = reference;
    state.counters["ratio"] = reference > 0 ? ours / reference : 0;
    state.SetLabel("longest event-loop turn vs costliest single draw or step");
}
BENCHMARK(BM_PreviewLongestTurn)->Iterations(40)->Unit(benchmark::kMillisecond);

// A composite of 30 items filled step by step through idle notifications, beside its steps
// drawn back to back.
void BM_PreviewCompositeFill(benchmark::State& state)
{
    BenchPreviewJob fixture;
    fixture.job->AddSubject(QStringLiteral("S"), QStringLiteral("F"));
    fixture.job->AddSubject(QStringLiteral("X"), QStringLiteral("F"));
    fixture.job->composites.push_back({QStringLiteral("C"), {{false, 0}, {{QStringLiteral("S")}, true}, {}}});
    CVintrelPreviewView& view = fixture.start();
    BenchPreviewPages& pages = fixture.pages;
    QRect rect;
    vekImage::TVekSize frame;

    const auto ours = [&] {
        // A composite not shown in the previous display is built again.
        fixture.vintrel->SelectSubjects({});
        fixture.vintrel->SelectSubjects({QStringLiteral("S")});
        benchRunPreview(view);
        rect = view.Pages().Entries().front().rect;
        frame = view.Pages().Entries().front().frame;
        // Two displays without it, so that the next one builds the composite again.
        fixture.vintrel->SelectSubjects({});
        fixture.vintrel->SelectSubjects({QStringLiteral("X")});
        fixture.vintrel->SelectSubjects({QStringLiteral("X")});
    };
    const auto reference = [&] {
        CPagePtr page = pages.MakePage(CVintrel::CompositeKind, QStringLiteral("C"));
        QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(192, 192, 192));
        QPainter painter(&image);
        int item = 0;
        while (page->DoNextStep(&item))
            RenderPagePreview(painter, QRect(QPoint(0, 0), rect.size()), *page, frame, 0, FoldedCorner::No, item);
        RenderPagePreview(painter, QRect(QPoint(0, 0), rect.size()), *page, frame, 0, FoldedCorner::Yes, 0);
    };
    benchsupport::runPaired(state, ours, reference);
    state.SetLabel("composite of 30 items: fill by idle steps vs its steps back to back");
}
BENCHMARK(BM_PreviewCompositeFill)->Iterations(10)->Unit(benchmark::kMillisecond);

// Memory: 1,000 subjects in 30 classes shown one after another.
void BM_PreviewMemory(benchmark::State& state)
{
    BenchPreviewJob fixture;
    constexpr int subjects = 1000, classes = 30;
    for (int c = 0; c < classes; ++c)
        fixture.job->composites.push_back({QStringLiteral("C%1").arg(c), {{false, 0}, {{}, true}, {}}});
    for (int s = 0; s < subjects; ++s) {
        const QString subject = QStringLiteral("S%1").arg(s);
        const int c = s * classes / subjects;
        fixture.job->AddSubject(subject, QStringLiteral("F%1").arg(c));
        fixture.job->composites[std::size_t(c)].second.members.members.push_back(subject);
        fixture.job->AddEntry(QStringLiteral("E%1").arg(s), subject);
    }
    CVintrelPreviewView& view = fixture.start(8);

    double afterFirst = 0, afterAll = 0;
    for (auto _ : state) {
        for (int s = 0; s < subjects; ++s) {
            // The first 30 cover the first class and the start of the second.
            fixture.vintrel->SelectSubjects({QStringLiteral("S%1").arg(s)});
            benchRunPreview(view);
            if (s == 29)
                afterFirst = benchsupport::statusMegabytes("VmRSS:");
        }
        afterAll = benchsupport::statusMegabytes("VmRSS:");
    }
    state.counters["after_30_mb"] = afterFirst;
    state.counters["after_1000_mb"] = afterAll;
    state.counters["ratio"] = afterFirst > 0 ? afterAll / afterFirst : 0;
    state.SetLabel("resident memory after 1,000 subjects vs after the first 30");
}
BENCHMARK(BM_PreviewMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
