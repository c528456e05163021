// Reading and writing the lists of a large job: 50,000 subjects in 2,000 folders, 100,000 link
// pairs and 100,000 match rows. Reports stream bytes per second and the process's peak memory.
#include "foundation/Archive.h"
#include "foundation/MemoryStream.h"
#include "joblists/FoldersList.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <QFile>


#include <memory>

namespace {

// Times writing, reading and querying six job lists, together and one at a time. makeJob fills a
// single Job, which job() keeps for the whole process and hands out as const, so the benchmarks
// share the same data. The reading benchmarks first turn lists into bytes with bytesOf, outside
// their loops, and then read those bytes into new, empty lists in each iteration. The query
// benchmarks rely on the numbering that makeJob uses for folders, subjects and match rows.
constexpr int kFolders = 2000;
constexpr int kSubjects = 50000;
constexpr int kMatchRows = 100000;

struct Job {
    CFoldersList folders;
    CItemsList items;
    CObjectLinksOneMany tree;       // folder -> parent folder
    CObjectLinksManyMany subjects;  // subject <-> folder
    CObjectLinksOneMany home;       // subject -> home folder
    CMatchTable match;
};

QString id(const char* prefix, int n) { return QString::fromLatin1(prefix) + QString::number(n); }

std::unique_ptr<Job> makeJob()
{
    auto job = std::make_unique<Job>();
    for (int f = 0; f < kFolders; ++f) {
        FolderRecord folder;
        folder.id = CObjectID(QString::number(f + 1));
        folder.name = QStringLiteral("Class %1").arg(f + 1);
        folder.values.SetValue("grade", com::Variant(std::int32_t(f % 12)));
        job->folders.Add(folder);
        // Folder 1 is the root and each parent takes up to 20 children in number order: folders 2
        // to 20 hang under folder 1 and folder 21 under folder 2. A parent's number is lower than
        // its child's, so the links cannot form a ring.
        if (f > 0)
            job->tree.Link(QString::number(f + 1), QString::number(f / 20 + 1));
    }
    for (int s = 0; s < kSubjects; ++s) {
        ItemRecord item;
        item.id = CObjectID(id("S", s));
        item.label = QStringLiteral("Lastname%1, Firstname").arg(s);
        item.values.SetValue("last", com::Variant(QStringLiteral("Lastname%1").arg(s)));
        item.values.SetValue("first", com::Variant(QStringLiteral("Firstname")));
        item.values.SetValue("unique", com::Variant(std::int32_t(100000 + s)));
        item.values.SetValue("birth", com::Variant::fromDate(40000 + s % 3000));
        job->items.Add(item);
        // Subjects go round the folders in turn, 25 to each: S0, S2000 and S4000 all land in
        // folder 1. Both link tables get the same pair, which makes 100,000 pairs in all.
        // BM_QueryLinks repeats this formula, so change the two together.
        const QString folder = QString::number(s % kFolders + 1);
        job->subjects.Link(item.id.text(), folder);
        job->home.Link(item.id.text(), folder);
    }
    for (int r = 0; r < kMatchRows; ++r) {
        MatchRow row;
        row.id = CObjectID(id("M", r));
        row.number = r + 1;
        row.entry.kind = 2;
        // The rows run through the subjects twice, so each subject has two: M0 and M50000 both
        // belong to S0.
        row.entry.subjectId = CObjectID(id("S", r % kSubjects));
        row.poses = QStringLiteral("1\t2");
        job->match.AddRow(row);
    }
    return job;
}

// The first call pays for building the whole job; later calls return the same object.
const Job& job()
{
    static const std::unique_ptr<Job> built = makeJob();
    return *built;
}

QByteArray bytesOf(const std::function<void(vek::Archive&)>& write)
{
    vek::ArchiveMemory archive;
    archive.SetGrowthStep(1 << 20);
    write(archive);
    return archive.ToByteArray();
}

// Takes the peak resident size from the VmHWM line, which Linux gives in kB: 204800 kB becomes
// 200. The result is 0 when the file cannot be opened or has no such line. The peak covers the
// process's whole life, so benchmarks that ran earlier in the same process count towards it.
double peakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// The lists follow one another in a single stream, so BM_ReadJobLists has to read them in exactly
// this order.
void writeAll(const Job& j, vek::Archive& a)
{
    j.folders.Write(a);
    j.items.Write(a);
    j.tree.Write(a);
    j.subjects.Write(a);
    j.home.Write(a);
    j.match.Write(a);
}

void BM_WriteJobLists(benchmark::State& state)
{
    const Job& j = job();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        vek::ArchiveMemory archive;
        archive.SetGrowthStep(1 << 20);
        writeAll(j, archive);
        // Summed over the iterations, because SetBytesProcessed takes the total for the run and
        // not the size of one pass.
        bytes += archive.Size();
    }
    state.SetBytesProcessed(bytes);
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_WriteJobLists)->Unit(benchmark::kMillisecond);

