// The print run as the user starts it: from Enter in the Print dialog (All, to a PDF file) to the
// PDF complete, through the program's own print host with its Printing dialog showing the
// progress and the page preview (offscreen). The first Print in a fresh process (each run a new
// process of this program) and later ones in one process, against their limit in the same run: a
// plain libjpeg-turbo decode of each picture file once and writing the PDF's bytes. The two
// alternate; the ratio of the medians and the worst pair are reported, with the Printing dialog's
// share of the run (its page previews and repaints) and the pictures read against the job's
// picture files. Counters that explain a pair: the Print's time, the time of the thread that runs
// it on a processor ("print_thread_cpu"; its worker threads are not counted) and the time that
// thread and the limit's stood ready to run while the machine ran something else ("wait"), the
// worst pair's and the median, and the Print's minor page faults. With "every_page" 1 the dialog
// shows every page's preview and texts, as it did before it showed them at most a few times a
// second: the reference for the dialog's share.
// The jobs ("job"): 0 the sample class (30 subjects, 90 pages); 40 or 60 a studio's class of that
// size at 24 MP, the class composite of each subject showing all of them, a third of the portraits
// stored turned, one in thirty CMYK, grey and PNG.
#include "PageFaultCount.h"
#include "SampleJobPrint.h"

#include "details/ImageCaches.h"
#include "platform/ui/UserPrompt.h"
#include "print/PrintToPdf.h"
#include "print/PrintWarmUp.h"
#include "print/ui/PrintDialogs.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

using samplejobprint::median;

