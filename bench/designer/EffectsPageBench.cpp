// A change on an effects page as the designer runs it (the page stores the field, the view's
// callback replaces the object's effects in one change, the object is drawn with its effects)
// against the draw of the object with its effects alone, turn about in one process: the page and
// the collection must add next to nothing to the redraw the user waits for.
#include "designer/DesignEffectsDlg.h"
#include "imaging/model/Fill.h"

#include "support/PairedRuns.h"

#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

using namespace vekImage;

namespace {

// A 2 x 1.5 inch fill with a drop shadow, in the middle of a 4 x 3 inch design at 150 dpi.
struct EffectsBenchScene {
    std::shared_ptr<Fill> object = std::make_shared<Fill>();
    QImage canvas{600, 450, QImage::Format_RGB32};
    TVekFrame page{VekUnitInch, 2.0, 1.5, 4.0, 3.0, 0.0};
    TVekMapping mapping;
    TVekFrame frame{VekUnitInch, 2.0, 1.5, 2.0, 1.5, 0.0};

    EffectsBenchScene()
    {
        object->setColors(0xC08040, 0x4080C0);
        const TVekRect rect(0, 0, canvas.width(), canvas.height());
        mapping = TVekMapping(rect);
        mapping.ToPixels(page, rect);
    }
    void Draw()
    {
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        DrawContext context{&painter, mapping, page, TVekRenderRecord{1, page}, 0, &IdentityColourCallback::instance()};
        object->draw(context, frame);
    }
};

struct EffectsBenchView {
    CDesignEffects* effects;
    EffectsBenchScene* scene;
    static void Changed(void* context)
    {
        auto* view = static_cast<EffectsBenchView*>(context);
        view->effects->Apply(view->scene->object);
    }
};

void BM_EffectsPageChange(benchmark::State& state)
{
    EffectsBenchScene scene;
    CDesignEffects effects(TVekSize(VekUnitInch, 4.0, 3.0));
    effects.dropShadow.on = true;
    effects.Apply(scene.object);
    EffectsBenchView view{&effects, &scene};
    CDesignEffectsDlg dialog(&effects, &EffectsBenchView::Changed, &view);
    dialog.show();
    QApplication::processEvents();
    auto* distance = dialog.GetPage(0)->findChild<wcSliderButton*>(QStringLiteral("distance"));

    int shown = 16;
    const auto ours = [&] {
        shown = shown == 16 ? 17 : 16;
        distance->setText(QString::number(shown)); // as typed: the page stores, the view applies
        scene.Draw();
    };
    const auto reference = [&] { scene.Draw(); };
    benchsupport::runPaired(state, ours, reference);
    if (effects.dropShadow.values.distance != shown / 100.0f)
        state.SkipWithError("the page did not store the change");
    state.SetLabel("page change + replaceEffects + draw vs draw alone");
}
BENCHMARK(BM_EffectsPageChange)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
