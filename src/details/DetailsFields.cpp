/*
 * Keeps field definitions in list order, with indexes by id, by name and by special role that
 * point at the list's own objects. Sets can share one Rep, so changes go through m_rep.GetForWrite
 * while reading uses rep(), which may be null for an empty set. Add and RemoveAt are the two
 * places that change the list, apart from clearing, and they keep the indexes in step; the
 * merging, replacing and reading methods build on them. Details streams and merges such a set
 * together with its values, and the last functions turn GUIDs into id strings.
 */
#include "details/DetailsFields.h"

#include "foundation/Archive.h"
#include "foundation/Exceptions.h"

#include <QUuid>

#include <stdexcept>

namespace {

const char kUnit[] = "DetailsFields.cpp";

// Makes names case-insensitive: "Lastname" and "LASTNAME" have one key and cannot both be in a
// set.
QString nameKey(const QString& name) { return name.toUpper(); }

[[noreturn]] void throwRange() { throw std::out_of_range("invalid vector<T> subscript"); }

} // namespace

DetailsFields::Rep::Rep(const Rep& other)
{
    list.reserve(other.list.size());
    // Each definition is cloned, so the other set's indexes would point at the wrong objects; they
    // are built afresh for the clones.
    for (const auto& definition : other.list)
        list.push_back(std::make_unique<FieldDefinition>(*definition));
    Reindex();
}

void DetailsFields::Rep::Index(const FieldDefinition* definition)
{
    // An id that is already indexed keeps its first definition. This matters for empty ids, which
    // may repeat.
    byId.emplace(CObjectID(definition->id), definition);
    byName.emplace(nameKey(definition->name), definition);
    // Definitions without a role stay out of this index, so any number of them can share a set.
    if (definition->special != SpecialNone)
        bySpecial.emplace(definition->special, definition);
}

void DetailsFields::Rep::Reindex()
{
    byId.clear();
    byName.clear();
    bySpecial.clear();
    for (const auto& definition : list)
        Index(definition.get());
}

int DetailsFields::GetCount() const
{
    const Rep* r = rep();
    return r ? int(r->list.size()) : 0;
}

const FieldDefinition& DetailsFields::GetAt(int index) const
{
    // This also covers a null rep(): the count is then 0, so every index is refused before the
    // pointer is used.
    if (index < 0 || index >= GetCount())
        throwRange();
    return *rep()->list[std::size_t(index)];
}

// The reference points into the set's own list and ends with that definition, so don't keep it
// across a removal. An unknown id throws; ask ContainsId first where that is possible.
const FieldDefinition& DetailsFields::Lookup(const QString& id) const
{
    if (const Rep* r = rep()) {
        auto it = r->byId.find(CObjectID(id));
        if (it != r->byId.end())
            return *it->second;
    }
    ThrowInvalidArg(kUnit, 40);
}

const FieldDefinition& DetailsFields::FindByName(const QString& name) const
{
    if (const Rep* r = rep()) {
        auto it = r->byName.find(nameKey(name));
        if (it != r->byName.end())
            return *it->second;
    }
    ThrowInvalidArg(kUnit, 52);
}

const FieldDefinition& DetailsFields::FindBySpecial(std::int32_t special) const
{
    if (const Rep* r = rep()) {
        auto it = r->bySpecial.find(special);
        if (it != r->bySpecial.end())
            return *it->second;
    }
    ThrowInvalidArg(kUnit, 62);
}

bool DetailsFields::ContainsId(const QString& id) const
{
    const Rep* r = rep();
    return r && r->byId.count(CObjectID(id));
}

bool DetailsFields::ContainsName(const QString& name) const
{
    const Rep* r = rep();
    return r && r->byName.count(nameKey(name));
}

bool DetailsFields::ContainsSpecial(std::int32_t special) const
{
    const Rep* r = rep();
    return r && r->bySpecial.count(special);
}