// This thread's seconds on a processor and standing ready to run without one (the scheduler's
// counts), 0 where the system does not say.
struct ThreadTimes {
    double running = 0, ready = 0;
    ThreadTimes operator-(const ThreadTimes& earlier) const { return {running - earlier.running, ready - earlier.ready}; }
};
ThreadTimes threadTimes()
{
    QFile stats(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stats.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = stats.readAll().trimmed().split(' ');
    return fields.size() >= 2 ? ThreadTimes{fields[0].toDouble() * 1e-9, fields[1].toDouble() * 1e-9} : ThreadTimes{};
}

// Set in the process that runs one first Print: the job file (its designs in "designs" beside it)
// and the folder for the PDF.
const char kFirstPrintJob[] = "BRACKMOOR_BENCH_FIRST_PRINT_JOB";
const char kFirstPrintOut[] = "BRACKMOOR_BENCH_FIRST_PRINT_OUT";
const char kEveryPagePreviewed[] = "BRACKMOOR_BENCH_EVERY_PAGE_PREVIEWED";

// The time the run spends in the Printing dialog, by what it asks of it.
struct DialogTimes {
    qint64 create = 0;  // the dialog made and shown
    qint64 preview = 0; // page previews drawn
    qint64 repaint = 0; // the dialog painted at once after each page
    qint64 texts = 0;   // the page's name, the file's, the progress bar
    qint64 total() const { return create + preview + repaint + texts; }
};

// The program's print host with the Printing dialog it shows. The Print dialog is shown and
// painted as the user sees it before pressing Enter, then answered with Enter (its selection as
// it opens: All); the run is timed from that moment.
class DialogHost : public QtPrintHost {
public:
    DialogHost() : QtPrintHost(nullptr) {}
    bool RunPrintDialog(CTheDocument* document, CVintrel& controller, PrintSelection& selection) override
    {
        CPrintVintrelDlg dialog(document, controller);
        dialog.show();
        dialog.repaint();
        QCoreApplication::processEvents();
        timesAtEnter = threadTimes();
        faultsAtEnter = pagefaults::minorFaults();
        enter = std::chrono::steady_clock::now();
        dialog.accept();
        selection = dialog.selection();
        return dialog.result() == QDialog::Accepted;
    }
    std::unique_ptr<IPrintProgress> CreateProgressDialog() override
    {
        QElapsedTimer timer;
        timer.start();
        auto dialog = QtPrintHost::CreateProgressDialog();
        times.create += timer.nsecsElapsed();
        return std::make_unique<Timed>(std::move(dialog), times);
    }

    DialogTimes times;
    std::chrono::steady_clock::time_point enter; // Enter in the Print dialog
    ThreadTimes timesAtEnter;
    long faultsAtEnter = 0;

private:
    struct Timed : IPrintProgress {
        Timed(std::unique_ptr<IPrintProgress> dialog, DialogTimes& times) : dialog(std::move(dialog)), times(times) {}
        template <class F>
        void timed(qint64& spent, F f)
        {
            QElapsedTimer timer;
            timer.start();
            f();
            spent += timer.nsecsElapsed();
        }
        void SetProgressText(const QString& text) override { timed(times.texts, [&] { dialog->SetProgressText(text); }); }
        void SetFileName(const QString& path) override { timed(times.texts, [&] { dialog->SetFileName(path); }); }
        void SetProgressPos(int percent) override { timed(times.texts, [&] { dialog->SetProgressPos(percent); }); }
        void ShowPage(CPage& page) override { timed(times.preview, [&] { dialog->ShowPage(page); }); }
        void UpdateNow() override { timed(times.repaint, [&] { dialog->UpdateNow(); }); }
        std::unique_ptr<IPrintProgress> dialog;
        DialogTimes& times;
    };
};

struct PrintTime {
    double run = -1; // seconds from Enter to the PDF complete
    DialogTimes dialog;
    std::size_t reads = 0; // picture files read in the run
    ThreadTimes thread;    // the seconds of the run's thread on a processor and ready without one
    long faults = 0;       // minor page faults of the process in the run
    QByteArray pdf;
};

// One Print of the job to a PDF file in `out`, the job opened before Enter; the file stays with
// `keep`.
PrintTime printWithDialog(const QString& jobPath, const QString& out, bool keep = false)
{
    PrintTime time;
    QDir().mkpath(out);
    CTheDocument doc;
    if (!doc.OpenJobFile(jobPath, false))
        return time;
    CPrintSettings& settings = GetPrintSettings();
    settings.target = CPrintSettings::ToPdf;
    settings.SetOutputFolder(out);
    CVintrel::SetPackageInclude(true, true, true);
    CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
    FileOpenEvent opened;
    vintrel.OnEvent(&doc, &opened);
    vintrel.SelectAllFolders();
    // What the program does once a job's open has run: the heap's free pages given back and the
    // print run's memory mapped again, done long before the user's Print. Once a process: a later
    // Print in the program comes after the one open of the job, not after an open of its own.
    static bool given = false;
    if (!std::exchange(given, true)) {
        GiveBackFreedMemory();
        WaitUntilPreparedForPrinting();
    }
    JobPageFactory factory(&doc);
    DialogHost host;
    const bool printed = OnFilePrint(&doc, vintrel, host, factory);
    time.run = std::chrono::duration<double>(std::chrono::steady_clock::now() - host.enter).count();
    time.thread = threadTimes() - host.timesAtEnter;
    time.faults = pagefaults::minorFaults() - host.faultsAtEnter;
    time.dialog = host.times;
    time.reads = GetPrintPictureCache().GetLoads();
    FileClosingEvent closing;
    vintrel.OnEvent(&doc, &closing);
    const QStringList files = QDir(out).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    if (!printed || files.size() != 1) {
        time.run = -1;
        return time;
    }
    QFile pdf(QDir(out).filePath(files[0]));
    pdf.open(QIODevice::ReadOnly);
    time.pdf = pdf.readAll();
    pdf.close();
    if (!keep)
        QFile::remove(pdf.fileName());
    return time;
}

// Finds the designs of the job written into `folder` by the sample job's generator, and prepares
// for printing as the program does once its window shows (the memory in the background, done
// long before a user's first Print: the run waits for it).
void findDesigns(const QString& folder)
{
    GetOptions() = COptions();
    GetPrintSettings() = CPrintSettings();
    DesignCollection& designs = DesignCollection::instance();
    designs.SetSearchPathMode(1);
    designs.SetSearchPaths({QDir(folder).filePath(QStringLiteral("designs"))});
    designs.Rescan(true);
    RegisterPdfBackEnd();
    PrepareForPrinting();
    WaitUntilPreparedForPrinting();
}

// In a new process: the first Print, its seconds and the dialog's on standard output.
void BM_FirstPrintInThisProcess(benchmark::State& state)
{
    const QString job = qEnvironmentVariable(kFirstPrintJob);
    if (job.isEmpty()) {
        state.SkipWithError("run by BM_PrintWithPrintingDialog in a process of its own");
        return;
    }
    ui::ScriptedPrompt prompt;
    if (qEnvironmentVariableIsSet(kEveryPagePreviewed))
        CVintrelPrint::s_previewIntervalMs = 0, CPrintingDlg::s_textIntervalMs = 0;
    findDesigns(QFileInfo(job).absolutePath());
    PrintTime time;
    for (auto _ : state)
        time = printWithDialog(job, qEnvironmentVariable(kFirstPrintOut), true);
    QTextStream(stdout) << "first-print " << time.run << ' ' << double(time.dialog.create) * 1e-9 << ' '
                        << double(time.dialog.preview) * 1e-9 << ' ' << double(time.dialog.repaint) * 1e-9 << ' '
                        << double(time.dialog.texts) * 1e-9 << ' ' << time.reads << ' ' << time.thread.running << ' '
                        << time.thread.ready << ' ' << time.faults << Qt::endl;
    DesignCollection::instance().Clear();
}
BENCHMARK(BM_FirstPrintInThisProcess)->Iterations(1);

// The first Print of the job in a new process of this program: its seconds and the dialog's (made,
// previews, repaints, texts), the pictures it read, its thread's seconds on a processor and ready
// without one, its page faults; empty when it failed.
std::vector<double> firstPrintInNewProcess(const QString& job, const QString& out, bool everyPage)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (everyPage)
        environment.insert(QString::fromLatin1(kEveryPagePreviewed), QStringLiteral("1"));
    environment.insert(QString::fromLatin1(kFirstPrintJob), job);
    environment.insert(QString::fromLatin1(kFirstPrintOut), out);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--benchmark_filter=BM_FirstPrintInThisProcess"), QStringLiteral("--benchmark_format=json")});
    if (!child.waitForFinished(300000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("first-print "))
            continue;
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 10 && words[1].toDouble() > 0) {
            std::vector<double> figures;
            for (qsizetype i = 1; i < words.size(); ++i)
                figures.push_back(words[i].toDouble());
            return figures;
        }
    }
    return {};
}

