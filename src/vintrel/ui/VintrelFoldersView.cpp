/*
 * Shows the job's folders as a ticked tree and passes the ticked set to the controller. Opening a
 * file fills the tree and closing it empties it. Mouse and key input becomes two signals of the
 * tree, which lead to Toggle and SelectOnly; both change ticks through setTick and then make one
 * controller call. Two maps link folder ids and items in both directions, and the root item, which
 * stands for all folders, is registered under the id of the empty string.
 */
#include "vintrel/ui/VintrelFoldersView.h"

#include "controls/shell/DialogUnits.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/ApplicationEvents.h"
#include "platform/ui/StringTable.h"
#include "vintrel/Vintrel.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr Qt::ItemFlags kFoldersItemFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;

// Draws the program's tick picture where the style puts an item's check indicator; the item
// carries a check state only so that the style leaves room for it.
class FoldersTickDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Works on a copy of the option because initStyleOption fills it from the index, including the
    // check state that makes the style reserve an indicator. Painting and hit testing both use
    // this rectangle, so the picture and its clickable area stay together.
    QRect tickRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        return style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, opt.widget);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const QRect tick = tickRect(option, index);
        const bool selected = option.state & QStyle::State_Selected;
        // The base class has already painted the style's own indicator here. It is covered with
        // the row's background colour before the picture goes on top.
        painter->fillRect(tick, selected ? option.palette.highlight() : option.palette.base());
        const QPixmap picture = CVintrelFoldersView::TickPicture(index.data(Qt::CheckStateRole).toInt() == Qt::Checked);
        // The picture is centred unscaled: at 16 by 15 it starts 8 pixels left of and 7 above the
        // centre of the rectangle.
        painter->drawPixmap(tick.center() - QPoint(picture.width() / 2, picture.height() / 2), picture);
    }
};

} // namespace

VintrelFolderSource VintrelFolderSource::FromDocument(CTheDocument& document)
{
    VintrelFolderSource source;
    // Both functions hold the document by reference, so the source must not be called after the
    // document is gone.
    source.children = [&document](const QString& folder) {
        std::vector<QString> keys;
        for (const QString& id : document.GetLinkedIds(folder))
            keys.push_back(id);
        return keys;
    };
    source.name = [&document](const QString& folder) { return document.GetFolderName(folder); };
    return source;
}

// ---- the tree ----

CVintrelFoldersTree::CVintrelFoldersTree(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // TickRect casts the delegate back to this class without a check, so no other kind of delegate
    // may be installed on this tree.
    setItemDelegate(new FoldersTickDelegate(this));
    // The column grows with its longest name instead of being fitted to the view, so long names
    // can be scrolled to.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
}

QRect CVintrelFoldersTree::TickRect(QTreeWidgetItem* item) const
{
    const QModelIndex index = indexFromItem(item);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // visualRect uses viewport coordinates, the same as the mouse events, so the result can be
    // compared with a click position directly.
    option.rect = visualRect(index);
    return static_cast<FoldersTickDelegate*>(itemDelegate())->tickRect(option, index);
}

void CVintrelFoldersTree::mousePressEvent(QMouseEvent* event)
{
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    if (item && event->button() == Qt::LeftButton) {
        const QRect tick = TickRect(item);
        if (tick.contains(event->position().toPoint())) {
            // Handled: the tree neither selects nor expands.
            Q_EMIT tickClicked(item);
            return;
        }
        // Only a press to the right of the tick counts as one on the label. A press to its left,
        // where the branch arrow is, just goes to the base class, which expands or collapses the
        // item.
        if (event->position().x() > tick.right())
            Q_EMIT labelClicked(item);
    }
    QTreeWidget::mousePressEvent(event);
}

void CVintrelFoldersTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second click on the tick is a second toggle, not an expansion.
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    if (item && event->button() == Qt::LeftButton && TickRect(item).contains(event->position().toPoint())) {
        Q_EMIT tickClicked(item);
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

void CVintrelFoldersTree::keyPressEvent(QKeyEvent* event)
{
    // The keys do what the clicks do on the caret's folder: Space on its tick, Enter on its name
    // (that folder alone). Without them no folder could be chosen from the keyboard.
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    // The keypad modifier was masked out above because the keypad's Enter carries it. Combinations
    // with Shift, Ctrl or Alt go to the base class.
    if (QTreeWidgetItem* item = currentItem(); item && plain) {
        if (event->key() == Qt::Key_Space) {
            Q_EMIT tickClicked(item);
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            Q_EMIT labelClicked(item);
            event->accept();
            return;
        }
    }
    QTreeWidget::keyPressEvent(event);
}

// ---- the view ----

CVintrelFoldersView::CVintrelFoldersView(CVintrel& controller, EventSource& documentEvents, VintrelFolderSource folders,
                                         QWidget* parent)
    : QWidget(parent), m_controller(controller), m_folders(std::move(folders)), m_tree(new CVintrelFoldersTree(this))
{
    m_tree->setObjectName(QStringLiteral("foldersTree"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
    QFont font(GetDefaultUIFontName());
    // 0.9 of the dialog base height, as a cell height.
    font.setPixelSize(std::max(1, int(DialogBaseUnits().height() * 7.2 * 0.125)));
    font.setWeight(QFont::Normal);
    m_tree->setFont(font);
    connect(m_tree, &CVintrelFoldersTree::tickClicked, this, &CVintrelFoldersView::Toggle);
    connect(m_tree, &CVintrelFoldersTree::labelClicked, this, &CVintrelFoldersView::SelectOnly);
    GetApplicationEventSource().Subscribe(this);
    documentEvents.Subscribe(this);
    controller.Subscribe(this);
}

CVintrelFoldersView::~CVintrelFoldersView() = default;

QPixmap CVintrelFoldersView::TickPicture(bool ticked)
{
    // Drawn once: every visible row paints one.
    static const QPixmap pictures[2] = {drawTickPicture(false), drawTickPicture(true)};
    // The pictures are created on the first call rather than at program start because a QPixmap
    // needs the application object to exist.
    return pictures[ticked ? 1 : 0];
}

QPixmap CVintrelFoldersView::drawTickPicture(bool ticked)
{
    QPixmap picture(16, 15);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    const QRect box(1, 1, 13, 13);
    painter.fillRect(box, Qt::white);
    painter.setPen(QColor(64, 64, 64));
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size. Shrinking 13 to
    // 12 keeps the frame on pixels 1 to 13, the edge of the white box.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    if (ticked) {
        // Smoothing is switched on only now, so the slanted tick is smooth while the box keeps its
        // sharp edges.
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(0, 128, 0), 2.0);
        painter.setPen(pen);
        const QPointF tick[] = {{3.5, 7.5}, {6.0, 10.5}, {11.5, 3.5}};
        painter.drawPolyline(tick, 3);
    }
    return picture;
}

// An empty folder string finds the root item. The result is null for an unknown folder and while
// the tree is empty.
QTreeWidgetItem* CVintrelFoldersView::ItemOf(const QString& folder) const
{
    const auto found = m_itemByFolder.find(CObjectID(folder));
    return found == m_itemByFolder.end() ? nullptr : found->second;
}

int CVintrelFoldersView::OnEvent(EventSource*, Event* event)
{
    // The type of the event alone decides; the source is ignored, so it doesn't matter which
    // subscription delivered it.
    if (dynamic_cast<FileOpenEvent*>(event))
        Fill();
    else if (dynamic_cast<FileClosingEvent*>(event))
        Empty();
    return 0;
}

void CVintrelFoldersView::Fill()
{
    // Built unseen: a large job's thousands of rows would each be laid out and painted.
    m_tree->setUpdatesEnabled(false);
    auto* root = new QTreeWidgetItem(m_tree, QStringList(ui::loadString(1376)));
    root->setFlags(kFoldersItemFlags);
    // The root isn't registered yet, so this sets only its check state and leaves m_ticked alone.
    setTick(root, false);
    // Registered before the children are read, so a link back to the root is skipped, and before
    // Toggle, which ignores unregistered items. Both maps must be empty when Fill starts: folders
    // still registered from an earlier fill would be left out.
    m_itemByFolder[CObjectID(QString())] = root;
    m_folderByItem[root] = CObjectID(QString());
    fillChildren(QString(), root);
    root->setExpanded(true);
    // The root starts unticked, so this toggle ticks it and everything below, and the controller
    // gets SelectAllFolders.
    Toggle(root);
    m_tree->setUpdatesEnabled(true);
}

void CVintrelFoldersView::fillChildren(const QString& folder, QTreeWidgetItem* parent)
{
    // A source without functions leaves the tree with the root alone.
    if (!m_folders.children)
        return;
    struct Child {
        QString key;
        QString name;
    };
    std::vector<Child> children;
    for (const QString& key : m_folders.children(folder)) {
        // A damaged job may link a folder below itself: each folder appears once, so the fill
        // ends instead of recursing without end.
        if (m_itemByFolder.count(CObjectID(key)))
            continue;
        children.push_back({key, m_folders.name ? m_folders.name(key) : key});
    }
    // Names that differ only in case, such as "Cards" and "cards", compare equal and keep the
    // order in which the source gave them.
    std::stable_sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
        return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
    });
    std::vector<std::pair<QString, QTreeWidgetItem*>> added;
    QList<QTreeWidgetItem*> items;
    for (const Child& child : children) {
        // The check in the first loop can't catch this, because siblings are registered only here.
        if (m_itemByFolder.count(CObjectID(child.key)))
            continue; // linked twice under the same parent
        // Made apart and added at once: the tree hears of a sibling list once, not per item.
        auto* item = new QTreeWidgetItem(QStringList(child.name));
        item->setFlags(kFoldersItemFlags);
        item->setData(0, Qt::CheckStateRole, Qt::Unchecked);
        m_itemByFolder[CObjectID(child.key)] = item;
        m_folderByItem[item] = CObjectID(child.key);
        added.emplace_back(child.key, item);
        items << item;
    }
    // The whole sibling list is registered and attached before any recursion. If the root links A
    // and B, and A links B too, B therefore appears beside A and not below it.
    parent->addChildren(items);
    for (const auto& [key, item] : added)
        fillChildren(key, item);
}

