// Importing a queue file of N lines into a job of 50,000 subjects: the time of one import, and
// its growth with N (expected linear).
#include "foundation/Events.h"
#include "orders/PrintQueues.h"
#include "orders/QueueImport.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <map>

namespace {

// Times ImportQueueFile on generated CSV files, with the job's side answered from memory.
// queueFile writes the CSV for a line count and remembers its path, while BenchJob builds the
// subject, layout and plate tables. Both use the same counts and name patterns, so the IDs,
// layouts and plate in the file are ones the job offers. Each iteration imports into queues of its
// own.
constexpr int kSubjects = 50000;
constexpr int kLayouts = 20;

class BenchJob : public QueueImportContext {
public:
    // Ignores the field name. The second value of each pair is what queueFile writes, zero-padded
    // to five digits: subject 42 gives SUBJ42 and ID00042.
    std::vector<std::pair<QString, QString>> SubjectKeys(const QString&) override
    {
        std::vector<std::pair<QString, QString>> keys;
        keys.reserve(kSubjects);
        for (int i = 0; i < kSubjects; ++i)
            keys.emplace_back(QStringLiteral("SUBJ%1").arg(i), QStringLiteral("ID%1").arg(i, 5, 10, QLatin1Char('0')));
        return keys;
    }
    QStringList FindImagesByName(const QString&) override { return {}; }
    std::vector<NamedKey> LayoutNames() override
    {
        std::vector<NamedKey> names;
        for (int i = 0; i < kLayouts; ++i)
            names.push_back({QStringLiteral("Layout%1").arg(i), QStringLiteral("L%1").arg(i)});
        return names;
    }
    std::vector<NamedKey> PlateNames() override { return {{QStringLiteral("Blue"), QStringLiteral("PBLUE")}}; }
};

// One file per size, written once.
const QString& queueFile(int lines)
{
    static QTemporaryDir dir;
    static std::map<int, QString> files;
    // Inserting into a std::map leaves references to its other values valid, so a returned path
    // survives later calls.
    auto& path = files[lines];
    if (path.isEmpty()) {
        path = dir.filePath(QStringLiteral("queue%1.csv").arg(lines));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return path;
        QByteArray text;
        for (int i = 0; i < lines; ++i) {
            // 7919 shares no factor with 50,000, so IDs repeat only after 50,000 lines, in
            // scattered order. For i = 7, 55433 % 50000 gives ID05433, with Layout7 and 2 copies.
            text += QStringLiteral("ID%1,Layout%2,Blue,%3,Pose %4,Customer %5\n")
                        .arg((i * 7919) % kSubjects, 5, 10, QLatin1Char('0'))
                        .arg(i % kLayouts)
                        .arg(1 + i % 3)
                        .arg(i % 4)
                        .arg(i % 100)
                        .toUtf8();
        }
        file.write(text);
    }
    return path;
}

void BM_QueueImport(benchmark::State& state)
{
    const int lines = int(state.range(0));
    const QString path = queueFile(lines);
    QueueImportSettings settings;
    settings.uniqueField = QStringLiteral("Student ID");
    // Columns are numbered from 1, in the order queueFile writes them.
    settings.item.number = 1;
    settings.layout.number = 2;
    settings.plate.number = 3;
    settings.copies.number = 4;
    settings.pose.number = 5;
    settings.customer.number = 6;
    BenchJob job;
    for (auto _ : state) {
        EventSource events;
        CPrintQueues queues(events);
        queues.SetCurrentQueueId(QStringLiteral("Q"));
        const QueueImportReport report = ImportQueueFile(path, settings, queues, job);
        benchmark::DoNotOptimize(report.entriesAdded);
        // An import that stopped early would otherwise pass for a fast one.
        if (report.linesRead != lines)
            state.SkipWithError("not every line was read");
    }
    state.SetComplexityN(lines);
    state.SetItemsProcessed(state.iterations() * lines);
}

} // namespace

BENCHMARK(BM_QueueImport)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
