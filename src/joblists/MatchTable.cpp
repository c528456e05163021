#include "joblists/MatchTable.h"

#include "foundation/Archive.h"

#include <algorithm>
#include <vector>

namespace {

const char kUnit[] = "MatchTable.cpp";

// schema, id, number, entry schema, kind, entry text, flags, poses
constexpr std::uint32_t kRowBytes = 2 + kStoredIdBytes + 4 + 2 + 4 + kStoredStringBytes + 4 + kStoredStringBytes;

// Four units of a text from unit first on, high unit first, zero-padded: two texts whose keys
// differ (the keys of their earlier units being equal) order as their keys do (a text's units
// are compared unsigned, a prefix first).
std::uint64_t prefixKey(const QString& text, qsizetype first)
{
    std::uint64_t key = 0;
    const qsizetype n = std::min<qsizetype>(text.size() - first, 4);
    for (qsizetype i = 0; i < n; ++i)
        key |= std::uint64_t(text[first + i].unicode()) << (48 - 16 * i);
    return key;
}

// The sort key of an id: its value and first eight units inline, so that sorting seldom
// reaches into the text.
template <class Key>
Key idKey(const CObjectID& id, std::uint32_t position, MatchRow* row)
{
    return Key{id.value(), position, prefixKey(id.text(), 0), prefixKey(id.text(), 4), &id, row};
}

// Identifier order, then the order of the rows.
template <class Key>
bool idKeyLess(const Key& a, const Key& b)
{
    if (a.value != b.value)
        return a.value < b.value;
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
    if (a.prefix2 != b.prefix2)
        return a.prefix2 < b.prefix2;
    const int order = CObjectID::CompareUnits(a.id->text(), b.id->text());
    return order != 0 ? order < 0 : a.position < b.position;
}

} // namespace

const MatchRow& CMatchTable::Cursor::GetRow() const
{
    if (!valid)
        ThrowLocated(E_HANDLE, "E_HANDLE", kUnit, 173);
    switch (kind) {
    case ByList: return table->m_rows.at(listPosition);
    case BySubjectKind: return *subjectPosition->second;
    case ByNumberKind: return *numberPosition->second;
    default: ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", kUnit, 183);
    }
}

void CMatchTable::AddRow(MatchRow row)
{
    m_rows.push_back(std::move(row));
    MatchRow* stored = &m_rows.back();
    EmplaceUnique(m_byId, stored->id, stored);
    if (!stored->entry.subjectId.isEmpty())
        EmplaceAfter(m_bySubject, stored->entry.subjectId, stored);
    if (stored->number != 0)
        EmplaceUnique(m_byNumber, stored->number, stored);
    m_generation.Bump();
}

const MatchRow& CMatchTable::find(const QString& id) const
{
    auto it = m_byId.find(CObjectID(id));
    if (it == m_byId.end())
        ThrowInvalidArg(kUnit, 295);
    return *it->second;
}

MatchRow& CMatchTable::Get(const QString& id)
{
    MatchRow& row = const_cast<MatchRow&>(find(id));
    m_generation.Bump();
    return row;
}

const MatchRow& CMatchTable::Get(const QString& id) const { return find(id); }

CMatchTable::Cursor CMatchTable::GetFirst() const
{
    Cursor cursor;
    cursor.table = this;
    cursor.kind = ByList;
    cursor.valid = !m_rows.empty();
    return cursor;
}

CMatchTable::Cursor CMatchTable::FindBySubject(const QString& subjectId) const
{
    Cursor cursor;
    cursor.table = this;
    cursor.kind = BySubjectKind;
    cursor.subjectPosition = m_bySubject.find(CObjectID(subjectId));
    cursor.valid = cursor.subjectPosition != m_bySubject.end();
    return cursor;
}

CMatchTable::Cursor CMatchTable::FindByNumber(std::int32_t number) const
{
    Cursor cursor;
    cursor.table = this;
    cursor.kind = ByNumberKind;
    cursor.numberPosition = m_byNumber.find(number);
    cursor.valid = cursor.numberPosition != m_byNumber.end();
    return cursor;
}

CMatchTable::Cursor CMatchTable::GetNext(const Cursor& cursor) const
{
    Cursor next = cursor;
    switch (cursor.kind) {
    case ByList:
        if (next.valid)
            next.valid = ++next.listPosition < m_rows.size();
        break;
    case BySubjectKind:
        if (next.valid)
            next.valid = ++next.subjectPosition != m_bySubject.end();
        break;
    case ByNumberKind:
        if (next.valid)
            next.valid = ++next.numberPosition != m_byNumber.end();
        break;
    default:
        ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", kUnit, 246);
    }
    return next;
}

void CMatchTable::Clear()
{
    m_byId.clear();
    m_bySubject.clear();
    m_byNumber.clear();
    m_rows.clear();
    m_flag = 0;
    m_generation.Bump();
}

