/*
 * Runs a dialog of property pages, switched either by tabs or by a tree whose nodes come from the
 * pages' "::"-separated captions. Pages are collected first, and the widgets are built once, just
 * before the first show. After that a user's choice arrives through OnTreeSelectionChanged or
 * OnTabChanged, the active page may refuse to be left, and ShowPage brings up the new one. The
 * active index and the page-hidden flag are shared by all these paths; the flag means a folder
 * node is selected and its message stands in the page's place. Programmatic selection is done with
 * signals blocked wherever it must not count as a user's choice.
 */
#include "controls/TreePropSheet.h"

#include "controls/HandlerGuard.h"
#include "controls/shell/ElidedText.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLinearGradient>
#include <QPainter>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace TreePropSheet {

namespace {

// Each tree node carries its page's index under this role, or kFolderNode when it only groups
// others.
constexpr int kPageIndexRole = Qt::UserRole;

int pageIndexOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kPageIndexRole).toInt() : CTreePropSheet::kFolderNode;
}

// The tree's last segment of a caption: what the caption bar shows for a page.
QString leafOf(const QString& caption)
{
    const QStringList path = CTreePropSheet::SplitPageTreePath(caption);
    return path.isEmpty() ? QString() : path.last();
}

} // namespace

// ---------------------------------------------------------------------------------------------

CPropertyPage::CPropertyPage(const QString& caption, QWidget* parent) : QWidget(parent), m_caption(caption) {}

// Climbs the whole parent chain, because once the sheet is built a page sits inside the tab widget
// or the frame's stack and no longer directly under the sheet. Null for a page in no sheet.
CTreePropSheet* CPropertyPage::sheet() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* sheet = qobject_cast<CTreePropSheet*>(w))
            return sheet;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

CPageFrame::CPageFrame(QWidget* parent)
    : QWidget(parent), m_msgFormat(Qt::AlignCenter | Qt::TextSingleLine), m_pages(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("Page Frame"));
    setWindowTitle(QStringLiteral("Page Frame"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    // The message takes the page's place without the sheet changing size.
    QSizePolicy policy = m_pages->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_pages->setSizePolicy(policy);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
}

void CPageFrame::placePages()
{
    // The caption is painted by the frame itself and is no widget, so the layout must keep its
    // strip free or the page would cover it.
    layout()->setContentsMargins(0, m_showCaption ? m_captionHeight : 0, 0, 0);
}

void CPageFrame::ShowCaption(bool show)
{
    m_showCaption = show;
    placePages();
    update();
}

void CPageFrame::SetCaptionHeight(int height)
{
    m_captionHeight = qMax(0, height);
    placePages();
    update();
}

void CPageFrame::SetCaption(const QString& text, const QIcon& icon)
{
    m_captionText = text;
    m_captionIcon = icon;
    update(0, 0, width(), m_captionHeight);
}

void CPageFrame::SetMsgText(const QString& text)
{
    m_msgText = text;
    update(pageRect());
}

void CPageFrame::SetMsgFormat(int flags)
{
    m_msgFormat = flags;
    update(pageRect());
}

QRect CPageFrame::pageRect() const
{
    return rect().adjusted(0, m_showCaption ? m_captionHeight : 0, 0, 0);
}

void CPageFrame::ShowMessage(bool show)
{
    m_showMessage = show;
    // The message is painted on the frame's own surface, which shows only while the stack of pages
    // is hidden.
    m_pages->setVisible(!show);
    update(pageRect());
}

void CPageFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The gradient and the elided caption depend on the full width, so the newly exposed part
    // alone is not enough to repaint.
    update();
}

void CPageFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_showCaption && m_captionHeight > 0) {
        const QRect bar(0, 0, width(), m_captionHeight);
        QLinearGradient gradient(bar.topLeft(), bar.topRight());
        gradient.setColorAt(0, palette().color(QPalette::Inactive, QPalette::Highlight));
        gradient.setColorAt(1, palette().color(backgroundRole()));
        painter.fillRect(bar, gradient);
        int x = 4;
        if (!m_captionIcon.isNull()) {
            // An icon is at most 16 pixels and shrinks with a lower bar; at full size the text
            // starts at 4 + 16 + 4 = 24.
            const int side = qMin(16, m_captionHeight);
            m_captionIcon.paint(&painter, QRect(x, (m_captionHeight - side) / 2, side, side));
            x += side + 4;
        }
        const QRect textRect(x, 0, qMax(0, width() - x - 4), m_captionHeight);
        painter.setPen(palette().color(QPalette::Inactive, QPalette::HighlightedText));
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         elidedtext::elided(fontMetrics(), m_captionText, Qt::ElideRight, textRect.width()));
    }
    if (m_showMessage) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(pageRect(), m_msgFormat, m_msgText);
    }
}

// ---------------------------------------------------------------------------------------------

CTreePropSheet::CTreePropSheet(const QString& caption, QWidget* parent, int firstPage)
    : QDialog(parent), m_active(qMax(0, firstPage))
{
    // The requested first page is only kept from being negative so far, since no page has been
    // added yet; OnInitDialog checks it against the page count.
    setWindowTitle(caption);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CTreePropSheet::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CTreePropSheet::reject);
    // The sheet's own keys, before the focused control sees them.
    auto next = [this] { runGuarded([this] { ActivateNextPage(); }); };
    auto previous = [this] { runGuarded([this] { ActivatePreviousPage(); }); };
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this), &QShortcut::activated, this, next);
    // Qt may report Tab with Shift held as Backtab, with or without the Shift modifier, so each
    // form gets its own shortcut.
    for (QKeyCombination back : {Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, Qt::CTRL | Qt::Key_Backtab, Qt::CTRL | Qt::SHIFT | Qt::Key_Tab})
        connect(new QShortcut(QKeySequence(back), this), &QShortcut::activated, this, previous);
}

CTreePropSheet::~CTreePropSheet() = default;

bool CTreePropSheet::SetTreeViewMode(bool treeViewMode, bool pageCaption, bool treeViewImages)
{
    // The widgets are built for one mode and are not rebuilt, so the mode is fixed from the first
    // show on.
    if (m_created)
        return false;
    m_treeViewMode = treeViewMode;
    if (treeViewMode) {
        m_pageCaption = pageCaption;
        m_pageIcons = treeViewImages;
    }
    return true;
}

void CTreePropSheet::SetTreeWidth(int width)
{
    m_treeWidth = width;
    if (m_tree)
        m_tree->setFixedWidth(width);
}

void CTreePropSheet::SetEmptyPageText(const QString& text)
{
    m_folderText = text;
    // A folder's message may be on screen right now; otherwise the stored text is formatted when a
    // folder is next selected.
    if (m_frame && m_frame->isShowingMessage() && m_tree && m_tree->currentItem())
        m_frame->SetMsgText(FormatFolderText(m_folderText, m_tree->currentItem()->text(0)));
}

void CTreePropSheet::SetTreeDefaultImages(const QIcon& folder, const QIcon& page)
{
    m_folderIcon = folder;
    m_defaultPageIcon = page;
    // Icons are given to the nodes as they are created, so new defaults reach an existing tree
    // only by rebuilding it.
    if (m_tree)
        RefillPagesTree();
}

QString CTreePropSheet::FormatFolderText(const QString& format, const QString& caption)
{
    // Plain replacement, not printf formatting: each "%s" becomes the caption and any other
    // percent sign stays as written.
    return QString(format).replace(QLatin1String("%s"), caption);
}

QTreeWidget* CTreePropSheet::NewPageTree()
{
    // Returned without a parent; OnInitDialog takes it into the sheet, and the same holds for the
    // frame.
    return new QTreeWidget;
}

CPageFrame* CTreePropSheet::NewPageFrame()
{
    return new CPageFrame;
}

CPropertyPage* CTreePropSheet::GetPage(int index) const
{
    // The bounds check lets callers pass -1 or a folder mark and read the null result as "no
    // page".
    return index >= 0 && index < GetPageCount() ? m_pages[std::size_t(index)] : nullptr;
}