void BM_ReadJobLists(benchmark::State& state)
{
    QByteArray bytes = bytesOf([](vek::Archive& a) { writeAll(job(), a); });
    // The first iteration also pays for the process's first touch of the memory a job needs
    // (page faults, costly in virtual machines); the later ones read into memory the heap kept.
    double freeSeconds = 0;
    for (auto _ : state) {
        auto back = std::make_unique<Job>();
        vek::ArchiveMemory archive(bytes.data(), std::uint32_t(bytes.size()));
        back->folders.Read(archive);
        back->items.Read(archive);
        back->tree.Read(archive);
        back->subjects.Read(archive);
        back->home.Read(archive);
        back->match.Read(archive);
        benchmark::DoNotOptimize(back->items.GetCount());
        // The job is freed here, with the benchmark's timer stopped and a clock of its own
        // running. Without this reset the unique_ptr would free it at the end of the scope, inside
        // the measured time.
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        back.reset();
        freeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes.size());
    // Decimal megabytes, while peak_MB divides kB by 1024; the two counters differ in unit by
    // about 5 %.
    state.counters["stream_MB"] = bytes.size() / 1e6;
    state.counters["peak_MB"] = peakMegabytes();
    // The mean per iteration: 0.24 s of freeing over 8 iterations gives 30 ms.
    state.counters["free_ms"] = 1000.0 * freeSeconds / double(state.iterations());
}
// Registered ahead of the eight-iteration run, and held to one iteration, so that the cost of
// first touching the memory shows under a name of its own.
BENCHMARK(BM_ReadJobLists)->Unit(benchmark::kMillisecond)->Iterations(1)->Name("BM_ReadJobLists/first");
BENCHMARK(BM_ReadJobLists)->Unit(benchmark::kMillisecond)->Iterations(8);

// One list at a time, so that each list's own reading speed shows.
template <class List>
void readList(benchmark::State& state, const List& source)
{
    QByteArray bytes = bytesOf([&](vek::Archive& a) { source.Write(a); });
    // Reading fills an empty list, as opening a job does; freeing the list afterwards is the
    // close's work and is timed apart.
    double freeSeconds = 0;
    for (auto _ : state) {
        auto back = std::make_unique<List>();
        vek::ArchiveMemory archive(bytes.data(), std::uint32_t(bytes.size()));
        back->Read(archive);
        // Makes the compiler treat the list's memory as used, so the read cannot be dropped as
        // work without a result.
        benchmark::ClobberMemory();
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        back.reset();
        freeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes.size());
    state.counters["free_ms"] = 1000.0 * freeSeconds / double(state.iterations());
}

// job() is evaluated before readList starts its loop, so building the job is not timed. The two
// link benchmarks read the same 50,000 pairs, which lets the two kinds of table be compared.
void BM_ReadFolders(benchmark::State& state) { readList(state, job().folders); }
void BM_ReadItems(benchmark::State& state) { readList(state, job().items); }
void BM_ReadLinksOneMany(benchmark::State& state) { readList(state, job().home); }
void BM_ReadLinksManyMany(benchmark::State& state) { readList(state, job().subjects); }
void BM_ReadMatchTable(benchmark::State& state) { readList(state, job().match); }
BENCHMARK(BM_ReadFolders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLinksOneMany)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLinksManyMany)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMatchTable)->Unit(benchmark::kMillisecond);

