// Opening and saving large job files: 10,000, 50,000 and 100,000 subjects in 2,000 folders with
// 500 composites, and the studio generator's jobs of as many subjects (with their group pages,
// images and queue entries besides) opened the same way. Each claim is timed against its reference in the same iterations:
// - opening against reading the file's bytes with read() into a buffer already in memory
//   ("x_read_bytes", the median of the iterations' ratios, the two taking turns to go first, the
//   file read into each of the reference's two buffers before either is timed, and the
//   reference reading it into them in turns, so that no read finds its buffer in the
//   processor's caches from the read just before), in a process whose memory is handled as the
//   program's is once its window shows: the heap's thresholds of the print run's preparation,
//   and the freed memory given back to the system as the program gives it back: once the
//   command that opened a job has run, and a minute after a close with no open since. A job
//   opened while another is open ("Open" with a job on the screen) finds the memory the other
//   freed ("x_read_bytes"), as does one opened within that minute after File, Close
//   ("x_read_bytes_after_close"); a job opened later finds none of it, each of its pages fresh
//   from the system ("x_read_bytes_after_give_back"). With the memory the open takes at its peak
//   measured in a process of its own ("open_peak_MB", "x_file_size"), and the time of that
//   open, a program's first, whose memory all comes fresh from the system ("first_open_ms",
//   one sample, and "x_read_bytes_first" against the median read);
// - the studio job's open where the file system's times cannot show a rewrite in place (FAT,
//   played), which reads again what it read to know the file did not change meanwhile, against
//   the same reference ("OpenStudioJobOnFat" beside "OpenStudioJob");
// - the studio job whose subject list cannot be read (a 128 KB block of it zeroed, as a disk's bad
//   block leaves it) against the whole job's open, the two taking turns ("x_whole_open"): a damaged
//   job opens about as fast as a whole one, its queue entries of subjects it lost dropped in one pass;
// - a save after a one-subject edit against copying the whole file with fdatasync
//   ("x_file_copy"), for three kinds of edit.
// The first save writes a new file.
#include "BenchJob.h"
#include "SampleJob.h"
#include "document/Document.h"

#include "foundation/Options.h"
#include "platform/ui/UserPrompt.h"
#include "platform/storage/RegularFile.h"
#include "platform/storage/Storage.h"
#include "print/PrintWarmUp.h"
#include "joblists/CompositesList.h"
#include "joblists/ItemsList.h"
#include "joblists/ItemsSort.h"
#include "joblists/ObjectLinks.h"
#include "support/PairedRuns.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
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
        // BRACKMOOR_BENCH_JOB_DIR keeps the jobs in a folder of one's choice, for a heap profiler
        // to open them in a process of its own.
        const QString keep = QString::fromLocal8Bit(qgetenv("BRACKMOOR_BENCH_JOB_DIR"));
        const QString name = QStringLiteral("job%1.qrx").arg(subjects);
        const QString file = keep.isEmpty() ? f.dir.filePath(name) : QDir(keep).filePath(name);
        QFile::remove(file);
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

// The file's bytes read with read() into a buffer of its size that is already in memory: what
// reading them costs, the same at every size. (A buffer allocated for each read would cost, past
// the allocator's 32 MB mapping threshold only, the mapping of each of its pages anew: on a virtual
// machine many times the read itself.)
std::size_t readBytes(const QString& file, std::vector<char>& buffer)
{
    const int in = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    if (in < 0)
        std::abort();
    std::size_t total = 0;
    for (ssize_t n; total < buffer.size() && (n = ::read(in, buffer.data() + total, buffer.size() - total)) > 0;)
        total += std::size_t(n);
    ::close(in);
    return total;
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

// Bytes this process has handed to write calls so far ("wchar"), in KiB.
double writtenKB()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toDouble() / 1024.0;
    return 0;
}

// Writes one sector into the file (a scratch copy) and syncs it, then another and syncs again: the two ordered
// syncs of a crash-safe commit, with nothing else.
void twoSyncedWrites(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY);
    if (fd < 0)
        std::abort();
    char sector[512] = {};
    for (off_t at : {off_t(4096), off_t(0)}) {
        if (::pwrite(fd, sector, sizeof sector, at) != ssize_t(sizeof sector))
            std::abort();
        ::fdatasync(fd);
    }
    ::close(fd);
}

// One open in a process that does nothing else: the memory it takes at its peak (its peak
// resident size after the open less the one before, in megabytes) and its time in milliseconds,
// the time of the first open a program makes, whose memory all comes fresh from the system.
// Negative when they could not be measured.
struct OpenInProcess {
    double peakMB = -1;
    double ms = -1;
};

