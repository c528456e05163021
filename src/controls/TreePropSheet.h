// The tree property sheet: a property sheet whose row of tabs can be replaced by a tree of pages
// on its left (the "PageTree") and a framed caption bar over the pages. A page caption "A::B"
// puts page B under a folder node A; with tree view mode off the sheet is a plain tabbed sheet.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <vector>

class QDialogButtonBox;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace TreePropSheet {

class CTreePropSheet;

// A page of a sheet. Its caption is the tab's text, or its path in the tree.
class CPropertyPage : public QWidget {
    Q_OBJECT
public:
    explicit CPropertyPage(const QString& caption, QWidget* parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString& caption) { m_caption = caption; }
    // The page's icon in the tree (with page icons on); none gives the sheet's default page icon.
    QIcon icon() const { return m_icon; }
    void setIcon(const QIcon& icon) { m_icon = icon; }
    CTreePropSheet* sheet() const;

    // The page is about to be shown.
    virtual void OnSetActive() {}
    // The page is about to be left (for another page, a folder node or OK): false keeps it,
    // typically after telling the user what is wrong.
    virtual bool OnKillActive() { return true; }
    // OK was pressed and every page agreed to be left: the page stores its values.
    virtual void OnOK() {}

private:
    QString m_caption;
    QIcon m_icon;
};

// The frame over the pages: a caption bar (a gradient with the page's icon and caption) and, when
// a folder node is selected, a message in place of the page.
class CPageFrame : public QWidget {
    Q_OBJECT
public:
    explicit CPageFrame(QWidget* parent = nullptr);

    void ShowCaption(bool show);
    bool GetShowCaption() const { return m_showCaption; }
    void SetCaptionHeight(int height);
    int GetCaptionHeight() const { return m_captionHeight; }
    void SetCaption(const QString& text, const QIcon& icon = QIcon());
    QString GetCaptionText() const { return m_captionText; }
    void SetMsgText(const QString& text);
    QString GetMsgText() const { return m_msgText; }
    // Qt alignment and text flags of the message (default centred on one line).
    void SetMsgFormat(int flags);
    int GetMsgFormat() const { return m_msgFormat; }

    // The area of the page under the caption bar.
    QRect pageRect() const;
    // The stack of pages the sheet shows in the frame.
    QStackedWidget* pages() const { return m_pages; }
    // Shows the message instead of the page.
    void ShowMessage(bool show);
    bool isShowingMessage() const { return m_showMessage; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePages();

    bool m_showCaption = false;
    int m_captionHeight = 0;
    QString m_captionText;
    QIcon m_captionIcon;
    QString m_msgText;
    int m_msgFormat;
    bool m_showMessage = false;
    QStackedWidget* m_pages;
};

class CTreePropSheet : public QDialog {
    Q_OBJECT
public:
    // The item data of a folder node.
    static constexpr int kFolderNode = -1;

    explicit CTreePropSheet(const QString& caption, QWidget* parent = nullptr, int firstPage = 0);
    ~CTreePropSheet() override;

    // Before the sheet is first shown only: afterwards it refuses (false) and changes nothing.
    // The caption bar and the page icons are taken only with the tree on.
    bool SetTreeViewMode(bool treeViewMode = true, bool pageCaption = false, bool treeViewImages = false);
    bool IsTreeViewMode() const { return m_treeViewMode; }
    bool HasPageCaption() const { return m_pageCaption; }
    bool HasTreeViewImages() const { return m_pageIcons; }
    void SetTreeWidth(int width);
    int GetTreeWidth() const { return m_treeWidth; }
    // The message of a folder node; "%s" stands for the node's text.
    void SetEmptyPageText(const QString& text);
    QString GetEmptyPageText() const { return m_folderText; }
    // The folder icon and the icon of a page without one of its own.
    void SetTreeDefaultImages(const QIcon& folder, const QIcon& page);

    // The pages in the order they were added; the sheet owns them.
    void AddPage(CPropertyPage* page);
    // Removes and deletes the page.
    void RemovePage(int index);
    int GetPageCount() const { return int(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetPageIndex(const CPropertyPage* page) const;
    int GetActiveIndex() const { return m_active; }
    CPropertyPage* GetActivePage() const { return GetPage(m_active); }
    // Makes the page active, after the current one agreed to be left; false when it refused.
    bool SetActivePage(int index);

    // Ctrl+Tab and Ctrl+Shift+Tab: tree order with the tree, tab order with wrap-around without.
    void ActivateNextPage();
    void ActivatePreviousPage();

    // The page tree (null until the sheet is first shown, and without the tree).
    QTreeWidget* GetPageTreeControl() const { return m_tree; }
    CPageFrame* GetFrameControl() const { return m_frame; }
    QTabWidget* GetTabControl() const { return m_tabs; }
    bool isCreated() const { return m_created; }

    // A caption split into the path of tree nodes: "::" separates, "\::" is a literal "::" and
    // "\\" a backslash.
    static QStringList SplitPageTreePath(const QString& caption);

protected:
    // The folder node's message: the format with "%s" standing for the node's text.
    virtual QString FormatFolderText(const QString& format, const QString& caption);
    virtual QTreeWidget* NewPageTree();
    virtual CPageFrame* NewPageFrame();
    // The sheet's construction on first show: tree, frame and pages, or the tabs.
    virtual void OnInitDialog();

    void setVisible(bool visible) override;
    void showEvent(QShowEvent* event) override;

public:
    // OK: the active page is asked to be left, then every page stores its values.
    void accept() override;

private:
    void RefillPagesTree();
    QTreeWidgetItem* CreatePageTreeItem(const QString& caption, QTreeWidgetItem* parent);
    QTreeWidgetItem* FindPageNode(int index) const;
    void SelectPageNode(int index);
    void OnTreeSelectionChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void OnTabChanged(int index);
    // Leaves the active page if it agrees (true); a page already hidden agrees.
    bool LeaveActivePage();
    void ShowPage(int index);
    QTreeWidgetItem* NextNode(QTreeWidgetItem* item) const;
    QTreeWidgetItem* PreviousNode(QTreeWidgetItem* item) const;
    QTreeWidgetItem* LastDescendant(QTreeWidgetItem* item) const;

    bool m_treeViewMode = true;
    bool m_pageCaption = false;
    bool m_pageIcons = false;
    bool m_created = false;
    bool m_changing = false;
    bool m_pageHidden = false;
    int m_treeWidth = 150;
    int m_active = 0;
    QString m_folderText;
    QIcon m_folderIcon;
    QIcon m_defaultPageIcon;
    std::vector<CPropertyPage*> m_pages;
    QTreeWidget* m_tree = nullptr;
    CPageFrame* m_frame = nullptr;
    QTabWidget* m_tabs = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

} // namespace TreePropSheet
