// The tree property sheet: caption paths, the tree it builds, pages that refuse to be left, and
// the keys that walk the pages.
#include "controls/TreePropSheet.h"

#include "ControlWaits.h"

#include <QApplication>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

using TreePropSheet::CPageFrame;
using TreePropSheet::CPropertyPage;
using TreePropSheet::CTreePropSheet;
using ctlwait::waitUntil;

TEST(TreePropSheetTest, CaptionsSplitIntoPathsWithEscapes)
{
    struct Case {
        QString caption;
        QStringList path;
    } cases[] = {
        {"Page", {"Page"}},
        {"A::x", {"A", "x"}},
        {"A::B::C", {"A", "B", "C"}},
        {"A\\::B", {"A::B"}},            // an escaped separator is text
        {"A\\\\::B", {"A\\", "B"}},      // an escaped backslash: the separator splits
        {"A\\\\\\::B", {"A\\::B"}},      // three backslashes: the separator is escaped again
        {"C:\\x::y", {"C:\\x", "y"}},    // a lone backslash stays
        {"::x", {"", "x"}},
        {"", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        EXPECT_EQ(CTreePropSheet::SplitPageTreePath(c.caption), c.path);
    }
}

namespace {

// A page that records what the sheet asks of it, and can refuse to be left.
class RecordingSheetPage : public CPropertyPage {
public:
    RecordingSheetPage(const QString& caption, QStringList* log) : CPropertyPage(caption), m_log(log)
    {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(caption);
    }
    void OnSetActive() override { *m_log << "set " + caption(); }
    bool OnKillActive() override
    {
        *m_log << "kill " + caption();
        return !refuse;
    }
    void OnOK() override { *m_log << "ok " + caption(); }
    bool refuse = false;

private:
    QStringList* m_log;
};

// Every node of the tree as "path=data", in tree order.
QStringList sheetTreeNodes(QTreeWidget* tree)
{
    QStringList nodes;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QString path = (*it)->text(0);
        for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent())
            path = p->text(0) + "/" + path;
        nodes << QStringLiteral("%1=%2").arg(path).arg((*it)->data(0, Qt::UserRole).toInt());
    }
    return nodes;
}

QString sheetCurrentPath(QTreeWidget* tree)
{
    QTreeWidgetItem* item = tree->currentItem();
    if (!item)
        return {};
    QString path = item->text(0);
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
        path = p->text(0) + "/" + path;
    return path;
}

struct TreeSheetHarness {
    explicit TreeSheetHarness(const QStringList& captions, bool tree = true, bool caption = true)
        : sheet("Effects")
    {
        sheet.SetTreeViewMode(tree, caption, false);
        for (const QString& c : captions) {
            pages << new RecordingSheetPage(c, &log);
            sheet.AddPage(pages.last());
        }
    }
    bool show()
    {
        sheet.show();
        QApplication::setActiveWindow(&sheet);
        return waitUntil([&] { return sheet.isVisible(); });
    }
    QTreeWidgetItem* node(const QString& path)
    {
        for (QTreeWidgetItemIterator it(sheet.GetPageTreeControl()); *it; ++it) {
            QString p = (*it)->text(0);
            for (QTreeWidgetItem* up = (*it)->parent(); up; up = up->parent())
                p = up->text(0) + "/" + p;
            if (p == path)
                return *it;
        }
        return nullptr;
    }
    void ctrlTab(bool back = false)
    {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &sheet, Qt::Key_Tab,
                        back ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
    }
    QStringList log;
    CTreePropSheet sheet;
    QList<RecordingSheetPage*> pages;
};

} // namespace

