// The controls on a real X server, driven by the Xvfb tests (and by
// tools/make-controls-screenshots.sh) through the standard input, one command a line, one answer
// a line. Each control has a command that shows it in the probe's window at a fixed place.
//   slider              a degrees field (-180..179, wrapping) at 0
//                         -> "slider <x> <y> <w> <h> <arrow x> <arrow y>" (screen pixels)
//   set N               the slider field's value                     -> "set N"
//   value               the field's text and number                  -> "value <number> <text>"
//   popup               the slider's pop-up, if open                 -> "popup 0" or
//                         "popup 1 <x> <y> <w> <h> <keyboard mode 0/1>"
//   shoot WHAT FILE     a picture of WHAT (slider-popup) as on the screen -> "shot" or "noshot"
//   grid                a grid (fixed row and column, check boxes, a selection, the focus frame,
//                         a cell whose text is cut off) -> "grid <x> <y> <w> <h> <tx> <ty> <nx> <ny>":
//                         its viewport, the middle of the cut-off cell and of the cell right of it
//   tip                 the grid's title tip                          -> "tip 0" or "tip 1 <x> <y> <w> <h>"
//   shoot grid FILE     a picture of the grid as on the screen        -> "shot" or "noshot"
//   tall                a grid of 1,000 rows with resizable columns, in a window of its own
//                         -> "tall <x> <y> <w> <h> <dx> <dy> <tx> <ty>": its viewport, the divider
//                         right of column 2 in the heading row and the middle of the scroll thumb
//   width C             the tall grid's column C                      -> "width C <pixels>"
//   scroll              the tall grid's vertical scroll position      -> "scroll <value>"
//   shoot tall FILE     a picture of the tall grid as on the screen   -> "shot" or "noshot"
//   quit                exits
// and reports on its own: "changed <value>" and "closed <value>" (the field's notifications),
// "pressed <row> <col>" (the grid's button-down notification).
// New controls add a command to the table in main().
#include "controls/SliderButton.h"
#include "controls/grid/GridCtrl.h"
#include "controls/grid/GridTitleTip.h"

#include "ProbeCommands.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

