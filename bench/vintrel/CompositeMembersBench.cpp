// The output order's build at a job's open with every composite's members read (as the first
// print of every subject reads them), for the studio generator's 50,000-subject job (2,000
// classes of 25, a class composite for every four, their designs found): each composite's members
// read without arranging its page, against building a composite page of each and asking it for
// its variants (which starts the page's arrangement search). Both alternate in one process; the
// medians and their ratio are reported, and whether both found the same members.
#include "SampleJob.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/Options.h"
#include "pages/CompositePage.h"
#include "platform/ui/UserPrompt.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelJob.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each composite's members from a composite page of it, arranged.
CompositeMembersSource arrangedPageMembers(CTheDocument& document)
{
    return [&document](const QString& compositeId) {
        IVintrelJob::CompositeMembers result;
        CCompositePage page(&document, compositeId);
        try {
            result.laidOut = page.HasSubjectVariants();
        } catch (const std::exception&) {
            result.laidOut = false;
        }
        for (const CObjectID& subject : page.GetSubjectList())
            result.members.push_back(subject.text());
        return result;
    };
}

// The output order built at the open, its seconds; every composite's members into `seen`.
double buildOrder(CTheDocument& doc, CompositeMembersSource members, std::map<QString, IVintrelJob::CompositeMembers>* seen)
{
    const auto start = std::chrono::steady_clock::now();
    {
        // Each composite read once: the map asks for a composite's members at the open (who it
        // prints for) and again for its variants, which only the program's own source answers
        // without reading the page twice.
        CompositeMembersSource recording = [&](const QString& id) {
            if (const auto known = seen->find(id); known != seen->end())
                return known->second;
            IVintrelJob::CompositeMembers found = members(id);
            (*seen)[id] = found;
            return found;
        };
        CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc, recording));
        FileOpenEvent opened;
        vintrel.OnEvent(&doc, &opened);
        // The open reads a composite's members when an entry of it is first handed out: the
        // whole map reads them all, as a print of every subject does.
        benchmark::DoNotOptimize(vintrel.GetSubjectMap().size());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OutputOrderAtOpenWithComposites(benchmark::State& state)
{
    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    GetOptions() = COptions();
    samplejob::Recipe recipe = samplejob::Recipe::studio(50000, 25);
    recipe.foldersPerComposite = 4;
    recipe.extraImagesPerSubject = 1;
    recipe.pictureFiles = false;
    samplejob::Written written;
    QString error;
    CTheDocument doc;
    if (!samplejob::openSampleJob(dir.path(), recipe, &written, doc, &error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    std::vector<double> read, arranged;
    bool same = true;
    int turn = 0;
    for (auto _ : state) {
        std::map<QString, IVintrelJob::CompositeMembers> byRead, byPage;
        if (turn++ % 2) {
            arranged.push_back(buildOrder(doc, arrangedPageMembers(doc), &byPage));
            read.push_back(buildOrder(doc, CompositePageMembers(doc), &byRead));
        } else {
            read.push_back(buildOrder(doc, CompositePageMembers(doc), &byRead));
            arranged.push_back(buildOrder(doc, arrangedPageMembers(doc), &byPage));
        }
        same = same && byRead.size() == byPage.size() && byRead.size() == 500
               && std::equal(byRead.begin(), byRead.end(), byPage.begin(), [](const auto& a, const auto& b) {
                      return a.first == b.first && a.second.members == b.second.members && a.second.laidOut == b.second.laidOut;
                  });
        state.SetIterationTime(read.back());
    }
    state.counters["read_ms"] = median(read) * 1000;
    state.counters["arranged_pages_ms"] = median(arranged) * 1000;
    state.counters["x_arranged_pages"] = median(read) / median(arranged);
    state.counters["same_members"] = same ? 1 : 0;
    state.SetLabel("studio job, 50,000 subjects, 500 composites; reference: a composite page arranged per composite");
    doc.CloseJob();
    DesignCollection::instance().Clear();
}
BENCHMARK(BM_OutputOrderAtOpenWithComposites)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

} // namespace
