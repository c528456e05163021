// Every command the designer's view handles is reachable by the user: from the designer's menu
// or from one of its bars.
#include "app/MenuModel.h"
#include "designer/DesignCommands.h"
#include "designer/DesignFrame.h"
#include "designer/ScriptedDesignerDialogs.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QToolBar>

#include <map>
#include <set>

namespace {

void collectMenuIds(const std::vector<MenuItemDef>& items, std::set<int>& ids)
{
    for (const MenuItemDef& item : items) {
        if (item.popup)
            collectMenuIds(item.items, ids);
        else if (item.id)
            ids.insert(item.id);
    }
}

} // namespace

TEST(DesignerReach, EveryViewCommandIsInTheMenuOrABar)
{
    std::set<int> menu;
    collectMenuIds(LoadMenuResource(512), menu);
    CScriptedDesignerDialogs dialogs;
    CDesignFrame frame(nullptr, -1, dialogs);
    std::set<int> bars;
    for (QToolBar* bar : frame.ToolBars())
        for (QAction* action : bar->actions())
            if (!action->isSeparator()) {
                bars.insert(action->data().toInt());
                EXPECT_FALSE(action->statusTip().isEmpty()) << action->data().toInt();
                EXPECT_FALSE(action->toolTip().isEmpty()) << action->data().toInt();
            }
    for (int id : designer::DesignViewCommandIds()) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(menu.count(id) || bars.count(id)) << "no menu item or bar button reaches it";
    }
    // The effects have both: the Edit menu and the bar.
    for (int id : {designer::designcmd::ID_EFFECTS_SET, designer::designcmd::ID_EFFECTS_COPY,
                   designer::designcmd::ID_EFFECTS_PASTE}) {
        EXPECT_TRUE(menu.count(id)) << id;
        EXPECT_TRUE(bars.count(id)) << id;
    }
}

namespace {

// Within each popup, the items whose "&" letter is missing or claimed by another item.
void collectMnemonicFaults(const std::vector<MenuItemDef>& items, const QString& where, QStringList& faults)
{
    std::map<QChar, QString> letters;
    for (const MenuItemDef& item : items) {
        if (item.isSeparator())
            continue;
        if (item.popup)
            collectMnemonicFaults(item.items, where + QStringLiteral(" > ") + item.text, faults);
        // The recent files are numbered when they are listed.
        if (item.id >= shellcmd::ID_FILE_MRU_FIRST && item.id <= shellcmd::ID_FILE_MRU_LAST)
            continue;
        const QString text = QString(item.text).section(QLatin1Char('\t'), 0, 0).replace(QStringLiteral("&&"), QString());
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        if (at < 0 || at + 1 >= text.size()) {
            faults << where + QStringLiteral(": no letter in ") + item.text;
            continue;
        }
        const auto [it, fresh] = letters.emplace(text.at(at + 1).toLower(), item.text);
        if (!fresh)
            faults << where + QStringLiteral(": ") + item.text + QStringLiteral(" and ") + it->second;
    }
}

} // namespace

// Every menu item has a letter of its own in its popup, so the keyboard reaches each.
TEST(MenuReach, EveryItemHasALetterOfItsOwn)
{
    QStringList faults;
    for (int id : {112, 512, 501, 502})
        collectMnemonicFaults(LoadMenuResource(id), QStringLiteral("menu %1").arg(id), faults);
    EXPECT_EQ(faults.join(QStringLiteral("\n")).toStdString(), "");
}
