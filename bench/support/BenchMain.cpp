// The main of every benchmark: Google Benchmark under a Qt application without a display, so
// that fonts, pictures and painting behave as they do in the program. The benchmarks of windows
// link the widgets variant, whose application is a QApplication.
#ifdef BRACKMOOR_BENCH_WIDGETS
#include <QApplication>
using BenchApplication = QApplication;
#else
#include <QGuiApplication>
using BenchApplication = QGuiApplication;
#endif
#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    // BRACKMOOR_BENCH_QPA names another platform (xcb on a private X server) for the benchmarks
    // of windows that are to count what the window system adds.
    const QByteArray platform = qgetenv("BRACKMOOR_BENCH_QPA");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    BenchApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