OpenInProcess openInProcess(const QString& file)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kOpenOnlyVariable), file);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--benchmark_filter=^OpenOnly/")});
    if (!child.waitForFinished(600000))
        return {};
    for (const QByteArray& line : child.readAllStandardError().split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 4 && words[0] == "OPENMEM" && words[2].toLong() > 0)
            return {(words[2].toDouble() - words[1].toDouble()) / 1024.0, words[3].toDouble()};
    }
    return {};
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
// and after, in KiB, and the open's time in milliseconds.
void OpenOnly(benchmark::State& state)
{
    const char* file = std::getenv(kOpenOnlyVariable);
    if (!file) {
        state.SkipWithError("measures in a process of its own");
        return;
    }
    for (auto _ : state) {
        const long before = highWaterKB();
        const Clock::time_point start = Clock::now();
        CTheDocument doc;
        const bool opened = doc.OpenJobFile(QString::fromLocal8Bit(file), false);
        const double ms = 1000.0 * secondsSince(start);
        const long after = highWaterKB();
        std::fprintf(stderr, "OPENMEM %ld %ld %.3f\n", before, opened ? after : 0L, ms);
        std::fflush(stderr);
        std::_Exit(0);
    }
}
BENCHMARK(OpenOnly)->Iterations(1);

void measureOpen(benchmark::State& state, const QString& file);

void OpenJob(benchmark::State& state) { measureOpen(state, savedJob(int(state.range(0)))); }

// A studio's job of that many subjects, written once by the studio generator: classes of 25,
// each with its group page, a class composite for every four classes, two images and a queue
// entry per subject.
const QString& studioJob(int subjects)
{
    static std::map<int, QString> paths;
    QString& path = paths[subjects];
    if (path.isEmpty()) {
        samplejob::Recipe recipe = samplejob::Recipe::studio(subjects, 25);
        recipe.foldersPerComposite = 4;
        recipe.extraImagesPerSubject = 1;
        recipe.pictureFiles = false;
        samplejob::Written written;
        QString error;
        if (!samplejob::writeSampleJob(fixture().dir.filePath(QStringLiteral("studio%1").arg(subjects)), recipe, &written, &error))
            std::abort();
        path = written.jobPath;
    }
    return path;
}

void OpenStudioJob(benchmark::State& state) { measureOpen(state, studioJob(int(state.range(0)))); }

// The same job on a file system whose times cannot show a rewrite in place (FAT, exFAT, FUSE, a
// Windows share), played over the real one: the open reads again what it read, to know that it
// read one version of the file. (The open timed in a process of its own is not played.)
void OpenStudioJobOnFat(benchmark::State& state)
{
    storage::FileCalls calls;
    calls.fileSystemType = [](int) { return 0x4d44L; };
    const storage::FileCalls* previous = storage::setFileCalls(&calls);
    measureOpen(state, studioJob(int(state.range(0))));
    storage::setFileCalls(previous);
}

// The studio job with a 128 KB block of its subject list zeroed where it lies in the file.
QString damagedStudioJob(int subjects)
{
    const QString whole = studioJob(subjects);
    const QString damaged = fixture().dir.filePath(QStringLiteral("damaged%1.qrx").arg(subjects));
    if (QFileInfo::exists(damaged))
        return damaged;
    QByteArray list;
    {
        storage::StoragePtr root, details, items;
        storage::StreamPtr stream;
        constexpr std::uint32_t kRead = storage::STGM_SHARE_EXCLUSIVE | storage::STGM_READ;
        if (FAILED(storage::openStorage(whole, storage::STGM_SHARE_DENY_WRITE | storage::STGM_READ, &root))
            || FAILED(root->openStorage(QStringLiteral("@Details"), kRead, &details))
            || FAILED(details->openStorage(QStringLiteral("@Subjects"), kRead, &items))
            || FAILED(items->openStream(QStringLiteral("@List"), kRead, &stream)))
            std::abort();
        list.resize(256 * 1024);
        std::uint32_t got = 0;
        stream->read(list.data(), std::uint32_t(list.size()), &got);
        list.truncate(qsizetype(got));
    }
    QFile file(whole);
    if (list.size() < 200 * 1024 || !file.open(QIODevice::ReadOnly))
        std::abort();
    QByteArray bytes = file.readAll();
    // A block inside the list, away from its head: the subjects before it are read.
    const qsizetype at = bytes.indexOf(list.mid(64 * 1024, 512));
    if (at < 0)
        std::abort();
    bytes.replace(at, 128 * 1024, QByteArray(128 * 1024, '\0'));
    QFile out(damaged);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        std::abort();
    return damaged;
}