// Look-ups after a read: what the document asks of the link tables and the match table while it
// composes pages (a subject's folder, a folder's subjects, a subject's matched rows).
void BM_QueryLinks(benchmark::State& state)
{
    const Job& j = job();
    std::int64_t answers = 0;
    for (auto _ : state) {
        for (int s = 0; s < kSubjects; s += 7) {
            const QString subject = id("S", s);
            answers += j.home.GetParent(subject).size();
            // This is the folder makeJob linked the subject to, so the look-up is for a pair that
            // exists: S7 is asked about folder 8.
            answers += j.subjects.HasLink(subject, QString::number(s % kFolders + 1));
        }
        for (int f = 1; f <= kFolders; f += 3) {
            const QString folder = QString::number(f);
            answers += std::int64_t(j.subjects.GetLinked(folder).size());
            answers += std::int64_t(j.home.GetChildren(folder).size());
            // The chains are short: from folder 1999 the parents are 100, 5 and 1.
            answers += std::int64_t(j.tree.GetAncestors(folder).size());
        }
    }
    benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_QueryLinks)->Unit(benchmark::kMillisecond);

void BM_QueryMatch(benchmark::State& state)
{
    const Job& j = job();
    std::int64_t answers = 0;
    for (auto _ : state) {
        for (int s = 0; s < kSubjects; s += 7) {
            const QString subject = id("S", s);
            for (auto cursor = j.match.FindBySubject(subject); cursor.valid; cursor = j.match.GetNext(cursor)) {
                // Ends the walk once the cursor reaches another subject's row; an invalid cursor
                // ends it too. For S7 the matching rows are M7 and M50007, which add 8 and 50008.
                if (cursor.GetRow().entry.subjectId.text() != subject)
                    break;
                // Fetches the row again by its id, so that this look-up is timed along with the
                // cursor's.
                answers += j.match.Get(cursor.GetRow().id.text()).number;
            }
        }
        // Row numbers start at 1, as makeJob assigns them, so every number asked for exists.
        for (int n = 1; n <= kMatchRows; n += 7)
            answers += j.match.FindByNumber(n).valid;
    }
    benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_QueryMatch)->Unit(benchmark::kMillisecond);

// Saving subjects read with their stored bytes when one of them changed: the others are copied.
void BM_WriteItemsOneChanged(benchmark::State& state)
{
    const QByteArray bytes = bytesOf([](vek::Archive& a) { job().items.Write(a); });
    CItemsList items;
    vek::ArchiveMemory source(const_cast<char*>(bytes.constData()), std::uint32_t(bytes.size()));
    items.Read(source, bytes);
    // The id comes from the shared job that these bytes were written from, so the subject is in
    // the list. The one edit, made before the loop, serves all iterations, and it touches this
    // benchmark's own list, not the shared one.
    items.Edit(job().items.GetAt(kSubjects / 2).id.text())->retouch = true;
    std::int64_t written = 0;
    for (auto _ : state) {
        vek::ArchiveMemory archive;
        archive.SetGrowthStep(1 << 20);
        items.Write(archive);
        written += archive.Size();
    }
    state.SetBytesProcessed(written);
}
BENCHMARK(BM_WriteItemsOneChanged)->Unit(benchmark::kMillisecond);

// The counterpart to BM_WriteItemsOneChanged: the same loop over the list makeJob built in memory,
// which was not read from stored bytes.
void BM_WriteItems(benchmark::State& state)
{
    std::int64_t written = 0;
    for (auto _ : state) {
        vek::ArchiveMemory archive;
        archive.SetGrowthStep(1 << 20);
        job().items.Write(archive);
        written += archive.Size();
    }
    state.SetBytesProcessed(written);
}
BENCHMARK(BM_WriteItems)->Unit(benchmark::kMillisecond);

// The job file reads through a stream archive; a memory stream stands in for the compound file.
void BM_ReadItemsThroughStream(benchmark::State& state)
{
    const QByteArray bytes = bytesOf([](vek::Archive& a) { job().items.Write(a); });
    for (auto _ : state) {
        // The stream, archive and list are made and freed inside the measured time, unlike in
        // readList, so set this figure beside BM_ReadItems with that in mind.
        auto stream = std::make_shared<MemoryStream>(bytes);
        vek::ArchiveStream archive(stream);
        CItemsList back;
        back.Read(archive);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ReadItemsThroughStream)->Unit(benchmark::kMillisecond);

} // namespace
