#include "joblists/MatchTable.h"

#include "foundation/Archive.h"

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
}

MatchRow& CMatchTable::Get(const QString& id)
{
    auto it = m_byId.find(CObjectID(id));
    if (it == m_byId.end())
        ThrowInvalidArg(kUnit, 295);
    return *it->second;
}

const MatchRow& CMatchTable::Get(const QString& id) const { return const_cast<CMatchTable*>(this)->Get(id); }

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
}

vek::Archive& CMatchTable::Read(vek::Archive& archive)
{
    ReadSchema(archive, kUnit, 566);
    Clear();
    m_flag = archive.ReadByte();
    const std::uint32_t count = ReadCount(archive, kRowBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        MatchRow row;
        ReadSchema(archive, kUnit, 541);
        row.id = ReadObjectID(archive);
        row.number = archive.ReadLong();
        ReadSchema(archive, kUnit, 52);
        row.entry.kind = archive.ReadLong();
        if (MatchEntry::KindHasSubject(row.entry.kind))
            row.entry.subjectId = ReadObjectID(archive);
        row.entry.text = archive.ReadString();
        row.flags = archive.ReadDword();
        row.poses = archive.ReadString();
        AddRow(std::move(row));
    }
    return archive;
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
