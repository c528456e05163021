/*
 * Builds three rows of widgets and keeps them in step with m_model, which holds the order being
 * edited. A user's change goes from the widget's signal into the model; a new key type also calls
 * Refresh, which rewrites every row from the model. Refresh itself sets off those same signals, so
 * m_refreshing makes the handlers ignore them. The caller's order changes only through Apply, so
 * cancelling needs no undo.
 */
#include "controls/ItemSortDialog.h"

#include "platform/ui/UserPrompt.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

ItemSortDialog::ItemSortDialog(const CItemsSort& sort, const QStringList& subjectFields,
                               const QStringList& folderFields, QWidget* parent)
    : QDialog(parent), m_model(sort, subjectFields, folderFields)
{
    setWindowTitle(tr("Subjects Sort"));
    auto* group = new QGroupBox(tr("Sort order"), this);
    auto* grid = new QGridLayout(group);
    const char* const labels[ItemsSortModel::kRows] = {"&1st", "&2nd", "&3rd"};
    for (int row = 0; row < ItemsSortModel::kRows; ++row) {
        RowWidgets& w = m_rows[std::size_t(row)];
        w.type = new QComboBox(group);
        for (const ItemsSortModel::Choice& choice : m_model.TypeChoices())
            w.type->addItem(choice.text, choice.id);
        w.field = new QComboBox(group);
        w.ascending = new QRadioButton(tr("ascending"), group);
        w.descending = new QRadioButton(tr("descending"), group);
        // Radio buttons under one parent exclude each other, so without a group per row the six
        // buttons would allow a single choice among them.
        w.direction = new QButtonGroup(this);
        w.direction->addButton(w.ascending);
        w.direction->addButton(w.descending);
        auto* label = new QLabel(tr(labels[row]), group);
        label->setBuddy(w.type);
        grid->addWidget(label, row, 0);
        grid->addWidget(w.type, row, 1);
        grid->addWidget(w.field, row, 2);
        grid->addWidget(w.ascending, row, 3);
        grid->addWidget(w.descending, row, 4);

        // Connected after the type box is filled, because adding the first item already changes
        // the current index.
        connect(w.type, &QComboBox::currentIndexChanged, this, [this, row] { OnTypeChosen(row); });
        // Index -1 means no field is selected, so there is no id to store.
        connect(w.field, &QComboBox::currentIndexChanged, this, [this, row](int index) {
            if (!m_refreshing && index >= 0)
                m_model.SetField(row, m_rows[std::size_t(row)].field->itemData(index).toInt());
        });
        // Switching direction toggles both buttons; testing for on lets just the newly checked one
        // write to the model.
        connect(w.ascending, &QRadioButton::toggled, this, [this, row](bool on) {
            if (!m_refreshing && on)
                m_model.SetAscending(row, true);
        });
        connect(w.descending, &QRadioButton::toggled, this, [this, row](bool on) {
            if (!m_refreshing && on)
                m_model.SetAscending(row, false);
        });
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // ActionRole neither accepts nor rejects, so the dialog stays open after saving.
    QPushButton* saveDefault = buttons->addButton(tr("Save as &Default"), QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(saveDefault, &QPushButton::clicked, this, &ItemSortDialog::OnSaveAsDefault);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
    // Has to come last, as it touches the widgets of all rows.
    Refresh();
}

void ItemSortDialog::Refresh()
{
    m_refreshing = true;
    for (int row = 0; row < ItemsSortModel::kRows; ++row) {
        const ItemsSortModel::Row& r = m_model.GetRow(row);
        RowWidgets& w = m_rows[std::size_t(row)];
        // findData gives -1 for a type that is not in the list, which leaves the box showing no
        // selection.
        w.type->setCurrentIndex(w.type->findData(r.type));
        w.type->setEnabled(r.typeEnabled);
        // The fields offered depend on the type, so the old list goes first; with NoKey it stays
        // empty.
        w.field->clear();
        if (r.type != CItemsSort::NoKey) {
            for (const ItemsSortModel::Choice& choice : m_model.FieldChoices(r.type))
                w.field->addItem(choice.text, choice.id);
            w.field->setCurrentIndex(w.field->findData(r.field));
        }
        w.field->setEnabled(r.fieldEnabled);
        w.ascending->setEnabled(r.fieldEnabled);
        w.descending->setEnabled(r.fieldEnabled);
        // An unset pair shows neither choice.
        w.direction->setExclusive(false);
        w.ascending->setChecked(r.directionSet && r.ascending);
        w.descending->setChecked(r.directionSet && !r.ascending);
        // Exclusivity was lifted because an exclusive group refuses to uncheck its checked button;
        // it must return before the user clicks again.
        w.direction->setExclusive(true);
    }
    m_refreshing = false;
}

void ItemSortDialog::OnTypeChosen(int row)
{
    // Without this test Refresh, by setting the type boxes, would call itself again through this
    // handler.
    if (m_refreshing)
        return;
    const QComboBox* type = m_rows[std::size_t(row)].type;
    m_model.SetType(row, type->currentData().toInt());
    Refresh();
}

void ItemSortDialog::OnSaveAsDefault()
{
    if (!m_model.SaveAsDefault())
        ui::messageBox(tr("The sort order could not be saved as the default."), ui::Buttons::Ok, ui::Icon::Error);
}
