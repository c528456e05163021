// Opening and saving large job files: 10,000, 50,000 and 100,000 subjects in 2,000 folders with
// 500 composites. Each claim is timed against its reference in the same iterations:
// - opening against reading the file's bytes ("x_read_bytes"), with the memory the open takes at
//   its peak measured in a process of its own ("open_peak_MB", "x_file_size");
// - a save after a one-subject edit against copying the whole file with fsync ("x_file_copy").
// The first save writes a new file.
#include "BenchJob.h"
#include "document/Document.h"

#include "foundation/Options.h"
#include "platform/ui/UserPrompt.h"
#include "joblists/CompositesList.h"
#include "joblists/ItemsList.h"
#include "joblists/ItemsSort.h"
#include "joblists/ObjectLinks.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 2000;
constexpr int kComposites = 500;
// Set in the process that measures the memory of one open: the file it opens.
const char kOpenOnlyVariable[] = "BRACKMOOR_BENCH_OPEN_ONLY";

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void fillJob(CTheDocument& doc, int subjects)
{
    benchjob::addFoldersAndSubjects(doc, kFolders, subjects);
    for (int f = 20; f < kFolders; ++f)
        doc.FolderTree().Link(benchjob::folderId(std::uint32_t(f)), benchjob::folderId(std::uint32_t(f % 20)));
    for (int s = 0; s < subjects; ++s) {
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
    int saved = 0;

    Fixture()
    {
        GetOptions() = COptions();
        GetOptions().FilesPath = dir.path();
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

// The job file of that many subjects, written once.
const QString& savedJob(int subjects)
{
    static std::map<int, QString> paths;
    QString& path = paths[subjects];
    if (path.isEmpty()) {
        Fixture& f = fixture();
        const QString file = f.dir.filePath(QStringLiteral("job%1.qrx").arg(subjects));
        CTheDocument doc;
        doc.NewJob();
        fillJob(doc, subjects);
        f.prompt.queueFile(file);
        doc.SaveJob();
        doc.CloseJob();
        path = file;
    }
    return path;
}

double fileMB(const QString& file) { return double(QFileInfo(file).size()) / (1024.0 * 1024.0); }

double peakRssMB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

QByteArray readBytes(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        std::abort();
    return in.readAll();
}

void copyFile(const QString& from, const QString& to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY);
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0)
        std::abort();
    std::vector<char> buffer(1 << 20);
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
        if (::write(out, buffer.data(), size_t(n)) != n)
            std::abort();
    }
    ::fdatasync(out);
    ::close(in);
    ::close(out);
}

// The memory one open takes at its peak, in a process that does nothing else: its peak resident
// size after the open less the one before. Megabytes; negative when it could not be measured.
double openPeakMB(const QString& file)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kOpenOnlyVariable), file);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--benchmark_filter=^OpenOnly/")});
    if (!child.waitForFinished(600000))
        return -1;
    for (const QByteArray& line : child.readAllStandardError().split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 3 && words[0] == "OPENMEM" && words[2].toLong() > 0)
            return (words[2].toDouble() - words[1].toDouble()) / 1024.0;
    }
    return -1;
}

// The peak resident size of this process image, in KiB. (Not getrusage's: that one keeps the
// peak of the process that forked this one.)
long highWaterKB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

// Run only in the measuring process: opens its file and tells the peak resident size before
// and after, in KiB.
void OpenOnly(benchmark::State& state)
{
    const char* file = std::getenv(kOpenOnlyVariable);
    if (!file) {
        state.SkipWithError("measures in a process of its own");
        return;
    }
    for (auto _ : state) {
        const long before = highWaterKB();
        CTheDocument doc;
        const bool opened = doc.OpenJobFile(QString::fromLocal8Bit(file), false);
        const long after = highWaterKB();
        std::fprintf(stderr, "OPENMEM %ld %ld\n", before, opened ? after : 0L);
        std::fflush(stderr);
        std::_Exit(0);
    }
}
BENCHMARK(OpenOnly)->Iterations(1);

void OpenJob(benchmark::State& state)
{
    const QString& file = savedJob(int(state.range(0)));
    double readSeconds = 0;
    double openSeconds = 0;
    for (auto _ : state) {
        // The reference first, so that both find the file in the page cache.
        const Clock::time_point readStart = Clock::now();
        benchmark::DoNotOptimize(readBytes(file).size());
        readSeconds += secondsSince(readStart);

        const Clock::time_point openStart = Clock::now();
        CTheDocument doc;
        if (!doc.OpenJobFile(file, false))
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(doc.Items().GetCount());
        const double seconds = secondsSince(openStart);
        openSeconds += seconds;
        state.SetIterationTime(seconds);
        doc.CloseJob();
    }
    const double peak = openPeakMB(file);
    state.counters["file_MB"] = fileMB(file);
    state.counters["read_bytes_ms"] = 1000.0 * readSeconds / double(state.iterations());
    state.counters["x_read_bytes"] = openSeconds / readSeconds;
    state.counters["open_peak_MB"] = peak;
    state.counters["x_file_size"] = peak / fileMB(file);
}
BENCHMARK(OpenJob)->Arg(10000)->Arg(50000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void FirstSave(benchmark::State& state)
{
    Fixture& f = fixture();
    const int subjects = int(state.range(0));
    QString file;
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<CTheDocument>();
        doc->NewJob();
        fillJob(*doc, subjects);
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
    state.counters["file_MB"] = fileMB(savedJob(subjects));
}
BENCHMARK(FirstSave)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One subject in the middle of the list gets a first name of another length, then the job is
// saved; the reference copies the whole file and syncs it.
void SaveAfterOneSubjectEdit(benchmark::State& state)
{
    const int subjects = int(state.range(0));
    const QString file = fixture().newFile();
    QFile::copy(savedJob(subjects), file);
    const QString copy = file + QStringLiteral(".copy");
    CTheDocument doc;
    if (!doc.OpenJobFile(file, false)) {
        state.SkipWithError("open failed");
        return;
    }
    const QString subject = QString::number(subjects / 2);
    int round = 0;
    const qint64 sizeBefore = QFileInfo(file).size();
    double copySeconds = 0;
    double saveSeconds = 0;
    for (auto _ : state) {
        const Clock::time_point copyStart = Clock::now();
        copyFile(file, copy);
        copySeconds += secondsSince(copyStart);

        doc.Items().Edit(subject)->values.SetValue("FN", QStringLiteral("Edited%1").arg(++round));
        doc.SetDirty();
        const Clock::time_point saveStart = Clock::now();
        if (!doc.SaveJob())
            state.SkipWithError("save failed");
        const double seconds = secondsSince(saveStart);
        saveSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    doc.CloseJob();
    QFile::remove(copy);
    state.counters["file_MB"] = fileMB(file);
    state.counters["copy_ms"] = 1000.0 * copySeconds / double(state.iterations());
    state.counters["x_file_copy"] = saveSeconds / copySeconds;
    state.counters["file_growth_KB"] = double(QFileInfo(file).size() - sizeBefore) / 1024.0;
    state.counters["peak_rss_MB"] = peakRssMB();
}
BENCHMARK(SaveAfterOneSubjectEdit)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