int CTreePropSheet::GetPageIndex(const CPropertyPage* page) const
{
    for (int i = 0; i < GetPageCount(); ++i)
        if (m_pages[std::size_t(i)] == page)
            return i;
    return -1;
}

// Cuts a caption into its path through the tree. A backslash escapes "::" or another backslash;
// before anything else it is an ordinary character. "A::B\::C" gives "A" and "B::C", and an empty
// caption gives one empty segment.
QStringList CTreePropSheet::SplitPageTreePath(const QString& caption)
{
    QStringList path;
    QString segment;
    const int n = int(caption.size());
    for (int i = 0; i < n;) {
        const QChar c = caption[i];
        // The doubled backslash has to be tested before the escaped separator: in "A\\::B" the
        // pair becomes one backslash and the "::" after it still separates.
        if (c == '\\' && i + 1 < n && caption[i + 1] == '\\') {
            segment += '\\';
            i += 2;
        } else if (c == '\\' && caption.mid(i + 1, 2) == QLatin1String("::")) {
            segment += QLatin1String("::");
            i += 3;
        } else if (caption.mid(i, 2) == QLatin1String("::")) {
            path << segment;
            segment.clear();
            i += 2;
        } else {
            segment += c;
            ++i;
        }
    }
    path << segment;
    return path;
}

void CTreePropSheet::setVisible(bool visible)
{
    // The sheet is built before it is first shown, not from its show event: a dialog takes its
    // size from its layout and is centred over its window by that size as it is shown, and a
    // sheet laid out only then sat with its corner where its centre belonged, fields squeezed.
    if (visible && !m_created) {
        // Set before building, so that a show caused during OnInitDialog cannot build the sheet a
        // second time.
        m_created = true;
        runGuarded([this] { OnInitDialog(); });
    }
    QDialog::setVisible(visible);
}

void CTreePropSheet::showEvent(QShowEvent* event)
{
    // Builds here only if the show event came without setVisible having done it.
    if (!m_created) {
        m_created = true;
        runGuarded([this] { OnInitDialog(); });
    }
    QDialog::showEvent(event);
}

void CTreePropSheet::OnInitDialog()
{
    if (m_active >= GetPageCount())
        m_active = 0;
    auto* layout = new QVBoxLayout(this);
    if (!m_treeViewMode) {
        m_tabs = new QTabWidget(this);
        // Tabs go in before the signal is connected, because adding the first one changes the
        // current index and would otherwise reach OnTabChanged.
        for (CPropertyPage* page : m_pages)
            m_tabs->addTab(page, page->caption());
        connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { runGuarded([&] { OnTabChanged(index); }); });
        layout->addWidget(m_tabs);
        layout->addWidget(m_buttons);
        // ShowPage is called directly, since SetActivePage would see this index as already active
        // and return without OnSetActive.
        if (GetPage(m_active))
            ShowPage(m_active);
        return;
    }

    // The caption bar is as high as a tab would be.
    QTabBar measure;
    measure.addTab(QStringLiteral("Tab"));
    const int captionHeight = measure.sizeHint().height();

    m_frame = NewPageFrame();
    m_frame->setParent(this);
    m_frame->ShowCaption(m_pageCaption);
    m_frame->SetCaptionHeight(captionHeight);
    for (CPropertyPage* page : m_pages)
        m_frame->pages()->addWidget(page);

    m_tree = NewPageTree();
    m_tree->setParent(this);
    m_tree->setObjectName(QStringLiteral("PageTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setFixedWidth(m_treeWidth);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setMouseTracking(true);
    if (m_pageIcons)
        m_tree->setIconSize(QSize(16, 16));
    // Connecting before the tree is filled does no harm: RefillPagesTree and SelectPageNode both
    // block the tree's signals, so only later selections arrive here.
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
                runGuarded([&] { OnTreeSelectionChanged(current, previous); });
            });

    auto* row = new QHBoxLayout;
    row->addWidget(m_tree);
    row->addWidget(m_frame, 1);
    layout->addLayout(row, 1);
    layout->addWidget(m_buttons);

    RefillPagesTree();
    if (GetPage(m_active)) {
        ShowPage(m_active);
        SelectPageNode(m_active);
    }
}

