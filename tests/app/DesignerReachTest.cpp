// Every command the designer's view handles is reachable by the user: from the designer's menu
// or from one of its bars.
#include "app/MenuModel.h"
#include "designer/DesignCommands.h"
#include "designer/DesignFrame.h"
#include "designer/ScriptedDesignerDialogs.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QToolBar>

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
