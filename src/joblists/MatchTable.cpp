#include "joblists/MatchTable.h"

#include "foundation/Archive.h"

#include <algorithm>
#include <vector>

namespace {

const char kUnit[] = "MatchTable.cpp";

// schema, id, number, entry schema, kind, entry text, flags, poses
constexpr std::uint32_t kRowBytes = 2 + kStoredIdBytes + 4 + 2 + 4 + kStoredStringBytes + 4 + kStoredStringBytes;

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
    // Rows come in id order, their subjects and numbers in no order: those two indexes are
    // filed after the reading, sorted once, instead of one tree search each. A damaged stream
    // files the rows read before the damage, as adding them one by one would.
    try {
        for (std::uint32_t i = 0; i < count; ++i) {
            MatchRow row;
            ReadSchema(archive, kUnit, 541);
            row.id = ReadObjectID(archive);
            row.number = archive.ReadLong();
            ReadSchema(archive, kUnit, 52);
            row.entry.kind = archive.ReadLong();
            if (MatchEntry::KindHasSubject(row.entry.kind))
                row.entry.subjectId = ReadObjectID(archive);
            row.entry.text = ReadRepeatedText(archive);
            row.flags = archive.ReadDword();
            row.poses = ReadRepeatedText(archive);
            m_rows.push_back(std::move(row));
            EmplaceUnique(m_byId, m_rows.back().id, &m_rows.back());
        }
    } catch (...) {
        indexRows(0);
        throw;
    }
    indexRows(0);
    m_generation.Bump();
    return archive;
}

namespace {

// The first four units of a text, high unit first, zero-padded: two texts whose keys differ
// order as their keys do (a text's units are compared unsigned, a prefix first).
std::uint64_t prefixKey(const QString& text)
{
    std::uint64_t key = 0;
    const qsizetype n = std::min<qsizetype>(text.size(), 4);
    for (qsizetype i = 0; i < n; ++i)
        key |= std::uint64_t(text[i].unicode()) << (48 - 16 * i);
    return key;
}

} // namespace

void CMatchTable::indexRows(std::size_t first)
{
    // The sort keys travel with the entries, so that sorting seldom reaches into the rows.
    struct SubjectEntry {
        std::int32_t value;
        std::uint64_t prefix;
        std::size_t position;
        const MatchRow* row;
    };
    std::vector<SubjectEntry> subjects;
    subjects.reserve(m_rows.size() - first);
    for (std::size_t i = first; i < m_rows.size(); ++i) {
        const CObjectID& subject = m_rows[i].entry.subjectId;
        if (!subject.isEmpty())
            subjects.push_back({subject.value(), prefixKey(subject.text()), i, &m_rows[i]});
    }
    // Equal subjects keep the order of the rows; in sorted order each goes in at the end (the
    // hint is checked, so the index is right whatever the order).
    std::sort(subjects.begin(), subjects.end(), [](const SubjectEntry& a, const SubjectEntry& b) {
        if (a.value != b.value)
            return a.value < b.value;
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        const int order = CObjectID::CompareUnits(a.row->entry.subjectId.text(), b.row->entry.subjectId.text());
        return order != 0 ? order < 0 : a.position < b.position;
    });
    for (const SubjectEntry& entry : subjects)
        m_bySubject.emplace_hint(m_bySubject.end(), entry.row->entry.subjectId, entry.row);
    subjects = {};

    struct NumberEntry {
        std::int32_t number;
        std::size_t position;
        const MatchRow* row;
    };
    std::vector<NumberEntry> numbers;
    numbers.reserve(m_rows.size() - first);
    for (std::size_t i = first; i < m_rows.size(); ++i)
        if (m_rows[i].number != 0)
            numbers.push_back({m_rows[i].number, i, &m_rows[i]});
    // A number already filed stays with its first row: the first of equal numbers goes in, the
    // later ones find it there.
    std::sort(numbers.begin(), numbers.end(), [](const NumberEntry& a, const NumberEntry& b) {
        return a.number != b.number ? a.number < b.number : a.position < b.position;
    });
    for (const NumberEntry& entry : numbers)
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
