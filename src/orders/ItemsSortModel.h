// The state and rules of the subjects sort dialog ("Subjects Sort"): three rows of a key type, a
// field and a direction over a copy of a sort order, with the enabling rules between rows, the
// result written back on OK and "Save as Default". The dialog itself only shows this model.
#pragma once

#include "joblists/ItemsSort.h"

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

class ItemsSortModel {
public:
    static constexpr int kRows = 3;

    struct Choice {
        int id = 0;
        QString text;
        friend bool operator==(const Choice&, const Choice&) = default;
    };

    struct Row {
        int type = CItemsSort::NoKey; // 0 none, 1 subject, 2 folder, 256 + g extra group g
        int field = 0;                // the chosen field's id in FieldChoices(type)
        bool ascending = true;
        bool directionSet = false;    // the radio pair shows a choice
        bool typeEnabled = true;
        bool fieldEnabled = false;    // the field list and the radio pair
    };

    // The extra groups are those of the sort being edited (the queue sort offers "Pack").
    ItemsSortModel(const CItemsSort& sort, const QStringList& subjectFields, const QStringList& folderFields);

    std::vector<Choice> TypeChoices() const;
    // "[name]" and the field names for types 1 and 2; the group's field labels for extras.
    std::vector<Choice> FieldChoices(int type) const;

    const Row& GetRow(int row) const { return m_rows.at(std::size_t(row)); }
    void SetType(int row, int type);
    void SetField(int row, int field) { m_rows.at(std::size_t(row)).field = field; }
    void SetAscending(int row, bool ascending);

    // OK: the three rows into target's first three keys; flag, grouping and the fourth key as
    // they were in the sort being edited.
    void Apply(CItemsSort& target) const;
    // "Save as Default": the edited order becomes the default order of new sorts.
    bool SaveAsDefault() const;

private:
    void LoadRow(int row, const CItemsSort::SortKey& key);
    QString FieldKey(int type, int field) const;

    const CItemsSort& m_source;
    CItemsSort m_edited;
    QStringList m_subjectFields;
    QStringList m_folderFields;
    std::array<Row, kRows> m_rows;
};

// The sort order saved by "Save as Default"; false (and sort unchanged) when none is saved or
// the saved value cannot be read.
bool LoadDefaultItemsSort(CItemsSort& sort);

// Adds the dialog's texts to the string table ("[none]", "Subject", "Folder", "[name]").
void RegisterItemsSortStrings();