int DetailsFields::IndexOfId(const QString& id) const
{
    if (!ContainsId(id))
        return -1;
    // Lookup cannot throw here, as the id was just found. The place in the list is then found by
    // address, because the index stores pointers and not positions.
    const FieldDefinition* target = &Lookup(id);
    const Rep* r = rep();
    for (std::size_t i = 0; i < r->list.size(); ++i)
        if (r->list[i].get() == target)
            return int(i);
    return -1;
}

void DetailsFields::Add(const FieldDefinition& definition)
{
    // All checks come before GetForWrite, so a refused definition leaves the set as it was.
    if (ContainsName(definition.name))
        ThrowInvalidArg(kUnit, 92);
    if (definition.special != SpecialNone && ContainsSpecial(definition.special))
        ThrowInvalidArg(kUnit, 94);
    // Two definitions under one id would leave the id index pointing at the first while values
    // are kept per id: refused. Empty ids (given new ones when a job opens) may repeat.
    if (!definition.id.isEmpty() && ContainsId(definition.id))
        ThrowInvalidArg(kUnit, 96);
    auto copy = std::make_unique<FieldDefinition>(definition);
    Rep& r = m_rep.GetForWrite();
    // The list holds pointers, so its growth moves no definition and the addresses already in the
    // indexes stay good.
    r.list.push_back(std::move(copy));
    r.Index(r.list.back().get());
}

void DetailsFields::RemoveAt(int index)
{
    if (index < 0 || index >= GetCount())
        throwRange();
    Rep& r = m_rep.GetForWrite();
    r.list.erase(r.list.begin() + index);
    // The indexes still point at the definition just deleted, so they must be rebuilt before any
    // lookup.
    r.Reindex();
}

void DetailsFields::Remove(const FieldDefinition& definition)
{
    if (const Rep* r = rep()) {
        for (std::size_t i = 0; i < r->list.size(); ++i) {
            // Compares addresses, not contents: the argument must be a reference obtained from
            // this set, and an equal copy ends in the range error. After RemoveAt the reference
            // may be dead.
            if (r->list[i].get() == &definition) {
                RemoveAt(int(i));
                return;
            }
        }
    }
    throwRange();
}

void DetailsFields::RemoveById(const QString& id)
{
    if (!ContainsId(id))
        ThrowInvalidArg(kUnit, 167);
    RemoveAt(IndexOfId(id));
}

void DetailsFields::Replace(const QString& id, const FieldDefinition& definition)
{
    // Removed first, since Add would refuse an id or name still in the set. The new definition
    // goes to the end of the list, not to the old place, and must not be a reference to the one
    // being removed.
    RemoveById(id);
    Add(definition);
}

void DetailsFields::MergeFrom(const DetailsFields& other)
{
    // Covers merging a set with itself, where the loop would remove definitions from the list it
    // is reading.
    if (SharesWith(other))
        return;
    const int count = other.GetCount();
    for (int i = 0; i < count; ++i) {
        const FieldDefinition& definition = other.GetAt(i);
        // The incoming definition wins over one with its id and over another with its name, so one
        // can displace two. With id 1 "Team" and id 2 "Class" here, an incoming id 1 "Class"
        // removes both and is added at the end.
        if (ContainsId(definition.id))
            RemoveAt(IndexOfId(definition.id));
        if (ContainsName(definition.name))
            Remove(FindByName(definition.name));
        Add(definition);
    }
}

vek::Archive& DetailsFields::Write(vek::Archive& archive) const
{
    const int count = GetCount();
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(count));
    for (int i = 0; i < count; ++i) {
        const FieldDefinition& definition = GetAt(i);
        // Each definition carries its own schema word besides the set's, and Read expects the
        // fields in just this order.
        archive.WriteWord(0x0100);
        WriteObjectID(archive, definition.id);
        WriteArchiveString(archive, definition.name);
        archive.WriteLong(definition.type);
        WriteArchiveString(archive, definition.text1);
        WriteArchiveString(archive, definition.text2);
        archive.WriteLong(definition.special);
    }
    return archive;
}

