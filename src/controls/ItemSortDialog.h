// The subjects sort dialog ("Subjects Sort"): three rows of key type, field and direction over
// a sort order, with "Save as Default". Its rules live in ItemsSortModel; this only shows them.
#pragma once

#include "orders/ItemsSortModel.h"

#include <QDialog>

#include <array>

class QButtonGroup;
class QComboBox;
class QRadioButton;

class ItemSortDialog : public QDialog {
    Q_OBJECT
public:
    ItemSortDialog(const CItemsSort& sort, const QStringList& subjectFields, const QStringList& folderFields,
                   QWidget* parent = nullptr);

    // The edited order into target (after the dialog was accepted).
    void Apply(CItemsSort& target) const { m_model.Apply(target); }
    const ItemsSortModel& model() const { return m_model; }

private:
    struct RowWidgets {
        QComboBox* type = nullptr;
        QComboBox* field = nullptr;
        QRadioButton* ascending = nullptr;
        QRadioButton* descending = nullptr;
        QButtonGroup* direction = nullptr;
    };

    void Refresh();
    void OnTypeChosen(int row);
    void OnSaveAsDefault();

    ItemsSortModel m_model;
    std::array<RowWidgets, ItemsSortModel::kRows> m_rows;
    bool m_refreshing = false;
};
