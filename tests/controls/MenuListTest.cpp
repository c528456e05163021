// The menu list offscreen: its painting on a grabbed picture, and the menu it opens, answered
// by a watcher that finds the open menu and picks from it or cancels it.
#include "controls/MenuListCtl.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Waits for the menu the next click opens and answers it: the action with that id's text, or
// none (the menu is closed). Records where it opened and which action was checked.
class MenuAnswer : public QObject {
public:
    explicit MenuAnswer(std::function<QAction*(QMenu*)> choose) : m_choose(std::move(choose))
    {
        m_poll.setInterval(5);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                if (m_deadline.hasExpired())
                    m_poll.stop();
                return;
            }
            m_poll.stop();
            opened = true;
            position = menu->pos();
            for (QAction* action : menu->actions()) {
                texts << action->text();
                if (action->isChecked())
                    checked = action->text();
            }
            if (QAction* action = m_choose(menu)) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
        });
        m_deadline = QDeadlineTimer(3000);
        m_poll.start();
    }

    bool opened = false;
    QPoint position;
    QStringList texts;
    QString checked;

private:
    std::function<QAction*(QMenu*)> m_choose;
    QTimer m_poll;
    QDeadlineTimer m_deadline;
};

QAction* actionNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

class MenuListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(300, 100);
        list = new CMenuListCtl(&window);
        list->setGeometry(10, 10, 120, 22);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }
    QWidget window;
    CMenuListCtl* list = nullptr;
};

TEST_F(MenuListTest, PaintsTheFrameTheBoxAndOnlyTheCurrentText)
{
    list->AddItem(1, QStringLiteral("inch"));
    list->AddItem(4, QStringLiteral("mm"));
    auto darkPixels = [](const QImage& image, QRect area) {
        int dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                dark += qGray(image.pixel(x, y)) < 128;
        return dark;
    };
    const QRect inner(3, 3, list->width() - 7, list->height() - 7);

    QImage image = list->grab().toImage();
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, CMenuListCtl::kFrameColour);
    EXPECT_EQ(image.pixel(list->width() - 1, list->height() - 1) & 0xFFFFFF, CMenuListCtl::kFrameColour);
    EXPECT_EQ(image.pixel(list->width() - 2, 5) & 0xFFFFFF, CMenuListCtl::kFrameColour) << "two pixels on the right";
    EXPECT_EQ(image.pixel(1, 1) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(darkPixels(image, inner), 0) << "no current item, no text";
    EXPECT_EQ(list->GetCurSelId(), -1);

    list->SetCurSel(4);
    image = list->grab().toImage();
    EXPECT_GT(darkPixels(image, inner), 3) << "the current item's text";

    list->setEnabled(false);
    image = list->grab().toImage();
    EXPECT_EQ(image.pixel(1, 1) & 0xFFFFFF, CMenuListCtl::kDisabledColour);
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, CMenuListCtl::kFrameColour);
}

TEST_F(MenuListTest, PickingFromTheMenuMakesTheItemCurrentAndNotifies)
{
    list->AddItem(1, QStringLiteral("abstract"));
    list->AddItem(3, QStringLiteral("inch"), true);
    list->AddItem(4, QStringLiteral("mm"));
    QSignalSpy changed(list, &CMenuListCtl::selectionChanged);
    MenuAnswer answer([](QMenu* menu) { return actionNamed(menu, QStringLiteral("mm")); });
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(30, 10));
    ASSERT_TRUE(answer.opened);
    EXPECT_EQ(answer.position, list->mapToGlobal(QPoint(1, 1)));
    EXPECT_EQ(answer.texts, (QStringList{"abstract", "inch", "mm"}));
    EXPECT_EQ(answer.checked, QStringLiteral("inch"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(list->GetCurSelId(), 4);
}

// Nothing is sent when the menu is cancelled, when the item chosen has the id -1 (its command
// is the cancelled menu's), or when the one item is already current (no menu at all).
TEST_F(MenuListTest, CancelAnUnchoosableItemOrASingleCurrentItemSendNothing)
{
    list->AddItem(-1, QStringLiteral("none"));
    list->AddItem(7, QStringLiteral("seven"), true);
    QSignalSpy changed(list, &CMenuListCtl::selectionChanged);
    {
        MenuAnswer cancel([](QMenu*) { return nullptr; });
        QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(30, 10));
        EXPECT_TRUE(cancel.opened);
    }
    {
        MenuAnswer none([](QMenu* menu) { return actionNamed(menu, QStringLiteral("none")); });
        QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(30, 10));
        EXPECT_TRUE(none.opened);
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(list->GetCurSelId(), 7);

    list->DeleteAllItems();
    EXPECT_EQ(list->GetCurSelId(), -1);
    list->AddItem(2, QStringLiteral("only"), true);
    {
        MenuAnswer single([](QMenu* menu) { return menu->actions().value(0); });
        // The menu opens inside the press, so it would have been seen by the time the click returns.
        QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(30, 10));
        EXPECT_FALSE(single.opened) << "a single current item opens no menu";
    }
    EXPECT_EQ(changed.count(), 0);

    // A single item that is not current can still be chosen.
    list->SetCurSel(-1);
    MenuAnswer pick([](QMenu* menu) { return menu->actions().value(0); });
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_TRUE(pick.opened);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(list->GetCurSelId(), 2);
}

TEST_F(MenuListTest, SettingTheChoiceFromTheDialog)
{
    list->AddItem(5, QStringLiteral("five"));
    list->AddItem(5, QStringLiteral("five again"));
    list->AddItem(6, QStringLiteral("six"));
    QSignalSpy changed(list, &CMenuListCtl::selectionChanged);
    list->SetCurSel(5);
    EXPECT_EQ(list->GetCurSelId(), 5);
    EXPECT_EQ(list->GetItemText(5), QStringLiteral("five")) << "the first item with the id";
    list->SetCurSel(99);
    EXPECT_EQ(list->GetCurSelId(), 5) << "an unknown id changes nothing";
    list->SetCurSel(-1);
    EXPECT_EQ(list->GetCurSelId(), -1);
    EXPECT_EQ(list->GetItemText(99), QString());
    EXPECT_EQ(changed.count(), 0) << "the dialog's own settings are not the user's choice";
}

} // namespace