using namespace xprobe;

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Controls probe"));
    window.setGeometry(100, 100, 480, 320);
    wcSliderButton* slider = nullptr;
    CGridCtrl* grid = nullptr;
    QWidget tallWindow;
    tallWindow.setWindowTitle(QStringLiteral("Tall grid"));
    CGridCtrl* tall = nullptr;

    CommandReader reader;
    auto& commands = reader.commands;
    commands["slider"] = [&](const QString&) {
        if (!slider) {
            slider = new wcSliderButton(&window, wcSliderButton::kDegrees);
            slider->SetRange(-180, 179);
            slider->SetWrap(true);
            slider->setGeometry(40, 40, 120, 24);
            slider->SetValueText(0);
            QObject::connect(slider, &wcSliderButton::valueChanged, [](int v) { say(QStringLiteral("changed %1").arg(v)); });
            QObject::connect(slider, &wcSliderButton::popupClosed, [](int v) { say(QStringLiteral("closed %1").arg(v)); });
        }
        window.show();
        waitExposed(&window);
        window.activateWindow();
        settle(300);
        const QRect field(slider->mapToGlobal(QPoint(0, 0)), slider->size());
        const QPoint arrow = slider->mapToGlobal(slider->ButtonRect().center());
        say(QStringLiteral("slider %1 %2 %3").arg(rectText(field)).arg(arrow.x()).arg(arrow.y()));
    };
    commands["set"] = [&](const QString& argument) {
        if (slider)
            slider->SetValueText(argument.toInt());
        say(QStringLiteral("set %1").arg(argument.toInt()));
    };
    commands["value"] = [&](const QString&) {
        say(slider ? QStringLiteral("value %1 %2").arg(slider->GetValue()).arg(slider->text()) : QStringLiteral("value"));
    };
    commands["popup"] = [&](const QString&) {
        wcSliderPopup* popup = slider ? slider->Popup() : nullptr;
        if (!popup || !popup->isVisible())
            say(QStringLiteral("popup 0"));
        else
            say(QStringLiteral("popup 1 %1 %2").arg(rectText(popup->geometry())).arg(popup->KeyboardMode() ? 1 : 0));
    };
    commands["shoot"] = [&](const QString& argument) {
        const QString what = argument.section(' ', 0, 0), file = argument.section(' ', 1);
        QRect area;
        if (what == QLatin1String("slider-popup") && slider && slider->Popup())
            area = slider->Popup()->geometry();
        if (what == QLatin1String("grid") && grid)
            area = QRect(grid->mapToGlobal(QPoint(0, 0)), grid->size());
        if (what == QLatin1String("tall") && tall)
            area = QRect(tall->mapToGlobal(QPoint(0, 0)), tall->size());
        if (area.isEmpty()) {
            say(QStringLiteral("noshot"));
            return;
        }
        settle(200);
        say(shootScreen(file, area) ? QStringLiteral("shot") : QStringLiteral("noshot"));
    };
    commands["grid"] = [&](const QString&) {
        if (!grid) {
            grid = new CGridCtrl(&window);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(12);
            grid->SetFont(font);
            grid->setGeometry(20, 90, 440, 200);
            grid->SetColumnCount(4);
            grid->SetRowCount(7);
            grid->SetFixedRowCount(1);
            grid->SetFixedColumnCount(1);
            for (int c = 0; c < 4; ++c)
                grid->SetColumnWidth(c, c == 0 ? 40 : 110);
            const QStringList headings{QString(), QStringLiteral("Subject"), QStringLiteral("Printed"), QStringLiteral("Package")};
            for (int c = 0; c < 4; ++c)
                grid->SetItemText(0, c, headings[c]);
            for (int r = 1; r < 7; ++r) {
                grid->SetItemText(r, 0, QString::number(r));
                grid->SetItemText(r, 1, QStringLiteral("Pupil %1").arg(r));
                grid->SetItemType(r, 2, GCT_CHECK);
                grid->SetItemValue(r, 2, com::Variant::fromBool(r % 2 == 0));
                grid->SetItemText(r, 3, QStringLiteral("Package %1").arg(QChar(u'A' + r)));
            }
            grid->SetItemText(2, 1, QStringLiteral("A subject name far too long for its cell"));
            grid->SetSelectedRange(4, 1, 5, 3);
            grid->SetFocusCell(3, 1);
            QObject::connect(grid, &CGridCtrl::notified, [](const GridNotify& n) {
                if (n.code == GVN_LBUTTONDOWN)
                    say(QStringLiteral("pressed %1 %2").arg(n.row).arg(n.column));
            });
        }
        grid->show();
        window.show();
        waitExposed(&window);
        window.activateWindow();
        grid->setFocus();
        settle(300);
        const QRect view(grid->viewport()->mapToGlobal(QPoint(0, 0)), grid->viewport()->size());
        const QPoint cut = grid->viewport()->mapToGlobal(grid->CellRect(2, 1).center());
        const QPoint next = grid->viewport()->mapToGlobal(grid->CellRect(2, 2).center() + QPoint(20, 0));
        say(QStringLiteral("grid %1 %2 %3 %4 %5").arg(rectText(view)).arg(cut.x()).arg(cut.y()).arg(next.x()).arg(next.y()));
    };
    commands["tip"] = [&](const QString&) {
        CGridTitleTip* tip = grid ? grid->TitleTip() : nullptr;
        if (!tip || !tip->isVisible())
            say(QStringLiteral("tip 0"));
        else
            say(QStringLiteral("tip 1 %1").arg(rectText(tip->geometry())));
    };
    commands["tall"] = [&](const QString&) {
        if (!tall) {
            tall = new CGridCtrl(&tallWindow);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(12);
            tall->SetFont(font);
            tall->setGeometry(10, 10, 440, 300);
            tall->SetColumnResize(true);
            tall->SetColumnCount(4);
            tall->SetRowCount(1001);
            tall->SetFixedRowCount(1);
            tall->SetFixedColumnCount(1);
            for (int c = 0; c < 4; ++c)
                tall->SetColumnWidth(c, c == 0 ? 50 : 90);
            const QStringList headings{QString(), QStringLiteral("Subject"), QStringLiteral("Grade"), QStringLiteral("Package")};
            for (int c = 0; c < 4; ++c)
                tall->SetItemText(0, c, headings[c]);
            for (int r = 1; r <= 1000; ++r) {
                tall->SetItemText(r, 0, QString::number(r));
                tall->SetItemText(r, 1, QStringLiteral("Pupil %1").arg(r));
                tall->SetItemText(r, 2, r == 7 ? QStringLiteral("A grade far too long for its column") : QStringLiteral("Grade %1").arg(r % 12));
                tall->SetItemText(r, 3, QStringLiteral("Package %1").arg(QChar(u'A' + r % 6)));
            }
            tallWindow.resize(460, 320);
        }
        if (!showAt(&tallWindow, QPoint(600, 100))) {
            say(QStringLiteral("tall"));
            return;
        }
        tallWindow.activateWindow();
        tall->setFocus();
        settle(300);
        const QRect view(tall->viewport()->mapToGlobal(QPoint(0, 0)), tall->viewport()->size());
        const QRect heading = tall->CellRect(0, 2);
        const QPoint divider = tall->viewport()->mapToGlobal(QPoint(heading.right(), heading.center().y()));
        QScrollBar* bar = tall->verticalScrollBar();
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        option.subControls = QStyle::SC_All;
        const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        const QPoint thumbMiddle = bar->mapToGlobal(thumb.center());
        say(QStringLiteral("tall %1 %2 %3 %4 %5").arg(rectText(view)).arg(divider.x()).arg(divider.y()).arg(thumbMiddle.x()).arg(thumbMiddle.y()));
    };
    commands["width"] = [&](const QString& argument) {
        const int col = argument.toInt();
        say(QStringLiteral("width %1 %2").arg(col).arg(tall ? tall->GetColumnWidth(col) : -1));
    };
    commands["scroll"] = [&](const QString&) {
        say(QStringLiteral("scroll %1").arg(tall ? tall->verticalScrollBar()->value() : -1));
    };
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}
