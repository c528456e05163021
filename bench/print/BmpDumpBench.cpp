// The bitmap-dump back-end driving the test printer plug-in (loaded as any server is) against
// the bitmap-file back-end on the same pages: ten 4 × 6 pages at 300 dpi to JPEG of the same
// quality, one file each. Both run alternately in one process; medians are reported.
#include "TestPages.h"

#include "foundation/ComSupport.h"
#include "platform/settings/Settings.h"
#include "print/BmpDumpPlugins.h"
#include "print/BmpDumpServer.h"
#include "print/PrintSettings.h"
#include "print/PrintToBitmap.h"
#include "print/PrintToBmpDump.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>

namespace {

// Prints the same set of pages through two back-ends by way of one templated job runner, so both
// go through the same sequence of calls. The plug-in takes its options from a settings bag, the
// bitmap back-end from the shared print settings, and the two sets must agree for the times to be
// comparable. Settings are first redirected to a temporary folder, then the plug-in is loaded, the
// bag written and the pages built. After each job the output files are counted, and they are
// deleted before the next iteration.
constexpr int kPages = 10;
const QUuid kTestServer(QStringLiteral("{6B1E4C52-93A0-4F1D-8C2E-5D7A0B3E9F11}"));

// Sorts its own copy, leaving the caller's list in run order, and takes the middle element: index
// 4 of 9 runs. An empty list is not allowed.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Stores one value as text in the test server's own bag, opening the bag anew on each call. It
// must run after XDG_CONFIG_HOME is redirected, or it would write to the user's real settings.
void setBag(const QString& name, const QString& value)
{
    vek::PropertyBagReg bag;
    bag.Open(settings::Root::CurrentUser, RegistryBagPath(BmpDumpSection(), kTestServer),
             vek::PropertyBagReg::KEY_SET_VALUE | vek::PropertyBagReg::KEY_CREATE_SUB_KEY);
    bag.Write(name, com::Variant(value));
}

// Runs a whole job on either back-end: start, pages in order, finish. The first failure stops the
// page loop.
template <class Target>
bool run(Target& target, std::vector<std::unique_ptr<testpages::TestPage>>& pages)
{
    bool ok = RunPrintJob(target, nullptr, kPages);
    for (int i = 0; ok && i < kPages; ++i)
        ok = target.PrintPage(*pages[std::size_t(i)], 1, i);
    // FinishPrintJob stands first so that it is called even for a failed job; with the operands
    // swapped, a failure would skip it.
    return FinishPrintJob(target, ok) && ok;
}

void BM_BmpDumpServer(benchmark::State& state)
{
    // The settings of this process go to a folder of its own.
    static QTemporaryDir profile;
    // The folder is static because the variable keeps pointing to it after this function returns.
    qputenv("XDG_CONFIG_HOME", profile.path().toLocal8Bit());
    BmpDumpPluginRecord record;
    QString reason;
    if (!LoadBmpDumpPlugin(QStringLiteral(BRACKMOOR_BENCH_BMPDUMP_PLUGIN), &record, &reason)) {
        state.SkipWithError(reason.toStdString().c_str());
        return;
    }
    QTemporaryDir dir;
    const QString serverOut = dir.filePath(QStringLiteral("server"));
    const QString bitmapOut = dir.filePath(QStringLiteral("bitmaps"));
    QDir().mkpath(serverOut);
    QDir().mkpath(bitmapOut);
    setBag(QStringLiteral("Folder"), serverOut);
    setBag(QStringLiteral("Format"), QStringLiteral("10"));
    setBag(QStringLiteral("Dpi"), QStringLiteral("300"));
    setBag(QStringLiteral("Quality"), QStringLiteral("1,2,90"));

    CPrintSettings& s = GetPrintSettings();
    // Selects the server by the same id under which setBag stored its options.
    s.SetBmpDumpServer(ComClassInfo::FromClsid(kTestServer));
    s.cutMarksOn = false;
    s.printCutter = false;
    s.indexLineOn = false;
    s.bitmapDPI = 300;
    s.bitmapFormat = 10;
    s.bitmapQuality = 2; // 90 %, as the server's answer
    s.filenameUse = 3;
    s.filenameExt = QStringLiteral("jpg");
    std::vector<std::unique_ptr<testpages::TestPage>> pages;
    for (int i = 0; i < kPages; ++i) {
        pages.push_back(std::make_unique<testpages::TestPage>(nullptr, QStringLiteral("page %1").arg(i)));
        pages.back()->GetPageImage(2); // built once, outside both timings
    }

    std::vector<double> oursMs, referenceMs;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        {
            // Both back-ends share one settings object, so the target is switched before each job,
            // outside the timing.
            s.target = CPrintSettings::ToBmpDump;
            const auto start = Clock::now();
            CPrintToBmpDump target(nullptr);
            const bool ok = run(target, pages);
            oursMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            // Checks the files as well as the result: two pages saved under one name would leave
            // nine files and fail here. The time is already taken, so listing the folder is not
            // counted.
            if (!ok || QDir(serverOut).entryList(QDir::Files).size() != kPages) {
                state.SkipWithError("the server did not write every page");
                // Returns past the counters, since in the first iteration referenceMs is still
                // empty and has no median.
                return;
            }
        }
        {
            s.target = CPrintSettings::ToBitmapFiles;
            s.SetOutputFolder(bitmapOut);
            const auto start = Clock::now();
            CPrintToBitmap target(nullptr);
            const bool ok = run(target, pages);
            referenceMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!ok || QDir(bitmapOut).entryList(QDir::Files).size() != kPages) {
                state.SkipWithError("the bitmap back-end did not write every page");
                return;
            }
        }
        // Empties both folders so that the next count starts from zero; leftover files could hide
        // a missing page or push the count past ten.
        for (const QString& folder : {serverOut, bitmapOut})
            for (const QString& name : QDir(folder).entryList(QDir::Files))
                QFile::remove(QDir(folder).filePath(name));
    }
    // The counters are the figures to compare; the benchmark's own iteration time covers both jobs
    // and the clean-up together.
    state.counters["server_ms"] = median(oursMs);
    state.counters["bitmap_files_ms"] = median(referenceMs);
    state.counters["ratio"] = median(oursMs) / median(referenceMs);
}

} // namespace

BENCHMARK(BM_BmpDumpServer)->Iterations(9)->Unit(benchmark::kMillisecond);