// Pages sharing a folder share its node; an escaped separator makes one node; folders carry -1.
TEST(TreePropSheetTest, TheTreeGathersPagesUnderTheirFolders)
{
    TreeSheetHarness s({"A::x", "B", "A::y", "A\\::B", "C::D::E"});
    EXPECT_EQ(s.sheet.GetPageTreeControl(), nullptr) << "the tree comes with the window";
    ASSERT_TRUE(s.show());
    QTreeWidget* tree = s.sheet.GetPageTreeControl();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->objectName(), QStringLiteral("PageTree"));
    EXPECT_EQ(tree->width(), 150);
    EXPECT_EQ(sheetTreeNodes(tree), (QStringList{"A=-1", "A/x=0", "A/y=2", "B=1", "A::B=3", "C=-1", "C/D=-1", "C/D/E=4"}));
    EXPECT_EQ(sheetCurrentPath(tree), QStringLiteral("A/x"));
    EXPECT_EQ(s.sheet.GetFrameControl()->GetCaptionText(), QStringLiteral("x"));
    EXPECT_EQ(s.sheet.GetFrameControl()->pages()->currentWidget(), s.pages[0]);

    // A page added to the open sheet joins its folder, and the active page stays selected.
    s.sheet.AddPage(new RecordingSheetPage("C::D::F", &s.log));
    EXPECT_EQ(sheetTreeNodes(tree).mid(5), (QStringList{"C=-1", "C/D=-1", "C/D/E=4", "C/D/F=5"}));
    EXPECT_EQ(sheetCurrentPath(tree), QStringLiteral("A/x"));
}

// A page that refuses to be left keeps the selection, for another page and for a folder node; a
// page that agrees is hidden behind the folder's message.
TEST(TreePropSheetTest, APageThatRefusesToBeLeftKeepsTheSelection)
{
    TreeSheetHarness s({"A::x", "A::y", "B"});
    s.sheet.SetEmptyPageText("Choose a page of %s");
    ASSERT_TRUE(s.show());
    QTreeWidget* tree = s.sheet.GetPageTreeControl();
    CPageFrame* frame = s.sheet.GetFrameControl();
    s.pages[0]->refuse = true;
    s.log.clear();

    for (const char* target : {"B", "A"}) {
        SCOPED_TRACE(target);
        tree->setCurrentItem(s.node(target));
        EXPECT_EQ(sheetCurrentPath(tree), QStringLiteral("A/x"));
        EXPECT_EQ(s.sheet.GetActiveIndex(), 0);
        EXPECT_EQ(frame->pages()->currentWidget(), s.pages[0]);
        EXPECT_FALSE(frame->isShowingMessage());
    }
    EXPECT_EQ(s.log, (QStringList{"kill A::x", "kill A::x"}));

    // A click on another page's node: still refused.
    const QRect row = tree->visualItemRect(s.node("B"));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(sheetCurrentPath(tree), QStringLiteral("A/x"));

    s.pages[0]->refuse = false;
    s.log.clear();
    tree->setCurrentItem(s.node("A"));
    EXPECT_EQ(sheetCurrentPath(tree), QStringLiteral("A"));
    EXPECT_TRUE(frame->isShowingMessage());
    EXPECT_EQ(frame->GetMsgText(), QStringLiteral("Choose a page of A"));
    EXPECT_EQ(frame->GetCaptionText(), QStringLiteral("A"));
    // From the folder to a page: nothing is asked of the hidden page.
    tree->setCurrentItem(s.node("B"));
    EXPECT_EQ(s.log, (QStringList{"kill A::x", "set B"}));
    EXPECT_EQ(s.sheet.GetActiveIndex(), 2);
    EXPECT_FALSE(frame->isShowingMessage());
    EXPECT_EQ(frame->pages()->currentWidget(), s.pages[2]);

    // OK asks the active page first; a refusal keeps the sheet open.
    s.pages[2]->refuse = true;
    s.log.clear();
    s.sheet.accept();
    EXPECT_EQ(s.log, QStringList{"kill B"});
    EXPECT_TRUE(s.sheet.isVisible());
    s.pages[2]->refuse = false;
    s.log.clear();
    s.sheet.accept();
    EXPECT_EQ(s.log, (QStringList{"kill B", "ok A::x", "ok A::y", "ok B"}));
    EXPECT_EQ(s.sheet.result(), QDialog::Accepted);
}

