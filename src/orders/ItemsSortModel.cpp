/*
 * Turns stored sort keys into rows that can be edited, and back again. The constructor copies the
 * order and fills the rows from the top, because a row's enabling depends on the row above it.
 * SetType then keeps the rows below in step, and Apply translates the chosen field ids back into
 * field keys. The sort passed in is also kept by reference, to ask for its extra groups, so it
 * must outlive the model. SaveAsDefault and LoadDefaultItemsSort share one profile entry.
 */
#include "orders/ItemsSortModel.h"

#include "foundation/Archive.h"
#include "platform/settings/Settings.h"
#include "platform/ui/StringTable.h"

namespace {

constexpr int kNoneString = 1360;
constexpr int kNameString = 1361;
constexpr int kFolderString = 1381;
constexpr int kSubjectString = 1383;

const QString kSortSection = QStringLiteral("General");
const QString kDefaultSortEntry = QStringLiteral("DefaultItemsSort");

QString sortTableText(int id, const char* fallback)
{
    QString text = ui::loadString(id);
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

} // namespace

void RegisterItemsSortStrings()
{
    ui::addStrings({{kNoneString, "[none]"}, {kNameString, "[name]"}, {kFolderString, "Folder"}, {kSubjectString, "Subject"}});
}

ItemsSortModel::ItemsSortModel(const CItemsSort& sort, const QStringList& subjectFields, const QStringList& folderFields)
    : m_source(sort), m_subjectFields(subjectFields), m_folderFields(folderFields)
{
    m_edited.flag = sort.flag;
    m_edited.grouping = sort.grouping;
    m_edited.keys = sort.keys;
    for (int row = 0; row < kRows; ++row)
        LoadRow(row, sort.keys[std::size_t(row)]);
}

std::vector<ItemsSortModel::Choice> ItemsSortModel::TypeChoices() const
{
    std::vector<Choice> choices = {{CItemsSort::NoKey, sortTableText(kNoneString, "[none]")},
                                   {CItemsSort::SubjectKey, sortTableText(kSubjectString, "Subject")},
                                   {CItemsSort::FolderKey, sortTableText(kFolderString, "Folder")}};
    for (int g = 0; g < m_source.GetExtraGroupCount(); ++g)
        choices.push_back({CItemsSort::ExtraKeyBase + g, m_source.GetExtraGroupName(g)});
    return choices;
}

// Ids are counted differently by type: for subjects and folders 0 is the name and i + 1 is field
// i, while for extra groups the id is the index itself. LoadRow and FieldKey count the same way,
// so a change here has to be made in all three.
std::vector<ItemsSortModel::Choice> ItemsSortModel::FieldChoices(int type) const
{
    std::vector<Choice> choices;
    if (type == CItemsSort::SubjectKey || type == CItemsSort::FolderKey) {
        const QStringList& names = type == CItemsSort::SubjectKey ? m_subjectFields : m_folderFields;
        choices.push_back({0, sortTableText(kNameString, "[name]")});
        for (int i = 0; i < names.size(); ++i)
            choices.push_back({i + 1, names[i]});
    } else if (type >= CItemsSort::ExtraKeyBase) {
        const int group = type - CItemsSort::ExtraKeyBase;
        for (int i = 0; i < m_source.GetExtraFieldCount(group); ++i)
            choices.push_back({i, m_source.GetExtraFieldLabel(group, i)});
    }
    return choices;
}

void ItemsSortModel::LoadRow(int row, const CItemsSort::SortKey& key)
{
    Row& r = m_rows[std::size_t(row)];
    r.type = key.kind;
    // Reads the row above, which must be loaded already. With the kinds 1, 0, 2 the third row
    // keeps its type but is disabled, because the second has none.
    r.typeEnabled = row == 0 || m_rows[std::size_t(row - 1)].type != CItemsSort::NoKey;
    r.field = 0;
    if (key.kind == CItemsSort::SubjectKey || key.kind == CItemsSort::FolderKey) {
        const QStringList& names = key.kind == CItemsSort::SubjectKey ? m_subjectFields : m_folderFields;
        for (int i = 0; i < names.size(); ++i) {
            // An empty or unknown field stays at 0, the name. With the fields "Class" and
            // "Teacher", a stored "TEACHER" matches index 1 and gives id 2.
            if (!key.field.isEmpty() && QString::compare(names[i], key.field, Qt::CaseInsensitive) == 0) {
                r.field = i + 1;
                break;
            }
        }
    } else if (key.kind >= CItemsSort::ExtraKeyBase) {
        const int group = key.kind - CItemsSort::ExtraKeyBase;
        for (int i = 0; i < m_source.GetExtraFieldCount(group); ++i) {
            if (m_source.GetExtraFieldKey(group, i) == key.field) {
                r.field = i;
                break;
            }
        }
    }
    r.ascending = key.ascending == 1;
    r.directionSet = key.kind != CItemsSort::NoKey;
    r.fieldEnabled = key.kind != CItemsSort::NoKey && r.typeEnabled;
}

void ItemsSortModel::SetType(int row, int type)
{
    Row& r = m_rows.at(std::size_t(row));
    r.type = type;
    if (type != CItemsSort::NoKey) {
        // The old field id belonged to the old type's list, so the first choice of the new one is
        // taken. A group without fields has an empty list and gets 0.
        r.field = FieldChoices(type).empty() ? 0 : FieldChoices(type).front().id;
        // A direction already chosen survives a change of type; only a row without one starts as
        // ascending.
        if (!r.directionSet) {
            r.ascending = true;
            r.directionSet = true;
        }
        r.fieldEnabled = true;
        if (row + 1 < kRows)
            m_rows[std::size_t(row + 1)].typeEnabled = true;
        return;
    }
    r.field = 0;
    r.directionSet = false;
    r.fieldEnabled = false;
    for (int later = row + 1; later < kRows; ++later) {
        Row& l = m_rows[std::size_t(later)];
        // A default Row has its type enabled, so the flag is switched off after the reset.
        // Clearing the first row thus empties and locks both rows below it.
        l = Row();
        l.typeEnabled = false;
    }
}

void ItemsSortModel::SetAscending(int row, bool ascending)
{
    Row& r = m_rows.at(std::size_t(row));
    r.ascending = ascending;
    r.directionSet = true;
}

QString ItemsSortModel::FieldKey(int type, int field) const
{
    if (type == CItemsSort::SubjectKey || type == CItemsSort::FolderKey) {
        const QStringList& names = type == CItemsSort::SubjectKey ? m_subjectFields : m_folderFields;
        // The reverse of LoadRow's search: id 2 gives names[1] in capitals, which LoadRow finds
        // again because it ignores case. Id 0 gives an empty key, the stored form of the name.
        return field >= 1 && field <= names.size() ? names[field - 1].toUpper() : QString();
    }
    return m_source.GetExtraFieldKey(type - CItemsSort::ExtraKeyBase, field);
}

void ItemsSortModel::Apply(CItemsSort& target) const
{
    target.flag = m_edited.flag;
    target.grouping = m_edited.grouping;
    for (int row = 0; row < kRows; ++row) {
        const Row& r = m_rows[std::size_t(row)];
        CItemsSort::SortKey& key = target.keys[std::size_t(row)];
        key.kind = r.type;
        if (r.type == CItemsSort::NoKey) {
            key.field.clear();
            key.ascending = 1;
            continue;
        }
        key.field = FieldKey(r.type, r.field);
        key.ascending = r.ascending ? 1 : 0;
    }
    // The fourth key has no row to edit it, so it is carried over from the copy made in the
    // constructor.
    target.keys[3] = m_edited.keys[3];
}

bool ItemsSortModel::SaveAsDefault() const
{
    CItemsSort sort;
    Apply(sort);
    vek::ArchiveMemory archive;
    sort.Write(archive);
    return settings::writeProfileBinary(kSortSection, kDefaultSortEntry, archive.ToByteArray());
}

bool LoadDefaultItemsSort(CItemsSort& sort)
{
    QByteArray bytes;
    if (!settings::getProfileBinary(kSortSection, kDefaultSortEntry, &bytes) || bytes.isEmpty())
        return false;
    try {
        // Read into a temporary first, so an exception halfway through cannot leave sort partly
        // overwritten.
        CItemsSort saved;
        vek::ArchiveMemory archive(bytes.data(), std::uint32_t(bytes.size()));
        saved.Read(archive);
        sort.flag = saved.flag;
        sort.grouping = saved.grouping;
        sort.keys = saved.keys;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