void CTreePropSheet::RefillPagesTree()
{
    if (!m_tree)
        return;
    // Clearing drops the current item; unblocked, that and the rebuilding could be taken for a
    // user's selection.
    const QSignalBlocker blocker(m_tree);
    m_tree->clear();
    for (int i = 0; i < GetPageCount(); ++i) {
        QTreeWidgetItem* item = CreatePageTreeItem(m_pages[std::size_t(i)]->caption(), nullptr);
        // Overwrites the folder mark on the caption's last node. A page "A" added after "A::B"
        // thus takes over the node that was only a folder, and pages with equal captions share one
        // node, which keeps the later index.
        item->setData(0, kPageIndexRole, i);
        if (m_pageIcons) {
            const QIcon own = m_pages[std::size_t(i)]->icon();
            item->setIcon(0, own.isNull() ? m_defaultPageIcon : own);
        }
    }
    m_tree->expandAll();
}

// Walks down the path from the given parent, or from the top level when it is null, reusing a node
// with the same text and creating the rest. "A::B" and "A::C" therefore share one "A". Returns the
// node of the last segment.
QTreeWidgetItem* CTreePropSheet::CreatePageTreeItem(const QString& caption, QTreeWidgetItem* parent)
{
    QTreeWidgetItem* node = nullptr;
    for (const QString& segment : SplitPageTreePath(caption)) {
        node = nullptr;
        const int children = parent ? parent->childCount() : m_tree->topLevelItemCount();
        for (int i = 0; i < children && !node; ++i) {
            QTreeWidgetItem* child = parent ? parent->child(i) : m_tree->topLevelItem(i);
            if (child->text(0) == segment)
                node = child;
        }
        if (!node) {
            node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
            node->setText(0, segment);
            // The mark must be written explicitly: an unset role reads as 0, which is the index of
            // the first page.
            node->setData(0, kPageIndexRole, kFolderNode);
            if (m_pageIcons)
                node->setIcon(0, m_folderIcon);
        }
        parent = node;
    }
    return node;
}

QTreeWidgetItem* CTreePropSheet::FindPageNode(int index) const
{
    if (!m_tree)
        return nullptr;
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        if (pageIndexOf(*it) == index)
            return *it;
    return nullptr;
}

void CTreePropSheet::SelectPageNode(int index)
{
    // Moves the highlight only; the page itself is switched by ShowPage, and the blocked signal
    // keeps this from coming back as a new selection.
    if (QTreeWidgetItem* node = FindPageNode(index)) {
        const QSignalBlocker blocker(m_tree);
        m_tree->setCurrentItem(node);
    }
}

void CTreePropSheet::AddPage(CPropertyPage* page)
{
    if (!page)
        return;
    m_pages.push_back(page);
    // Before the build the page is merely held, hidden and owned by the sheet; OnInitDialog puts
    // it into the tabs or the stack.
    if (!m_created) {
        page->setParent(this);
        page->hide();
        return;
    }
    if (m_tabs) {
        // Adding a tab to an empty tab widget makes it current; blocked, this stays silent and
        // ShowPage below activates a first page properly.
        const QSignalBlocker blocker(m_tabs);
        m_tabs->addTab(page, page->caption());
        m_tabs->setCurrentIndex(m_active);
    } else if (m_frame) {
        m_frame->pages()->addWidget(page);
        RefillPagesTree();
        // A folder's message is showing, so the new page must not take the selection or the frame.
        if (m_pageHidden)
            return;
        SelectPageNode(m_active);
    }
    if (GetPageCount() == 1)
        ShowPage(0);
}

