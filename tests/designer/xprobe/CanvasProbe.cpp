// The designer canvas on a real X server with a sample design (rulers, grid, cut marks), driven
// by the canvas's Xvfb test through its standard input (the mouse comes from xdotool). It
// answers one line per command:
//   place         the window at the screen's top-left corner       -> "placed x y w h"
//   frame N       the frame of object N (1 the first added)         -> "frame x y w h" (inches)
//   shoot FILE    the window's area of the screen, as PNG           -> "shot" or "noshot"
//   graphic       adds an SVG graphic with a drop shadow, placed at its
//                 frame as the designer inserts and pastes graphics    -> "graphic N"
//   stale         the canvas's page against a fresh draw of its objects
//                 each at its frame: the pixels that differ            -> "stale N"
//   quit          exits
// and reports "selection N" whenever the selection changes. The style, font and display
// resolution are fixed, so that its screenshots compare across desktops.
#include "designer/DesignerSettings.h"
#include "designer/ImageCompositeCtrl.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/Render.h"
#include "imaging/model/VectorGraphic.h"
#include "imaging/effects/EffectObjects.h"

#include "ProbeCommands.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>

#include <cstdlib>

using namespace xprobe;

namespace {

class ProbeCanvasUser final : public designer::CImageCompositeCtrlUser {
public:
    designer::CImageCompositeCtrl* canvas = nullptr;
    void OnActivate() override {}
    void OnEditObject() override {}
    void OnPlaceBegin() override {}
    void OnPlaceMove() override {}
    void OnPlaceEnd() override {}
    void OnSelectionChange() override
    {
        if (canvas)
            say(QStringLiteral("selection %1").arg(canvas->GetSelection().GetCount()));
    }
    vekImage::TVekFrame AdjustFrame(const vekImage::TVekFrame& frame, std::int16_t) override { return frame; }
    void OnChange() override {}
    void OnChangeBegin() override {}
    void OnChangeEnd() override {}
};

std::shared_ptr<vekImage::Fill> probeFill(QColor a, QColor b, vekImage::FillKind kind)
{
    auto fill = std::make_shared<vekImage::Fill>();
    fill->setColors(vekImage::colorRefFromColour(a), vekImage::colorRefFromColour(b));
    fill->setKind(kind);
    return fill;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    useFixedLook();

    designer::DesignerSettings& settings = designer::DesignerSettings::current();
    settings.showRulers = true;
    settings.showGrid = true;
    settings.snapToGrid = true;
    settings.showCutMarks = true;

    // A 10 x 5 inch design: at 96 dpi in a 1008 x 528 window the page is (30, 30, 960, 480).
    auto composite = vekImage::Composite::create();
    composite->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 10.0, 5.0));
    std::vector<vekImage::ImagePtr> objects;
    const auto add = [&](const vekImage::TVekFrame& frame, const vekImage::ImagePtr& object) {
        composite->Add(com::Variant(), QString(), frame, {}, object);
        objects.push_back(object);
    };
    add(vekImage::TVekFrame(3, 2.0, 1.5, 2.0, 1.0), probeFill(QColor(220, 60, 40), QColor(220, 60, 40), vekImage::FillKind::Solid));
    add(vekImage::TVekFrame(3, 6.0, 2.5, 3.0, 2.0), probeFill(QColor(40, 90, 200), QColor(250, 250, 120), vekImage::FillKind::Solid));
    add(vekImage::TVekFrame(3, 7.5, 4.0, 1.0, 1.0, 0.125), probeFill(QColor(40, 160, 80), QColor(40, 160, 80), vekImage::FillKind::Solid));
    CCutMarks marks;
    marks.setUnits(vekImage::VekUnitInch);
    marks.setAlongX(true);
    marks.setMarks({CutMark{5.0, false, false}, CutMark{8.5, true, false}});

    ProbeCanvasUser user;
    designer::CImageCompositeCtrl canvas(&user, nullptr);
    user.canvas = &canvas;
    canvas.setWindowFlags(Qt::FramelessWindowHint);
    canvas.setWindowTitle(QStringLiteral("Canvas probe"));
    canvas.setFixedSize(1008, 528);
    canvas.setDisplayDpi(96, 96);
    canvas.SetImage(composite);
    canvas.SetCutMarks(marks);

    CommandReader reader;
    reader.commands["place"] = [&](const QString&) {
        canvas.move(0, 0);
        canvas.show();
        waitExposed(&canvas, 10000);
        QElapsedTimer limit;
        limit.start();
        while (canvas.mapToGlobal(QPoint(0, 0)) != QPoint(0, 0) && limit.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        canvas.activateWindow();
        settle(100);
        say(QStringLiteral("placed ") + rectText(QRect(canvas.mapToGlobal(QPoint(0, 0)), canvas.size())));
    };
    reader.commands["frame"] = [&](const QString& argument) {
        const int n = argument.toInt();
        if (n < 1 || n > int(objects.size())) {
            say(QStringLiteral("frame none"));
            return;
        }
        const vekImage::TVekFrame f = composite->GetItemFrame(com::Variant::fromUnknown(objects[std::size_t(n - 1)]));
        say(QStringLiteral("frame %1 %2 %3 %4").arg(f.x, 0, 'g', 12).arg(f.y, 0, 'g', 12).arg(f.width, 0, 'g', 12).arg(f.height, 0, 'g', 12));
    };
    reader.commands["shoot"] = [&](const QString& argument) {
        canvas.repaint();
        settle(300);
        say(shootScreen(argument, QRect(canvas.mapToGlobal(QPoint(0, 0)), canvas.size()), 1, canvas.screen())
                ? QStringLiteral("shot")
                : QStringLiteral("noshot"));
    };
    reader.commands["graphic"] = [&](const QString&) {
        auto file = std::make_shared<vekImage::GraphicFile>();
        file->loadData("<svg xmlns='http://www.w3.org/2000/svg' width='30' height='20'>"
                       "<rect width='30' height='20' fill='#2060c0'/><circle cx='15' cy='10' r='6' fill='#f0c020'/></svg>");
        auto graphic = std::make_shared<vekImage::VectorGraphic>();
        graphic->setGraphicFile(file);
        graphic->addEffect(vekImage::createEffect(vekImage::DropShadowSettings::defaults(vekImage::EffectUnitsInch)));
        const vekImage::TVekFrame frame(vekImage::VekUnitInch, 2.0, 3.5, 1.2, 0.8);
        composite->Add(com::Variant(), QString(), frame, vekImage::ContentPlacement::at(frame), graphic);
        objects.push_back(graphic);
        canvas.repaint();
        settle(100);
        say(QStringLiteral("graphic %1").arg(objects.size()));
    };
    reader.commands["stale"] = [&](const QString&) {
        const QImage cache = canvas.pageCache().convertToFormat(QImage::Format_RGB32);
        const designer::CanvasLayout& layout = canvas.canvasLayout();
        auto fresh = vekImage::Composite::create();
        fresh->setSize(composite->size());
        for (int i = 0; i < composite->Count(); ++i) {
            const com::Variant key = com::Variant::fromI4(i);
            fresh->Add(com::Variant(), QString(), composite->GetItemFrame(key), {}, composite->GetItem(key)->clone());
        }
        QImage page(cache.size(), QImage::Format_ARGB32_Premultiplied);
        page.fill(Qt::white);
        {
            QPainter painter(&page);
            const vekImage::TVekRect rect(0, 0, page.width(), page.height());
            vekImage::TVekMapping mapping(rect);
            mapping.ToPixels(layout.pageFrame, rect);
            vekImage::TVekRenderRecord record;
            record.kind = 0;
            record.frame = vekImage::TVekFrame(vekImage::VekUnitRelative, 0.0, 0.0, 1.0, 1.0, 0.0);
            vekImage::DrawImage(*fresh, painter, mapping, layout.pageFrame, record, 2, nullptr);
        }
        const QImage drawn = page.convertToFormat(QImage::Format_RGB32);
        int differing = 0;
        for (int y = 1; y + 1 < cache.height(); ++y) {
            for (int x = 1; x + 1 < cache.width(); ++x) {
                const QRgb a = cache.pixel(x, y), b = drawn.pixel(x, y);
                if (std::abs(qRed(a) - qRed(b)) > 32 || std::abs(qGreen(a) - qGreen(b)) > 32
                    || std::abs(qBlue(a) - qBlue(b)) > 32)
                    ++differing;
            }
        }
        say(QStringLiteral("stale %1").arg(differing));
    };
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}