void CVintrelFoldersView::Empty()
{
    // The maps are cleared before the tree deletes its items, so no entry points to a deleted one.
    // The controller is not told.
    m_ticked.clear();
    m_itemByFolder.clear();
    m_folderByItem.clear();
    m_tree->setUpdatesEnabled(false);
    m_tree->clear();
    m_tree->setUpdatesEnabled(true);
}

void CVintrelFoldersView::setTick(QTreeWidgetItem* item, bool ticked)
{
    // The check state makes the style leave room for the tick; the item is not checkable by the
    // tree itself (no ItemIsUserCheckable), so only our clicks change it.
    item->setData(0, Qt::CheckStateRole, ticked ? Qt::Checked : Qt::Unchecked);
    // Keeps m_ticked in step with the check states. An item that isn't registered gets the check
    // state only.
    const auto found = m_folderByItem.find(item);
    if (found == m_folderByItem.end())
        return;
    if (ticked)
        m_ticked.insert(found->second);
    else
        m_ticked.erase(found->second);
}

// Leaves the item itself alone; callers set its tick first.
void CVintrelFoldersView::tickDescendants(QTreeWidgetItem* item, bool ticked)
{
    for (int i = 0; i < item->childCount(); ++i) {
        setTick(item->child(i), ticked);
        tickDescendants(item->child(i), ticked);
    }
}

void CVintrelFoldersView::Toggle(QTreeWidgetItem* item)
{
    if (!item || !m_folderByItem.count(item))
        return;
    // The shown check state decides, so a toggle on an unticked item ticks it.
    const bool ticked = item->data(0, Qt::CheckStateRole).toInt() != Qt::Checked;
    setTick(item, ticked);
    QTreeWidgetItem* root = ItemOf(QString());
    if (ticked) {
        // Ticking takes the whole subtree along, while unticking affects the one folder and leaves
        // its subfolders ticked.
        tickDescendants(item, true);
    } else if (item != root && root && m_ticked.count(CObjectID(QString()))) {
        // With one folder unticked the root can no longer stand for all. If everything is ticked
        // and A is unticked, A and the root leave m_ticked, and the controller gets the remaining
        // folders as a set. Ticking A again does not bring the root's tick back.
        setTick(root, false);
    }
    tellController();
}

void CVintrelFoldersView::SelectOnly(QTreeWidgetItem* item)
{
    if (!item || !m_folderByItem.count(item))
        return;
    // Clears the ticks of the whole tree first, so that afterwards only the clicked folder and its
    // subfolders are ticked.
    if (QTreeWidgetItem* root = ItemOf(QString())) {
        setTick(root, false);
        tickDescendants(root, false);
    }
    m_ticked.clear();
    setTick(item, true);
    tickDescendants(item, true);
    // The explicit set, even for "All".
    m_controller.SelectFolders(CVintrel::FolderSet(m_ticked.begin(), m_ticked.end()));
}

void CVintrelFoldersView::tellController()
{
    // A ticked root means all folders, so no set is sent. Otherwise the set holds exactly the
    // ticked folders and may be empty.
    if (m_ticked.count(CObjectID(QString())))
        m_controller.SelectAllFolders();
    else
        m_controller.SelectFolders(CVintrel::FolderSet(m_ticked.begin(), m_ticked.end()));
}
