/*
 * Keeps a job's groups in a map by id, moves them to and from the archive, and works out how many
 * copies a group page needs. Storing is nested: the list writes each id and record, and the record
 * passes the archive on to its images, names, values and, when set, copy rules, so each Read must
 * take fields in the exact order of its Write. Changes to the list raise its generation, including
 * those made through an editor. Counting stands apart from the list and works on one record with
 * the folder's subjects.
 */
#include "joblists/GroupsList.h"

#include "foundation/Archive.h"

#include <algorithm>

namespace {

// version, name, images block, names block, design key, value, empty values block
constexpr std::uint32_t kGroupBytes = kStoredIdBytes + 2 + kStoredStringBytes + 6 + 6 + kStoredIdBytes + 4 + 6;

} // namespace

// ---- images ----

const CGroupImages::Row& CGroupImages::GetFirst() const
{
    // One empty row shared by all callers, so that a reference can be returned even when there is
    // no image.
    static const Row none;
    return HasImages() ? rows[0] : none;
}

vek::Archive& CGroupImages::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(rows.size()));
    for (const Row& row : rows) {
        archive.WriteWord(0x0100);
        WriteObjectID(archive, row.imageId.text());
        WriteArchiveString(archive, row.text);
        WriteObjectID(archive, row.secondId.text());
    }
    return archive;
}

vek::Archive& CGroupImages::Read(vek::Archive& archive)
{
    ReadSchema(archive, "GroupImages.cpp", 82);
    rows.Reset();
    // The size passed is that of a row with an empty text: schema word, image id, text, second id.
    // It has to follow any change of the row's layout.
    const std::uint32_t count = ReadCount(archive, 2 + kStoredIdBytes + kStoredStringBytes + kStoredIdBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        Row row;
        ReadSchema(archive, "GroupImages.cpp", 58);
        row.imageId = ReadObjectID(archive);
        row.text = archive.ReadString();
        row.secondId = ReadObjectID(archive);
        rows.push_back(std::move(row));
    }
    return archive;
}

// ---- names ----

int CGroupNames::GetRowCount(int row) const { return int(GetRow(row).entries.size()); }

const CGroupNames::Row& CGroupNames::GetRow(int row) const
{
    // The negative test must come before the cast, which would turn -1 into a huge index.
    if (row < 0 || row >= GetCount())
        ThrowInvalidArg("GroupNames.cpp", 120);
    return rows[std::size_t(row)];
}

const CGroupNames::Entry& CGroupNames::GetEntry(int row, int entry) const
{
    const Row& r = GetRow(row);
    if (entry < 0 || entry >= int(r.entries.size()))
        ThrowInvalidArg("GroupNames.cpp", 128);
    return r.entries[std::size_t(entry)];
}

vek::Archive& CGroupNames::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(rows.size()));
    for (const Row& row : rows) {
        archive.WriteWord(0x0100);
        WriteArchiveString(archive, row.label);
        archive.WriteDword(row.value);
        archive.WriteDword(std::uint32_t(row.entries.size()));
        for (const Entry& entry : row.entries) {
            archive.WriteWord(0x0100);
            archive.WriteDword(entry.kind);
            // Only the field that belongs to the kind is stored. A place without a name, or an
            // entry of an unknown kind, is just its schema word and kind, which is why Read counts
            // entries at 2 + 4 bytes.
            if (entry.kind == Entry::Typed)
                WriteArchiveString(archive, entry.text);
            else if (entry.kind == Entry::Subject)
                WriteObjectID(archive, entry.subjectId.text());
        }
    }
    return archive;
}

