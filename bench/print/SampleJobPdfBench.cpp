// Sample and studio jobs printed to one PDF file through the program's own print path, from an
// opened job to a closed file, against their limit in the same run: a plain libjpeg-turbo decode
// of every JPEG of the job once (Qt's reader for the PNG ones) and writing the PDF's bytes to a
// file. Both run alternately; the ratio of the medians is reported, with the decoded pictures'
// budget, the most they held at once, the pictures read against the job's picture files, and the
// growth of the peak resident memory over the run. The sample class (30 subjects: 90 pack,
// composite and group pages), the same with 24 MP photographs, a class of 300, and studio classes
// of 40 and 60 at 24 MP with their turned, CMYK, grey and PNG portraits. None of these runs shows
// the Printing dialog. And the sample class printed a second time in the same session, against its
// first print.
#include "SampleJobPrint.h"

#include "details/ImageCaches.h"
#include "imaging/model/PdfOperators.h"
#include "imaging/text/Text.h"
#include "platform/ui/UserPrompt.h"
#include "print/PrintToPdf.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include <malloc.h>

namespace {

using samplejobprint::median;

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peak resident memory is measured from here on (Linux: writing 5 to clear_refs resets it).
void resetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// A line of /proc/self/status ("VmHWM:", "VmRSS:") in MiB.
double residentMiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// The whole run of a job made by `recipe` to one PDF file, against decoding its JPEGs once and
// writing the file's bytes, alternately, with the pictures kept within `budget` bytes (0: the
// machine's default).
void runToPdf(benchmark::State& state, const samplejob::Recipe& recipe, std::size_t budget)
{
    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    QString error;
    if (!samplejobprint::prepare(dir.filePath(QStringLiteral("job")), &written, &error, recipe)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    const QStringList jpegs =
        QDir(dir.filePath(QStringLiteral("job"))).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files);
    samplejobprint::PlainDecoder decoder;
    RegisterPdfBackEnd();

    std::vector<double> runs, limits;
    int pages = 0;
    qint64 bytes = 0;
    double peakGrowth = 0;
    for (auto _ : state) {
        const QString out = dir.filePath(QStringLiteral("pdf%1").arg(runs.size()));
        QDir().mkpath(out);
        resetPeakResident();
        const double before = residentMiB("VmRSS:");
        // The run: opened job to closed file.
        runs.push_back(samplejobprint::print(written.jobPath, CPrintSettings::ToPdf, out, true, true, true, budget));
        peakGrowth = std::max(peakGrowth, residentMiB("VmHWM:") - before);
        const QStringList files = QDir(out).entryList({QStringLiteral("*.pdf")}, QDir::Files);
        if (files.size() != 1) {
            state.SkipWithError("the run wrote no PDF file");
            return;
        }
        QFile pdf(QDir(out).filePath(files[0]));
        pdf.open(QIODevice::ReadOnly);
        const QByteArray content = pdf.readAll();
        pdf.close();
        bytes = content.size();
        pages = int(content.count("/Type /Page\r\n") + content.count("/Type /Page\n"));
        QFile::remove(pdf.fileName());

        // The limit: every JPEG decoded once, the PDF's bytes written.
        const auto start = std::chrono::steady_clock::now();
        for (const QString& name : jpegs)
            decoder.decode(QDir(dir.filePath(QStringLiteral("job"))).filePath(name));
        {
            QFile copy(out + QStringLiteral("/limit.bin"));
            copy.open(QIODevice::WriteOnly);
            copy.write(content);
        }
        QFile::remove(out + QStringLiteral("/limit.bin"));
        limits.push_back(seconds(start));
        state.SetIterationTime(runs.back());
    }
    const PrintPictureCache& pictures = GetPrintPictureCache();
    state.counters["run_ms"] = median(runs) * 1000;
    state.counters["limit_ms"] = median(limits) * 1000;
    state.counters["ratio"] = median(runs) / median(limits);
    state.counters["pictures"] = double(jpegs.size());
    state.counters["pdf_kb"] = double(bytes) / 1024;
    state.counters["pages_seen"] = pages;
    state.counters["budget_mb"] = double(pictures.GetBudget()) / (1 << 20);
    state.counters["pictures_peak_mb"] = double(pictures.GetPeakBytes()) / (1 << 20);
    state.counters["decodes"] = double(pictures.GetLoads());
    state.counters["reads_per_picture"] = double(pictures.GetLoads()) / double(std::max<qsizetype>(1, jpegs.size()));
    state.counters["rss_growth_mb"] = peakGrowth;
    DesignCollection::instance().Clear();
}

// The sample class: 30 subjects, 90 pages.
void BM_SampleJobToPdf(benchmark::State& state)
{
    runToPdf(state, samplejob::Recipe::classSample(), 0);
}
BENCHMARK(BM_SampleJobToPdf)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The same job with 24 MP photographs, within the machine's default budget: the photos wait
// undecoded (the file takes their JPEG bytes), so all 32 fit and each is read once.
void BM_SampleJob24MpToPdf(benchmark::State& state)
{
    samplejob::Recipe recipe = samplejob::Recipe::classSample();
    recipe.portraitDpi = 1370;
    runToPdf(state, recipe, 0);
}
BENCHMARK(BM_SampleJob24MpToPdf)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The sample class printed twice in a row, as a user prints a job again in the same session:
// the second print against the first, in the same run. The text layouts and outlines kept for
// texts drawn again are let go of before each first print, so that it starts as the session's
// first does.
void BM_SampleJobSecondPrintToPdf(benchmark::State& state)
{
    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    QString error;
    if (!samplejobprint::prepare(dir.filePath(QStringLiteral("job")), &written, &error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    RegisterPdfBackEnd();
    // Fonts, colour profiles and threads, as every print after the program's first has them.
    samplejobprint::print(written.jobPath, CPrintSettings::ToPdf, dir.filePath(QStringLiteral("warm")));
    std::vector<double> firstRuns, secondRuns, ratios;
    double outlinedAgain = 0, keptMiB = 0;
    for (auto _ : state) {
        vekImage::forgetTextLayouts();
        vekImage::clearTextOutlineCache();
        const QString out = dir.filePath(QStringLiteral("pdf%1").arg(firstRuns.size()));
        firstRuns.push_back(samplejobprint::print(written.jobPath, CPrintSettings::ToPdf, out + QStringLiteral("a")));
        const vekImage::TextOutlineCacheCounts kept = vekImage::textOutlineCacheCounts();
        secondRuns.push_back(samplejobprint::print(written.jobPath, CPrintSettings::ToPdf, out + QStringLiteral("b")));
        outlinedAgain = double(vekImage::textOutlineCacheCounts().outlined - kept.outlined);
        keptMiB = double(kept.keptBytes) / (1 << 20);
        ratios.push_back(secondRuns.back() / firstRuns.back());
        QDir(out + QStringLiteral("a")).removeRecursively();
        QDir(out + QStringLiteral("b")).removeRecursively();
        state.SetIterationTime(secondRuns.back());
    }
    state.counters["first_ms"] = median(firstRuns) * 1000;
    state.counters["second_ms"] = median(secondRuns) * 1000;
    state.counters["ratio"] = median(secondRuns) / median(firstRuns);
    state.counters["ratio_worst_pair"] = *std::max_element(ratios.begin(), ratios.end());
    // The text items the second print outlined from the font, and the outlines the first left it.
    state.counters["second_outlined"] = outlinedAgain;
    state.counters["outlines_kept_mib"] = keptMiB;
    DesignCollection::instance().Clear();
}
BENCHMARK(BM_SampleJobSecondPrintToPdf)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

// A class of 300 in one folder: 300 pack pages, 300 class composites of 300 cells and 300 group
// pages, within the machine's default budget.
void BM_ClassOf300ToPdf(benchmark::State& state)
{
    samplejob::Recipe recipe = samplejob::Recipe::classSample();
    recipe.folders = {QStringLiteral("Class 300")};
    recipe.subjectsPerFolder = 300;
    recipe.jobName = QStringLiteral("Class of 300");
    runToPdf(state, recipe, 0);
}
BENCHMARK(BM_ClassOf300ToPdf)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A studio's class at 24 MP, the class composite of each subject showing all of them: 40 or 60
// pack pages, as many composites of as many cells and group pages; a third of the portraits
// stored turned, one in thirty CMYK, grey and PNG.
void BM_StudioClassAt24MpToPdf(benchmark::State& state)
{
    const int size = int(state.range(0));
    samplejob::Recipe recipe = samplejob::Recipe::studio(size, size);
    recipe.portraitDpi = samplejob::Recipe::k24MpDpi;
    recipe.jobName = QStringLiteral("Class of %1 at 24 MP").arg(size);
    runToPdf(state, recipe, 0);
}
BENCHMARK(BM_StudioClassAt24MpToPdf)->ArgName("class")->Arg(40)->Arg(60)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A whole school in one run, at two sizes four times apart (classes of 30; 3 pages a subject),
// printed alternately in one process: a run's time grows with its pages and no faster, and once
// its first pages are out its memory stays where it is. Reported: both runs' medians and their
// ratio, each run's growth of the peak resident memory from the opened job on (the freed memory
// of the run before handed back first), their ratio, and what each page past the smaller run's
// added. Run by hand at 1,200 subjects against 4,800 (3,600 and 14,400 pages).
struct SchoolRun {
    QTemporaryDir dir;
    samplejob::Written written;
    std::vector<double> seconds;
    double growthMiB = 0;
    double picturesMiB = 0;
    int pages = 0;
};

bool writeSchool(SchoolRun& school, int subjects, QString* error)
{
    samplejob::Recipe recipe = samplejob::Recipe::studio(subjects, 30);
    recipe.jobName = QStringLiteral("School of %1").arg(subjects);
    return samplejobprint::prepare(school.dir.filePath(QStringLiteral("job")), &school.written, error, recipe);
}

bool printSchool(SchoolRun& school)
{
    const QString out = school.dir.filePath(QStringLiteral("pdf"));
    QDir().mkpath(out);
    ::malloc_trim(0);
    resetPeakResident();
    const double before = residentMiB("VmRSS:");
    school.seconds.push_back(samplejobprint::print(school.written.jobPath, CPrintSettings::ToPdf, out));
    school.growthMiB = std::max(school.growthMiB, residentMiB("VmHWM:") - before);
    school.picturesMiB = double(GetPrintPictureCache().GetPeakBytes()) / (1 << 20);
    const QStringList files = QDir(out).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    if (files.size() != 1)
        return false;
    QFile pdf(QDir(out).filePath(files[0]));
    pdf.open(QIODevice::ReadOnly);
    const QByteArray content = pdf.readAll();
    pdf.close();
    school.pages = int(content.count("/Type /Page\r\n") + content.count("/Type /Page\n"));
    return QFile::remove(pdf.fileName());
}

void BM_SchoolToPdfAtFourTimesThePages(benchmark::State& state)
{
    const int subjects = int(state.range(0));
    ui::ScriptedPrompt prompt;
    RegisterPdfBackEnd();
    SchoolRun small, large;
    QString error;
    if (!writeSchool(small, subjects, &error) || !writeSchool(large, 4 * subjects, &error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    // Both jobs' designs are the same files: the larger's folder, searched last, serves both.
    for (auto _ : state) {
        if (!printSchool(small) || !printSchool(large)) {
            state.SkipWithError("a run wrote no PDF file");
            return;
        }
        state.SetIterationTime(small.seconds.back() + large.seconds.back());
    }
    state.counters["small_pages"] = small.pages;
    state.counters["large_pages"] = large.pages;
    state.counters["small_ms"] = median(small.seconds) * 1000;
    state.counters["large_ms"] = median(large.seconds) * 1000;
    state.counters["time_ratio"] = median(large.seconds) / median(small.seconds);
    state.counters["small_rss_growth_mb"] = small.growthMiB;
    state.counters["large_rss_growth_mb"] = large.growthMiB;
    state.counters["small_pictures_peak_mb"] = small.picturesMiB;
    state.counters["large_pictures_peak_mb"] = large.picturesMiB;
    state.counters["memory_ratio"] = large.growthMiB / std::max(1.0, small.growthMiB);
    state.counters["kb_per_further_page"] =
        (large.growthMiB - small.growthMiB) * 1024 / std::max(1, large.pages - small.pages);
    DesignCollection::instance().Clear();
}
BENCHMARK(BM_SchoolToPdfAtFourTimesThePages)->ArgName("subjects")->Arg(400)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchoolToPdfAtFourTimesThePages)->ArgName("subjects")->Arg(1200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
