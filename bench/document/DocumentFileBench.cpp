// Opening and saving a large job file: 50,000 subjects in 2,000 folders with 500 composites.
// The first save writes a new file; a save after a one-subject edit rewrites an open one. Each
// reports the time, the job file's size and the peak memory of the process so far.
#include "BenchJob.h"
#include "document/Document.h"

#include "foundation/Options.h"
#include "platform/ui/UserPrompt.h"
#include "joblists/CompositesList.h"
#include "joblists/ItemsList.h"
#include "joblists/ItemsSort.h"
#include "joblists/ObjectLinks.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {

constexpr int kFolders = 2000;
constexpr int kSubjects = 50000;
constexpr int kComposites = 500;

void fillJob(CTheDocument& doc)
{
    benchjob::addFoldersAndSubjects(doc, kFolders, kSubjects);
    for (int f = 20; f < kFolders; ++f)
        doc.FolderTree().Link(benchjob::folderId(std::uint32_t(f)), benchjob::folderId(std::uint32_t(f % 20)));
    for (int s = 0; s < kSubjects; ++s) {
        const QString subject = QString::number(s + 1);
        doc.FolderSubjects().Link(doc.SubjectsHome().GetParent(subject), subject);
    }
    for (int c = 0; c < kComposites; ++c) {
        CComposite composite;
        composite.name = QStringLiteral("Composite %1").arg(c);
        for (int f = 0; f < 4; ++f)
            composite.items.lists[0].push_back(QStringLiteral("F%1").arg((c * 4 + f) % kFolders));
        composite.settings.keys[0].kind = CItemsSort::SubjectKey;
        composite.settings.keys[0].field = QStringLiteral("Lastname");
        composite.designs.designKey = CObjectID("CD1");
        const QString id = QStringLiteral("CM%1").arg(c);
        doc.GetCompositesList().Put(id, composite);
        doc.CompositesLinks().Link(id, QStringLiteral("F%1").arg(c % kFolders));
    }
    doc.SetDirty();
}

struct Fixture {
    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    QString file;
    int saved = 0;

    Fixture()
    {
        GetOptions() = COptions();
        GetOptions().FilesPath = dir.path();
        file = dir.filePath("large.qrx");
    }

    // A new job written to a file of its own; the path of that file.
    QString newFile()
    {
        return dir.filePath(QStringLiteral("large%1.qrx").arg(++saved));
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The job file every benchmark opens, written once.
const QString& savedJob()
{
    static const QString path = [] {
        Fixture& f = fixture();
        CTheDocument doc;
        doc.NewJob();
        fillJob(doc);
        f.prompt.queueFile(f.file);
        doc.SaveJob();
        doc.CloseJob();
        return f.file;
    }();
    return path;
}

void reportMemory(benchmark::State& state, const QString& file)
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["file_MB"] = double(QFileInfo(file).size()) / (1024.0 * 1024.0);
}

void OpenJob(benchmark::State& state)
{
    const QString& file = savedJob();
    for (auto _ : state) {
        CTheDocument doc;
        if (!doc.OpenJobFile(file, false))
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(doc.Items().GetCount());
        state.PauseTiming();
        doc.CloseJob();
        state.ResumeTiming();
    }
    reportMemory(state, file);
}
BENCHMARK(OpenJob)->Unit(benchmark::kMillisecond)->Iterations(5);

void FirstSave(benchmark::State& state)
{
    Fixture& f = fixture();
    QString file;
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<CTheDocument>();
        doc->NewJob();
        fillJob(*doc);
        file = f.newFile();
        f.prompt.queueFile(file);
        state.ResumeTiming();
        if (!doc->SaveJob())
            state.SkipWithError("save failed");
        state.PauseTiming();
        doc->CloseJob();
        doc.reset();
        QFile::remove(file);
        state.ResumeTiming();
    }
    reportMemory(state, savedJob());
}
BENCHMARK(FirstSave)->Unit(benchmark::kMillisecond)->Iterations(3);

void SaveAfterOneSubjectEdit(benchmark::State& state)
{
    const QString& file = savedJob();
    CTheDocument doc;
    if (!doc.OpenJobFile(file, false)) {
        state.SkipWithError("open failed");
        return;
    }
    int round = 0;
    const qint64 sizeBefore = QFileInfo(file).size();
    for (auto _ : state) {
        state.PauseTiming();
        doc.Items().Get("25000").values.SetValue("FN", QStringLiteral("Edited%1").arg(++round));
        doc.SetDirty();
        state.ResumeTiming();
        if (!doc.SaveJob())
            state.SkipWithError("save failed");
    }
    doc.CloseJob();
    reportMemory(state, file);
    state.counters["file_growth_KB"] = double(QFileInfo(file).size() - sizeBefore) / 1024.0;
}
BENCHMARK(SaveAfterOneSubjectEdit)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
