// The queue view and the queue statistics beside plain Qt and plain reading, each pair in one
// process, turn about (read the ratios of the medians):
//  - the queue view's rebuild, 50,000 subjects in 1,000 folders, against filling a
//    QStandardItemModel shown in a QTableView from the same walk;
//  - a page scroll of the queue view with its package pictures against the same grid with the
//    package kinds as plain text;
//  - the statistics grouped by unit, 50,000 entries of a print queue in 100 layouts, against
//    reading the same entries through the queues.
#include "FakeVintrelJob.h"
#include "support/PairedRuns.h"

#include "controls/grid/GridCtrl.h"
#include "document/DocumentEvents.h"
#include "orders/PrintQueues.h"
#include "vintrel/QueueStatistics.h"
#include "vintrel/Vintrel.h"
#include "vintrel/ui/VintrelQueueView.h"

#include <QApplication>
#include <QHash>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kQueueBenchSubjects = 50000;
constexpr int kQueueBenchFolders = 1000;

// The test job with its look-ups indexed: its own are linear, fine for a handful of subjects.
class QueueBenchJob : public FakeVintrelJob {
public:
    // Call after the last AddSubject and AddEntry: the overrides below answer from these two
    // hashes alone, so anything added later would be unknown to them. A subject listed twice keeps
    // its last position.
    void Index()
    {
        for (std::size_t i = 0; i < subjects.size(); ++i)
            m_position.insert(subjects[i], int(i));
        for (const auto& [queue, list] : queues)
            for (const auto& [key, e] : list)
                m_entries.insert(key, e);
    }
    // Puts the ids in the job's own subject order and ignores the requested sort. Unknown ids get
    // position -1 and so come first, ordered by their text: positions 7, 2 and unknown come back
    // as unknown, 2, 7.
    CObjectIDList SortItems(const CObjectIDList& ids, const CItemsSort&) override
    {
        std::vector<std::pair<int, QString>> keyed;
        keyed.reserve(ids.size());
        for (const QString& id : ids)
            keyed.emplace_back(m_position.value(id, -1), id);
        std::sort(keyed.begin(), keyed.end());
        CObjectIDList result;
        for (const auto& k : keyed)
            result.push_back(k.second);
        return result;
    }
    bool HasItem(const QString& subjectId) override { return m_position.contains(subjectId); }
    // As in the other look-ups by entry, an unknown id is answered from a default-made Entry, not
    // reported as an error.
    bool IsQueueEntryFlag0(const QString& id) override { return m_entries.value(id).held; }
    QueueEntry GetQueueEntry(const QString& id) override
    {
        const Entry e = m_entries.value(id);
        return {e.subject, e.copies};
    }
    // Three-way result by sort key: keys 3 and 5 give -1, 5 and 3 give 1, equal keys 0.
    int CompareQueueEntries(const QString& a, const QString& b) override
    {
        const int ka = m_entries.value(a).sortKey, kb = m_entries.value(b).sortKey;
        return ka == kb ? 0 : (ka > kb ? 1 : -1);
    }
    QString GetQueueEntryPackName(const QString& id) override { return m_entries.value(id).packName; }

private:
    QHash<QString, int> m_position;
    QHash<QString, Entry> m_entries;
};

// 50,000 subjects, 50 in each of 1,000 folders; every subject has a pack item, every fifth is
// in a composite as well.
std::shared_ptr<FakeVintrelJob> queueBenchJob()
{
    auto job = std::make_shared<QueueBenchJob>();
    IVintrelJob::CompositeMembers members;
    for (int i = 0; i < kQueueBenchSubjects; ++i) {
        const QString subject = QStringLiteral("S%1").arg(i, 5, 10, QLatin1Char('0'));
        // Integer division fills the folders in runs of 50: subject 123 is S00123 and goes to
        // folder 123 / 50 = 2, written F0002.
        job->AddSubject(subject, QStringLiteral("F%1").arg(i / (kQueueBenchSubjects / kQueueBenchFolders), 4, 10,
                                                           QLatin1Char('0')));
        job->AddEntry(QStringLiteral("E%1").arg(i), subject);
        // 10,000 of the subjects end up as members of the single composite C1.
        if (i % 5 == 0)
            members.members.push_back(subject);
    }
    members.laidOut = true;
    job->composites.push_back({QStringLiteral("C1"), {{false, 0}, members, QStringLiteral("Class")}});
    // Has to come last, once the subjects and entries are in place, or the indexed look-ups would
    // miss them.
    job->Index();
    return job;
}

