// The shell's costs beside their references, each pair in one process and interleaved:
//  - the barcode wedge in the event filter: typing into a line edit with and without it;
//  - the idle passes: CPU time of the running shell, idle, against a bare QApplication whose
//    only work is a 100 ms timer.
// The machine is shared: read the ratio of the medians, not the absolute figures.
#include "app/BarcodeWedge.h"
#include "app/TolviApp.h"
#include "foundation/ApplicationEvents.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <ctime>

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

} // namespace

BENCHMARK(BM_KeysIntoLineEdit)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(2)->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir profile; // the shell's settings never touch the user's own
    qputenv("XDG_CONFIG_HOME", profile.path().toLocal8Bit());
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
