/*
 * Builds a modal form over a working copy of the output options: the constructor creates the
 * controls and loads the current values. A pick in one of the three lists updates the copy and
 * then shows the whole copy in the lists again, so they cannot drift from it. The radio buttons
 * hold their own state until OK, when accept() hands everything to the static setters of CVintrel.
 * Cancel ends in reject(), which writes nothing back.
 */
#include "vintrel/ui/VintrelPrintOrderDlg.h"

#include "controls/MenuListCtl.h"
#include "platform/ui/StringTable.h"
#include "vintrel/Vintrel.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

CVintrelPrintOrderDlg::CVintrelPrintOrderDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Output Order"));
    auto* layout = new QVBoxLayout(this);

    auto* packages = new QGroupBox(QStringLiteral("Subject package order"), this);
    auto* grid = new QGridLayout(packages);
    const int kinds[] = {1667, 1664, 1665}; // pack items, composites, groups
    for (int position = 0; position < 3; ++position) {
        auto* list = new CMenuListCtl(packages);
        // Names run 3421, 3422, 3423 for positions 0 to 2, so the three IDC_ORDER values must stay
        // consecutive.
        list->setObjectName(QString::number(IDC_ORDER_1 + position));
        list->setAccessibleName(QStringLiteral("order %1").arg(position + 1));
        // The kind is both the item's id and its place in the order of adding: listChanged() reads
        // it back as an id, and transfer() selects by it.
        for (int kind = 0; kind < 3; ++kind)
            list->AddItem(kind, ui::loadString(kinds[kind]));
        auto* label = new QLabel(QStringLiteral("&%1").arg(position + 1), packages);
        label->setBuddy(list);
        grid->addWidget(label, position, 0);
        grid->addWidget(list, position, 1);
        m_lists[std::size_t(position)] = list;
        connect(list, &CMenuListCtl::selectionChanged, this, [this, position] { listChanged(position); });
    }
    layout->addWidget(packages);

    // The button pointers are taken by reference because this call is what fills the members. Each
    // pair gets its own group box as parent, which keeps Qt's automatic exclusion within the pair:
    // picking a strip option leaves the header option alone.
    const auto orderGroup = [&](const char* title, const char* before, const char* after, const char* what,
                                QRadioButton*& first, QRadioButton*& second, int id) {
        auto* group = new QGroupBox(QString::fromLatin1(title), this);
        auto* row = new QHBoxLayout(group);
        first = new QRadioButton(QString::fromLatin1(before), group);
        second = new QRadioButton(QString::fromLatin1(after), group);
        first->setObjectName(QString::number(id));
        // The "after" id must be the "before" id plus one, as 3411 and 3412 are.
        second->setObjectName(QString::number(id + 1));
        row->addWidget(first);
        row->addWidget(second);
        row->addWidget(new QLabel(QString::fromLatin1(what), group));
        layout->addWidget(group);
    };
    orderGroup("Print subject strips", "&before", "&after", "package", m_stripBefore, m_stripAfter, IDC_STRIP_BEFORE);
    // The mnemonics are e and f here, as the strip pair already uses b and a.
    orderGroup("Print folder headers", "b&efore", "a&fter", "subjects", m_headerBefore, m_headerAfter, IDC_HEADER_BEFORE);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Read last, since transfer() needs all three lists in place. A false option means "before".
    const CVintrel::Options& options = CVintrel::GetOptions();
    m_choice.order = options.packageOrder;
    (options.subjectStripOrder ? m_stripAfter : m_stripBefore)->setChecked(true);
    (options.folderHeaderOrder ? m_headerAfter : m_headerBefore)->setChecked(true);
    transfer();
}

// Ids other than the four radio ids, the list ids included, give null.
QRadioButton* CVintrelPrintOrderDlg::Radio(int id) const
{
    switch (id) {
    case IDC_STRIP_BEFORE: return m_stripBefore;
    case IDC_STRIP_AFTER: return m_stripAfter;
    case IDC_HEADER_BEFORE: return m_headerBefore;
    case IDC_HEADER_AFTER: return m_headerAfter;
    default: return nullptr;
    }
}

void CVintrelPrintOrderDlg::transfer()
{
    for (int position = 0; position < 3; ++position)
        m_lists[std::size_t(position)]->SetCurSel(m_choice.order[std::size_t(position)]);
}

void CVintrelPrintOrderDlg::listChanged(int position)
{
    const int kind = m_lists[std::size_t(position)]->GetCurSelId();
    // A negative id means no item is chosen; the copy stays as it was.
    if (kind < 0)
        return;
    m_choice.Choose(position, kind);
    transfer();
}

void CVintrelPrintOrderDlg::accept()
{
    CVintrel::SetSubjectStripOrder(m_stripAfter->isChecked());
    CVintrel::SetFolderHeaderOrder(m_headerAfter->isChecked());
    // Closes the dialog with the accepted result before the package order is passed on; m_choice
    // is a member, so it is still valid afterwards.
    QDialog::accept();
    CVintrel::SetPackageOrder(m_choice.order);
}

void CVintrelPrintOrderDlg::fitLists()
{
    // A list draws its choice centred and cut at its frame: wide enough for the longest, with a
    // character's room on either side, in the font it is shown with.
    for (CMenuListCtl* list : m_lists) {
        const QFontMetrics metrics = list->fontMetrics();
        int longest = 0;
        for (int i = 0; i < list->GetCount(); ++i)
            longest = std::max(longest, metrics.horizontalAdvance(list->GetItemText(i)));
        // With a longest text of 80 pixels and an average character of 6, the minimum is 80 + 12 +
        // 3 = 95.
        list->setMinimumWidth(longest + 2 * metrics.averageCharWidth() + 3);
    }
}

void CVintrelPrintOrderDlg::showEvent(QShowEvent* event)
{
    // Measured at each show, not in the constructor, so a font set in between is taken into
    // account.
    fitLists();
    QDialog::showEvent(event);
}