// Ctrl+Tab walks the tree in order (folders included) and wraps from the last node to the
// first; Ctrl+Shift+Tab walks back. Without the tree the tabs wrap the same way.
TEST(TreePropSheetTest, CtrlTabWalksThePagesAndWraps)
{
    {
        TreeSheetHarness s({"One", "Two", "Three"});
        ASSERT_TRUE(s.show());
        ASSERT_TRUE(s.sheet.SetActivePage(2));
        s.sheet.GetPageTreeControl()->setFocus();
        s.ctrlTab();
        EXPECT_EQ(s.sheet.GetActiveIndex(), 0) << "Ctrl+Tab on the last page goes to the first";
        s.ctrlTab(true);
        EXPECT_EQ(s.sheet.GetActiveIndex(), 2);
    }
    {
        TreeSheetHarness s({"A::x", "A::y", "B"});
        ASSERT_TRUE(s.show());
        QTreeWidget* tree = s.sheet.GetPageTreeControl();
        tree->setFocus();
        QStringList forward, back;
        for (int i = 0; i < 4; ++i) {
            s.ctrlTab();
            forward << sheetCurrentPath(tree);
        }
        for (int i = 0; i < 4; ++i) {
            s.ctrlTab(true);
            back << sheetCurrentPath(tree);
        }
        EXPECT_EQ(forward, (QStringList{"A/y", "B", "A", "A/x"}));
        EXPECT_EQ(back, (QStringList{"A", "B", "A/y", "A/x"}));
    }
    {
        TreeSheetHarness s({"One", "Two", "Three"}, false);
        ASSERT_TRUE(s.show());
        QTabWidget* tabs = s.sheet.GetTabControl();
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(s.sheet.GetPageTreeControl(), nullptr);
        s.pages[0]->findChild<QLineEdit*>()->setFocus();
        s.ctrlTab(true);
        EXPECT_EQ(tabs->currentIndex(), 2) << "Ctrl+Shift+Tab from the first tab goes to the last";
        s.ctrlTab();
        EXPECT_EQ(tabs->currentIndex(), 0);
        // A refusing page keeps its tab, whether asked by key or by a click on another tab.
        s.pages[0]->refuse = true;
        s.ctrlTab();
        EXPECT_EQ(tabs->currentIndex(), 0);
        tabs->setCurrentIndex(1);
        EXPECT_EQ(tabs->currentIndex(), 0);
        EXPECT_EQ(s.sheet.GetActiveIndex(), 0);
    }
}

// The mode is fixed once the window exists; the options come only with the tree.
TEST(TreePropSheetTest, TheTreeViewModeIsFixedOnceShown)
{
    TreeSheetHarness s({"One", "Two"}, true, false);
    EXPECT_TRUE(s.sheet.SetTreeViewMode(false, true, true));
    EXPECT_FALSE(s.sheet.IsTreeViewMode());
    EXPECT_FALSE(s.sheet.HasPageCaption()) << "options are taken only with the tree";
    EXPECT_TRUE(s.sheet.SetTreeViewMode(true, true, false));
    ASSERT_TRUE(s.show());
    EXPECT_FALSE(s.sheet.SetTreeViewMode(false, false, false));
    EXPECT_TRUE(s.sheet.IsTreeViewMode());
    EXPECT_TRUE(s.sheet.HasPageCaption());
    EXPECT_NE(s.sheet.GetPageTreeControl(), nullptr);
    EXPECT_EQ(s.sheet.GetTabControl(), nullptr);
    CPageFrame* frame = s.sheet.GetFrameControl();
    EXPECT_TRUE(frame->GetShowCaption());
    EXPECT_GT(frame->GetCaptionHeight(), 0);
    EXPECT_EQ(frame->pages()->geometry().top(), frame->GetCaptionHeight()) << "the page lies under the caption bar";
}

// Removing the active page shows its neighbour and keeps the tree in step.
TEST(TreePropSheetTest, RemovingTheActivePageShowsAnother)
{
    TreeSheetHarness s({"One", "Two", "Three"});
    ASSERT_TRUE(s.show());
    ASSERT_TRUE(s.sheet.SetActivePage(2));
    s.sheet.RemovePage(2);
    EXPECT_EQ(s.sheet.GetPageCount(), 2);
    EXPECT_EQ(s.sheet.GetActiveIndex(), 1);
    EXPECT_EQ(sheetCurrentPath(s.sheet.GetPageTreeControl()), QStringLiteral("Two"));
    EXPECT_EQ(s.sheet.GetFrameControl()->pages()->currentWidget(), s.pages[1]);
    s.sheet.RemovePage(0);
    EXPECT_EQ(s.sheet.GetActiveIndex(), 0);
    EXPECT_EQ(sheetTreeNodes(s.sheet.GetPageTreeControl()), QStringList{"Two=0"});
}
