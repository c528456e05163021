/*
 * Keeps picture records in maps keyed by CObjectID, with one shared implementation and three lists
 * that differ in the error locations they pass to it. Paths that change a map, or hand out a
 * record for editing, bump m_generation, so a holder of an earlier value can tell that the content
 * may have changed. Read and Write mirror each other field by field and must change together.
 */
#include "joblists/PictureLists.h"

#include "foundation/Archive.h"

namespace {

// The order is unit, removeLine, getLine, recordLine, listLine; getLine is 0 here and is read by
// CGraphics::Get alone.
const CPictureList::Locations kBackgrounds{"Backgrounds.cpp", 104, 0, 133, 161};
const CPictureList::Locations kMasks{"Masks.cpp", 104, 0, 133, 161};
const CPictureList::Locations kGraphics{"Graphics.cpp", 179, 171, 208, 236};

// schema, two texts, value, reserved word
constexpr std::uint32_t kPictureRecordBytes = 2 + 2 * kStoredStringBytes + 4 + 4;

} // namespace

CBackgrounds::CBackgrounds() : CPictureList(kBackgrounds) {}
CMasks::CMasks() : CPictureList(kMasks) {}
CGraphics::CGraphics() : CPictureList(kGraphics) {}

void CPictureList::Set(const QString& id, const PictureRecord& record)
{
    m_records[CObjectID(id)] = record;
    m_generation.Bump();
}

void CPictureList::Remove(const QString& id)
{
    auto it = m_records.find(CObjectID(id));
    if (it == m_records.end())
        ThrowInvalidArg(m_locations->unit, m_locations->removeLine);
    m_records.erase(it);
    m_generation.Bump();
}

bool CPictureList::Contains(const QString& id) const { return m_records.count(CObjectID(id)) != 0; }

CObjectIDList CPictureList::GetIDs() const
{
    CObjectIDList ids;
    auto& items = ids.GetForWrite();
    items.reserve(m_records.size());
    for (const auto& entry : m_records)
        items.push_back(entry.first.text());
    return ids;
}

vek::Archive& CPictureList::Read(vek::Archive& archive)
{
    ReadSchema(archive, m_locations->unit, m_locations->listLine);
    // Clearing waits for the list's schema, so a throw there keeps the old records, while a throw
    // further down leaves the entries read so far.
    m_records.clear();
    m_generation.Bump();
    const std::uint32_t count = ReadCount(archive, kStoredIdBytes + kPictureRecordBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        const CObjectID id = ReadObjectID(archive);
        PictureRecord record;
        ReadSchema(archive, m_locations->unit, m_locations->recordLine);
        record.text = archive.ReadString();
        record.secondText = archive.ReadString();
        record.value = archive.ReadLong();
        (void)archive.ReadDword(); // reserved
        // A repeated id overwrites the record filed before it, so three entries with two equal ids
        // leave two records.
        Set(id.text(), record);
    }
    return archive;
}

vek::Archive& CPictureList::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(m_records.size()));
    for (const auto& [id, record] : m_records) {
        WriteObjectID(archive, id.text());
        archive.WriteWord(0x0100);
        WriteArchiveString(archive, record.text);
        WriteArchiveString(archive, record.secondText);
        archive.WriteLong(record.value);
        archive.WriteDword(0);
    }
    return archive;
}

GraphicRecord& CGraphics::Get(const QString& id)
{
    auto it = m_records.find(CObjectID(id));
    if (it == m_records.end())
        ThrowInvalidArg(m_locations->unit, m_locations->getLine);
    // The bump happens before the caller edits, so fetch the record again for each round of edits
    // instead of keeping the reference.
    m_generation.Bump();
    return it->second;
}

const GraphicRecord& CGraphics::Get(const QString& id) const
{
    auto it = m_records.find(CObjectID(id));
    if (it == m_records.end())
        ThrowInvalidArg(m_locations->unit, m_locations->getLine);
    return it->second;
}
