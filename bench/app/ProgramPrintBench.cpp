// The program's Print as a user meets it: the program started in a process of its own on the sample
// job's own profile (its design folder, prints to PDF files, Print on the selected subjects), the
// job given on its command line, its main window showing the job: both classes ticked, their
// subjects listed. As a user does, a subject's row is clicked and the preview shows that subject's
// pages; then Print (the command Ctrl+P gives), "All" chosen in the Print dialog (every subject of the ticked
// classes, so every picture of the job prints) and Enter pressed. Timed from Enter to the PDF
// complete, the first Print of the program and a later one in the same process (the preview of
// the subject drawn again in between, as the window shows it after a run), each against its limit
// in the same run: a plain libjpeg-turbo decode of each picture file of the job once and writing
// the PDF's bytes. Runs and limits alternate; the ratio of the medians and the worst pair are
// reported. The machine may be shared: besides the seconds, the processor time of the program in
// the Print (all its threads: "cpu") and of the limit's thread are reported, with their ratio,
// which a busy machine changes far less, and the program's minor page faults in the Print. The
// program runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another (xcb, under an X
// server, for the window system's share too). The PDFs go to the sample's PDF folder, in a
// temporary folder. And the same Prints with a subject's names run on to a million characters,
// against those of the ordinary names in the same run.
#include "SampleJob.h"
#include "SampleJobPrint.h"

#include "app/MainFrame.h"
#include "app/TolviApp.h"
#include "document/Document.h"
#include "joblists/ItemsList.h"
#include "print/PrintWarmUp.h"
#include "print/ui/PrintDialogs.h"
#include "vintrel/ui/VintrelFrame.h"
#include "vintrel/ui/VintrelPreviewView.h"
#include "vintrel/ui/VintrelQueueView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using samplejobprint::median;

constexpr int kPrintCommand = 32822;
const char kChildJob[] = "BRACKMOOR_BENCH_PROGRAM_PRINT_JOB";
// When set, the characters the first subject's names run to in the child (a roster with an
// unclosed quote).
const char kChildNameLength[] = "BRACKMOOR_BENCH_PROGRAM_PRINT_NAME_LENGTH";
// For a profile of the Prints alone: a perf control pipe (perf record --control fifo:PIPE -D -1)
// told "enable" at Enter and "disable" at the PDF's end.
const char kPerfControl[] = "BRACKMOOR_BENCH_PERF_CONTROL";

void tellProfiler(const char* command)
{
    static const QString pipe = qEnvironmentVariable(kPerfControl);
    if (pipe.isEmpty())
        return;
    QFile control(pipe);
    if (control.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        control.write(QByteArray(command) + '\n');
}

// The seconds this thread has run on a processor (the scheduler's count), 0 where not told.
double threadCpuSeconds()
{
    QFile stats(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stats.open(QIODevice::ReadOnly))
        return 0;
    return stats.readAll().trimmed().split(' ').value(0).toDouble() * 1e-9;
}

// The seconds every thread of this process has run on a processor.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The process's minor page faults so far.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Events posted so far handled, twice over (what they post in turn too).
void drainPostedEvents()
{
    for (int i = 0; i < 2; ++i) {
        bool reached = false;
        QTimer::singleShot(0, [&reached] { reached = true; });
        waitFor([&] { return reached; }, 10000);
    }
}

struct PrintFigures {
    double seconds = -1, cpu = 0, mainThreadCpu = 0, faults = 0;
};

// Ctrl+P's command, "All" in the Print dialog and Enter; from Enter to the command's end (the PDF
// written and closed).
PrintFigures printAll(CMainFrame_Vintrel& frame)
{
    PrintFigures figures;
    std::chrono::steady_clock::time_point enter;
    double cpuAtEnter = 0, threadAtEnter = 0;
    long faultsAtEnter = 0;
    bool answered = false;
    std::function<void()> answer = [&] {
        auto* dialog = dynamic_cast<CPrintVintrelDlg*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            QTimer::singleShot(1, answer);
            return;
        }
        dialog->radio(CPrintVintrelDlg::All)->click();
        QCoreApplication::processEvents();
        answered = dialog->radio(CPrintVintrelDlg::All)->isChecked();
        tellProfiler("enable");
        threadAtEnter = threadCpuSeconds();
        cpuAtEnter = processCpuSeconds();
        faultsAtEnter = minorFaults();
        enter = std::chrono::steady_clock::now();
        QTest::keyClick(dialog, Qt::Key_Return);
    };
    QTimer::singleShot(0, answer);
    const bool printed = frame.RunCommand(kPrintCommand);
    const auto end = std::chrono::steady_clock::now();
    if (!printed || !answered)
        return figures;
    figures.seconds = std::chrono::duration<double>(end - enter).count();
    figures.cpu = processCpuSeconds() - cpuAtEnter;
    figures.mainThreadCpu = threadCpuSeconds() - threadAtEnter;
    figures.faults = double(minorFaults() - faultsAtEnter);
    tellProfiler("disable");
    return figures;
}