vek::Archive& CGroupNames::Read(vek::Archive& archive)
{
    ReadSchema(archive, "GroupNames.cpp", 206);
    rows.Reset();
    const std::uint32_t count = ReadCount(archive, 2 + kStoredStringBytes + 4 + 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        Row row;
        ReadSchema(archive, "GroupNames.cpp", 143);
        row.label = archive.ReadString();
        row.value = archive.ReadDword();
        const std::uint32_t entries = ReadCount(archive, 2 + 4);
        row.entries.reserve(ReserveFor(entries));
        for (std::uint32_t j = 0; j < entries; ++j) {
            // Filled in place, but inside the local row: if reading fails here, the unfinished row
            // is dropped and never reaches rows.
            Entry& entry = row.entries.emplace_back();
            ReadSchema(archive, "GroupNames.cpp", 170);
            entry.kind = archive.ReadDword();
            if (entry.kind == Entry::Typed)
                entry.text = archive.ReadString();
            else if (entry.kind == Entry::Subject)
                entry.subjectId = ReadRecordID(archive); // a subject has one place in a job's groups
        }
        rows.push_back(std::move(row));
    }
    return archive;
}

// ---- copies ----

vek::Archive& CGroupCopies::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(mode);
    // Stored as the unsigned word of the same bits: -1 goes out as 0xFFFF and the cast in Read
    // brings it back as -1.
    archive.WriteWord(std::uint16_t(fixedCount));
    archive.WriteWord(std::uint16_t(extraCopies));
    archive.WriteDword(reserved);
    return archive;
}

vek::Archive& CGroupCopies::Read(vek::Archive& archive)
{
    ReadSchema(archive, "GroupCopies.cpp", 44);
    mode = archive.ReadDword();
    fixedCount = std::int16_t(archive.ReadWord());
    extraCopies = std::int16_t(archive.ReadWord());
    reserved = archive.ReadDword();
    return archive;
}

// ---- record ----

vek::Archive& GroupRecord::Write(vek::Archive& archive) const
{
    // Copy rules that are all zero are not stored and the block keeps version 0x0100. The version
    // word is thus the only sign that a copies block follows the values.
    const bool withCopies = !copies.IsEmpty();
    archive.WriteWord(withCopies ? 0x0200 : 0x0100);
    WriteArchiveString(archive, name);
    images.Write(archive);
    names.Write(archive);
    WriteObjectID(archive, designKey.text());
    archive.WriteDword(value);
    values.Write(archive);
    if (withCopies)
        copies.Write(archive);
    return archive;
}

vek::Archive& GroupRecord::Read(vek::Archive& archive)
{
    const std::uint16_t version = archive.ReadWord();
    if (version != 0x0100 && version != 0x0200)
        ThrowBadSchema("Group.cpp", 42);
    name = archive.ReadString();
    images.Read(archive);
    names.Read(archive);
    designKey = ReadObjectID(archive);
    value = archive.ReadDword();
    values.Read(archive);
    // A 0x0100 block has no copy rules, so they are reset; otherwise a record read into a second
    // time would keep its former ones.
    if (version == 0x0200)
        copies.Read(archive);
    else
        copies = CGroupCopies();
    return archive;
}

