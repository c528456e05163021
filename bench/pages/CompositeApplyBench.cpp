// Putting a finished arrangement on a composite page image grows linearly with the class: the
// steps of the placement (a fresh copy of the design, a cell per subject under its name, each
// subject's picture in its cell, naming, one caption size for all) for 1,000 subjects against the
// same for 100, run turn about; the ratio must stay within 12.
#include "support/PairedRuns.h"

#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Placeholders.h"
#include "imaging/text/Text.h"
#include "pages/CompositeApply.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace vekImage;

namespace {

struct ClassPhoto {
    std::shared_ptr<Composite> design;
    std::vector<CCompositeArrangement::RESULT> results;
    std::vector<ImagePtr> pictures;

    explicit ClassPhoto(int subjects)
    {
        design = Composite::create();
        design->setSize(TVekSize(VekUnitInch, 20.0, 24.0));
        design->Add(com::Variant(), QStringLiteral("title"), TVekFrame(VekUnitInch, 10, 1, 16, 1), {},
                    std::make_shared<TextObject>());
        design->Add(com::Variant(), QStringLiteral("block"), TVekFrame(VekUnitInch, 10, 12.5, 19, 21), {},
                    std::make_shared<BlockArea>());
        const int columns = int(std::ceil(std::sqrt(subjects * 19.0 / 21.0)));
        const double cell = 19.0 / columns;
        CCompositeArrangement::RESULT result;
        for (int i = 0; i < subjects; ++i)
            result.cells.emplace_back(VekUnitInch, 0.5 + cell * (i % columns + 0.5), 2 + cell * (i / columns + 0.5),
                                      cell * 0.9, cell * 0.9);
        results.push_back(result);
        for (int i = 0; i < subjects; ++i) {
            auto picture = Composite::create();
            picture->setSize(TVekSize(VekUnitInch, 1.0, 1.25));
            picture->Add(com::Variant(), QStringLiteral("picture"), TVekFrame(VekUnitInch, 0.5, 0.5, 1, 1), {},
                         std::make_shared<LabeledImage>());
            auto name = std::make_shared<TextObject>();
            name->setFont(0, -1, LogFontRecord{});
            name->setText(QStringLiteral("Subject number %1").arg(i));
            picture->Add(com::Variant(), QStringLiteral("name"), TVekFrame(VekUnitInch, 0.5, 1.125, 1, 0.25), {}, name);
            pictures.push_back(picture);
        }
    }

    void apply() const
    {
        const auto image = std::dynamic_pointer_cast<IComposite>(design->clone());
        PruneCompositeImage(*image, CompositeSingleVariant, false);
        PlaceCompositeCells(*image, results, {}, CompositeSingleVariant, false, false, TVekSize(VekUnitRelative, 1, 1),
                            QString());
        NameUnnamedCompositeElements(*image);
        for (std::size_t i = 0; i < pictures.size(); ++i)
            image->SetElementContent(com::Variant(QStringLiteral("block/%1").arg(i)), pictures[i]);
        EqualiseCaptionSizes(pictures);
        benchmark::DoNotOptimize(image->Count());
    }
};

void BM_ApplyArrangement1000Against100(benchmark::State& state)
{
    const ClassPhoto large(1000);
    const ClassPhoto small(100);
    benchsupport::runPaired(
        state, [&] { large.apply(); }, [&] { small.apply(); });
}
BENCHMARK(BM_ApplyArrangement1000Against100)->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace
