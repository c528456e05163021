#include "joblists/ItemsList.h"

#include "foundation/Archive.h"

namespace {

const char kUnit[] = "ItemsList.cpp";

// schema, id, label, an empty values block, an empty details block
constexpr std::uint32_t kRecordBytes = 2 + kStoredIdBytes + kStoredStringBytes + 6 + (2 + 6 + 6);

} // namespace

const ItemRecord& CItemsList::Cursor::GetItem() const
{
    if (!valid)
        ThrowLocated(E_HANDLE, "E_HANDLE", kUnit, 74);
    switch (kind) {
    case InsertionOrder: return list->m_items.at(listPosition);
    case LabelOrder: return *labelPosition->second;
    default: ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", kUnit, 82);
    }
}

CItemsList::Cursor CItemsList::GetFirst(std::int32_t kind) const
{
    Cursor cursor;
    cursor.list = this;
    cursor.kind = kind;
    switch (kind) {
    case InsertionOrder:
        cursor.valid = !m_items.empty();
        break;
    case LabelOrder:
        cursor.labelPosition = m_byLabel.begin();
        cursor.valid = cursor.labelPosition != m_byLabel.end();
        break;
    default:
        ThrowInvalidArg(kUnit, 109);
    }
    return cursor;
}

CItemsList::Cursor CItemsList::GetNext(const Cursor& cursor) const
{
    Cursor next = cursor;
    switch (cursor.kind) {
    case InsertionOrder:
        if (next.valid)
            next.valid = ++next.listPosition < m_items.size();
        break;
    case LabelOrder:
        if (next.valid)
            next.valid = ++next.labelPosition != m_byLabel.end();
        break;
    default:
        ThrowInvalidArg(kUnit, 125);
    }
    return next;
}

ItemRecord& CItemsList::Get(const QString& id)
{
    auto it = m_byId.find(CObjectID(id));
    if (it == m_byId.end())
        ThrowInvalidArg(kUnit, 151);
    return *it->second;
}

const ItemRecord& CItemsList::Get(const QString& id) const { return const_cast<CItemsList*>(this)->Get(id); }

CObjectIDList CItemsList::FindByName(const QString& text) const
{
    CObjectIDList ids;
    if (text.isEmpty())
        return ids;
    auto [it, end] = m_byLabel.equal_range(text);
    for (; it != end; ++it)
        ids.push_back(it->second->id.text());
    return ids;
}

void CItemsList::Add(ItemRecord record)
{
    m_items.push_back(std::move(record));
    ItemRecord* stored = &m_items.back();
    EmplaceUnique(m_byId, stored->id, stored);
    if (!stored->label.isEmpty())
        EmplaceAfter(m_byLabel, stored->label, stored);
    m_changed = 1;
}

void CItemsList::Clear()
{
    m_byLabel.clear();
    m_byId.clear();
    m_items.clear();
    m_changed = 0;
}

vek::Archive& CItemsList::Read(vek::Archive& archive)
{
    ReadSchema(archive, kUnit, 387);
    Clear();
    const std::uint32_t count = ReadCount(archive, kRecordBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        ItemRecord record;
        const std::uint16_t schema = archive.ReadWord();
        if (!SchemaIs(schema, 0x01) && !SchemaIs(schema, 0x02))
            ThrowBadSchema(kUnit, 354);
        record.id = ReadObjectID(archive);
        record.label = archive.ReadString();
        record.values.Read(archive);
        record.details.Read(archive);
        record.retouch = (schema & 1) != 0;
        if (SchemaIs(schema, 0x02)) {
            record.extraText = archive.ReadString();
            record.extraFlag = (archive.ReadDword() & 1) != 0;
        }
        Add(std::move(record));
    }
    return archive;
}

vek::Archive& CItemsList::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(m_items.size()));
    for (const ItemRecord& record : m_items) {
        const bool extra = record.extraFlag || !record.extraText.isEmpty();
        archive.WriteWord(std::uint16_t((extra ? 0x0200 : 0x0100) + (record.retouch ? 1 : 0)));
        WriteObjectID(archive, record.id.text());
        WriteArchiveString(archive, record.label);
        record.values.Write(archive);
        record.details.Write(archive);
        if (extra) {
            WriteArchiveString(archive, record.extraText);
            archive.WriteDword(record.extraFlag ? 1 : 0);
        }
    }
    return archive;
}
