// Time until a run's job is spooled on a cups-pdf queue of a private scheduler, against drawing the
// same pages into a PDF file through QPrinter directly. Both run alternately in one process;
// medians are reported. Needs root (cups-pdf takes its output folder from /etc/cups); without it
// the benchmark says why and skips.
#include "PrivateCups.h"
#include "TestPages.h"

#include "pages/PageDrawing.h"
#include "print/PrintSettings.h"
#include "print/printers/PrinterBackEnds.h"

#include <benchmark/benchmark.h>

#include <QPainter>
#include <QPrinter>

#include <chrono>

namespace {

// Works on a copy, so the caller's samples keep their order. There must be at least one value; of
// 7 samples index 3 is the middle one, and with an even number the upper of the middle two is
// taken.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One scheduler for the process: the CUPS library keeps the first server it was pointed at.
PrivateCups& privateCups(QString* whyNot)
{
    // Both statics are set on the first call only: a start that failed is not tried again, and
    // later benchmarks get the same reason.
    static PrivateCups cups;
    static const QString reason = cups.start();
    *whyNot = reason;
    return cups;
}

void BM_CupsSpool(benchmark::State& state)
{
    const int kPages = int(state.range(0));
    QString whyNot;
    PrivateCups& cups = privateCups(&whyNot);
    if (!whyNot.isEmpty()) {
        state.SkipWithError(whyNot.toStdString().c_str());
        return;
    }
    // The queue reaches the run through the shared print settings, as neither the target nor
    // RunPrintJob is handed its name.
    GetPrintSettings().printer.name = cups.queue();
    GetPrintSettings().pickBestSize = 2;
    // Built before the clock starts, so that neither half pays for making the pages and both draw
    // the same objects.
    std::vector<std::unique_ptr<testpages::TestPage>> pages;
    for (int i = 0; i < kPages; ++i)
        pages.push_back(std::make_unique<testpages::TestPage>(nullptr, QStringLiteral("page %1").arg(i), 4, 6));
    QTemporaryDir dir;

    std::vector<double> spoolMs, directMs, openMs, submitMs;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        {
            const auto start = Clock::now();
            CPrintToPrinterOne target(nullptr, false);
            bool ok = RunPrintJob(target, nullptr, kPages);
            openMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            // The first page that fails ends the loop, yet FinishPrintJob below still runs and is
            // told of it through ok.
            for (int i = 0; ok && i < kPages; ++i)
                ok = target.PrintPage(*pages[std::size_t(i)], 1, i);
            const auto drawn = Clock::now();
            FinishPrintJob(target, ok);
            submitMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - drawn).count());
            // Runs from before the target is made, so what is left after the opening and the
            // submitting is the page drawing.
            spoolMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!ok || target.jobsSubmitted() != 1) {
                state.SkipWithError("the run did not spool one job");
                return;
            }
        }
        {
            const auto start = Clock::now();
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(dir.filePath(QStringLiteral("direct.pdf")));
            printer.setFullPage(true);
            printer.setPageLayout(QPageLayout(QPageSize(QSizeF(4, 6), QPageSize::Inch), QPageLayout::Portrait, QMarginsF()));
            QPainter painter(&printer);
            for (int i = 0; i < kPages; ++i) {
                // A QPrinter begins with its first page open, so 10 pages take 9 calls; a call
                // before page 0 would leave a blank sheet in front.
                if (i > 0)
                    printer.newPage();
                // In device pixels: at the 1200 dpi that HighResolution gives a PDF printer, 4 × 6
                // inches is 4800 × 7200.
                const QRect paper = printer.pageLayout().fullRectPixels(printer.resolution());
                DrawPageOnDevice(painter, paper, *pages[std::size_t(i)], SheetInches(paper.size(), printer.resolution()),
                                 PageMirror::No, 1);
            }
            // Ending the painter finishes the PDF, so it has to come before the clock is read.
            painter.end();
            directMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    state.counters["spool_ms"] = median(spoolMs);
    state.counters["direct_pdf_ms"] = median(directMs);
    state.counters["ratio"] = median(spoolMs) / median(directMs);
    state.counters["open_ms"] = median(openMs);
    state.counters["end_and_submit_ms"] = median(submitMs);
    // One PDF is awaited for each job spooled, outside the timed loop. Clearing comes after: a job
    // still being converted would otherwise drop its file into the folder during the next page
    // count's run.
    cups.waitForPdfs(int(spoolMs.size()), 60000);
    cups.clearOutput();
}

} // namespace

BENCHMARK(BM_CupsSpool)->Arg(10)->Arg(40)->ArgNames({"pages"})->Iterations(7)->Unit(benchmark::kMillisecond);

namespace {

// Where opening a queue's printer goes: the queue's description, then a printer on it.
void BM_CupsOpenParts(benchmark::State& state)
{
    QString whyNot;
    PrivateCups& cups = privateCups(&whyNot);
    if (!whyNot.isEmpty()) {
        state.SkipWithError(whyNot.toStdString().c_str());
        return;
    }
    std::vector<double> infoMs, printerMs;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto start = Clock::now();
        const QPrinterInfo info = QPrinterInfo::printerInfo(cups.queue());
        benchmark::DoNotOptimize(info.supportedPageSizes().size());
        // One reading closes the first part and opens the second, so no time is lost between
        // info_ms and printer_ms.
        const auto described = Clock::now();
        QPrinter printer(info, QPrinter::HighResolution);
        benchmark::DoNotOptimize(printer.resolution());
        infoMs.push_back(std::chrono::duration<double, std::milli>(described - start).count());
        printerMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - described).count());
    }
    state.counters["info_ms"] = median(infoMs);
    state.counters["printer_ms"] = median(printerMs);
}

} // namespace

BENCHMARK(BM_CupsOpenParts)->Iterations(7)->Unit(benchmark::kMillisecond);