VintrelQueueSource queueBenchNames()
{
    VintrelQueueSource source;
    source.folderText = [](const QString& folder) { return QStringLiteral("Folder ") + folder; };
    source.subjectText = [](const QString& subject) { return QStringLiteral("Subject ") + subject; };
    return source;
}

// The reference's walk: the same rows into a plain item model.
class QueueBenchModelRows : public CVintrel::SUBJECT_STREAM {
public:
    // Holds references only, so the model and the names must outlive the walk.
    QueueBenchModelRows(QStandardItemModel& model, const VintrelQueueSource& names) : m_model(model), m_names(names) {}
    bool FolderChange(const QString& folderId) override
    {
        auto* text = new QStandardItem(folderId.isEmpty() ? QStringLiteral("(no home folder)") : m_names.folderText(folderId));
        auto* packages = new QStandardItem;
        text->setBackground(QColor(196, 196, 196));
        packages->setBackground(QColor(196, 196, 196));
        // The model takes ownership of the items, so nothing here deletes them.
        m_model.appendRow({text, packages});
        return true;
    }
    bool Subject(const QString& subjectId) override
    {
        auto* text = new QStandardItem(subjectId.isEmpty() ? QStringLiteral("Extra") : m_names.subjectText(subjectId));
        text->setData(subjectId, Qt::UserRole);
        m_model.appendRow({text, new QStandardItem});
        return true;
    }

private:
    QStandardItemModel& m_model;
    const VintrelQueueSource& m_names;
};

// The member order matters: vintrel is built from the event source and the job, and the view from
// vintrel. Destruction runs the other way, so the view goes while what it refers to still exists.
struct QueueBenchSetup {
    EventSource documentEvents;
    std::shared_ptr<FakeVintrelJob> job = queueBenchJob();
    CVintrel vintrel{&documentEvents, job};
    CVintrelQueueView view{vintrel, queueBenchNames()};
    QueueBenchSetup()
    {
        FileOpenEvent open;
        // The open event is fired before the folders are selected, so the selection acts on an
        // opened job.
        documentEvents.Fire(&open);
        view.resize(500, 700);
        view.show();
        vintrel.SelectAllFolders();
    }
};

void BM_QueueViewRebuild50000(benchmark::State& state)
{
    QueueBenchSetup setup;
    CVintrelQueueView& view = setup.view;
    QStandardItemModel model;
    QTableView table;
    table.setModel(&model);
    table.resize(500, 700);
    table.show();
    const VintrelQueueSource names = queueBenchNames();
    // Delivers the events pending from both show() calls now, so that they don't fall into the
    // timed runs.
    QApplication::processEvents();

    const auto ours = [&] {
        view.Rebuild();
        // repaint() paints at once, where update() would only queue a paint event for an event
        // loop that isn't run between the timed calls. The painting thus counts on both sides.
        view.Grid()->viewport()->repaint();
    };
    const auto reference = [&] {
        // Emptying the model is part of the reference's time; without it each run would append
        // another 51,000 rows to those of the run before.
        model.clear();
        QueueBenchModelRows rows(model, names);
        setup.vintrel.StreamSubjects(rows);
        table.viewport()->repaint();
    };
    benchsupport::runPaired(state, ours, reference);
    state.SetLabel("50,000 subjects in 1,000 folders: rebuild vs a QStandardItemModel in a QTableView");
}
BENCHMARK(BM_QueueViewRebuild50000)->Iterations(10)->Unit(benchmark::kMillisecond);