vek::Archive& CMatchTable::Read(vek::Archive& archive)
{
    ReadSchema(archive, kUnit, 566);
    Clear();
    m_flag = archive.ReadByte();
    m_generation.Bump();
    const std::uint32_t count = ReadCount(archive, kRowBytes);
    // The indexes are filed after the reading, each sorted once, instead of one tree search per
    // row (ids need not come in order either). A damaged stream files the rows read before the
    // damage, as adding them one by one would.
    RowKeys keys;
    keys.ids.reserve(ReserveFor(count));
    keys.subjects.reserve(ReserveFor(count));
    keys.numbers.reserve(ReserveFor(count));
    std::size_t keyed = 0; // rows whose keys are taken
    auto addKeys = [&](std::size_t index) {
        // Room first, so that a row's keys go in all or none.
        auto room = [](auto& list) {
            if (list.size() == list.capacity())
                list.reserve(list.size() * 2 + 16);
        };
        room(keys.ids);
        room(keys.subjects);
        room(keys.numbers);
        MatchRow* stored = &m_rows[index];
        const std::uint32_t position = std::uint32_t(index);
        keys.ids.push_back(idKey<RowKeys::Id>(stored->id, position, stored));
        if (!stored->entry.subjectId.isEmpty())
            keys.subjects.push_back(idKey<RowKeys::Id>(stored->entry.subjectId, position, stored));
        if (stored->number != 0)
            keys.numbers.push_back({stored->number, position, stored});
    };
    try {
        for (std::uint32_t i = 0; i < count; ++i) {
            MatchRow row;
            ReadSchema(archive, kUnit, 541);
            row.id = ReadRecordID(archive);
            row.number = archive.ReadLong();
            ReadSchema(archive, kUnit, 52);
            row.entry.kind = archive.ReadLong();
            if (MatchEntry::KindHasSubject(row.entry.kind))
                row.entry.subjectId = ReadObjectID(archive);
            row.entry.text = ReadRepeatedText(archive);
            row.flags = archive.ReadDword();
            row.poses = ReadRepeatedText(archive);
            m_rows.push_back(std::move(row));
            // The sort keys are taken while the row is at hand.
            addKeys(keyed);
            ++keyed;
        }
    } catch (...) {
        // A row kept without its keys taken (no memory for them) is filed too.
        for (; keyed < m_rows.size(); ++keyed)
            addKeys(keyed);
        indexRows(keys);
        throw;
    }
    indexRows(keys);
    m_generation.Bump();
    return archive;
}

void CMatchTable::indexRows(RowKeys& keys)
{
    // Rows normally come in id order, which is checked rather than sorted again. Of equal ids
    // the first row goes in and the later ones find it there.
    const auto less = [](const RowKeys::Id& a, const RowKeys::Id& b) { return idKeyLess(a, b); };
    std::vector<RowKeys::Id>& ids = keys.ids;
    if (!std::is_sorted(ids.begin(), ids.end(), less))
        std::sort(ids.begin(), ids.end(), less);
    for (const RowKeys::Id& entry : ids)
        m_byId.emplace_hint(m_byId.end(), *entry.id, entry.row);
    ids = {};

    // Equal subjects keep the order of the rows; in sorted order each goes in at the end (the
    // hint is checked, so the index is right whatever the order).
    std::vector<RowKeys::Id>& subjects = keys.subjects;
    std::sort(subjects.begin(), subjects.end(), less);
    for (const RowKeys::Id& entry : subjects)
        m_bySubject.emplace_hint(m_bySubject.end(), *entry.id, entry.row);
    subjects = {};

    // A number already filed stays with its first row: the first of equal numbers goes in, the
    // later ones find it there.
    std::vector<RowKeys::Number>& numbers = keys.numbers;
    std::sort(numbers.begin(), numbers.end(), [](const RowKeys::Number& a, const RowKeys::Number& b) {
        return a.number != b.number ? a.number < b.number : a.position < b.position;
    });
    for (const RowKeys::Number& entry : numbers)
        m_byNumber.emplace_hint(m_byNumber.end(), entry.number, entry.row);
}

vek::Archive& CMatchTable::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteByte(m_flag);
    archive.WriteDword(std::uint32_t(m_rows.size()));
    for (const MatchRow& row : m_rows) {
        archive.WriteWord(0x0100);
        WriteObjectID(archive, row.id.text());
        archive.WriteLong(row.number);
        archive.WriteWord(0x0100);
        archive.WriteLong(row.entry.kind);
        if (MatchEntry::KindHasSubject(row.entry.kind))
            WriteObjectID(archive, row.entry.subjectId.text());
        WriteArchiveString(archive, row.entry.text);
        archive.WriteDword(row.flags);
        WriteArchiveString(archive, row.poses);
    }
    return archive;
}