// Opened as File, Open opens it (the damage said in a box, which the headless prompt answers).
void OpenDamagedStudioJob(benchmark::State& state)
{
    const QString whole = studioJob(int(state.range(0)));
    const QString damaged = damagedStudioJob(int(state.range(0)));
    auto timedOpen = [](const QString& file) {
        const Clock::time_point start = Clock::now();
        CTheDocument doc;
        doc.OpenDocumentFile(file);
        const double seconds = secondsSince(start);
        doc.CloseJob();
        return seconds;
    };
    std::vector<double> ratios;
    int round = 0;
    for (auto _ : state) {
        double wholeSeconds = 0, damagedSeconds = 0;
        if (round % 2 == 0)
            wholeSeconds = timedOpen(whole);
        damagedSeconds = timedOpen(damaged);
        if (round % 2 == 1)
            wholeSeconds = timedOpen(whole);
        ++round;
        state.SetIterationTime(damagedSeconds);
        ratios.push_back(damagedSeconds / wholeSeconds);
    }
    state.counters["x_whole_open"] = benchsupport::median(ratios);
}
BENCHMARK(OpenDamagedStudioJob)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// What the program does once the command that opened a job has run, or a minute after a close
// with no open since: the freed memory given back, the print run's mapped again, and the mapping
// waited for (the next command comes from a user, seconds later).
void giveBackAsTheProgramDoes()
{
    GiveBackFreedMemory();
    WaitUntilPreparedForPrinting();
}