// What a user waits for when a job opens: the first fill of a new queue view (a new grid), not a
// refill of one whose rows are already in place.
void BM_QueueViewFirstFill50000(benchmark::State& state)
{
    // The job and its opened, selected map are made once and shared by both sides; only the
    // widgets and the model are new in each call.
    EventSource documentEvents;
    std::shared_ptr<FakeVintrelJob> job = queueBenchJob();
    CVintrel vintrel{&documentEvents, job};
    FileOpenEvent open;
    documentEvents.Fire(&open);
    vintrel.SelectAllFolders();
    const VintrelQueueSource names = queueBenchNames();
    const auto ours = [&] {
        auto view = std::make_unique<CVintrelQueueView>(vintrel, names);
        view->resize(500, 700);
        view->show();
        view->Rebuild();
        view->Grid()->viewport()->repaint();
        // Handing the view back keeps its destruction out of the time: runPairedFirstTimes
        // destroys it after the clock has stopped.
        return view;
    };
    // The model is declared first so that the table, destroyed before it, never outlives the model
    // it shows.
    struct Reference {
        QStandardItemModel model;
        QTableView table;
    };
    const auto reference = [&] {
        // Held by pointer because Qt's models and widgets can't be copied or moved, while
        // runPairedFirstTimes assigns the result to a variable made beforehand.
        auto ref = std::make_unique<Reference>();
        ref->table.setModel(&ref->model);
        ref->table.resize(500, 700);
        ref->table.show();
        QueueBenchModelRows rows(ref->model, names);
        vintrel.StreamSubjects(rows);
        ref->table.viewport()->repaint();
        return ref;
    };
    benchsupport::runPairedFirstTimes(state, ours, reference);
    state.SetLabel("first fill of a new queue view, 50,000 subjects in 1,000 folders, vs a new QStandardItemModel in a new QTableView");
}
BENCHMARK(BM_QueueViewFirstFill50000)->Iterations(7)->Unit(benchmark::kMillisecond);

void BM_QueueViewPageScroll(benchmark::State& state)
{
    QueueBenchSetup setup;
    CVintrelQueueView& view = setup.view;
    // The same rows, the package column as text.
    CGridCtrl plain;
    // Fonts, row heights, column widths and the widget's size are all taken from the view, so that
    // a page step covers comparable rows and the package column is what differs.
    plain.setFont(view.Grid()->font());
    plain.SetFont(view.Grid()->GetGridFont());
    plain.SetColumnCount(3);
    plain.SetFixedRowCount(1);
    plain.SetFixedColumnCount(1);
    // Redrawing is off while the rows are filled in and goes on again once the column widths are
    // set.
    plain.SetRedraw(false);
    CVintrelQueueView::CMyGridCtrl& grid = *view.Grid();
    // Starts at 1 because row 0 is the fixed heading row.
    for (int row = 1; row < grid.GetRowCount(); ++row) {
        const int added = plain.InsertRow(QString());
        plain.SetRowHeight(added, grid.GetRowHeight(row));
        plain.SetItemText(added, 1, grid.GetItemText(row, 1));
        // Rows without row data have no subject to ask packages for, so their third column stays
        // empty.
        if (!grid.GetRowData(row).isEmpty()) {
            QString kinds;
            // The kind is an index into the three letters and must be 0 to 2: kinds 1 and 0 give
            // "C P ".
            for (std::int32_t kind : view.PackageList(grid.GetRowData(row).toString()))
                kinds += QStringLiteral("PCG").at(kind) + QLatin1Char(' ');
            plain.SetItemText(added, 2, kinds);
        }
    }
    for (int col = 0; col < 3; ++col)
        plain.SetColumnWidth(col, grid.GetColumnWidth(col));
    plain.SetRedraw(true);
    plain.resize(view.size());
    plain.show();
    QApplication::processEvents();

    const auto scroll = [](CGridCtrl& g) {
        QScrollBar* bar = g.verticalScrollBar();
        // Goes down a page and jumps back to the top once the next step would reach the end. With
        // a page step of 100 and a maximum of 250 the values run 0, 100, 200, 0.
        bar->setValue(bar->value() + bar->pageStep() >= bar->maximum() ? 0 : bar->value() + bar->pageStep());
        g.viewport()->repaint();
    };
    // Each grid has its own scroll bar, and runPaired calls both sides equally often, so the two
    // move through their rows in step.
    const auto ours = [&] { scroll(grid); };
    const auto reference = [&] { scroll(plain); };
    benchsupport::runPaired(state, ours, reference);
    state.SetLabel("a page scroll: package pictures vs the same grid with text");
}
BENCHMARK(BM_QueueViewPageScroll)->Iterations(400)->Unit(benchmark::kMillisecond);