GroupCopyCount CountGroupCopies(const GroupRecord& group, const CObjectIDList& folderSubjects,
                                const std::function<std::int32_t(const QString&)>& orderedQuantity)
{
    // Sums are kept in 64 bits and limited only at the end. Two entries for subject A and one
    // typed name with extraCopies -2 give A 2, withoutSubject 1 - 2 = -1, so 0, and total 3 - 2 =
    // 1. The total therefore need not equal the other counts added up.
    GroupCopyCount count;
    std::int64_t withoutSubject = 0;
    std::int64_t total = 0;
    switch (group.copies.mode) {
    case CGroupCopies::PerEntry:
        for (const CGroupNames::Row& row : group.names.rows) {
            for (const CGroupNames::Entry& entry : row.entries) {
                // A subject named in two entries gets two copies; typed and unnamed places both
                // count as without subject.
                if (entry.kind == CGroupNames::Entry::Subject)
                    ++count.subjects[entry.subjectId];
                else
                    ++withoutSubject;
                ++total;
            }
        }
        break;
    case CGroupCopies::PerFolderSubject:
        for (const QString& subject : folderSubjects) {
            // Set, not added to, and the total is taken from the map afterwards: folder subjects
            // A, B, A give one copy each and a total of 2.
            count.subjects[CObjectID(subject)] = 1;
        }
        total = std::int64_t(count.subjects.size());
        break;
    case CGroupCopies::PerOrderedQuantity:
        for (const QString& subject : folderSubjects) {
            // With no function given, the quantity is 0; the subject is still entered in the map,
            // with 0 copies.
            const std::int32_t quantity = orderedQuantity ? orderedQuantity(subject) : 0;
            count.subjects[CObjectID(subject)] = quantity;
            total += quantity;
        }
        break;
    default:
        // Any other mode value ends here, and no subjects are entered: fixedCount 5 with
        // extraCopies 2 gives 7 both for withoutSubject and for total.
        withoutSubject = group.copies.fixedCount;
        total = group.copies.fixedCount;
        break;
    }
    withoutSubject += group.copies.extraCopies;
    total += group.copies.extraCopies;
    // Extra copies may be negative; a count below none prints none.
    count.withoutSubject = std::int32_t(std::clamp<std::int64_t>(withoutSubject, 0, INT32_MAX));
    count.total = std::int32_t(std::clamp<std::int64_t>(total, 0, INT32_MAX));
    return count;
}

// ---- list ----

CObjectIDList CGroupsList::GetIDs() const
{
    CObjectIDList ids;
    auto& items = ids.GetForWrite();
    items.reserve(m_groups.size());
    for (const auto& entry : m_groups)
        items.push_back(entry.first.text());
    return ids;
}

RecordEditor<GroupRecord> CGroupsList::Edit(const QString& id)
{
    auto it = m_groups.find(CObjectID(id));
    if (it == m_groups.end())
        ThrowInvalidArg("GroupsList.cpp", 182);
    // Map nodes stay put until the group is removed, which only Clear and Read do.
    GroupRecord* record = &it->second;
    // The editor holds the list and a bare pointer to the record, so it must not be used once the
    // list is cleared, read again or destroyed.
    return RecordEditor<GroupRecord>([this, record] {
        m_generation.Bump();
        return record;
    });
}

const GroupRecord& CGroupsList::Get(const QString& id) const
{
    auto it = m_groups.find(CObjectID(id));
    if (it == m_groups.end())
        ThrowInvalidArg("GroupsList.cpp", 182);
    return it->second;
}

void CGroupsList::Add(const QString& id, const GroupRecord& record)
{
    // Replacing assigns into the existing map node, so an editor already open on this id stays
    // valid and sees the new fields.
    m_groups[CObjectID(id)] = record;
    m_generation.Bump();
}

vek::Archive& CGroupsList::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(m_groups.size()));
    // Goes out in the map's id order, which lets Read add each group at the end.
    for (const auto& [id, record] : m_groups) {
        WriteObjectID(archive, id.text());
        record.Write(archive);
    }
    return archive;
}

vek::Archive& CGroupsList::Read(vek::Archive& archive)
{
    ReadSchema(archive, "GroupsList.cpp", 330);
    // Comes after the schema word, so a list refused there keeps its groups; a failure further on
    // leaves the groups read up to then.
    Clear();
    const std::uint32_t count = ReadCount(archive, kGroupBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        const CObjectID id = ReadObjectID(archive);
        GroupRecord record;
        record.Read(archive);
        // Stored in id order as a rule: each goes in at the end after one comparison, moved, not
        // copied. An id that comes again replaces the group read before, as Add does.
        const std::size_t before = m_groups.size();
        // When the id is already there, try_emplace leaves record unmoved, so it can still be
        // assigned below. The hinted form returns only an iterator, hence the size comparison to
        // tell whether a group was added.
        const auto it = m_groups.try_emplace(m_groups.end(), id, std::move(record));
        if (m_groups.size() == before)
            it->second = std::move(record);
        // Raised for each group, so the generation is right even if a later group fails to read.
        m_generation.Bump();
    }
    return archive;
}
