// The shell's costs beside their references, each pair in one process and interleaved:
//  - the barcode wedge in the event filter: typing into a line edit with and without it;
//  - the idle passes: CPU time of the running shell, idle, against a bare QApplication whose
//    only work is a 100 ms timer;
//  - the busy message: saving a 50,000-subject job with the shell's busy message against the same
//    save with a prompt whose busy calls do nothing (with the real one-second delay, and with the
//    dialog shown from the start so that its painting is counted too);
//  - start-up: the shell without its splash until its window is exposed, against a bare
//    QMainWindow with the same menus and shortcuts until it is exposed; each start-up of the
//    shell reads its settings file again, as a new run of the program does. The work the shell
//    leaves for after its window's exposure is reported too: its end against the bare window's
//    exposure ("done").
//  - opening a studio's 50,000-subject job (2,000 classes of 25, each with its group page, a class
//    composite for every four classes, two images and a queue entry per subject, the designs
//    found; no picture files): the shell started with the job on its command line until its
//    window shows the job and the work queued behind it has run, against the job's open alone
//    (a document opening the same file, nothing else); each stage of the shell's open is
//    reported: start-up before the open, the open inside the shell (the document's load and
//    everything its open event sets off, the queue view's first fill among it), the way from
//    there to the exposed window, and the work after the exposure. The queue view's sort of every
//    subject, the largest part of what the open sets off, is timed on its own on the reference's
//    document after its open ("of_it_sort"), and so are every subject's row texts
//    ("of_it_texts"), which the view no longer makes at the open: only those of the rows it draws.
//    The same pair again with each open the first thing a new process does ("cold"), with the
//    memory the cold shell holds once it shows the job beyond what it holds showing no job, against
//    the job file's size, and of it what the document alone holds after its open (the reference's
//    process, resident after the open less before it).
// The machine is shared: read the ratio of the medians, not the absolute figures.
#include "BenchJob.h"
#include "SampleJob.h"
#include "app/BarcodeWedge.h"
#include "app/BusyMessage.h"
#include "app/MainFrame.h"
#include "app/MenuModel.h"
#include "app/TolviApp.h"
#include "document/Document.h"
#include "foundation/ApplicationEvents.h"
#include "joblists/ItemsSort.h"
#include "platform/settings/Settings.h"
#include "platform/ui/UserPrompt.h"

#include <QApplication>
#include <QProcess>
#include <QTextStream>
#include <QDateTime>
#include <QEventLoop>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

struct WedgeFilter : QObject {
    CBarcodeWedge wedge;
    bool eventFilter(QObject* watched, QEvent* event) override { return wedge.filter(watched, event); }
};

