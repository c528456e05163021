// A job printed to one PDF file with its first subject's names (label, "FN" and "LN") run on to
// 64 Ki, 1 Mi and 4 Mi characters (a roster with an unclosed quote), against the same print with
// an ordinary name in the same run: the peak resident memory of each print, and the resident
// memory once the print is over and its job closed for the print (as the process holds it, and
// in use: with the allocator's free memory handed back, as the program does a while after a job's
// close). The job's own names stay in memory as long as it is open: the overlong name's figures
// hold them. Each length is best run in a process of its own (--benchmark_filter), so that the
// reference print follows no overlong one.
#include "SampleJobPrint.h"

#include "joblists/ItemsList.h"
#include "platform/ui/UserPrompt.h"
#include "print/PrintToPdf.h"
#include "support/ProcessMemory.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <malloc.h>

namespace {

using benchsupport::statusMegabytes;

void resetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

struct Measured {
    double peak = 0;    // MiB
    double held = 0;    // MiB, as the process holds it
    double inUse = 0;   // MiB, the allocator's free memory handed back
};

class LongNameJob {
public:
    bool open(QString* error)
    {
        samplejob::Recipe recipe;
        recipe.folders = {QStringLiteral("Class 1A")};
        recipe.subjectsPerFolder = 3;
        recipe.classPages = true;
        recipe.jobName = QStringLiteral("Long names");
        GetOptions() = COptions();
        GetPrintSettings() = CPrintSettings();
        if (!samplejob::openSampleJob(m_dir.filePath(QStringLiteral("job")), recipe, &m_written, m_doc, error))
            return false;
        m_ordinary = m_doc.Items().Edit(firstSubject())->label;
        RegisterPdfBackEnd();
        return true;
    }

    void name(const QString& name)
    {
        const auto item = m_doc.Items().Edit(firstSubject());
        item->label = name;
        item->values.SetValue(QStringLiteral("FN"), name);
        item->values.SetValue(QStringLiteral("LN"), name);
    }
    void nameOrdinarily() { name(m_ordinary); }

    // One print of the job to a PDF file, from the print to the job closed for it.
    Measured print()
    {
        const QString out = m_dir.filePath(QStringLiteral("pdf%1").arg(m_runs++));
        QDir().mkpath(out);
        CPrintSettings& settings = GetPrintSettings();
        settings.target = CPrintSettings::ToPdf;
        settings.SetOutputFolder(out);
        Measured measured;
        resetPeakResident();
        {
            CVintrel::SetPackageInclude(true, true, true);
            CVintrel vintrel(&m_doc, MakeDocumentVintrelJob(m_doc));
            FileOpenEvent opened;
            vintrel.OnEvent(&m_doc, &opened);
            vintrel.SelectAllFolders();
            JobPageFactory pages(&m_doc);
            samplejobprint::Host host;
            OnFilePrint(&m_doc, vintrel, host, pages);
            FileClosingEvent closing;
            vintrel.OnEvent(&m_doc, &closing);
        }
        measured.peak = statusMegabytes("VmHWM:");
        measured.held = statusMegabytes("VmRSS:");
        malloc_trim(0);
        measured.inUse = statusMegabytes("VmRSS:");
        QDir(out).removeRecursively();
        return measured;
    }

private:
    QString firstSubject() const { return m_written.contents.subjects.front().id; }

    QTemporaryDir m_dir;
    ui::ScriptedPrompt m_prompt;
    samplejob::Written m_written;
    CTheDocument m_doc;
    QString m_ordinary;
    int m_runs = 0;
};

// Arg: the name's length in characters.
void BM_LongNamePdf(benchmark::State& state)
{
    LongNameJob job;
    QString error;
    if (!job.open(&error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    const int length = int(state.range(0));
    const QString name = QString(QStringLiteral("Annabel Lee-Oberhauser ")).repeated(length / 23 + 1).left(length);
    job.print(); // fonts, profiles and threads every print after uses
    // The reference first, before an overlong name has been printed.
    const Measured ordinary = job.print();
    job.name(name);
    Measured overlong;
    for (auto _ : state) {
        const Measured l = job.print();
        overlong.peak = std::max(overlong.peak, l.peak);
        overlong.held = std::max(overlong.held, l.held);
        overlong.inUse = std::max(overlong.inUse, l.inUse);
    }
    job.nameOrdinarily();
    state.counters["ordinary_peak_mib"] = ordinary.peak;
    state.counters["peak_mib"] = overlong.peak;
    state.counters["peak_ratio"] = ordinary.peak > 0 ? overlong.peak / ordinary.peak : 0;
    state.counters["ordinary_held_mib"] = ordinary.held;
    state.counters["held_mib"] = overlong.held;
    state.counters["ordinary_in_use_mib"] = ordinary.inUse;
    state.counters["in_use_mib"] = overlong.inUse;
}

} // namespace

BENCHMARK(BM_LongNamePdf)->Arg(65'536)->Arg(1'048'576)->Arg(4'194'304)->Iterations(2)->Unit(benchmark::kMillisecond);