// The program on the job given, as the user starts it: the first subject's row clicked, its
// preview drawn; then two Prints of All. Writes "print <seconds> <cpu>
// <main thread's cpu> <minor page faults>" for each on standard output; 1 when something failed.
int printsInThisProcess(const QString& job)
{
    CTolviEXE app;
    app.SetSplashAllowed(false);
    if (!app.InitInstance({job}) || !app.GetMainFrame())
        return 1;
    CMainFrame_Vintrel& frame = *app.GetMainFrame();
    if (!waitFor([&] { return frame.isVisible() && !app.IsAfterExposeWorkPending(); }, 60000))
        return 1;
    auto* mode = dynamic_cast<CVintrelFrame*>(frame.ModeFrame(1));
    if (!mode)
        return 1;
    auto* queue = qobject_cast<CVintrelQueueView*>(mode->QueuePane());
    CGridCtrl* grid = queue ? queue->Grid() : nullptr;
    int subjectRow = -1;
    for (int row = grid ? grid->GetFixedRowCount() : 0; grid && row < grid->GetRowCount() && subjectRow < 0; ++row)
        if (!grid->GetRowData(row).isEmpty())
            subjectRow = row;
    if (subjectRow < 0)
        return 1;
    if (const int length = qEnvironmentVariableIntValue(kChildNameLength); length > 0) {
        const QString name = QStringLiteral("Annabel Lee-Oberhauser ").repeated(length / 23 + 1).left(length);
        const auto item = app.GetDocument()->Items().Edit(grid->GetRowData(subjectRow).toString());
        item->label = name;
        item->values.SetValue(QStringLiteral("FN"), name);
        item->values.SetValue(QStringLiteral("LN"), name);
        queue->Rebuild();
    }
    grid->EnsureVisible(subjectRow, 1);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(subjectRow, 1).center());
    const auto previewed = [&] { return !mode->PreviewView()->IsWorkScheduled(); };
    if (!waitFor(previewed, 60000))
        return 1;
    drainPostedEvents();
    // The user's seconds between the window showing and the Print: what the program prepares in
    // them is ready.
    WaitUntilPreparedForPrinting();
    QTextStream out(stdout);
    for (int run = 0; run < 2; ++run) {
        const PrintFigures figures = printAll(frame);
        if (figures.seconds < 0)
            return 1;
        out << "print " << figures.seconds << ' ' << figures.cpu << ' ' << figures.mainThreadCpu << ' ' << figures.faults
            << Qt::endl;
        if (!waitFor(previewed, 60000))
            return 1;
        drainPostedEvents();
    }
    app.ExitInstance();
    return 0;
}

QString g_self;

// Two Prints in a new process of the program with the sample's profile: their figures, empty when
// it failed.
std::vector<PrintFigures> printsInNewProcess(const samplejob::Written& written, int nameLength = 0)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), written.configHome);
    environment.insert(QString::fromLatin1(kChildJob), written.jobPath);
    if (nameLength > 0)
        environment.insert(QString::fromLatin1(kChildNameLength), QString::number(nameLength));
    child.setProcessEnvironment(environment);
    child.start(g_self, {});
    if (!child.waitForFinished(300000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    std::vector<PrintFigures> prints;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 5 && words[0] == "print")
            prints.push_back({words[1].toDouble(), words[2].toDouble(), words[3].toDouble(), words[4].toDouble()});
    }
    return prints.size() == 2 ? prints : std::vector<PrintFigures>{};
}