void typeKeys(QLineEdit& edit, int count)
{
    for (int i = 0; i < count; ++i) {
        if (i % 200 == 0)
            edit.clear();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        press.setTimestamp(ulong(i) * 20);
        QApplication::sendEvent(&edit, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(&edit, &release);
    }
}

void BM_KeysIntoLineEdit(benchmark::State& state)
{
    const bool withWedge = state.range(0) != 0;
    QLineEdit edit;
    edit.show();
    edit.setFocus();
    WedgeFilter filter;
    if (withWedge)
        qApp->installEventFilter(&filter);
    for (auto _ : state)
        typeKeys(edit, 10000);
    if (withWedge)
        qApp->removeEventFilter(&filter);
    state.SetLabel(withWedge ? "with wedge" : "reference: no filter");
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_IdleCpu(benchmark::State& state)
{
    const bool shell = state.range(0) != 0;
    std::unique_ptr<CTolviEXE> app;
    QTimer bare;
    if (shell) {
        app = std::make_unique<CTolviEXE>();
        app->SetSplashAllowed(false);
        app->InitInstance({});
    } else {
        bare.setInterval(100);
        QObject::connect(&bare, &QTimer::timeout, [] {});
        bare.start();
    }
    // Settled first: showing the window (its first paint, fonts, activation) is start-up, not
    // idle work.
    runFor(1000);
    for (auto _ : state) {
        const double before = cpuSeconds();
        runFor(10000);
        state.SetIterationTime(cpuSeconds() - before);
    }
    if (app)
        app->ExitInstance();
    state.SetLabel(shell ? "shell idle, CPU per 10 s" : "reference: bare QApplication + 100 ms timer");
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Answers file dialogs with the next path; its busy calls are the shell's or do nothing.
class SavePrompt : public ui::HeadlessPrompt {
public:
    QString chooseFile(const ui::FileDialogRequest&) override { return next; }
    ui::BusyTicket beginBusyMessage(const QString& text, int delayMs) override
    {
        return shell ? BeginBusyMessage(text, shownAtOnce ? 0 : delayMs, false) : ui::HeadlessPrompt::beginBusyMessage(text, delayMs);
    }
    void endBusyMessage(ui::BusyTicket ticket) override
    {
        if (shell)
            UpdateBusyState(ticket);
    }
    void busyProgress() override
    {
        if (shell)
            BusyProgress();
    }
    QString next;
    bool shell = false;
    bool shownAtOnce = false; // the dialog from the start, painted at every progress call
};

// One first save of a new 50,000-subject job, in seconds.
double timeSave(SavePrompt& prompt, const QString& file, bool shell)
{
    CTheDocument doc;
    doc.NewJob();
    benchjob::addFoldersAndSubjects(doc, 2000, 50000);
    prompt.next = file;
    prompt.shell = shell;
    QElapsedTimer timer;
    timer.start();
    const bool saved = doc.SaveJob();
    const double seconds = double(timer.nsecsElapsed()) * 1e-9;
    doc.CloseJob();
    QFile::remove(file);
    return saved ? seconds : -1;
}

void BM_BusySave(benchmark::State& state)
{
    QTemporaryDir dir;
    SavePrompt prompt;
    prompt.shownAtOnce = state.range(0) != 0;
    ui::UserPrompt* previous = ui::setUserPrompt(&prompt);
    QMainWindow frame; // the dialog's owner, as in the running program
    frame.show();
    std::vector<double> withBusy, without, ratios;
    int turn = 0;
    for (auto _ : state) {
        double busy = 0, plain = 0;
        if (turn++ % 2) {
            plain = timeSave(prompt, dir.filePath("plain.qrx"), false);
            busy = timeSave(prompt, dir.filePath("busy.qrx"), true);
        } else {
            busy = timeSave(prompt, dir.filePath("busy.qrx"), true);
            plain = timeSave(prompt, dir.filePath("plain.qrx"), false);
        }
        if (busy < 0 || plain < 0) {
            state.SkipWithError("save failed");
            break;
        }
        withBusy.push_back(busy);
        without.push_back(plain);
        ratios.push_back(busy / plain);
        state.SetIterationTime(busy);
    }
    StopBusyDialogs();
    ui::setUserPrompt(previous);
    state.counters["busy_ms"] = median(withBusy) * 1000;
    state.counters["plain_ms"] = median(without) * 1000;
    state.counters["x_plain_medians"] = median(withBusy) / median(without);
    state.counters["x_plain_pairs"] = median(ratios);
    state.SetLabel(prompt.shownAtOnce ? "dialog shown from the start; reference: the same save with a do-nothing busy prompt"
                                      : "reference: the same save with a do-nothing busy prompt");
}

// One pass of the event loop at a time, so that the wait ends at the pass that exposed and painted
// the window, not after whatever that pass queued for later (the same for both sides).
bool waitExposed(QWidget& window)
{
    QElapsedTimer limit;
    limit.start();
    while (!(window.windowHandle() && window.windowHandle()->isExposed())) {
        if (limit.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

// The reference: a QMainWindow with the main mode's menus (trimmed as the shell trims them) and
// its shortcuts, shown until exposed. Seconds, or -1.
// The main thread's CPU time: on a shared machine it shows the work without the waits for a
// processor (the target is the wall time; both are reported).
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct StartUpTime {
    double wall = -1;
    double cpu = -1;
    double done = -1; // the shell: until the work left for after the exposure has run
};

StartUpTime timeBareWindow()
{
    const double cpu = threadCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    QMainWindow window;
    MenuDef menus = LoadMenuResource(112);
    if (!menus.empty())
        TrimFilePopup(menus.front());
    for (int extra : {501, 502})
        for (MenuItemDef& popup : LoadMenuResource(extra))
            menus.push_back(std::move(popup));
    std::function<void(QMenu*, const std::vector<MenuItemDef>&)> add = [&](QMenu* menu, const std::vector<MenuItemDef>& items) {
        for (const MenuItemDef& item : items) {
            if (item.popup)
                add(menu->addMenu(item.text), item.items);
            else if (item.isSeparator())
                menu->addSeparator();
            else
                menu->addAction(item.text)->setStatusTip(item.prompt);
        }
    };
    for (const MenuItemDef& popup : menus)
        add(window.menuBar()->addMenu(popup.text), popup.items);
    for (const AccelDef& accel : LoadAcceleratorResource(112)) {
        auto* action = new QAction(&window);
        action->setShortcut(accel.key);
        window.addAction(action);
    }
    window.statusBar();
    window.resize(960, 768);
    window.show();
    const bool exposed = waitExposed(window);
    const double seconds = double(timer.nsecsElapsed()) * 1e-9;
    if (!exposed)
        return {};
    return {seconds, threadCpuSeconds() - cpu};
}

// The next start-up reads its settings from disk, as the next run of the program would: the
// stores are closed, and the file is marked as changed, since QSettings keeps what it read of a
// file for the rest of the process and reads it again only when the file has changed.
void asTheNextRun()
{
    static int runs = 0;
    settings::closeStores();
    QFile file(settings::storeFile(settings::Root::CurrentUser));
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(QDateTime::currentDateTime().addSecs(++runs), QFileDevice::FileModificationTime);
}

StartUpTime timeShell()
{
    const double cpu = threadCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    CTolviEXE app;
    app.SetSplashAllowed(false);
    StartUpTime time;
    if (app.InitInstance({}) && app.GetMainFrame() && waitExposed(*app.GetMainFrame())) {
        time = {double(timer.nsecsElapsed()) * 1e-9, threadCpuSeconds() - cpu};
        // The user sees the window at its exposure; the work left for after it is timed to its
        // end as well, so that none of start-up goes unmeasured.
        while (app.IsAfterExposeWorkPending() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!app.IsAfterExposeWorkPending())
            time.done = double(timer.nsecsElapsed()) * 1e-9;
    }
    app.ExitInstance();
    asTheNextRun();
    return time;
}

void BM_StartUp(benchmark::State& state)
{
    std::vector<double> shell, bare, ratios, shellCpu, bareCpu, cpuRatios, shellDone, doneRatios;
    timeShell(); // the first start-up loads fonts, plug-ins and styles for both
    timeBareWindow();
    int turn = 0;
    for (auto _ : state) {
        StartUpTime ours, reference;
        if (turn++ % 2) {
            reference = timeBareWindow();
            ours = timeShell();
        } else {
            ours = timeShell();
            reference = timeBareWindow();
        }
        if (ours.wall < 0 || reference.wall < 0 || ours.done < 0) {
            state.SkipWithError("no exposed window");
            break;
        }
        shell.push_back(ours.wall);
        bare.push_back(reference.wall);
        ratios.push_back(ours.wall / reference.wall);
        shellCpu.push_back(ours.cpu);
        bareCpu.push_back(reference.cpu);
        cpuRatios.push_back(ours.cpu / reference.cpu);
        shellDone.push_back(ours.done);
        doneRatios.push_back(ours.done / reference.wall);
        state.SetIterationTime(ours.wall);
    }
    state.counters["shell_ms"] = median(shell) * 1000;
    state.counters["bare_ms"] = median(bare) * 1000;
    state.counters["x_bare_medians"] = median(shell) / median(bare);
    state.counters["x_bare_pairs"] = median(ratios);
    state.counters["shell_cpu_ms"] = median(shellCpu) * 1000;
    state.counters["bare_cpu_ms"] = median(bareCpu) * 1000;
    state.counters["x_bare_cpu_pairs"] = median(cpuRatios);
    state.counters["shell_done_ms"] = median(shellDone) * 1000;
    state.counters["x_bare_done_pairs"] = median(doneRatios);
    state.SetLabel("reference: bare QMainWindow with the same menus and shortcuts");
}

// ---- opening a 50,000-subject job ----

constexpr int kOpenSubjects = 50000;
constexpr int kOpenClassSize = 25;
constexpr int kOpenClassesPerComposite = 4;

// The job the open is measured with, written once into dir by the studio generator; its path, or
// empty. The profile of this process (and of the cold opens' processes) names its designs.
QString saveOpenJob(const QString& dir)
{
    samplejob::Recipe recipe = samplejob::Recipe::studio(kOpenSubjects, kOpenClassSize);
    recipe.foldersPerComposite = kOpenClassesPerComposite;
    recipe.extraImagesPerSubject = 1;
    recipe.pictureFiles = false;
    samplejob::Written written;
    QString error;
    if (!samplejob::writeSampleJob(dir, recipe, &written, &error)) {
        QTextStream(stderr) << "the studio job could not be written: " << error << Qt::endl;
        return {};
    }
    const QString designs = QStringLiteral("Paths\\Designs");
    settings::writeProfileInt(designs, QStringLiteral("Count"), 1);
    settings::writeProfileString(designs, QStringLiteral("Path1"), written.designFolder);
    asTheNextRun();
    return written.jobPath;
}

// The resident memory of this process in bytes.
double residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024;
    return 0;
}

// The reference: the job's open alone, a document and the file, in seconds (-1 failed). After it,
// outside the reference's time, the two largest parts of what the shell's open sets off are timed
// on the same freshly opened document: the queue view's sort of every subject (the first to need
// the subjects' values) and the subjects' texts for its rows.
struct AloneTime {
    double open = -1;
    double sort = -1;
    double texts = -1;
    double held = 0; // resident bytes the open added, the document still open
};

AloneTime timeOpenAlone(const QString& path)
{
    ui::HeadlessPrompt prompt;
    ui::UserPrompt* previous = ui::setUserPrompt(&prompt);
    AloneTime time;
    {
        const double before = residentBytes();
        QElapsedTimer timer;
        timer.start();
        CTheDocument doc;
        if (doc.OpenDocumentFile(path)) {
            time.open = double(timer.nsecsElapsed()) * 1e-9;
            time.held = residentBytes() - before;
            timer.restart();
            const CObjectIDList sorted = doc.SortItems(doc.GetItemIds(), CItemsSort(), nullptr);
            time.sort = double(timer.nsecsElapsed()) * 1e-9;
            timer.restart();
            qsizetype characters = 0;
            for (const QString& id : sorted)
                characters += doc.GetItemText(id).size();
            benchmark::DoNotOptimize(characters);
            time.texts = double(timer.nsecsElapsed()) * 1e-9;
        }
        doc.CloseJob();
    }
    ui::setUserPrompt(previous);
    return time;
}

// Every event queued so far has been delivered, and whatever those queued in turn.
void drainQueuedWork(int passes)
{
    for (int i = 0; i < passes; ++i) {
        bool reached = false;
        QTimer::singleShot(0, [&reached] { reached = true; });
        QElapsedTimer limit;
        limit.start();
        while (!reached && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

struct JobOpenTime {
    double beforeOpen = -1; // start-up until the job's open begins
    double open = -1;       // the open inside the shell
    double toExposed = -1;  // from the open's end to the exposed window
    double afterExposed = -1;
    double total = -1;
    double resident = 0;    // the process's resident bytes once the window shows the job
};

JobOpenTime timeShellWithJob(const QString& path)
{
    ui::HeadlessPrompt boxes;
    QElapsedTimer timer;
    timer.start();
    CTolviEXE app;
    app.SetSplashAllowed(false);
    app.SetBoxesForTest(&boxes);
    double openStart = -1, openEnd = -1;
    app.SetJobOpenerForTest([&](CTheDocument& doc, const QString& job) {
        openStart = double(timer.nsecsElapsed()) * 1e-9;
        const bool opened = doc.OpenDocumentFile(job) != nullptr;
        openEnd = double(timer.nsecsElapsed()) * 1e-9;
        return opened;
    });
    JobOpenTime time;
    if (app.InitInstance({path}) && openEnd >= 0 && app.GetDocument()->IsJobOpen() && app.GetMainFrame() &&
        waitExposed(*app.GetMainFrame())) {
        const double exposed = double(timer.nsecsElapsed()) * 1e-9;
        while (app.IsAfterExposeWorkPending() && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        drainQueuedWork(2);
        if (!app.IsAfterExposeWorkPending()) {
            time.total = double(timer.nsecsElapsed()) * 1e-9;
            time.beforeOpen = openStart;
            time.open = openEnd - openStart;
            time.toExposed = exposed - openEnd;
            time.afterExposed = time.total - exposed;
            time.resident = residentBytes();
        }
    }
    app.ExitInstance();
    asTheNextRun();
    return time;
}

void BM_JobOpen(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString job = saveOpenJob(dir.path());
    std::vector<double> shell, alone, ratios, beforeOpen, open, toExposed, afterExposed, sorts, texts;
    if (job.isEmpty()) {
        state.SkipWithError("the job could not be saved");
        return;
    }
    // The first pair: each side's first open in the process.
    JobOpenTime first;
    double firstAlone = -1;
    int turn = 0;
    for (auto _ : state) {
        JobOpenTime ours;
        AloneTime reference;
        // The first pair is the cold one: each side's first open in the process.
        if (turn++ % 2) {
            reference = timeOpenAlone(job);
            ours = timeShellWithJob(job);
        } else {
            ours = timeShellWithJob(job);
            reference = timeOpenAlone(job);
        }
        if (ours.total < 0 || reference.open < 0) {
            state.SkipWithError("the job did not open");
            break;
        }
        if (firstAlone < 0)
            first = ours, firstAlone = reference.open;
        shell.push_back(ours.total);
        alone.push_back(reference.open);
        ratios.push_back(ours.total / reference.open);
        sorts.push_back(reference.sort);
        texts.push_back(reference.texts);
        beforeOpen.push_back(ours.beforeOpen);
        open.push_back(ours.open);
        toExposed.push_back(ours.toExposed);
        afterExposed.push_back(ours.afterExposed);
        state.SetIterationTime(ours.total);
    }
    state.counters["shell_ms"] = median(shell) * 1000;
    state.counters["alone_ms"] = median(alone) * 1000;
    state.counters["x_alone_medians"] = median(shell) / median(alone);
    state.counters["x_alone_pairs"] = median(ratios);
    state.counters["first_shell_ms"] = first.total * 1000;
    state.counters["first_alone_ms"] = firstAlone * 1000;
    state.counters["x_first"] = first.total / firstAlone;
    // The cold shell's parts, as the medians below name them for the later runs.
    state.counters["first_before_open_ms"] = first.beforeOpen * 1000;
    state.counters["first_open_ms"] = first.open * 1000;
    state.counters["first_to_exposed_ms"] = first.toExposed * 1000;
    state.counters["first_after_exposed_ms"] = first.afterExposed * 1000;
    state.counters["startup_before_open_ms"] = median(beforeOpen) * 1000;
    state.counters["open_in_shell_ms"] = median(open) * 1000;
    // What the open sets off beyond the load itself: the views' first fill on the open event,
    // the queue view's by name above all (the load defers the subjects' values; the sort by
    // name is the first to need every one of them, and reads their names without decoding them).
    state.counters["open_beyond_load_ms"] = (median(open) - median(alone)) * 1000;
    state.counters["of_it_sort_ms"] = median(sorts) * 1000;
    state.counters["of_it_texts_ms"] = median(texts) * 1000;
    state.counters["open_to_exposed_ms"] = median(toExposed) * 1000;
    state.counters["after_exposed_ms"] = median(afterExposed) * 1000;
    state.SetLabel("studio job, 50,000 subjects, 500 composites; reference: the job's open alone (a document, the same file)");
}

// ---- the same open, each side the first thing a new process does ----

QString g_self; // this program, started again for each cold open

// In a new process of this program: one open of the job, the shell's (with its stages) or the
// document's alone, written to standard output in milliseconds; false when it failed.
bool coldOpenInThisProcess(const QString& kind, const QString& job)
{
    QTextStream out(stdout);
    if (kind == QLatin1String("shell")) {
        const JobOpenTime time = timeShellWithJob(job);
        if (time.total < 0)
            return false;
        out << time.total * 1000 << ' ' << time.beforeOpen * 1000 << ' ' << time.open * 1000 << ' '
            << time.toExposed * 1000 << ' ' << time.afterExposed * 1000 << ' ' << time.resident << Qt::endl;
        return true;
    }
    if (kind == QLatin1String("empty")) {
        // The shell showing no job, its work after the exposure done: what the program holds
        // before any job.
        CTolviEXE app;
        app.SetSplashAllowed(false);
        if (!app.InitInstance({}) || !app.GetMainFrame() || !waitExposed(*app.GetMainFrame()))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (app.IsAfterExposeWorkPending() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        drainQueuedWork(2);
        out << residentBytes() << Qt::endl;
        app.ExitInstance();
        return true;
    }
    const AloneTime time = timeOpenAlone(job);
    if (time.open < 0)
        return false;
    out << time.open * 1000 << ' ' << time.held << Qt::endl;
    return true;
}

// The figures a new process wrote for one cold open; empty when it failed.
std::vector<double> coldOpen(const QString& kind, const QString& job)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(g_self, {QStringLiteral("--cold-open"), kind, job});
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    std::vector<double> figures;
    for (const QByteArray& word : child.readAllStandardOutput().simplified().split(' ')) {
        bool ok = false;
        const double value = word.toDouble(&ok);
        if (ok)
            figures.push_back(value);
    }
    return figures;
}

// What the user waits for at the program's start with the job on its command line: the shell's
// open as the first thing its process does, against the job's open alone as the first thing
// another process does. Each run is a new process, so neither side finds a heap, a font cache
// or a loaded plugin that the other left behind; the two alternate.
void BM_JobOpenCold(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString job = saveOpenJob(dir.path());
    if (job.isEmpty()) {
        state.SkipWithError("the job could not be saved");
        return;
    }
    std::vector<double> shell, alone, ratios, beforeOpen, open, toExposed, afterExposed, held, aloneHeld;
    const std::vector<double> empty = coldOpen(QStringLiteral("empty"), job);
    int turn = 0;
    for (auto _ : state) {
        std::vector<double> ours, reference;
        if (turn++ % 2) {
            reference = coldOpen(QStringLiteral("alone"), job);
            ours = coldOpen(QStringLiteral("shell"), job);
        } else {
            ours = coldOpen(QStringLiteral("shell"), job);
            reference = coldOpen(QStringLiteral("alone"), job);
        }
        if (ours.size() != 6 || reference.size() != 2 || empty.size() != 1) {
            state.SkipWithError("a cold open failed");
            return;
        }
        shell.push_back(ours[0]);
        beforeOpen.push_back(ours[1]);
        open.push_back(ours[2]);
        toExposed.push_back(ours[3]);
        afterExposed.push_back(ours[4]);
        held.push_back(ours[5] - empty[0]);
        alone.push_back(reference[0]);
        aloneHeld.push_back(reference[1]);
        ratios.push_back(ours[0] / reference[0]);
        state.SetIterationTime(ours[0] / 1000);
    }
    state.counters["shell_ms"] = median(shell);
    state.counters["alone_ms"] = median(alone);
    state.counters["x_alone_medians"] = median(shell) / median(alone);
    state.counters["x_alone_pairs"] = median(ratios);
    state.counters["x_alone_worst_pair"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["startup_before_open_ms"] = median(beforeOpen);
    state.counters["open_in_shell_ms"] = median(open);
    state.counters["open_beyond_load_ms"] = median(open) - median(alone);
    state.counters["open_to_exposed_ms"] = median(toExposed);
    state.counters["after_exposed_ms"] = median(afterExposed);
    const double fileBytes = double(QFileInfo(job).size());
    state.counters["file_mb"] = fileBytes / (1 << 20);
    state.counters["held_beyond_no_job_mb"] = median(held) / (1 << 20);
    state.counters["held_x_file"] = median(held) / fileBytes;
    // Of it, what the document holds once its open is done, measured in the reference's
    // process (its resident bytes after the open less before it): the rest is the shell's.
    state.counters["of_it_document_mb"] = median(aloneHeld) / (1 << 20);
    state.counters["of_it_document_x_file"] = median(aloneHeld) / fileBytes;
    state.SetLabel("studio job, 50,000 subjects, 500 composites, each open the first in a new process; reference: the "
                   "job's open alone");
}

} // namespace

BENCHMARK(BM_BusySave)->Arg(0)->Arg(1)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp)->UseManualTime()->Iterations(61)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobOpen)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobOpenCold)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeysIntoLineEdit)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(2)->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The shell's settings never touch the user's own. Static, so that the folder goes after the
    // settings stores, whose last write as the program ends would make it again.
    static QTemporaryDir profile;
    // A cold open's process reads the profile of the run that started it, which names the
    // designs of the job it opens, as the user's profile names theirs.
    const bool coldOpen = argc == 4 && qstrcmp(argv[1], "--cold-open") == 0;
    const QByteArray runProfile = qgetenv("BRACKMOOR_BENCH_PROFILE");
    qputenv("XDG_CONFIG_HOME", coldOpen && !runProfile.isEmpty() ? runProfile : profile.path().toLocal8Bit());
    if (!coldOpen)
        qputenv("BRACKMOOR_BENCH_PROFILE", profile.path().toLocal8Bit());
    // Nor does its bitmap-device channel touch a running program's: the runtime folder is a
    // private one of its own, as a desktop session gives every user.
    static QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication application(argc, argv);
    if (coldOpen)
        return coldOpenInThisProcess(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])) ? 0 : 1;
    g_self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