// The job of the "job" argument: 0 the sample class, otherwise a studio's class of that size at
// 24 MP.
samplejob::Recipe recipeOf(int job)
{
    if (job == 0)
        return samplejob::Recipe::classSample();
    samplejob::Recipe recipe = samplejob::Recipe::studio(job, job);
    recipe.portraitDpi = samplejob::Recipe::k24MpDpi;
    recipe.jobName = QStringLiteral("Class of %1 at 24 MP").arg(job);
    return recipe;
}

// later 0: each Print the first in a new process; 1: later Prints in this process (the first one
// in it left out).
void BM_PrintWithPrintingDialog(benchmark::State& state)
{
    const bool fresh = state.range(0) == 0;
    const bool everyPage = state.range(1) != 0;
    const int job = int(state.range(2));
    const int interval = CVintrelPrint::s_previewIntervalMs, textInterval = CPrintingDlg::s_textIntervalMs;
    if (everyPage)
        CVintrelPrint::s_previewIntervalMs = 0, CPrintingDlg::s_textIntervalMs = 0;
    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    QString error;
    const QString folder = dir.filePath(QStringLiteral("job"));
    if (!samplejobprint::prepare(folder, &written, &error, recipeOf(job))) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    RegisterPdfBackEnd();
    PrepareForPrinting();
    WaitUntilPreparedForPrinting();
    if (!fresh && printWithDialog(written.jobPath, dir.filePath(QStringLiteral("warm"))).run < 0) {
        CVintrelPrint::s_previewIntervalMs = interval, CPrintingDlg::s_textIntervalMs = textInterval;
        state.SkipWithError("the first Print failed");
        return;
    }
    const qsizetype pictures =
        QDir(folder).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files).size();
    std::vector<double> runs, limits, ratios, dialogShares, createShares, previewShares, repaintShares, readsPerPicture;
    std::vector<double> cpus, waits, limitWaits, faults;
    QByteArray pdf;
    int turn = 0;
    for (auto _ : state) {
        const QString out = dir.filePath(QStringLiteral("pdf%1").arg(turn));
        double limit = -1, limitWait = 0;
        const auto measureLimit = [&] {
            if (pdf.isEmpty())
                return;
            const ThreadTimes before = threadTimes();
            limit = samplejobprint::limitSeconds(folder, pdf, dir.filePath(QStringLiteral("limit.bin")));
            limitWait = (threadTimes() - before).ready;
        };
        if (turn % 2)
            measureLimit();
        double run = -1;
        DialogTimes dialog;
        double reads = 0, cpu = 0, wait = 0, faulted = 0;
        if (fresh) {
            const std::vector<double> figures = firstPrintInNewProcess(written.jobPath, out, everyPage);
            if (!figures.empty()) {
                run = figures[0];
                dialog.create = qint64(figures[1] * 1e9);
                dialog.preview = qint64(figures[2] * 1e9);
                dialog.repaint = qint64(figures[3] * 1e9);
                dialog.texts = qint64(figures[4] * 1e9);
                reads = figures[5];
                cpu = figures[6];
                wait = figures[7];
                faulted = figures[8];
            }
            if (pdf.isEmpty()) {
                const QStringList files = QDir(out).entryList({QStringLiteral("*.pdf")}, QDir::Files);
                QFile file(QDir(out).filePath(files.value(0)));
                if (file.open(QIODevice::ReadOnly))
                    pdf = file.readAll();
            }
        } else {
            const PrintTime time = printWithDialog(written.jobPath, out);
            run = time.run, dialog = time.dialog, reads = double(time.reads);
            cpu = time.thread.running, wait = time.thread.ready, faulted = double(time.faults);
            if (pdf.isEmpty())
                pdf = time.pdf;
        }
        if (run < 0 || pdf.isEmpty()) {
            CVintrelPrint::s_previewIntervalMs = interval, CPrintingDlg::s_textIntervalMs = textInterval;
            state.SkipWithError("a Print failed");
            return;
        }
        if (limit < 0)
            measureLimit();
        ++turn;
        runs.push_back(run);
        limits.push_back(limit);
        ratios.push_back(run / limit);
        dialogShares.push_back(double(dialog.total()) * 1e-9 / run);
        createShares.push_back(double(dialog.create) * 1e-9 / run);
        previewShares.push_back(double(dialog.preview) * 1e-9 / run);
        repaintShares.push_back(double(dialog.repaint) * 1e-9 / run);
        readsPerPicture.push_back(reads / double(std::max<qsizetype>(1, pictures)));
        cpus.push_back(cpu);
        waits.push_back(wait);
        limitWaits.push_back(limitWait);
        faults.push_back(faulted);
        state.SetIterationTime(run);
    }
    state.counters["run_ms"] = median(runs) * 1000;
    state.counters["limit_ms"] = median(limits) * 1000;
    state.counters["ratio"] = median(runs) / median(limits);
    const auto worst = std::size_t(std::max_element(ratios.begin(), ratios.end()) - ratios.begin());
    state.counters["ratio_worst_pair"] = ratios[worst];
    state.counters["print_thread_cpu_ms"] = median(cpus) * 1000;
    state.counters["print_thread_cpu_ms_worst_pair"] = cpus[worst] * 1000;
    state.counters["run_ms_worst_pair"] = runs[worst] * 1000;
    state.counters["print_thread_wait_ms"] = median(waits) * 1000;
    state.counters["print_thread_wait_ms_worst_pair"] = waits[worst] * 1000;
    state.counters["limit_wait_ms_worst_pair"] = limitWaits[worst] * 1000;
    state.counters["faults"] = median(faults);
    state.counters["dialog_share"] = median(dialogShares);
    state.counters["dialog_share_worst"] = *std::max_element(dialogShares.begin(), dialogShares.end());
    state.counters["of_it_made_share"] = median(createShares);
    state.counters["of_it_previews_share"] = median(previewShares);
    state.counters["of_it_repaints_share"] = median(repaintShares);
    state.counters["pictures"] = double(pictures);
    state.counters["reads_per_picture"] = *std::max_element(readsPerPicture.begin(), readsPerPicture.end());
    state.SetLabel(QStringLiteral("%1, %2, Printing dialog shown%3")
                       .arg(job == 0 ? QStringLiteral("sample job") : QStringLiteral("studio class of %1 at 24 MP").arg(job),
                            fresh ? QStringLiteral("first Print in a new process") : QStringLiteral("a later Print in one process"),
                            everyPage ? QStringLiteral(" with every page's preview") : QString())
                       .toStdString());
    CVintrelPrint::s_previewIntervalMs = interval, CPrintingDlg::s_textIntervalMs = textInterval;
    DesignCollection::instance().Clear();
}
BENCHMARK(BM_PrintWithPrintingDialog)
    ->ArgNames({"later", "every_page", "job"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({0, 0, 40})
    ->Args({1, 0, 40})
    ->Args({0, 0, 60})
    ->Args({1, 0, 60})
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

} // namespace
