// The sample class job (30 subjects) written, its designs found, and printed through the
// program's own print path: what the benchmarks of whole runs share.
#pragma once

#include "SampleJob.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/Options.h"
#include "print/JobPageFactory.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelJob.h"

#include <QDir>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace samplejobprint {

// No dialogs: the print run takes the settings as they are.
class Host : public IPrintHost {
public:
    bool IsMainWindowEnabled() override { return true; }
    void SetMainWindowEnabled(bool) override {}
    bool RunPrintDialog(CTheDocument*, CVintrel&, PrintSelection&) override { return true; }
    std::unique_ptr<IPrintProgress> CreateProgressDialog() override { return nullptr; }
    void RunPrintSetupDialog() override {}
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writes the job made by `recipe` into the folder with default options and print settings, and
// makes its designs the ones found. False with the error when the job cannot be written.
inline bool prepare(const QString& folder, samplejob::Written* written, QString* error,
                    const samplejob::Recipe& recipe = samplejob::Recipe::classSample())
{
    GetOptions() = COptions();
    GetPrintSettings() = CPrintSettings();
    if (!samplejob::writeSampleJob(folder, recipe, written, error))
        return false;
    DesignCollection& designs = DesignCollection::instance();
    designs.SetSearchPathMode(1);
    designs.SetSearchPaths({written->designFolder});
    designs.Rescan(true);
    return true;
}

// One run of the job's pages of the kinds asked for to the target, into the folder, from opening
// the job to closing the file, with the decoded pictures kept within `budget` bytes (0: the
// machine's default); its seconds.
inline double print(const QString& jobPath, CPrintSettings::Target target, const QString& out, bool packs = true,
                    bool composites = true, bool groups = true, std::size_t budget = 0)
{
    QDir().mkpath(out);
    const auto start = std::chrono::steady_clock::now();
    {
        CTheDocument doc;
        doc.OpenJobFile(jobPath, false);
        CPrintSettings& settings = GetPrintSettings();
        settings.target = target;
        settings.SetOutputFolder(out);
        settings.pictureBudget = budget;
        CVintrel::SetPackageInclude(packs, composites, groups);
        CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
        FileOpenEvent opened;
        vintrel.OnEvent(&doc, &opened);
        vintrel.SelectAllFolders();
        JobPageFactory factory(&doc);
        Host host;
        OnFilePrint(&doc, vintrel, host, factory);
        FileClosingEvent closing;
        vintrel.OnEvent(&doc, &closing);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace samplejobprint