// The statistics over a real print queue; the layouts' sizes come from memory (what the designs
// would answer once per layout).
class QueueBenchStatisticsSource : public QueueStatisticsSource {
public:
    explicit QueueBenchStatisticsSource(CPrintQueues& queues) : m_queues(queues) {}
    std::vector<QString> QueueIds() override { return {QStringLiteral("Q")}; }
    std::vector<QString> EntryKeys(const QString& queueId) override
    {
        std::vector<QString> keys;
        for (const QueueEntry& entry : m_queues.GetQueueEntries(queueId))
            keys.push_back(entry.key.text());
        return keys;
    }
    // Makes three separate calls into the queues for one key: the record and the two flags. The
    // reference loop pays for the same three per entry.
    Entry GetEntry(const QString& key) override
    {
        const QueueOutputRecord record = m_queues.GetQueueEntry(key);
        return {record.packCopies.layoutId.text(), record.packCopies.copies, m_queues.IsQueueEntryFlag0(key),
                m_queues.IsQueueEntryFlag1(key)};
    }
    bool HasPackLayout(const QString&) override { return true; }
    QString Description(const QString& pack) override { return pack; }
    QString PriceCode(const QString&) override { return {}; }
    QString SizeCode(const QString&) override { return {}; }
    // Derives the sizes from the number after the pack's first letter: L4 gives 4 % 3 = 1, so one
    // 5 by 7 and two 3.5 by 3.5. The 100 layouts thus share three different sets of sizes.
    std::optional<std::vector<QSizeF>> PrintSizes(const QString& pack, bool) override
    {
        const int n = pack.mid(1).toInt();
        return std::vector<QSizeF>{{5, 7}, {2.5 + n % 3, 3.5}, {2.5 + n % 3, 3.5}};
    }

private:
    CPrintQueues& m_queues;
};

void BM_QueueStatisticsByUnit(benchmark::State& state)
{
    EventSource events;
    CPrintQueues queues(events);
    queues.SetCurrentQueueId(QStringLiteral("Q"));
    queues.GetQueueList(QStringLiteral("Q"));
    // Spreads the entries evenly, 500 to a layout, with 1 to 3 copies: entry 104 is subject S104
    // in layout L4 with 1 + 104 % 3 = 3 copies.
    for (int i = 0; i < 50000; ++i)
        queues.AddQueueEntry(QStringLiteral("Q"), QStringLiteral("S%1").arg(i), QString(), QString(),
                             QStringLiteral("L%1").arg(i % 100), QString(), 1 + i % 3, QueueCopies::Add);
    QueueBenchStatisticsSource source(queues);
    // Both sides add to this sum, which is handed to DoNotOptimize at the end so that the compiler
    // can't drop the work as unused.
    std::int64_t sink = 0;
    const auto ours = [&] { sink += BuildQueueStatistics(source, 3, false, QStringLiteral("Q"), false).rows.size(); };
    const auto reference = [&] {
        // Reads every entry's fields without grouping them, so the ratio shows what building the
        // statistics costs beyond plain reading.
        for (const QString& key : source.EntryKeys(QStringLiteral("Q"))) {
            const QueueStatisticsSource::Entry entry = source.GetEntry(key);
            sink += entry.copies + entry.held + entry.printed + entry.packName.size();
        }
    };
    benchsupport::runPaired(state, ours, reference);
    benchmark::DoNotOptimize(sink);
    state.SetLabel("50,000 entries in 100 layouts by unit vs reading them through the queues");
}
BENCHMARK(BM_QueueStatisticsByUnit)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