// Deletes the page as well as removing it, without asking its OnKillActive. If it was active, its
// successor is shown, or the one before it when it was last.
void CTreePropSheet::RemovePage(int index)
{
    CPropertyPage* page = GetPage(index);
    if (!page)
        return;
    m_pages.erase(m_pages.begin() + index);
    const bool wasActive = index == m_active;
    // Keeps the index on the same page when an earlier one goes: with page 3 active, removing 1
    // makes it 2. Removing the active page itself lowers the index only if it was the last;
    // otherwise the next page has moved into its place.
    if (index < m_active || (wasActive && m_active >= GetPageCount()))
        --m_active;
    m_active = qMax(0, m_active);
    {
        // Deleting a page takes its tab away and may change the current tab, which must not reach
        // OnTabChanged while the indices are being adjusted. In tree mode the pointer is null,
        // which QSignalBlocker accepts.
        const QSignalBlocker tabsBlocker(m_tabs);
        delete page;
    }
    if (!m_created)
        return;
    if (m_tree)
        RefillPagesTree();
    if (GetPageCount() == 0)
        return;
    // This also ends a folder's message if the removed page was the one last active behind it.
    if (wasActive)
        ShowPage(m_active);
    if (m_tabs) {
        const QSignalBlocker blocker(m_tabs);
        m_tabs->setCurrentIndex(m_active);
    } else if (!m_pageHidden || wasActive) {
        SelectPageNode(m_active);
    }
}

bool CTreePropSheet::LeaveActivePage()
{
    // The page was already asked when the folder node was selected, so it is not asked again while
    // hidden.
    if (m_pageHidden)
        return true;
    CPropertyPage* page = GetActivePage();
    return !page || page->OnKillActive();
}

// Switches without asking the old page; callers that need its consent go through LeaveActivePage
// first. An index without a page changes nothing.
void CTreePropSheet::ShowPage(int index)
{
    CPropertyPage* page = GetPage(index);
    if (!page)
        return;
    m_active = index;
    m_pageHidden = false;
    // Called before the page is brought to the front, so what it fills in is there when it
    // appears.
    page->OnSetActive();
    if (m_tabs) {
        const QSignalBlocker blocker(m_tabs);
        m_tabs->setCurrentWidget(page);
    }
    if (m_frame) {
        m_frame->pages()->setCurrentWidget(page);
        m_frame->ShowMessage(false);
        m_frame->SetCaption(leafOf(page->caption()), m_pageIcons ? (page->icon().isNull() ? m_defaultPageIcon : page->icon()) : QIcon());
    }
}

bool CTreePropSheet::SetActivePage(int index)
{
    if (!GetPage(index))
        return false;
    // Nothing is built yet, so the index is only remembered for OnInitDialog and no page is
    // notified.
    if (!m_created) {
        m_active = index;
        return true;
    }
    // While a folder is selected the active index still names the page left behind, so choosing
    // that page again must go on to ShowPage.
    if (index == m_active && !m_pageHidden)
        return true;
    if (index != m_active && !LeaveActivePage())
        return false;
    ShowPage(index);
    // During a tree selection the node is already current, so the highlight is moved only for
    // calls from elsewhere.
    if (m_tree && !m_changing)
        SelectPageNode(index);
    return true;
}

void CTreePropSheet::OnTreeSelectionChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    // The flag stops a selection change raised while one is being handled; a null current item
    // comes from a tree losing its selection and asks for no page.
    if (m_changing || !current)
        return;
    m_changing = true;
    bool changed = false;
    try {
        const int index = pageIndexOf(current);
        if (GetPage(index)) {
            changed = SetActivePage(index);
        } else if (LeaveActivePage()) {
            // A folder node: the page goes, the folder's message takes its place.
            m_pageHidden = true;
            if (m_frame) {
                m_frame->SetCaption(current->text(0), m_pageIcons ? m_folderIcon : QIcon());
                m_frame->SetMsgText(FormatFolderText(m_folderText, current->text(0)));
                m_frame->ShowMessage(true);
            }
            changed = true;
        }
    } catch (...) {
        // Left set, the flag would make the sheet ignore every later selection.
        m_changing = false;
        throw;
    }
    // The tree has already moved its highlight by now, so a refusal has to put it back, silently,
    // or the page would be asked to leave once more.
    if (!changed && previous) {
        const QSignalBlocker blocker(m_tree);
        m_tree->setCurrentItem(previous);
    }
    m_changing = false;
}