void measureOpen(benchmark::State& state, const QString& file)
{
    // The reference and the open take turns going first, each iteration's ratio is taken on its
    // own, and the median of them is the figure: under a shared machine's load a single slow
    // read or open moves a ratio of sums, not the median.
    std::vector<double> ratios, ratiosAfterClose, ratiosAfterGiveBack;
    std::vector<double> readTimes;
    // The reference reads the file into two buffers in turns: a read right after the last one,
    // into the buffer that one has just written, takes half the time of any other (in turns, a
    // read went first after the last iteration's read had gone last), and the user's open never
    // comes right after a read. Each buffer touched once, and the file read once, before
    // anything is timed: both sides then start from a file in the page cache.
    std::vector<char> buffers[2];
    for (std::vector<char>& buffer : buffers) {
        buffer.assign(std::size_t(QFileInfo(file).size()), '\0');
        if (readBytes(file, buffer) != buffer.size())
            state.SkipWithError("short read");
    }
    // The program prepares its print runs once its window shows, before any job the user opens.
    PrepareForPrinting();
    giveBackAsTheProgramDoes();
    int round = 0;
    for (auto _ : state) {
        double readSeconds = 0;
        auto readReference = [&] {
            std::vector<char>& buffer = buffers[round % 2];
            const Clock::time_point readStart = Clock::now();
            benchmark::DoNotOptimize(readBytes(file, buffer));
            benchmark::ClobberMemory();
            readSeconds = secondsSince(readStart);
        };
        auto timedOpen = [&] {
            const Clock::time_point openStart = Clock::now();
            auto doc = std::make_unique<CTheDocument>();
            if (!doc->OpenJobFile(file, false))
                state.SkipWithError("open failed");
            benchmark::DoNotOptimize(doc->Items().GetCount());
            const double seconds = secondsSince(openStart);
            giveBackAsTheProgramDoes();
            return std::make_pair(std::move(doc), seconds);
        };
        if (round % 2 == 0)
            readReference();
        // Opened over the last iteration's job, closed just before and not given back yet.
        auto [doc, seconds] = timedOpen();
        state.SetIterationTime(seconds);
        // File, Close, and the next open within the minute.
        doc->CloseJob();
        doc.reset();
        auto [reopened, afterClose] = timedOpen();
        // File, Close, and the next open after the minute.
        reopened->CloseJob();
        reopened.reset();
        giveBackAsTheProgramDoes();
        auto [later, afterGiveBack] = timedOpen();
        later->CloseJob();
        if (round % 2 == 1)
            readReference();
        ++round;
        ratios.push_back(seconds / readSeconds);
        ratiosAfterClose.push_back(afterClose / readSeconds);
        ratiosAfterGiveBack.push_back(afterGiveBack / readSeconds);
        readTimes.push_back(readSeconds);
    }
    const OpenInProcess first = openInProcess(file);
    const double readMs = 1000.0 * benchsupport::median(readTimes);
    state.counters["file_MB"] = fileMB(file);
    state.counters["read_bytes_ms"] = readMs;
    state.counters["x_read_bytes"] = benchsupport::median(ratios);
    state.counters["x_read_bytes_after_close"] = benchsupport::median(ratiosAfterClose);
    state.counters["x_read_bytes_after_give_back"] = benchsupport::median(ratiosAfterGiveBack);
    state.counters["open_peak_MB"] = first.peakMB;
    state.counters["x_file_size"] = first.peakMB / fileMB(file);
    // One sample, in a process of its own.
    state.counters["first_open_ms"] = first.ms;
    state.counters["x_read_bytes_first"] = first.ms / readMs;
}
BENCHMARK(OpenJob)->Arg(10000)->Arg(50000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(OpenStudioJob)->Arg(10000)->Arg(50000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(OpenStudioJobOnFat)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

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

// One subject gets a new first name, then the job is saved; the reference copies the whole file
// and syncs it ("x_file_copy": the median of the iterations' ratios). The subjects are one stream: what an edit costs depends on where it falls and
// whether it changes the record's length, so each kind is measured on its own (range(1)):
// 0, a name of the same length in the middle of the list; 1, a name of another length in the
// middle (every byte after it moves); 2, a name of another length near the end.
void SaveAfterOneSubjectEdit(benchmark::State& state)
{
    const int subjects = int(state.range(0));
    const int kind = int(state.range(1));
    const QString file = fixture().newFile();
    QFile::copy(savedJob(subjects), file);
    const QString copy = file + QStringLiteral(".copy");
    CTheDocument doc;
    if (!doc.OpenJobFile(file, false)) {
        state.SkipWithError("open failed");
        return;
    }
    const QString subject = QString::number(kind == 2 ? subjects - 10 : subjects / 2);
    int round = 0;
    // Names of one length for kind 0, of two lengths taken in turn for the others.
    auto nextName = [&] {
        ++round;
        return kind == 0 ? QStringLiteral("Edited%1").arg(round % 10) : QStringLiteral("Ed%1").arg(QString(round % 2 + 1, u'x'));
    };
    // The first edit gives the record the length its later edits keep or alternate from.
    doc.Items().Edit(subject)->values.SetValue("FN", nextName());
    doc.SetDirty();
    if (!doc.SaveJob())
        state.SkipWithError("save failed");
    const qint64 sizeBefore = QFileInfo(file).size();
    std::vector<double> ratios;
    std::vector<double> copyTimes;
    std::vector<double> floorTimes;
    std::vector<double> written;
    for (auto _ : state) {
        const Clock::time_point copyStart = Clock::now();
        copyFile(file, copy);
        const double copySeconds = secondsSince(copyStart);
        const Clock::time_point floorStart = Clock::now();
        twoSyncedWrites(copy);
        floorTimes.push_back(secondsSince(floorStart));

        doc.Items().Edit(subject)->values.SetValue("FN", nextName());
        doc.SetDirty();
        const double writtenBefore = writtenKB();
        const Clock::time_point saveStart = Clock::now();
        if (!doc.SaveJob())
            state.SkipWithError("save failed");
        const double seconds = secondsSince(saveStart);
        written.push_back(writtenKB() - writtenBefore);
        state.SetIterationTime(seconds);
        ratios.push_back(seconds / copySeconds);
        copyTimes.push_back(copySeconds);
    }
    doc.CloseJob();
    QFile::remove(copy);
    state.counters["file_MB"] = fileMB(file);
    state.counters["copy_ms"] = 1000.0 * benchsupport::median(copyTimes);
    state.counters["x_file_copy"] = benchsupport::median(ratios);
    // What any commit that keeps the file whole through a crash costs at the least: a sector
    // written and synced, then the header written and synced.
    state.counters["two_syncs_ms"] = 1000.0 * benchsupport::median(floorTimes);
    // What the save hands to the file: the sectors it changed, the tables and the header.
    state.counters["written_KB"] = benchsupport::median(written);
    state.counters["file_growth_KB"] = double(QFileInfo(file).size() - sizeBefore) / 1024.0;
    state.counters["peak_rss_MB"] = peakRssMB();
}
BENCHMARK(SaveAfterOneSubjectEdit)
    ->ArgNames({"subjects", "kind"})
    ->ArgsProduct({{10000, 50000, 100000}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(std::getenv("BENCH_SAVE_ITERATIONS") ? std::atoi(std::getenv("BENCH_SAVE_ITERATIONS")) : 7);

} // namespace