vek::Archive& DetailsFields::Read(vek::Archive& archive)
{
    ReadSchema(archive, kUnit, 336);
    // Cleared only after the schema was accepted, so a wrong schema leaves the set alone. A later
    // failure leaves the definitions read up to then.
    Clear();
    // schema, id, name, type, two texts, special
    const std::uint32_t count = ReadCount(archive, 2 + kStoredIdBytes + 1 + 4 + 1 + 1 + 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        FieldDefinition definition;
        ReadSchema(archive, kUnit, 315);
        definition.id = ReadObjectID(archive).text();
        definition.name = archive.ReadString();
        definition.type = archive.ReadLong();
        definition.text1 = archive.ReadString();
        definition.text2 = archive.ReadString();
        definition.special = archive.ReadLong();
        // A definition the set refuses (a name, role or id given twice) is a bad record of the
        // stream, reported as every other damage of it is, not as a caller's wrong argument.
        try {
            Add(definition);
        } catch (const CMyException&) {
            THROW_ARCHIVE_EXCEPTION(vek::ArchiveGeneric);
        }
    }
    return archive;
}

bool operator==(const DetailsFields& a, const DetailsFields& b)
{
    if (a.SharesWith(b))
        return true;
    if (a.GetCount() != b.GetCount())
        return false;
    // Order counts: the same definitions in another sequence make the sets unequal.
    for (int i = 0; i < a.GetCount(); ++i)
        if (!(a.GetAt(i) == b.GetAt(i)))
            return false;
    return true;
}

void Details::MergeFrom(const Details& other)
{
    fields.MergeFrom(other.fields);
    values.MergeFrom(other.values);
}

vek::Archive& Details::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    fields.Write(archive);
    return values.Write(archive);
}

vek::Archive& Details::Read(vek::Archive& archive)
{
    ReadSchema(archive, "Details.cpp", 57);
    // The fields come before the values in the stream, as Write puts them.
    fields.Read(archive);
    return values.Read(archive);
}

QString GuidToIdString(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3, const std::uint8_t data4[8])
{
    // The GUID as eight 16-bit words, the highest in w[7]. The bytes of data4 are paired low byte
    // first; another pairing would give other ids for the same GUID.
    std::uint32_t w[8];
    w[7] = data1 >> 16;
    w[6] = data1 & 0xFFFF;
    w[5] = data2;
    w[4] = data3;
    w[3] = data4[6] + 256u * data4[7];
    w[2] = data4[4] + 256u * data4[5];
    w[1] = data4[2] + 256u * data4[3];
    w[0] = data4[0] + 256u * data4[1];
    QString id;
    id.reserve(25);
    for (int n = 0; n < 25; ++n) {
        // The lowest digit comes first, with A to Z for 10 to 35. If only data4[0] is set, to 37,
        // w[0] is 37 and gives "1", then 1 and gives "1" again, then 23 zeros.
        const std::uint32_t d = w[0] % 36;
        id += QLatin1Char(char(d < 10 ? '0' + d : 'A' + d - 10));
        // Step the words down by 36 from the top, each word's remainder carried into the next
        // lower word as 1820 (65536 / 36) per unit; this is the program's long-standing id
        // scheme, kept so that ids look as they always did.
        std::uint32_t carry = 0;
        for (int i = 7; i >= 0; --i) {
            const std::uint32_t remainder = w[i] % 36;
            // Each word stays within 16 bits: at most 1820 from the division plus 1820 * 35 from
            // the carry, which is 65520.
            w[i] = w[i] / 36 + 1820 * carry;
            carry = remainder;
        }
    }
    return id;
}

QString NewGuidString()
{
    const QUuid uuid = QUuid::createUuid();
    return GuidToIdString(uuid.data1, uuid.data2, uuid.data3, uuid.data4);
}