void CTreePropSheet::OnTabChanged(int index)
{
    if (m_changing || index == m_active)
        return;
    if (!SetActivePage(index)) {
        // The tab widget switches before it signals, so a refused change is undone here.
        const QSignalBlocker blocker(m_tabs);
        m_tabs->setCurrentIndex(m_active);
    }
}

// Follows the last child down to the lowest node, which is the last one of this branch in the
// order the tree lists them.
QTreeWidgetItem* CTreePropSheet::LastDescendant(QTreeWidgetItem* item) const
{
    while (item && item->childCount() > 0)
        item = item->child(item->childCount() - 1);
    return item;
}

// Steps through the tree in listed order: first child, else next sibling, else the next sibling of
// the nearest ancestor that has one. With A holding B and C, followed by D, C leads to D and D
// wraps round to A. Null starts at the top.
QTreeWidgetItem* CTreePropSheet::NextNode(QTreeWidgetItem* item) const
{
    if (!item)
        return m_tree->topLevelItem(0);
    if (item->childCount() > 0)
        return item->child(0);
    for (QTreeWidgetItem* node = item; node; node = node->parent()) {
        QTreeWidgetItem* parent = node->parent();
        // Past the last sibling Qt returns null, which sends the loop one level up.
        QTreeWidgetItem* sibling = parent ? parent->child(parent->indexOfChild(node) + 1)
                                          : m_tree->topLevelItem(m_tree->indexOfTopLevelItem(node) + 1);
        if (sibling)
            return sibling;
    }
    return m_tree->topLevelItem(0);
}

// The exact reverse of NextNode: the last descendant of the sibling before, else the parent. In
// the same example D leads to C, B to A, and A wraps round to D.
QTreeWidgetItem* CTreePropSheet::PreviousNode(QTreeWidgetItem* item) const
{
    if (item) {
        QTreeWidgetItem* parent = item->parent();
        const int at = parent ? parent->indexOfChild(item) : m_tree->indexOfTopLevelItem(item);
        if (at > 0)
            return LastDescendant(parent ? parent->child(at - 1) : m_tree->topLevelItem(at - 1));
        if (parent)
            return parent;
    }
    return LastDescendant(m_tree->topLevelItem(m_tree->topLevelItemCount() - 1));
}

void CTreePropSheet::ActivateNextPage()
{
    if (GetPageCount() == 0)
        return;
    if (m_tree) {
        // Signals stay unblocked on purpose, as the selection change is what switches the page.
        // Folder nodes are stops too, and a page's refusal is handled there.
        if (QTreeWidgetItem* next = NextNode(m_tree->currentItem()))
            m_tree->setCurrentItem(next);
        return;
    }
    SetActivePage((m_active + 1) % GetPageCount());
}

void CTreePropSheet::ActivatePreviousPage()
{
    if (GetPageCount() == 0)
        return;
    if (m_tree) {
        if (QTreeWidgetItem* previous = PreviousNode(m_tree->currentItem()))
            m_tree->setCurrentItem(previous);
        return;
    }
    // Adding the count first keeps the remainder from going negative: with three pages, 0 leads to
    // 2.
    SetActivePage((m_active + GetPageCount() - 1) % GetPageCount());
}

void CTreePropSheet::accept()
{
    // Starts as false, so the dialog stays open unless LeaveActivePage runs to its end and agrees.
    bool agreed = false;
    runGuarded([&] { agreed = LeaveActivePage(); });
    if (!agreed)
        return;
    runGuarded([&] {
        // Only the active page could refuse; once it agrees, OnOK goes to the pages in the order
        // they were added, including those that were not visited.
        for (CPropertyPage* page : m_pages)
            page->OnOK();
    });
    QDialog::accept();
}

} // namespace TreePropSheet
