// What a receiver of a control's notification throws is shown to the user and goes no further:
// nothing thrown crosses Qt's event loop.
#include "controls/MenuListCtl.h"
#include "controls/PickListCtl.h"
#include "controls/SliderButton.h"
#include "platform/ui/UserPrompt.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Each receiver throws a text that names its control, so the order of the recorded boxes tells
// which notification threw when.
TEST(ControlsHandlerErrorsTest, AThrowingReceiverIsReportedAndTheEventEnds)
{
    QWidget window;
    window.resize(300, 300);
    auto* picks = new CPickListCtl(&window);
    picks->setGeometry(10, 10, 150, 100);
    picks->AddString(QStringLiteral("a"));
    auto* slider = new wcSliderButton(&window);
    slider->setGeometry(10, 150, 100, 24);
    auto* menu = new CMenuListCtl(&window);
    menu->setGeometry(10, 200, 100, 22);
    menu->AddItem(1, QStringLiteral("one"));
    menu->AddItem(2, QStringLiteral("two"), true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const auto thrower = [](const char* what) { return [what] { throw std::runtime_error(what); }; };
    QObject::connect(picks, &CPickListCtl::selectionChanged, picks, thrower("pick list"));
    QObject::connect(slider, &wcSliderButton::popupClosed, slider, thrower("slider"));
    QObject::connect(menu, &CMenuListCtl::selectionChanged, menu, thrower("menu list"));

    ui::ScriptedPrompt prompt;
    // Half an item's height below the top edge falls in the first row, so this press selects item
    // 0.
    QTest::mouseClick(picks, Qt::LeftButton, {}, QPoint(20, picks->ItemHeight() / 2));
    QTest::mousePress(slider, Qt::LeftButton, {}, slider->ButtonRect().center());
    ASSERT_NE(slider->Popup(), nullptr);
    QTest::keyClick(slider->Popup(), Qt::Key_Escape);
    // This must be armed before the click: the menu opens inside the press and holds it until an
    // answer comes. The callback runs while the menu is open and presses Return on its first
    // action; with no menu open it does nothing.
    QTimer::singleShot(50, [] {
        if (auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            open->setActiveAction(open->actions().value(0));
            QTest::keyClick(open, Qt::Key_Return);
        }
    });
    QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(20, 10));

    QStringList shown;
    for (const ui::MessageBoxRequest& box : prompt.messages())
        shown << box.text;
    EXPECT_EQ(shown, (QStringList{"pick list", "slider", "menu list"}));
    // The new choices stand although their receivers threw: the pick list is on its first row, and
    // the menu list has moved from 2 to 1.
    EXPECT_EQ(picks->GetCurSel(), 0);
    EXPECT_EQ(menu->GetCurSelId(), 1);
}

} // namespace