// The newest PDF in the folder, its bytes.
QByteArray newestPdf(const QString& folder)
{
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Time);
    QFile file(QDir(folder).filePath(files.value(0)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// later 0: the first Print of the program; 1: the later one.
void BM_ProgramPrint(benchmark::State& state)
{
    const bool later = state.range(0) != 0;
    QTemporaryDir dir;
    samplejob::Written written;
    QString error;
    const QString folder = dir.filePath(QStringLiteral("sample"));
    if (!samplejob::writeSampleJob(folder, samplejob::Recipe::classSample(), &written, &error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    std::vector<double> runs, limits, ratios, cpus, limitCpus, cpuRatios, mainCpus, faults;
    QByteArray pdf;
    int turn = 0;
    for (auto _ : state) {
        double limit = -1, limitCpu = 0;
        const auto measureLimit = [&] {
            if (pdf.isEmpty())
                return;
            const double cpu = threadCpuSeconds();
            limit = samplejobprint::limitSeconds(folder, pdf, dir.filePath(QStringLiteral("limit.bin")));
            limitCpu = threadCpuSeconds() - cpu;
        };
        if (turn % 2)
            measureLimit();
        const std::vector<PrintFigures> prints = printsInNewProcess(written);
        if (prints.empty()) {
            state.SkipWithError("the program's Print failed");
            return;
        }
        if (pdf.isEmpty())
            pdf = newestPdf(written.pdfFolder);
        if (limit < 0)
            measureLimit();
        if (limit <= 0) {
            state.SkipWithError("no PDF written");
            return;
        }
        ++turn;
        const PrintFigures& print = prints[later ? 1 : 0];
        runs.push_back(print.seconds);
        limits.push_back(limit);
        ratios.push_back(print.seconds / limit);
        cpus.push_back(print.cpu);
        mainCpus.push_back(print.mainThreadCpu);
        faults.push_back(print.faults);
        limitCpus.push_back(limitCpu);
        cpuRatios.push_back(limitCpu > 0 ? print.cpu / limitCpu : 0);
        state.SetIterationTime(print.seconds);
    }
    state.counters["run_ms"] = median(runs) * 1000;
    state.counters["limit_ms"] = median(limits) * 1000;
    state.counters["ratio"] = median(runs) / median(limits);
    state.counters["ratio_worst_pair"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["cpu_ms"] = median(cpus) * 1000;
    state.counters["of_it_main_thread_cpu_ms"] = median(mainCpus) * 1000;
    state.counters["faults"] = median(faults);
    state.counters["limit_cpu_ms"] = median(limitCpus) * 1000;
    state.counters["cpu_ratio"] = median(limitCpus) > 0 ? median(cpus) / median(limitCpus) : 0;
    state.SetLabel(QStringLiteral("sample job, %1, on %2")
                       .arg(later ? QStringLiteral("a later Print of the program") : QStringLiteral("the program's first Print"),
                            QGuiApplication::platformName())
                       .toStdString());
}
BENCHMARK(BM_ProgramPrint)->ArgName("later")->Arg(0)->Arg(1)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

// The same Prints with the first subject's names run on to `length` characters, its row among
// those the subjects list shows while the run goes, against the Prints of the ordinary names in
// the same run (the two alternate, each in a new process): the later Print of each process.
void BM_ProgramPrintLongName(benchmark::State& state)
{
    const int length = int(state.range(0));
    QTemporaryDir dir;
    samplejob::Written written;
    QString error;
    if (!samplejob::writeSampleJob(dir.filePath(QStringLiteral("sample")), samplejob::Recipe::classSample(), &written,
                                   &error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    std::vector<double> ordinary, overlong, ratios;
    int turn = 0;
    for (auto _ : state) {
        std::vector<PrintFigures> plain, named;
        if (turn++ % 2) {
            named = printsInNewProcess(written, length);
            plain = printsInNewProcess(written);
        } else {
            plain = printsInNewProcess(written);
            named = printsInNewProcess(written, length);
        }
        if (plain.empty() || named.empty()) {
            state.SkipWithError("the program's Print failed");
            return;
        }
        ordinary.push_back(plain[1].seconds);
        overlong.push_back(named[1].seconds);
        ratios.push_back(named[1].seconds / plain[1].seconds);
        state.SetIterationTime(named[1].seconds);
    }
    state.counters["ordinary_ms"] = median(ordinary) * 1000;
    state.counters["long_name_ms"] = median(overlong) * 1000;
    state.counters["ratio"] = median(overlong) / median(ordinary);
    state.counters["ratio_worst_pair"] = *std::max_element(ratios.begin(), ratios.end());
    state.SetLabel(QStringLiteral("sample job, a later Print of the program, on %1").arg(QGuiApplication::platformName()).toStdString());
}
BENCHMARK(BM_ProgramPrintLongName)->ArgName("length")->Arg(1'048'576)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The bitmap-device channel of the program is a private one, never a running program's.
    static QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString job = qEnvironmentVariable(kChildJob);
    if (!job.isEmpty()) {
        // As the program's own entry point starts it.
        QApplication application(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Brackmoor"));
        return printsInThisProcess(job);
    }
    // The parent writes the job and its profile; its own settings never touch the user's.
    static QTemporaryDir profile;
    qputenv("XDG_CONFIG_HOME", profile.path().toLocal8Bit());
    QApplication application(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
